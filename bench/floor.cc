// floor INPUT OUTPUT: the file I/O of a packing run and nothing else, the
// yardstick of the end-to-end benchmark: three sequential passes of
// 1024-byte reads over the input (byte sum, payload, CRC), the copy into a
// scratch file, the final copy of the scratch file to the output; default
// stdio buffering, no computation.
#include <cstdio>

namespace {

bool copy(std::FILE* from, std::FILE* to) {
  char chunk[1024];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, from)) > 0)
    if (std::fwrite(chunk, 1, n, to) != n) return false;
  return !std::ferror(from);
}

bool read_through(std::FILE* f) {
  char chunk[1024];
  while (std::fread(chunk, 1, sizeof chunk, f) > 0) {
  }
  return !std::ferror(f) && std::fseek(f, 0, SEEK_SET) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::FILE* in = std::fopen(argv[1], "rb");
  std::FILE* scratch = std::fopen("floor_scratch.bin", "wb+");
  std::FILE* out = std::fopen(argv[2], "wb+");
  if (in == nullptr || scratch == nullptr || out == nullptr) return 1;
  bool ok = read_through(in) && copy(in, scratch) &&
            std::fseek(in, 0, SEEK_SET) == 0 && read_through(in) &&
            std::fseek(scratch, 0, SEEK_SET) == 0 && copy(scratch, out);
  std::fclose(in);
  std::fclose(scratch);
  std::remove("floor_scratch.bin");
  return std::fclose(out) == 0 && ok ? 0 : 1;
}
