// Everything that differs between the platforms fwpack runs on lives here:
// how files are opened and measured, what separates path components, and how
// standard output is put into binary mode. The rest of the program is the
// same source on 32-bit Windows and on POSIX systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fwpack {

// True on Windows, where both '\' and '/' separate path components and the
// C library has a real text mode.
#ifdef _WIN32
inline constexpr bool platform_is_windows = true;
#else
inline constexpr bool platform_is_windows = false;
#endif

// The separator put between a directory part and a file name.
inline constexpr char path_join_separator = platform_is_windows ? '\\' : '/';

// True when c separates path components on this platform.
bool is_path_separator(char c);

// The existence test: true when path names an existing file or directory.
bool path_exists(const char* path);

// True when path names an existing regular file (and not a device, a FIFO or
// a directory, which the reader must not open).
bool is_regular_file(const char* path);

// True when both paths name one existing file (through links or different
// spellings too).
bool same_file(const char* a, const char* b);

// Removes the file at path, whatever the outcome; for files this run created
// and knows to be regular.
void remove_file(const char* path);

// fopen() that fails for a directory on every platform. Windows refuses to
// open a directory as a stream; POSIX opens it and fails on the first read,
// so the POSIX build refuses it here to behave the same.
std::FILE* open_file(const char* path, const char* mode);

// Opens a text file for line reading in the platform's text mode ("r").
// Where the C library has no text mode (POSIX), the caller applies the
// text-mode rules itself while reading: see text_mode_emulated.
std::FILE* open_text_file(const char* path);

// True when open_text_file() returns a binary stream and the reader must
// turn CR LF into LF and stop at the first Ctrl-Z byte on its own.
inline constexpr bool text_mode_emulated = !platform_is_windows;

// The size of an open stream in bytes, by a seek to its end, as a 64-bit
// value so that files of 2 GiB and more are measured right on 32-bit hosts.
// Returns -1 when the stream cannot be positioned. Leaves the stream at its
// end.
std::int64_t stream_size(std::FILE* stream);

// Puts the stream at a 64-bit offset from its start. Returns 0 on success.
int stream_seek(std::FILE* stream, std::int64_t offset);

// The C library's 64-bit seek and tell, uncounted: for file_io alone.
int stream_seek_raw(std::FILE* stream, std::int64_t offset, int origin);
std::int64_t stream_tell_raw(std::FILE* stream);

// Opens a scratch file for reading and writing under an exclusive lock, then
// empties it. A run that finds the file locked by another run waits for it:
// the lock is held from before the file is emptied until after it is
// removed (release_scratch_file), so runs that share a working directory
// take turns. A waiter that gets the lock on a file that meanwhile was
// removed and created anew notices (the open file is no longer the one at
// path) and starts over. No lock file is made. Returns null when the file
// cannot be opened, locked or emptied, or when the run is interrupted while
// it waits. *regular tells whether path is a regular file, which decides
// whether release_scratch_file removes it.
std::FILE* acquire_scratch_file(const char* path, bool* regular);

// Opens an output for writing: created, or emptied when it is a regular
// file; anything else (a device) is written in place. The file is looked at
// before it is emptied, and a failure removes only a file this call created,
// so a failed open destroys nothing. *regular tells whether it is a regular
// file, the only kind a failed write may remove.
std::FILE* open_output_file(const char* path, bool* regular);

// Why a path cannot be read as an image: "does not exist", "is a
// directory", "is not a regular file" or "cannot be read".
const char* why_unreadable(const char* path);

// Creates a new, empty file beside path (in its directory) for writing, and
// puts its name in temp (which holds temp_size bytes). Null on failure.
std::FILE* create_file_beside(const char* path, char* temp,
                              std::size_t temp_size);

// Moves the finished file from into place at to; replaces an existing file
// at to only when replace is set. Returns 0 on success.
int move_into_place(const char* from, const char* to, bool replace);

// Removes the scratch file at path (only when it is a regular file) while
// its lock is still held, then closes the stream, which releases the lock.
// Its result is not an error of the run: it has nothing to report it with.
void release_scratch_file(std::FILE* stream, const char* path, bool regular);

// Installs handlers for the signals that cancel a run (SIGINT, SIGTERM and
// SIGHUP; on Windows Ctrl-C, Ctrl-Break and closing the console). A handler
// only sets the flag that run_interrupted() reads; the run checks it between
// steps and between chunks and stops there.
void install_interrupt_handlers();
bool run_interrupted();
// Sets or clears the flag as a signal would: for the file layer's test seam,
// which cancels a run at a chosen file call, and for tests that run many
// runs in one process.
void set_run_interrupted(bool value);

// Puts standard output into binary mode, so that every byte the program
// prints reaches the console or pipe unchanged ("\r\n" stays "\r\n").
void set_stdout_binary();

}  // namespace fwpack
