/*
 * Reads a firmware file, or bytes in memory, and hands its pieces to the layout code, with the ELF
 * reader or the text record reader chosen by format. The stream_ functions pass the caller's sink
 * through. The read_ functions supply a sink that gathers the firmware into a vector, then turn
 * the outcome into a firmware_result. ELF is read into its pieces before any layout starts, so an
 * ELF refusal or failure becomes a verdict here, while text records go straight to the layout.
 */
#include "input/firmware_file.h"

#include <cstring>

#include "input/firmware_pieces.h"
#include "platform/cancel.h"
#include "platform/file_io.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

firmware_outcome stream_from(const byte_input& in, firmware_format format,
                             const firmware_options& options,
                             const firmware_sink& sink, bool scan_first) {
  // ELF pieces are read whole first; only a done pass reaches the layout. A stopped or failed read
  // counts as cancelled when the run was interrupted, otherwise as read_failed.
  if (format == firmware_format::elf) {
    elf_source_state elf = {};
    elf.input = &in;
    firmware_outcome r = {};
    pass_end end = read_elf_pieces(elf, r.reason, sizeof r.reason);
    switch (end) {
      case pass_end::done:
        return lay_out_firmware(elf_source(elf), options, sink, scan_first);
      case pass_end::refused: r.verdict = firmware_verdict::not_sound; break;
      case pass_end::cancelled: r.verdict = firmware_verdict::cancelled; break;
      case pass_end::stopped:
      case pass_end::read_failed:
        r.verdict = run_interrupted() ? firmware_verdict::cancelled
                                      : firmware_verdict::read_failed;
        break;
    }
    return r;
  }
  // The flag is true only for Intel HEX; every other format that reaches this line takes the same
  // text source with it clear.
  text_source_state text = {&in, format == firmware_format::ihex};
  return lay_out_firmware(text_source(text), options, sink, scan_first);
}

std::size_t piece_size_of(const firmware_options& options) {
  // A piece_size of 0 picks the default, so 0 reads 256 KiB at a time.
  return options.piece_size > 0 ? options.piece_size
                                : default_firmware_piece_size;
}

// A sink that keeps the firmware in memory.
void keep_take(void* context, const std::uint8_t* bytes, std::size_t n) {
  auto& data = *static_cast<std::vector<std::uint8_t>*>(context);
  data.insert(data.end(), bytes, bytes + n);
}
// Restart voids everything taken, so the vector is emptied; otherwise a later pass would append a
// second copy of the firmware after the first.
void keep_restart(void* context) {
  static_cast<std::vector<std::uint8_t>*>(context)->clear();
}
// Called with the firmware's size just before it comes whole, so the vector grows at most once.
void keep_begin(void* context, std::uint64_t size) {
  static_cast<std::vector<std::uint8_t>*>(context)->reserve(
      static_cast<std::size_t>(size));
}

// Data is moved out only on ok; on any other verdict the image stays empty with base 0. A
// cancelled run always gets "cancelled", replacing any reason the reader wrote.
firmware_result kept(const firmware_outcome& o,
                     std::vector<std::uint8_t>& data) {
  firmware_result r = {};
  r.ok = o.verdict == firmware_verdict::ok;
  std::memcpy(r.reason, o.reason, sizeof r.reason);
  if (o.verdict == firmware_verdict::read_failed && r.reason[0] == '\0')
    std::snprintf(r.reason, sizeof r.reason, "it cannot be read");
  if (o.verdict == firmware_verdict::cancelled)
    std::snprintf(r.reason, sizeof r.reason, "cancelled");
  if (r.ok) {
    r.image.base = o.base;
    r.image.data = std::move(data);
  }
  return r;
}

}  // namespace

// Names match exactly and are case-sensitive; on false, *format is left untouched.
bool parse_firmware_format(const char* name, firmware_format* format) {
  const struct {
    const char* name;
    firmware_format format;
  } names[] = {{"bin", firmware_format::bin},   {"elf", firmware_format::elf},
               {"ihex", firmware_format::ihex}, {"hex", firmware_format::ihex},
               {"srec", firmware_format::srec}, {"s19", firmware_format::srec},
               {"s28", firmware_format::srec},  {"s37", firmware_format::srec},
               {"mot", firmware_format::srec}};
  for (const auto& n : names) {
    if (std::strcmp(n.name, name) == 0) {
      *format = n.format;
      return true;
    }
  }
  return false;
}

const char* firmware_format_name(firmware_format format) {
  switch (format) {
    case firmware_format::bin: return "bin";
    case firmware_format::elf: return "ELF";
    case firmware_format::ihex: return "Intel HEX";
    case firmware_format::srec: return "S-record";
  }
  // Reached only for a value outside the enum.
  return "?";
}

firmware_outcome stream_firmware_file(std::FILE* file, firmware_format format,
                                      const firmware_options& options,
                                      const firmware_sink& sink) {
  firmware_outcome r = {};
  // A negative size means the file could not be measured; an interrupted run makes that cancelled
  // rather than read_failed.
  std::int64_t size = stream_size(file);
  if (size < 0) {
    r.verdict = run_interrupted() ? firmware_verdict::cancelled
                                  : firmware_verdict::read_failed;
    return r;
  }
  byte_input in = {nullptr, file, static_cast<std::uint64_t>(size),
                   piece_size_of(options)};
  return stream_from(in, format, options, sink, false);
}

firmware_outcome stream_firmware_bytes(const std::uint8_t* bytes,
                                       std::size_t size, firmware_format format,
                                       const firmware_options& options,
                                       const firmware_sink& sink) {
  // A null pointer is replaced by one static byte, so the input never holds null; size stays as
  // passed, so null with 0 reads as an empty input.
  static const std::uint8_t nothing = 0;
  byte_input in = {bytes != nullptr ? bytes : &nothing, nullptr, size,
                   piece_size_of(options)};
  return stream_from(in, format, options, sink, false);
}

firmware_result read_firmware_file(const char* path, firmware_format format,
                                   const firmware_options& options) {
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) {
    firmware_result r = {};
    std::snprintf(r.reason, sizeof r.reason, "it cannot be read");
    return r;
  }
  std::vector<std::uint8_t> data;
  firmware_sink sink = {&data, keep_take, keep_restart, keep_begin};
  firmware_outcome o = {};
  std::int64_t size = stream_size(file);
  if (size < 0) {
    // Unlike the stream path, no cancel check is made here; kept() then gives the generic "it
    // cannot be read".
    o.verdict = firmware_verdict::read_failed;
  } else {
    byte_input in = {nullptr, file, static_cast<std::uint64_t>(size),
                     piece_size_of(options)};
    // Measured first, so that the firmware is kept in one piece of memory
    // of its size.
    o = stream_from(in, format, options, sink, true);
  }
  // The file is closed on every path after opening, before the result is built.
  file_close(file);  // only read from: nothing to lose
  return kept(o, data);
}

firmware_result read_firmware_file(const char* path, firmware_format format,
                                   std::uint8_t gap_fill) {
  // The limit is the largest firmware an image holds, and piece size 0 selects the default.
  return read_firmware_file(path, format, {gap_fill, largest_firmware, 0});
}

firmware_result read_firmware_bytes(const std::uint8_t* bytes, std::size_t size,
                                    firmware_format format,
                                    std::uint8_t gap_fill) {
  static const std::uint8_t nothing = 0;
  byte_input in = {bytes != nullptr ? bytes : &nothing, nullptr, size,
                   default_firmware_piece_size};
  std::vector<std::uint8_t> data;
  firmware_sink sink = {&data, keep_take, keep_restart, keep_begin};
  firmware_outcome o =
      stream_from(in, format, {gap_fill, largest_firmware, 0}, sink, true);
  return kept(o, data);
}

}  // namespace fwpack
