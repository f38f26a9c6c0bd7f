/*
 * Wraps every stdio call behind a test seam. Each wrapper first asks io_call_fails(), which counts
 * calls per kind and, at the planned nth call, fails it, cancels the run or runs a hook. Injected
 * read, write and flush failures are kept per stream in a small table that file_error() reads
 * beside ferror(). Opening or closing a stream clears its entry. A stream may also have a write
 * observer: each write passes its bytes on, and a read, seek or close tells it the stream moved.
 */
#include "platform/file_io.h"

#include <cerrno>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include "platform/cancel.h"
#include "platform/failure_reason.h"
#include "platform/path_text.h"

namespace fwpack {

namespace {

struct fault_plan {
  io_call kind;
  long nth;        // 0: no fault
  bool interrupt;  // the nth call cancels the run instead of failing
  int error_number;
  long counts[io_call_kinds];
  void (*hook)();  // runs before the nth call instead of a failure
};

// Starts idle: nth 0 fails nothing, though calls are still counted.
fault_plan plan = {io_call::open, 0, false, EIO, {}, nullptr};

// Streams on which an injected read or write failed: their error indicator,
// as far as file_error() is concerned. A run has few streams open at once.
constexpr int max_failed_streams = 16;
const std::FILE* failed_streams[max_failed_streams];

void mark_failed(const std::FILE* stream) {
  // Reuses this stream's own slot or takes the first empty one; when all 16 hold other streams,
  // nothing is recorded.
  for (auto& slot : failed_streams) {
    if (slot == nullptr || slot == stream) {
      slot = stream;
      return;
    }
  }
}

// Called on open and close, so a FILE pointer the C library hands out again does not inherit an
// earlier injected error.
void forget(const std::FILE* stream) {
  for (auto& slot : failed_streams)
    if (slot == stream) slot = nullptr;
}

// The streams whose writes are observed (observe_writes).
struct observed_stream {
  const std::FILE* stream;
  const write_observer* observer;
};
constexpr int max_observed_streams = 4;
observed_stream observed[max_observed_streams];
int observed_count = 0;  // slots in use: none, in every run that signs nothing

const write_observer* observer_of(const std::FILE* stream) {
  // Without observers, the table is not scanned at all.
  if (observed_count == 0) return nullptr;
  for (const auto& slot : observed)
    if (slot.stream == stream) return slot.observer;
  return nullptr;
}

// The stream was read, positioned or closed.
void tell_moved(const std::FILE* stream) {
  if (const write_observer* o = observer_of(stream)) o->moved(o->context);
}

}  // namespace

// Drops any earlier observation of this stream first, so a stream has at most one observer, then
// takes the first free slot. Example: with all 4 slots held by other streams, a fifth stream gets
// false.
bool observe_writes(std::FILE* stream, const write_observer* observer) {
  for (auto& slot : observed) {
    if (slot.stream != stream) continue;
    slot = {nullptr, nullptr};
    --observed_count;
  }
  // Null means stop: the clearing above was all there was to do.
  if (observer == nullptr) return true;
  for (auto& slot : observed) {
    if (slot.stream != nullptr) continue;
    slot = {stream, observer};
    ++observed_count;
    return true;
  }
  return false;
}

bool io_call_fails(io_call kind) {
  // Counts before checking, so io_call_count() includes the failed or hooked call. Example:
  // inject_io_fault(write, 3) lets writes 1 and 2 through and fails the third; the fourth passes
  // because n is past nth.
  long n = ++plan.counts[static_cast<int>(kind)];
  if (plan.nth == 0 || kind != plan.kind || n != plan.nth) return false;
  // A hook or an interrupt returns false, so the real call still goes through after it.
  if (plan.hook != nullptr) {
    plan.hook();
    return false;
  }
  if (plan.interrupt) {
    set_run_interrupted(true);
    return false;
  }
  // Sets errno, so a caller that reads it sees the injected error as it would a real one.
  errno = plan.error_number;
  note_system_failure(errno);
  return true;
}

void inject_io_fault(io_call kind, long nth, int error_number) {
  // A new plan zeroes every count, so n counts from this call; the previous plan's stream errors
  // are forgotten too.
  plan = {kind, nth, false, error_number, {}, nullptr};
  for (auto& slot : failed_streams) slot = nullptr;
}

void inject_interrupt(io_call kind, long nth) {
  plan = {kind, nth, true, EIO, {}, nullptr};
  for (auto& slot : failed_streams) slot = nullptr;
}

void inject_hook(io_call kind, long nth, void (*hook)()) {
  plan = {kind, nth, false, EIO, {}, hook};
  for (auto& slot : failed_streams) slot = nullptr;
}

long io_call_count(io_call kind) { return plan.counts[static_cast<int>(kind)]; }

std::FILE* file_open(const char* path, const char* mode) {
  if (io_call_fails(io_call::open)) return nullptr;
#ifdef _WIN32
  // Any file name: the path is UTF-8, opened by its UTF-16 name.
  wchar_t wide_mode[8] = {};
  // Copies at most 7 ASCII mode letters into the zeroed buffer, so it stays terminated.
  for (int i = 0; i < 7 && mode[i] != '\0'; ++i)
    wide_mode[i] = static_cast<wchar_t>(mode[i]);
  std::FILE* stream = _wfopen(wide_path(path), wide_mode);
#else
  std::FILE* stream = std::fopen(path, mode);
#endif
  // A successful open clears any injected error left for a reused FILE pointer.
  if (stream != nullptr)
    forget(stream);
  else
    note_system_failure(errno);
  return stream;
}

std::size_t file_read(void* bytes, std::size_t n, std::FILE* stream) {
  if (io_call_fails(io_call::read)) {
    mark_failed(stream);
    return 0;
  }
  // The observer is told before the read, since a later write may land away from the bytes it
  // digested.
  tell_moved(stream);
  std::size_t got = std::fread(bytes, 1, n, stream);
  // A short read counts as a failure only when ferror() says so; at end of file no reason is
  // noted.
  if (got < n && std::ferror(stream)) note_system_failure(errno);
  return got;
}

std::size_t file_write(const void* bytes, std::size_t n, std::FILE* stream) {
  if (io_call_fails(io_call::write)) {
    mark_failed(stream);
    return 0;
  }
  std::size_t put = std::fwrite(bytes, 1, n, stream);
  if (put < n) note_system_failure(errno);
  // Only the bytes actually written (put) reach the observer, so a short write is digested as far
  // as it went.
  if (const write_observer* o = observer_of(stream))
    o->written(o->context, bytes, put);
  return put;
}

int file_getc(std::FILE* stream) {
  if (io_call_fails(io_call::read)) {
    mark_failed(stream);
    return EOF;
  }
  tell_moved(stream);
  return std::getc(stream);
}

// The C library's 64-bit seek and tell, so that files of 2 GiB and more are
// positioned right on 32-bit hosts too.
int file_seek(std::FILE* stream, std::int64_t offset, int origin) {
  if (io_call_fails(io_call::seek)) return -1;
  tell_moved(stream);
#ifdef _WIN32
  int result = _fseeki64(stream, offset, origin);
#else
  int result = fseeko(stream, static_cast<off_t>(offset), origin);
#endif
  if (result != 0) note_system_failure(errno);
  return result;
}

std::int64_t file_tell(std::FILE* stream) {
  if (io_call_fails(io_call::tell)) return -1;
#ifdef _WIN32
  return _ftelli64(stream);
#else
  return static_cast<std::int64_t>(ftello(stream));
#endif
}

int file_flush(std::FILE* stream) {
  if (io_call_fails(io_call::flush)) {
    mark_failed(stream);
    return EOF;
  }
  int result = std::fflush(stream);
  if (result != 0) note_system_failure(errno);
  return result;
}

int file_close(std::FILE* stream) {
  // The injected failure is decided first, but the stream is still closed below, so the FILE is
  // always freed.
  bool fails = io_call_fails(io_call::close);
  forget(stream);
  // The observer is told and detached before fclose(), so no slot keeps a pointer that may be
  // reused.
  if (observer_of(stream) != nullptr) {
    tell_moved(stream);
    observe_writes(stream, nullptr);
  }
  int result = std::fclose(stream);
  if (result != 0) note_system_failure(errno);
  return fails ? EOF : result;
}

int file_remove(const char* path) {
  if (io_call_fails(io_call::remove)) return -1;
#ifdef _WIN32
  return _wremove(wide_path(path));
#else
  return std::remove(path);
#endif
}

// An injected failure counts first; otherwise the C library's own error indicator decides.
bool file_error(const std::FILE* stream) {
  for (const auto* slot : failed_streams)
    if (slot == stream) return true;
  return std::ferror(const_cast<std::FILE*>(stream)) != 0;
}

}  // namespace fwpack
