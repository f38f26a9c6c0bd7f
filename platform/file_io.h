// The one place every file call of the programs goes through: open, read,
// write, seek, tell, flush, close, remove, the status of an open file, its
// lock, its truncation, its flags and mode, renames, links, syncs and
// space reservations.
// Each wrapper behaves as the standard call it is named after.
//
// It is also the seam of the fault tests: a test can make the nth call of
// one kind fail, as a failing disk, a full device or a vanished network
// share would, and count the calls of a healthy run to know every n there
// is. A failed read or write leaves the stream's error indicator set as the
// real failure would (file_error tells it); nothing else changes. Without a
// test driving it the seam costs one comparison per call.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fwpack {

enum class io_call {
  open,
  read,
  write,
  seek,
  tell,
  flush,
  close,
  remove,
  stat,
  lock,      // flock() of a scratch file
  truncate,  // emptying a file that is taken over
  control,   // fcntl() and fchmod(): flags and permission bits
  rename,    // putting a finished image in place
  sync,      // writing a file or a folder through to its device
  link,      // naming an open file beside its image's path
  allocate   // reserving an image's space before it is written in place
};
inline constexpr int io_call_kinds = 16;

std::FILE* file_open(const char* path, const char* mode);
std::size_t file_read(void* bytes, std::size_t n, std::FILE* stream);
std::size_t file_write(const void* bytes, std::size_t n, std::FILE* stream);
int file_getc(std::FILE* stream);  // a read of one byte
int file_seek(std::FILE* stream, std::int64_t offset, int origin);
std::int64_t file_tell(std::FILE* stream);
int file_flush(std::FILE* stream);
int file_close(std::FILE* stream);  // always closes
int file_remove(const char* path);
// True when a read or write on the stream has failed.
bool file_error(const std::FILE* stream);

// The bytes written into one stream, handed to an observer as each write
// succeeds: a digest of a file taken while it is written, instead of by
// reading it back. The observer is told too when the stream is read,
// positioned or closed: a later write may then land elsewhere than behind
// the bytes it saw, and what it saw no longer tells what the file holds.
struct write_observer {
  void (*written)(void* context, const void* bytes, std::size_t n);
  void (*moved)(void* context);
  void* context;
};
// Observes the stream's writes from now on (a few streams at once);
// null stops. The observer must outlive the observation. Returns false
// when no more streams can be observed.
bool observe_writes(std::FILE* stream, const write_observer* observer);

// True when the call about to be made is the one a test asked to fail; it
// also counts the call. For the platform layer's own system calls.
bool io_call_fails(io_call kind);

// The test seam: the nth call (from 1) of `kind` from now on fails with
// error_number (errno); 0 makes none fail. Counting starts again at every
// call of this function.
void inject_io_fault(io_call kind, long nth, int error_number = EIO);
// The same seam for cancelled runs: just before the nth call of `kind`
// from now on, the run is cancelled as a signal arriving then would cancel
// it (set_run_interrupted), and the call itself goes through. 0 cancels
// nothing. Counting starts again, as with inject_io_fault().
void inject_interrupt(io_call kind, long nth);
// The same seam for other processes: just before the nth call of `kind`
// from now on, hook() runs, as another process acting at that moment would
// (swapping a file, filling a disk), and the call itself goes through.
// Counting starts again, as with inject_io_fault().
void inject_hook(io_call kind, long nth, void (*hook)());
// How many calls of `kind` were made since the last inject_io_fault() or
// inject_interrupt() or inject_hook().
long io_call_count(io_call kind);

}  // namespace fwpack
