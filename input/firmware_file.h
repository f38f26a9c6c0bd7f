// Firmware files that place data at addresses: ELF (32- and 64-bit, either
// byte order), Intel HEX and Motorola S-record. Each is read into the raw
// firmware it describes: the data from its lowest to its highest address,
// the gaps between pieces filled with one byte (0xFF, the erased state of
// flash, unless asked otherwise).
//
// ELF, as objcopy -O binary reads it: the allocated sections that have
// contents (not .bss, not NOLOAD), each at its load address, the place its
// bytes take in its segment's load image (the section's address moved by
// the segment's physical minus virtual address); a section in no segment,
// as in a relocatable object, at its own address. An ELF file without
// section headers gives the file bytes of its loadable segments at their
// physical addresses. Intel HEX: data, end-of-file (required), extended
// segment and extended linear address records; start records are ignored;
// every checksum is checked. S-record: S1, S2 and S3 data; S5 and S6 counts
// checked when present; S0 and S7 to S9 ignored; every checksum is checked.
//
// A file is refused, with a reason that names the line, the section or the
// segment, for a malformed record or checksum, a missing end record, data
// that overlaps other data with different bytes, a gap of 16 MiB or more
// between two pieces (almost always a RAM section in a flash image), a
// firmware of 2 GiB or more, or no data at all; and a firmware larger than
// the caller's limit is refused before a byte of it is kept.
//
// The reading is one pass over the file, in large pieces, that hands the
// firmware to a sink as it comes: data in address order (what objcopy,
// linkers and srec_cat write) is never held in memory. Only a file whose
// data comes out of address order, or overlaps, has its firmware built in
// memory (its size, and a constant beside it), over further passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace fwpack {

enum class firmware_format { bin, elf, ihex, srec };

// Reads a format's name: "bin", "elf", "ihex" or "hex", "srec" or the
// extensions S-record files go by ("s19", "s28", "s37", "mot"); false for
// another.
bool parse_firmware_format(const char* name, firmware_format* format);
const char* firmware_format_name(firmware_format format);

// The largest gap between two pieces of data that is still filled.
inline constexpr std::uint64_t largest_gap = (std::uint64_t{16} << 20) - 1;

// No image holds a firmware of 2 GiB or more.
inline constexpr std::uint64_t largest_firmware = (std::uint64_t{1} << 31) - 1;

// The firmware a packing run reads at most unless told otherwise.
inline constexpr std::uint64_t default_max_firmware_size = std::uint64_t{256}
                                                           << 20;

// The bytes read from a file at once, unless told otherwise.
inline constexpr std::size_t default_firmware_piece_size = 256 * 1024;

struct firmware_options {
  std::uint8_t gap_fill;
  std::uint64_t max_size;  // a larger firmware is refused as too_large
  std::size_t piece_size;  // bytes read at once; 0: the default
};

// Where the firmware goes, from its lowest address on, gap fill included.
// take() gets the next bytes; restart() says that everything taken so far
// is void: the firmware comes again, whole, from its first byte (a file
// whose data turned out to be out of address order). begin(), when set,
// hears the firmware's size before the firmware comes whole in one go (it
// is not called when the firmware streams as the file is read).
struct firmware_sink {
  void* context;
  void (*take)(void* context, const std::uint8_t* bytes, std::size_t n);
  void (*restart)(void* context);
  void (*begin)(void* context, std::uint64_t size);
};

enum class firmware_verdict {
  ok,
  not_sound,    // the reason says why: the file is not what its format says
  too_large,    // sound, but its firmware is larger than max_size
  read_failed,  // a read failed: nothing is known of the file
  cancelled     // the run was cancelled while the file was read
};

struct firmware_outcome {
  firmware_verdict verdict;
  std::uint64_t base;  // the lowest address of the data
  std::uint64_t size;  // the firmware's size (for too_large: what it would be)
  // Why the file was refused: "line 12: checksum ...", "section .data ...".
  char reason[256];
};

// Reads the firmware of an open file in the given format (not bin) from its
// start and hands it to sink. With verdict ok the sink has taken exactly
// the firmware, size bytes from base on; otherwise what it took is void.
firmware_outcome stream_firmware_file(std::FILE* file, firmware_format format,
                                      const firmware_options& options,
                                      const firmware_sink& sink);

// The same from bytes in memory.
firmware_outcome stream_firmware_bytes(const std::uint8_t* bytes,
                                       std::size_t size, firmware_format format,
                                       const firmware_options& options,
                                       const firmware_sink& sink);

// A firmware held whole in memory.
struct firmware {
  std::uint64_t base;              // the lowest address of the data
  std::vector<std::uint8_t> data;  // from base on, gaps filled
};

struct firmware_result {
  bool ok;
  firmware image;
  char reason[256];
};

// Reads the file at path in the given format (not bin) into its firmware,
// which may be as large as an image holds.
firmware_result read_firmware_file(const char* path, firmware_format format,
                                   std::uint8_t gap_fill);

// The same with every option: a firmware larger than options.max_size is
// refused ("... bytes: more than ...").
firmware_result read_firmware_file(const char* path, firmware_format format,
                                   const firmware_options& options);

// The same from bytes in memory (for the fuzzers and the tests).
firmware_result read_firmware_bytes(const std::uint8_t* bytes, std::size_t size,
                                    firmware_format format,
                                    std::uint8_t gap_fill);

}  // namespace fwpack
