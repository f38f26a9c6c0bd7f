// The firmware and version file readers as they were before they read in
// one streaming pass: a HEX or S-record file read whole into memory and
// parsed line by line in two passes, an ELF file's loadable segments placed
// in a buffer with a bit per byte, a version file read byte by byte in
// pieces of 255 bytes, once for each version. The tests and the fuzzers
// hold the readers to these, result for result and reason for reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/firmware_file.h"

namespace fwpack_test {

struct reference_firmware {
  bool ok;
  std::uint64_t base;
  std::vector<std::uint8_t> data;
  std::string reason;
};

// HEX and S-record files, and ELF files without section headers (whose
// loadable segments are their firmware).
reference_firmware reference_read_firmware(const std::uint8_t* bytes,
                                           std::size_t size,
                                           fwpack::firmware_format format,
                                           std::uint8_t gap_fill);

// True when a reason is the one the reference gave: equal, or, for two
// pieces too far apart, naming another of the pieces that start at one
// address right after the gap (which one was never settled: the reader
// sorted the pieces without regard to their order).
bool same_reason(const std::string& want, const std::string& got);

struct reference_version {
  std::int32_t result;
  std::string field;   // the 20 bytes of the field
  std::string output;  // the lines on standard output
};

// One version reader (hard: the hardware version, in text mode) on the
// file at path.
reference_version reference_read_version(bool hard, const char* path);

}  // namespace fwpack_test
