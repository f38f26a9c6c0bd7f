// Fuzzes the ELF, Intel HEX and S-record readers with arbitrary bytes; the
// first byte chooses the format. A file read must give a firmware that is
// not empty and lies under 2 GiB.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "input/firmware_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const fwpack::firmware_format formats[] = {fwpack::firmware_format::elf,
                                             fwpack::firmware_format::ihex,
                                             fwpack::firmware_format::srec};
  fwpack::firmware_format format = formats[data[0] % 3];
  fwpack::firmware_result r =
      fwpack::read_firmware_bytes(data + 1, size - 1, format, 0xFF);
  if (r.ok &&
      (r.image.data.empty() || r.image.data.size() >= (std::size_t{1} << 31)))
    std::abort();
  if (!r.ok && r.reason[0] == '\0') std::abort();
  return 0;
}
