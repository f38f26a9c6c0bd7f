// Fuzzes the ELF, Intel HEX and S-record readers with arbitrary bytes; the
// first byte chooses the format and the size of the pieces the text is
// read in. A file read must give a firmware that is not empty and lies
// under 2 GiB; a HEX or S-record file, and an ELF file without section
// headers, must give what the readers as they were gave: the same
// firmware, or the same reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/firmware_file.h"
#include "tests/reference_readers.h"

namespace {

void keep(void* context, const std::uint8_t* bytes, std::size_t n) {
  auto& data = *static_cast<std::vector<std::uint8_t>*>(context);
  data.insert(data.end(), bytes, bytes + n);
}
void forget(void* context) {
  static_cast<std::vector<std::uint8_t>*>(context)->clear();
}

// An ELF file with section headers is read by its sections, which the
// readers as they were did not read.
bool has_sections(const std::uint8_t* data, std::size_t size) {
  if (size < 52) return false;
  bool is64 = data[4] == 2, big = data[5] == 2;
  std::size_t at = is64 ? 40 : 32, width = is64 ? 8 : 4;
  if (size < at + width) return false;
  std::uint64_t shoff = 0;
  for (std::size_t i = 0; i < width; ++i)
    shoff = shoff << 8 | data[at + (big ? i : width - 1 - i)];
  return shoff != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const fwpack::firmware_format formats[] = {fwpack::firmware_format::elf,
                                             fwpack::firmware_format::ihex,
                                             fwpack::firmware_format::srec};
  fwpack::firmware_format format = formats[data[0] % 3];
  std::size_t piece = 1 + data[0] / 3;
  fwpack::firmware_result r =
      fwpack::read_firmware_bytes(data + 1, size - 1, format, 0xFF);
  if (r.ok &&
      (r.image.data.empty() || r.image.data.size() >= (std::size_t{1} << 31)))
    std::abort();
  if (!r.ok && r.reason[0] == '\0') std::abort();

  // The same file streamed in small pieces gives the same.
  std::vector<std::uint8_t> streamed;
  fwpack::firmware_sink sink = {&streamed, keep, forget, nullptr};
  fwpack::firmware_outcome o = fwpack::stream_firmware_bytes(
      data + 1, size - 1, format, {0xFF, fwpack::largest_firmware, piece},
      sink);
  if ((o.verdict == fwpack::firmware_verdict::ok) != r.ok) std::abort();
  if (r.ok && (streamed != r.image.data || o.base != r.image.base))
    std::abort();
  if (!r.ok && std::string(o.reason) != r.reason) std::abort();

  if (format == fwpack::firmware_format::elf &&
      has_sections(data + 1, size - 1))
    return 0;
  fwpack_test::reference_firmware want =
      fwpack_test::reference_read_firmware(data + 1, size - 1, format, 0xFF);
  if (want.ok != r.ok) std::abort();
  if (r.ok && (want.data != r.image.data || want.base != r.image.base))
    std::abort();
  if (!r.ok && !fwpack_test::same_reason(want.reason, r.reason)) std::abort();
  return 0;
}
