// Firmware files that place data at addresses: ELF (32- and 64-bit, either
// byte order), Intel HEX and Motorola S-record. Each is read into the raw
// firmware it describes: the data from its lowest to its highest address,
// the gaps between pieces filled with one byte (0xFF, the erased state of
// flash, unless asked otherwise).
//
// ELF: the file bytes of every loadable segment, at its physical (load)
// address; the rest of a segment (memory only, .bss) is not data. Intel
// HEX: data, end-of-file (required), extended segment and extended linear
// address records; start records are ignored; every checksum is checked.
// S-record: S1, S2 and S3 data; S5 and S6 counts checked when present; S0
// and S7 to S9 ignored; every checksum is checked.
//
// A file is refused, with a reason that names the line or the segment, for
// a malformed record or checksum, a missing end record, data that overlaps
// other data with different bytes, a gap of 16 MiB or more between two
// pieces (almost always a RAM section in a flash image), a firmware of
// 2 GiB or more, or no data at all. Memory stays bounded by the firmware's
// size; nothing is written to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fwpack {

enum class firmware_format { bin, elf, ihex, srec };

// Reads a format's name ("bin", "elf", "ihex", "srec"); false for another.
bool parse_firmware_format(const char* name, firmware_format* format);
const char* firmware_format_name(firmware_format format);

// The largest gap between two pieces of data that is still filled.
inline constexpr std::uint64_t largest_gap = (std::uint64_t{16} << 20) - 1;

struct firmware {
  std::uint64_t base;              // the lowest address of the data
  std::vector<std::uint8_t> data;  // from base on, gaps filled
};

struct firmware_result {
  bool ok;
  firmware image;
  // Why the file was refused: "line 12: checksum ...", "segment 2 ...".
  char reason[256];
};

// Reads the file at path in the given format (not bin) into its firmware.
firmware_result read_firmware_file(const char* path, firmware_format format,
                                   std::uint8_t gap_fill);

// The same from bytes in memory (for the fuzzers and the tests).
firmware_result read_firmware_bytes(const std::uint8_t* bytes, std::size_t size,
                                    firmware_format format,
                                    std::uint8_t gap_fill);

}  // namespace fwpack
