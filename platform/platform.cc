// The parts of the platform layer (platform.h) that are the same on every
// platform, built on the halves in posix.cc and windows.cc.
#include "platform/platform.h"

#include <cstring>

#include "platform/failure_reason.h"
#include "platform/file_io.h"
#include "platform/os.h"

namespace fwpack {

bool is_path_separator(char c) {
  if (platform_is_windows) return c == '\\' || c == '/';
  return c == '/';
}

void remove_file(const char* path) { file_remove(path); }

std::int64_t stream_size(std::FILE* stream) {
  // The size is the offset of the end; the stream is left there.
  if (file_seek(stream, 0, SEEK_END) != 0) return -1;
  return file_tell(stream);
}

int stream_seek(std::FILE* stream, std::int64_t offset) {
  return file_seek(stream, offset, SEEK_SET);
}

bool name_file_beside(const char* path, char* temp, std::size_t temp_size) {
  // Backs up to just past the last separator, so directory is the length of the folder prefix.
  // Example: "out/img.bin" gives 4, and a bare name gives 0.
  std::size_t directory = std::strlen(path);
  while (directory > 0 && !is_path_separator(path[directory - 1])) --directory;
  // The process id and this counter keep each name apart from other processes and from this one's
  // earlier names.
  static unsigned counter = 0;
  int written =
      std::snprintf(temp, temp_size, "%.*s.fwpack-%lu-%u.part",
                    static_cast<int>(directory), path, process_id(), counter++);
  // snprintf() returns the full length it needed: a value of temp_size or more means the name was
  // cut.
  return written >= 0 && static_cast<std::size_t>(written) < temp_size;
}

std::FILE* create_file_beside(const char* path, char* temp,
                              std::size_t temp_size) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!name_file_beside(path, temp, temp_size)) return nullptr;
    // Each attempt counts as an open for the fault seam.
    if (io_call_fails(io_call::open)) return nullptr;
    bool taken = false;
    std::FILE* stream = create_new_file(temp, &taken);
    // Only a taken name is tried again under a fresh name; any other failure ends at once.
    if (stream != nullptr || !taken) return stream;
  }
  return nullptr;
}

}  // namespace fwpack
