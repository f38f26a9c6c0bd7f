// Everything that differs between the platforms fwpack runs on lives here:
// how files are opened and measured, what separates path components, and how
// standard output is put into binary mode. The rest of the program is the
// same source on 32-bit Windows and on POSIX systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/cancel.h"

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

// True when path itself (not what a link leads to) is a regular file.
bool is_regular_file_not_link(const char* path);

// True when both paths name one existing file (through links or different
// spellings too).
bool same_file(const char* a, const char* b);

// True when a and b lead to one place: both name one existing file (through
// symbolic and hard links, and different spellings), or neither exists and
// both name the same final name in the same folder, so that writing one
// would create the other.
bool same_place(const char* a, const char* b);

// True when path is the file that standard output or standard error writes
// to: the same regular file, pipe or FIFO. A device (a terminal, the null
// device) never counts: writing to it destroys nothing.
bool is_console_file(const char* path);

// Opens standard input, output and error on the null device when the
// process started with them closed, so that no file the run opens takes
// their numbers and receives console lines.
void open_missing_standard_streams();

// Removes the file at path, whatever the outcome; for files this run created
// and knows to be regular.
void remove_file(const char* path);

// Opens a regular file for reading (mode "rb"). Anything else is refused
// as a failed open: a directory, a device, a FIFO (opened without waiting
// for a writer, so a FIFO with none never hangs the run).
std::FILE* open_file(const char* path, const char* mode);

// The size of an open file in bytes, from the file system; -1 on failure.
std::int64_t open_file_size(std::FILE* stream);

// What an open input is when the run begins to read it: which file (its
// device and number), its size, and when it was last modified and last
// changed (its contents, or its metadata). A file written in place keeps
// its identity and may keep its size, but not its times.
struct file_state {
  std::uint64_t device, index;
  std::int64_t size;
  std::int64_t modified_seconds, modified_nanoseconds;
  std::int64_t changed_seconds, changed_nanoseconds;
};

// Takes the state of an open file. False (the reason noted) when it cannot
// be taken.
bool take_file_state(std::FILE* stream, file_state* state);

// True when path still names the open file and the file is still as
// `before` says: the same identity, size, modification and change time. An
// input replaced, grown, shrunk or rewritten in place while the run read it
// gives false, with "it changed while it was read" noted. (A rewrite within
// the file system's clock tick of the file's last change leaves the times
// as they were: no reading of times can tell that one.)
bool input_unchanged(std::FILE* stream, const char* path,
                     const file_state& before);

// The size of an open stream in bytes, by a seek to its end, as a 64-bit
// value so that files of 2 GiB and more are measured right on 32-bit hosts.
// Returns -1 when the stream cannot be positioned. Leaves the stream at its
// end.
std::int64_t stream_size(std::FILE* stream);

// Puts the stream at a 64-bit offset from its start. Returns 0 on success.
int stream_seek(std::FILE* stream, std::int64_t offset);

// Opens a scratch file for reading and writing under an exclusive lock, then
// empties it. A run that finds the file locked by another run waits for it:
// the lock is held from before the file is emptied until the file is
// removed or published (release_scratch_file), so runs that share a working
// directory take turns. A waiter that gets the lock on a file that meanwhile
// was removed, renamed or created anew notices (the open file is no longer
// the one at path) and starts over. No lock file is made.
//
// Only a plain file of the run's own is used: a scratch path that is a
// symbolic link (dangling or not), a file of more than one hard link, or
// anything but a regular file is refused and left untouched; the checks are
// made on the open file, before it is emptied. On a file system that cannot
// lock, the run goes on unlocked (as a lone run always could) after one line
// on standard error.
//
// Returns null when the file cannot be opened, locked or emptied, is
// refused, or the run is interrupted while it waits; a file this call
// created is removed then. *created tells whether this run created it.
std::FILE* acquire_scratch_file(const char* path, bool* created);

// Removes the scratch file at path while its lock is still held (unless
// remove is false: it was published under another name), then closes the
// stream, which releases the lock. Its result is not an error of the run:
// it has nothing to report it with.
void release_scratch_file(std::FILE* stream, const char* path, bool remove);

// How a finished image is put at its path.
enum class publish_target {
  absent,       // nothing there: the image appears by a rename
  replaceable,  // a regular file of one link: replaced whole by a rename
  in_place,     // a file of several hard links or a device: written in
                // place through the path, as a program that opens the path
                // would write it
  unusable      // a folder, a FIFO or a socket: no image can be put there
};
publish_target classify_target(const char* path);

// Follows symbolic links at the end of path, as opening it would, and puts
// the path of the file they lead to into final_path (path itself when it is
// no link; the file need not exist). The link stays a link: the image
// replaces the file it leads to. False, with the reason noted, when the
// links loop or the path does not fit final_size. On Windows, a link whose
// file is missing is left as it is: it is written through.
bool resolve_links(const char* path, char* final_path, std::size_t final_size);

// Writes what the file holds through to its device (fsync(),
// FlushFileBuffers()). Returns 0 on success.
int sync_file(std::FILE* stream);

// Writes the folder that holds path through to its device, so that a name
// just given in it survives a power loss. Returns 0 on success; a file
// system that cannot sync folders counts as success. (Windows keeps no
// folder to sync: its file systems journal their names.)
int sync_folder_of(const char* path);

// Gives the open file, which this run created, a second name: a new, unused
// name in the folder of target, put into temp (temp_size bytes). The name
// is given to the open file itself, by its descriptor, never to whatever
// the scratch path names by then. Returns false when that cannot be done
// here (another file system, a folder that takes no new name, no way to
// name a descriptor): the caller copies the image instead. On Windows the
// open file is renamed through its own handle and needs no second name:
// temp is made empty and the result is true.
bool name_beside(std::FILE* stream, const char* target, char* temp,
                 std::size_t temp_size);

enum class rename_result {
  done,
  elsewhere,    // not on the target's file system: copy beside it instead
  open_failed,  // the target's folder is missing or cannot take the file
  failed,       // any other failure
  replaced      // the name beside the target that held the image names
                // another file by now: another process put it there
};

// Renames the open file onto target in one step; a reader of target sees
// the old file or the new one, never a part. POSIX renames temp, a name of
// the open file beside target (name_beside(), create_file_beside()), once
// it has checked that temp still names the open file. Windows renames the
// open file through its handle (temp unused), waiting a while for a reader
// that holds the target open.
rename_result rename_into_place(std::FILE* stream, const char* temp,
                                const char* target);

// Removes name when it still names the open file; another file that has
// taken the name meanwhile is left alone.
void remove_name_of(std::FILE* stream, const char* name);

// Gives the open file the permission bits of the file at target. Returns 0
// on success.
int take_permissions(std::FILE* stream, const char* target);

// Opens an existing output to be written in place (through its links; a
// device is written as it is). Nothing in it changes on opening.
// *regular tells whether it is a regular file.
std::FILE* open_in_place(const char* path, bool* regular);

// Makes sure the file can hold size bytes before anything in it is
// overwritten: a full disk fails here, with the file as it was. Returns 0
// on success; a file system that cannot reserve space counts as success.
int reserve_space(std::FILE* stream, std::int64_t size);

// Cuts the file or extends it to size bytes. Returns 0 on success.
int set_file_size(std::FILE* stream, std::int64_t size);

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

// True when users other than the file's owner may read the open file: on
// POSIX its group or others read bit; on Windows an entry of its access
// list that lets any account but the owner, the current user, SYSTEM and
// the Administrators read it, or no access list at all (everyone may). For
// a key file that should be its owner's alone. When the file cannot be
// looked at, true: the cautious answer.
bool file_readable_by_others(std::FILE* stream);

// Installs handlers for the signals that cancel a run (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM; on Windows Ctrl-C,
// Ctrl-Break and closing the console). A handler only sets the flag that
// run_interrupted() reads; the run checks it between steps, between chunks
// and in every wait, and stops there. SIGPIPE and SIGXFSZ are ignored, so
// that a write they would interrupt fails and is reported as the failed
// write it is.
void install_interrupt_handlers();

// The command line's paths as the programs hold them: on Windows each
// argument read from the UTF-16 command line and given as UTF-8 (any file
// name), elsewhere argv itself. Texts (names, versions) keep coming from
// argv: the ANSI code page's bytes on Windows, as the programs have always
// stored and printed them. The result lives as long as the process.
char** path_arguments(int argc, char** argv);

// True when standard output is a terminal (a console on Windows).
bool stdout_is_terminal();

// Puts standard output into binary mode, so that every byte the program
// prints reaches the console or pipe unchanged ("\r\n" stays "\r\n").
void set_stdout_binary();

}  // namespace fwpack
