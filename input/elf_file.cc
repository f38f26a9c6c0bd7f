// ELF files as sources of pieces, as objcopy -O binary reads them: the
// allocated sections that have contents, each at the place its bytes take
// in its segment's load image. A file without section headers gives its
// loadable segments' file bytes at their physical addresses instead.
// Pieces are read straight from the file, a large piece at a time.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "input/firmware_pieces.h"
#include "platform/cancel.h"

namespace fwpack {

namespace {

constexpr std::uint32_t pt_load = 1;
constexpr std::uint32_t pt_tls = 7;
constexpr std::uint32_t sht_null = 0;
constexpr std::uint32_t sht_nobits = 8;
constexpr std::uint64_t shf_alloc = 0x2;
constexpr std::uint64_t shf_tls = 0x400;
constexpr std::uint64_t pn_xnum = 0xFFFF;
constexpr std::uint64_t shn_xindex = 0xFFFF;

// More pieces than a firmware has: a file that claims more is refused
// rather than costing memory for each.
constexpr std::size_t most_pieces = 65536;

std::uint64_t word(const elf_source_state& e, const std::uint8_t* p,
                   int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | p[e.big ? i : width - 1 - i];
  return v;
}

struct program_header {
  std::uint64_t type, offset, vaddr, paddr, filesz, memsz;
};

struct section_header {
  std::uint64_t name, type, flags, addr, offset, size, link, info;
};

program_header program_header_of(const elf_source_state& e,
                                 const std::uint8_t* p) {
  if (e.is64)
    return {word(e, p, 4),      word(e, p + 8, 8),  word(e, p + 16, 8),
            word(e, p + 24, 8), word(e, p + 32, 8), word(e, p + 40, 8)};
  return {word(e, p, 4),      word(e, p + 4, 4),  word(e, p + 8, 4),
          word(e, p + 12, 4), word(e, p + 16, 4), word(e, p + 20, 4)};
}

section_header section_header_of(const elf_source_state& e,
                                 const std::uint8_t* p) {
  if (e.is64)
    return {word(e, p, 4),      word(e, p + 4, 4),  word(e, p + 8, 8),
            word(e, p + 16, 8), word(e, p + 24, 8), word(e, p + 32, 8),
            word(e, p + 40, 4), word(e, p + 44, 4)};
  return {word(e, p, 4),      word(e, p + 4, 4),  word(e, p + 8, 4),
          word(e, p + 12, 4), word(e, p + 16, 4), word(e, p + 20, 4),
          word(e, p + 24, 4), word(e, p + 28, 4)};
}

pass_end failed(read_result r) {
  if (run_interrupted()) return pass_end::cancelled;
  return r == read_result::failed ? pass_end::read_failed : pass_end::done;
}

// The name of section `number` whose name lies at name_offset in the name
// table, as a reason shows it.
void section_name(const elf_source_state& e, std::uint64_t number,
                  std::uint64_t name_offset, char* out, std::size_t size) {
  std::uint8_t text[40] = {};
  std::size_t n = 0;
  if (name_offset < e.names_size) {
    n = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof text - 1, e.names_size - name_offset));
    if (read_at(*e.input, e.names_offset + name_offset, text, n) !=
        read_result::ok)
      n = 0;
  }
  std::size_t length = 0;
  while (length < n && text[length] >= 0x21 && text[length] < 0x7F) ++length;
  if (length == 0 || text[length] != '\0')
    write_reason(out, size, "#%llu", static_cast<unsigned long long>(number));
  else
    write_reason(out, size, "%.*s", static_cast<int>(length), text);
}

// Where a section's bytes load: objcopy's reading. A section inside a
// loadable segment (by its file offset and its address) takes the place its
// bytes have in the segment's load image; the last segment that holds it
// whole by address decides. A section in no segment loads at its address,
// as do all when every segment's physical address is 0 and there are
// several (linkers that leave the physical address unset).
std::uint64_t load_address(const section_header& s,
                           const std::vector<program_header>& segments) {
  std::size_t loads = 0;
  bool any_physical = false;
  for (const program_header& p : segments) {
    if (p.paddr != 0) any_physical = true;
    if (p.type == pt_load && p.memsz != 0) ++loads;
  }
  if (!any_physical && loads > 1) return s.addr;
  std::uint64_t address = s.addr;
  const bool tls = (s.flags & shf_tls) != 0;
  for (const program_header& p : segments) {
    bool kind = (p.type == pt_load && !tls) || (p.type == pt_tls && tls);
    bool in_file = s.offset >= p.offset && s.size <= p.filesz &&
                   s.offset - p.offset <= p.filesz - s.size;
    bool in_memory = s.addr >= p.vaddr && s.size <= p.memsz &&
                     s.addr - p.vaddr <= p.memsz - s.size;
    if (!kind || !in_file || !in_memory) continue;
    address = p.paddr + (s.offset - p.offset);
    break;
  }
  return address;
}

#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((format(printf, 3, 4)))
#endif
pass_end
refuse(char* reason, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, size, format, args);
  va_end(args);
  return pass_end::refused;
}

// Reads count headers of entry_size bytes from offset, a batch at a time,
// and hands each to take(index, bytes), which returns done to go on.
// Refuses a header beyond the file's end with "<what> %llu lies beyond the
// end of the file".
template <typename Take>
pass_end each_header(const elf_source_state& e, std::uint64_t offset,
                     std::uint64_t entry_size, std::uint64_t count,
                     std::size_t used_size, const char* what, char* reason,
                     std::size_t reason_size, Take&& take) {
  std::vector<std::uint8_t> batch;
  for (std::uint64_t i = 0; i < count;) {
    // Headers whose bytes lie within the file, from the ith on.
    std::uint64_t fit = 0;
    std::uint64_t at = offset + i * entry_size;
    if (offset <= e.input->size && i <= (UINT64_MAX - offset) / entry_size &&
        at <= e.input->size && e.input->size - at >= used_size)
      fit = std::min<std::uint64_t>(
          count - i, (e.input->size - at - used_size) / entry_size + 1);
    if (fit == 0)
      return refuse(reason, reason_size,
                    "%s %llu lies beyond the end of the file", what,
                    static_cast<unsigned long long>(i));
    fit = std::min<std::uint64_t>(fit, 1024);
    std::size_t span =
        static_cast<std::size_t>((fit - 1) * entry_size + used_size);
    batch.resize(span);
    read_result r = read_at(*e.input, at, batch.data(), span);
    if (r != read_result::ok) return failed(r);
    for (std::uint64_t k = 0; k < fit; ++k) {
      pass_end end = take(i + k, batch.data() + k * entry_size);
      if (end != pass_end::done) return end;
    }
    i += fit;
  }
  return pass_end::done;
}

void sort_by_address(elf_source_state& e) {
  e.by_address.resize(e.pieces.size());
  for (std::size_t i = 0; i < e.pieces.size(); ++i)
    e.by_address[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(e.by_address.begin(), e.by_address.end(),
                   [&e](std::uint32_t a, std::uint32_t b) {
                     return e.pieces[a].address < e.pieces[b].address;
                   });
}

pass_end too_many_pieces(char* reason, std::size_t size, const char* what) {
  return refuse(reason, size, "more than %zu %s with contents", most_pieces,
                what);
}

pass_end elf_pass(void* context, const piece_visitor& visitor, bool by_address,
                  char* reason, std::size_t reason_size) {
  const elf_source_state& e = *static_cast<elf_source_state*>(context);
  std::vector<std::uint8_t> buffer(e.input->piece_size);
  char name[48] = "";
  for (std::size_t k = 0; k < e.pieces.size(); ++k) {
    const elf_piece& piece = e.pieces[by_address ? e.by_address[k] : k];
    piece_where where = {"loadable segment", piece.number, nullptr, 0};
    if (e.sections) {
      section_name(e, piece.number, piece.name_offset, name, sizeof name);
      where = {"section", piece.number, name, 0};
    }
    for (std::uint64_t done = 0; done < piece.size;) {
      std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer.size(), piece.size - done));
      read_result r = read_at(*e.input, piece.offset + done, buffer.data(), n);
      if (r != read_result::ok) {
        if (r == read_result::short_read && !run_interrupted())
          write_reason(reason, reason_size, "it changed while it was read");
        return r == read_result::short_read && !run_interrupted()
                   ? pass_end::read_failed
                   : failed(r);
      }
      where.first_size = piece.size - done;
      if (!visitor.piece(visitor.context, piece.address + done, buffer.data(),
                         n, where))
        return pass_end::stopped;
      done += n;
    }
  }
  return pass_end::done;
}

// The ELF header's fields that lead to the program and section headers.
struct elf_header {
  std::uint64_t phoff, shoff, phentsize, phnum, shentsize, shnum, shstrndx;
  std::size_t ph_used, sh_used;  // the bytes of a header that are read
};

// Reads the ELF header: its class and byte order into e, where the headers
// lie into h.
pass_end read_elf_header(elf_source_state& e, elf_header& h, char* reason,
                         std::size_t reason_size) {
  const byte_input& in = *e.input;
  std::uint8_t head[64] = {};
  read_result r = read_at(
      in, 0, head, in.size < 64 ? static_cast<std::size_t>(in.size) : 64);
  if (r == read_result::failed) return failed(r);
  if (in.size < 52 || std::memcmp(head,
                                  "\x7F"
                                  "ELF",
                                  4) != 0)
    return refuse(reason, reason_size, "not an ELF file");
  if ((head[4] != 1 && head[4] != 2) || (head[5] != 1 && head[5] != 2))
    return refuse(reason, reason_size,
                  "an ELF class or byte order this reader does not know");
  e.is64 = head[4] == 2;
  e.big = head[5] == 2;
  if (e.is64 && in.size < 64)
    return refuse(reason, reason_size, "the ELF header is cut short");
  h.phoff = e.is64 ? word(e, head + 32, 8) : word(e, head + 28, 4);
  h.shoff = e.is64 ? word(e, head + 40, 8) : word(e, head + 32, 4);
  h.phentsize = word(e, head + (e.is64 ? 54 : 42), 2);
  h.phnum = word(e, head + (e.is64 ? 56 : 44), 2);
  h.shentsize = word(e, head + (e.is64 ? 58 : 46), 2);
  h.shnum = word(e, head + (e.is64 ? 60 : 48), 2);
  h.shstrndx = word(e, head + (e.is64 ? 62 : 50), 2);
  h.ph_used = e.is64 ? 56 : 32;
  h.sh_used = e.is64 ? 64 : 40;
  return pass_end::done;
}

// Whether there are section headers, and the numbers that do not fit the
// ELF header, which stand in the first section header.
pass_end read_first_section_header(elf_source_state& e, elf_header& h,
                                   char* reason, std::size_t reason_size) {
  e.sections = h.shoff != 0 && (h.shnum != 0 || h.shentsize != 0);
  if (!e.sections) return pass_end::done;
  if (h.shentsize < h.sh_used)
    return refuse(reason, reason_size, "section headers of %llu bytes",
                  static_cast<unsigned long long>(h.shentsize));
  section_header first = {};
  pass_end end = each_header(e, h.shoff, h.shentsize, 1, h.sh_used,
                             "section header", reason, reason_size,
                             [&](std::uint64_t, const std::uint8_t* p) {
                               first = section_header_of(e, p);
                               return pass_end::done;
                             });
  if (end != pass_end::done) return end;
  if (h.shnum == 0) h.shnum = first.size;
  if (h.shstrndx == shn_xindex) h.shstrndx = first.link;
  if (h.phnum == pn_xnum) h.phnum = first.info;
  e.sections = h.shnum != 0;
  return pass_end::done;
}

// Reads the program headers: with sections, the segments that decide where
// sections load; without, the loadable segments' file bytes as pieces.
pass_end read_program_headers(elf_source_state& e, const elf_header& h,
                              std::vector<program_header>& segments,
                              char* reason, std::size_t reason_size) {
  const byte_input& in = *e.input;
  if (h.phentsize < h.ph_used && h.phnum > 0)
    return refuse(reason, reason_size, "program headers of %llu bytes",
                  static_cast<unsigned long long>(h.phentsize));
  return each_header(
      e, h.phoff, h.phentsize, h.phnum, h.ph_used, "program header", reason,
      reason_size, [&](std::uint64_t i, const std::uint8_t* p) {
        program_header ph = program_header_of(e, p);
        if (e.sections) {
          if (ph.type == pt_load || ph.type == pt_tls) segments.push_back(ph);
          return pass_end::done;
        }
        if (ph.type != pt_load || ph.filesz == 0)  // .bss is memory only
          return pass_end::done;
        if (ph.offset > in.size || ph.filesz > in.size - ph.offset)
          return refuse(reason, reason_size,
                        "segment %llu lies beyond the end of the file",
                        static_cast<unsigned long long>(i));
        if (ph.paddr > UINT64_MAX - ph.filesz)
          return refuse(reason, reason_size,
                        "segment %llu runs past the end of the address space",
                        static_cast<unsigned long long>(i));
        if (e.pieces.size() == most_pieces)
          return too_many_pieces(reason, reason_size, "segments");
        // Reasons from here on count loadable segments.
        e.pieces.push_back(
            {ph.offset, ph.paddr, ph.filesz, e.pieces.size(), 0});
        return pass_end::done;
      });
}

// Finds the section name table, for reasons.
pass_end read_section_names(elf_source_state& e, const elf_header& h,
                            char* reason, std::size_t reason_size) {
  if (h.shstrndx >= h.shnum) return pass_end::done;
  return each_header(e, h.shoff + h.shstrndx * h.shentsize, h.shentsize, 1,
                     h.sh_used, "section header", reason, reason_size,
                     [&](std::uint64_t, const std::uint8_t* p) {
                       section_header names = section_header_of(e, p);
                       if (names.type != sht_nobits) {
                         e.names_offset = names.offset;
                         e.names_size = names.size;
                       }
                       return pass_end::done;
                     });
}

// The allocated sections that have contents, and their numbers.
struct loaded_sections {
  std::vector<section_header> headers;
  std::vector<std::uint64_t> numbers;
};

pass_end read_loaded_sections(const elf_source_state& e, const elf_header& h,
                              loaded_sections& loaded, char* reason,
                              std::size_t reason_size) {
  bool too_many = false;
  pass_end end = each_header(e, h.shoff, h.shentsize, h.shnum, h.sh_used,
                             "section header", reason, reason_size,
                             [&](std::uint64_t i, const std::uint8_t* p) {
                               section_header s = section_header_of(e, p);
                               if (s.type == sht_null || s.type == sht_nobits ||
                                   (s.flags & shf_alloc) == 0 || s.size == 0)
                                 return pass_end::done;
                               if (loaded.headers.size() == most_pieces) {
                                 too_many = true;
                                 return pass_end::done;
                               }
                               loaded.headers.push_back(s);
                               loaded.numbers.push_back(i);
                               return pass_end::done;
                             });
  if (end != pass_end::done) return end;
  if (too_many) return too_many_pieces(reason, reason_size, "sections");
  return pass_end::done;
}

// Makes the loaded sections pieces, each at its load address.
pass_end add_section_pieces(elf_source_state& e, const loaded_sections& loaded,
                            const std::vector<program_header>& segments,
                            char* reason, std::size_t reason_size) {
  const byte_input& in = *e.input;
  for (std::size_t k = 0; k < loaded.headers.size(); ++k) {
    const section_header& s = loaded.headers[k];
    char name[48];
    if (s.offset > in.size || s.size > in.size - s.offset) {
      section_name(e, loaded.numbers[k], s.name, name, sizeof name);
      return refuse(reason, reason_size,
                    "section %s lies beyond the end of the file", name);
    }
    std::uint64_t address = load_address(s, segments);
    if (address > UINT64_MAX - s.size) {
      section_name(e, loaded.numbers[k], s.name, name, sizeof name);
      return refuse(reason, reason_size,
                    "section %s runs past the end of the address space", name);
    }
    e.pieces.push_back({s.offset, address, s.size, loaded.numbers[k], s.name});
  }
  return pass_end::done;
}

}  // namespace

pass_end read_elf_pieces(elf_source_state& e, char* reason,
                         std::size_t reason_size) {
  elf_header h = {};
  pass_end end = read_elf_header(e, h, reason, reason_size);
  if (end != pass_end::done) return end;
  end = read_first_section_header(e, h, reason, reason_size);
  if (end != pass_end::done) return end;
  std::vector<program_header> segments;
  end = read_program_headers(e, h, segments, reason, reason_size);
  if (end != pass_end::done) return end;
  if (e.sections) {
    end = read_section_names(e, h, reason, reason_size);
    if (end != pass_end::done) return end;
    loaded_sections loaded;
    end = read_loaded_sections(e, h, loaded, reason, reason_size);
    if (end != pass_end::done) return end;
    end = add_section_pieces(e, loaded, segments, reason, reason_size);
    if (end != pass_end::done) return end;
  }
  sort_by_address(e);
  return pass_end::done;
}

piece_source elf_source(elf_source_state& state) { return {&state, elf_pass}; }

}  // namespace fwpack
