// Inside the firmware readers: what a format's reading gives the layout of
// the firmware (firmware_layout.cc), whatever the format. A format is a
// source of pieces of data (an address and bytes), read in passes from the
// file's start; the layout decides, from the first pass, whether the
// firmware streams out as it comes or needs further passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "input/firmware_file.h"

namespace fwpack {

// Where a piece of data stands in its file, for the reason of a refusal:
// "line 12", "section .data", "loadable segment 2".
struct piece_where {
  const char* kind;
  std::uint64_t number;
  const char* name;  // a section's name (then the number is not shown)
  // How far from the piece's address the record, section or segment it
  // begins with ends: a piece may be several records joined, or a part of
  // a section, and reasons name the record or the section.
  std::uint64_t first_size;
};

// Writes where as a reason shows it.
void describe_where(const piece_where& where, char* out, std::size_t size);

// Sees the pieces of one pass, in the order the pass gives them. Returns
// false to stop the pass. With joined set, the pass may give pieces that
// follow each other (each starts where the last ended) as one, which is
// cheaper; the piece is then where the first of them is.
struct piece_visitor {
  void* context;
  bool (*piece)(void* context, std::uint64_t address, const std::uint8_t* bytes,
                std::size_t n, const piece_where& where);
  bool joined;
};

enum class pass_end {
  done,
  refused,      // the file is not sound: the reason says why
  stopped,      // the visitor stopped the pass
  read_failed,  // a read failed
  cancelled     // the run was cancelled
};

// A format's reading of one file. Every pass reads the file from its start
// and gives every piece of data; by_address asks for the pieces in address
// order where the format can give them so cheaply (an ELF file's sections),
// otherwise they come in the file's order. Pieces of no bytes are never
// given.
struct piece_source {
  void* context;
  pass_end (*pass)(void* context, const piece_visitor& visitor, bool by_address,
                   char* reason, std::size_t reason_size);
};

// Where a source reads: a file (its size taken when the reading began), or
// bytes in memory.
struct byte_input {
  const std::uint8_t* bytes;  // null: the file
  std::FILE* file;
  std::uint64_t size;
  std::size_t piece_size;  // bytes read at once
};

enum class read_result { ok, short_read, failed };

// Reads n bytes at offset into out. short_read when the input holds fewer
// there; failed for a read error or a cancelled run.
read_result read_at(const byte_input& in, std::uint64_t offset,
                    std::uint8_t* out, std::size_t n);

// Reads the next bytes of the input from offset on, up to n of them, into
// out; *got tells how many (0 at the end). False for a read error or a
// cancelled run.
bool read_next(const byte_input& in, std::uint64_t offset, std::uint8_t* out,
               std::size_t n, std::size_t* got);

// Writes a reason in the manner of printf.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((format(printf, 3, 4)))
#endif
void write_reason(char* reason, std::size_t size, const char* format, ...);

// The formats' sources. Each keeps its state in the struct the caller
// owns, which must outlive the source.

struct text_source_state {
  const byte_input* input;
  bool hex;  // Intel HEX; otherwise S-record
};
piece_source text_source(text_source_state& state);

struct elf_piece {
  std::uint64_t offset, address, size;
  std::uint64_t number;       // the section header's, or the loadable
                              // segment's
  std::uint64_t name_offset;  // a section's name in the name table
};

struct elf_source_state {
  const byte_input* input;
  bool sections;  // pieces are sections; otherwise loadable segments
  std::vector<elf_piece> pieces;           // in the file's order
  std::vector<std::uint32_t> by_address;   // their indexes in address order
  std::uint64_t names_offset, names_size;  // the section name table
  std::uint64_t headers_offset, header_size;
  bool is64, big;
};

// Reads the ELF file's headers into its pieces. Returns refused with the
// reason for a file that is not a sound ELF file, read_failed, cancelled,
// or done.
pass_end read_elf_pieces(elf_source_state& state, char* reason,
                         std::size_t reason_size);
piece_source elf_source(elf_source_state& state);

// Lays out the firmware a source gives (firmware_layout.cc).
firmware_outcome lay_out_firmware(const piece_source& source,
                                  const firmware_options& options,
                                  const firmware_sink& sink, bool scan_first);

}  // namespace fwpack
