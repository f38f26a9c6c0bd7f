// Paths as the programs hold them, as Windows opens them and as a console
// shows them.
//
// The programs hold every path as UTF-8 on Windows (the command line is
// read as UTF-16), so that a file whose name the ANSI code page cannot
// express can still be opened; on POSIX a path is the bytes given. A
// console line shows a path as the programs have always shown their
// arguments: in the ANSI code page on Windows (characters it lacks become
// its replacement), the bytes given elsewhere.
#pragma once

namespace fwpack {

#ifdef _WIN32
// The path in UTF-16, for the W calls of Windows: a path too long for the
// classic limit of 260 characters is given as a full path in the \\?\ form,
// which lifts it (the manifest-free way: it works on every Windows). The
// text lives in one of a few static buffers, until a few calls later.
const wchar_t* wide_path(const char* path);
#endif

// The bytes a console shows for a path (see above). The text lives in one
// of a few static buffers, until a few calls later.
const char* console_text(const char* path);

}  // namespace fwpack
