// The layout of a firmware from the pieces of data its file places: one
// pass that streams the firmware to the sink while the pieces come in
// address order, and, only for files that need it, further passes.
//
// The first pass always reads the whole file, so that every malformed
// record is found first, as the reasons must name the first one. While it
// reads it keeps, besides the in-order state, a summary of the data per
// MiB of addresses (the lowest start and the highest end there): enough to
// find a gap of 16 MiB or more wherever the pieces came from, since no such
// gap fits inside one MiB. It stops writing at the first piece out of
// address order, at a gap of a MiB or more (so that a small file that
// describes a huge firmware is refused before a byte of it is written), or
// past the size limit. Then:
//  - in address order, written whole: done, one pass;
//  - in address order, not written whole: one more pass writes it;
//  - out of address order: the firmware is built in memory (its size is
//    known and allowed by now) by a pass that places every piece, and a
//    pass that compares every piece with what was placed finds data that
//    overlaps other data with different bytes. Only then, to name the
//    first such byte as a file read in order would meet it, passes over
//    windows of the addresses with a bitmap of what was placed.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "input/firmware_pieces.h"
#include "platform/cancel.h"

namespace fwpack {

namespace {

constexpr unsigned block_shift = 20;  // a summary per MiB of addresses
// A gap this large is not written in the first pass.
constexpr std::uint64_t largest_streamed_gap = std::uint64_t{1} << 20;
constexpr std::size_t out_buffer_size = 256 * 1024;
// Addresses that one pass of the slow searches covers: its bitmap is an
// eighth of this.
constexpr std::uint64_t window_size = std::uint64_t{32} << 20;

// Collects the firmware's bytes into large pieces for the sink.
struct emitter {
  const firmware_sink* sink;
  std::unique_ptr<std::uint8_t[]> storage;  // what the buffer is cut from
  std::span<std::uint8_t> buffer;
  std::size_t used;
  std::uint64_t total;

  void flush() {
    if (used > 0) sink->take(sink->context, buffer.data(), used);
    used = 0;
  }
  void put(const std::uint8_t* bytes, std::size_t n) {
    total += n;
    if (n >= out_buffer_size / 4) {  // large enough to go as it is
      flush();
      sink->take(sink->context, bytes, n);
      return;
    }
    if (used + n > buffer.size()) flush();
    std::memcpy(buffer.data() + used, bytes, n);
    used += n;
  }
  void fill(std::uint8_t byte, std::uint64_t n) {
    total += n;
    while (n > 0) {
      if (used == buffer.size()) flush();
      std::size_t k = static_cast<std::size_t>(
          std::min<std::uint64_t>(n, buffer.size() - used));
      std::memset(buffer.data() + used, byte, k);
      used += k;
      n -= k;
    }
  }
};

emitter make_emitter(const firmware_sink& sink) {
  emitter e = {&sink,
               std::make_unique_for_overwrite<std::uint8_t[]>(out_buffer_size),
               {},
               0,
               0};
  e.buffer = {e.storage.get(), out_buffer_size};
  return e;
}

// The data whose start lies in one MiB of addresses.
struct block_summary {
  std::uint64_t min_start;
  std::uint64_t first_end;  // the end of the first piece (in the file's
                            // order) that starts at min_start
  std::uint64_t max_end;
};

struct summary_map {
  std::map<std::uint64_t, block_summary> blocks;
  // The block the last pieces fell in, kept out of the map until another
  // block comes: pieces come in long runs within one block.
  bool cached;
  std::uint64_t cached_index;
  block_summary cached_block;

  void flush() {
    if (cached) blocks[cached_index] = cached_block;
  }
  // A piece from start to end whose first record ends at first_end.
  void add(std::uint64_t start, std::uint64_t first_end, std::uint64_t end) {
    const std::uint64_t index = start >> block_shift;
    if (!cached || index != cached_index) {
      flush();
      auto found = blocks.find(index);
      cached = true;
      cached_index = index;
      if (found == blocks.end()) {
        cached_block = {start, first_end, end};
        return;
      }
      cached_block = found->second;
    }
    block_summary& b = cached_block;
    if (start < b.min_start) {
      b.min_start = start;
      b.first_end = first_end;
    }
    b.max_end = std::max(b.max_end, end);
  }
};

// Two pieces too far apart: the run of data before the gap and the first
// piece after it.
struct gap_found {
  bool found;
  std::uint64_t run_start, run_end, next_start, next_end;
};

// The first pass (and the second for a file in address order).
struct streamer {
  emitter* out;
  bool writing;
  bool limits;  // stop writing at a large gap or past max_size
  std::uint64_t max_size;
  std::uint8_t gap_fill;
  summary_map* summaries;  // null: none kept

  bool have_data;
  std::uint64_t lowest, highest_end;
  // While the pieces come in address order:
  bool in_order;
  std::uint64_t base, last_end, run_start;
  gap_found gap;
};

bool stream_piece(void* context, std::uint64_t address,
                  const std::uint8_t* bytes, std::size_t n,
                  const piece_where& where) {
  streamer& s = *static_cast<streamer*>(context);
  const std::uint64_t end = address + n;
  const std::uint64_t first_end = address + where.first_size;
  if (s.summaries != nullptr) s.summaries->add(address, first_end, end);
  if (!s.have_data) {
    s.have_data = true;
    s.lowest = address;
    s.highest_end = end;
    s.base = s.last_end = s.run_start = address;
  } else {
    s.lowest = std::min(s.lowest, address);
    s.highest_end = std::max(s.highest_end, end);
  }
  if (!s.in_order) return true;
  if (address < s.last_end) {
    s.in_order = false;
    s.writing = false;
    return true;
  }
  const std::uint64_t gap = address - s.last_end;
  if (gap > 0) {
    if (gap > largest_gap && !s.gap.found) {
      s.gap = {true, s.run_start, s.last_end, address, first_end};
      s.writing = false;
    }
    s.run_start = address;
  }
  s.last_end = end;
  if (!s.writing) return true;
  if (s.limits && (gap >= largest_streamed_gap || end - s.base > s.max_size ||
                   end - s.base > largest_firmware)) {
    s.writing = false;
    return true;
  }
  if (gap > 0) s.out->fill(s.gap_fill, gap);
  s.out->put(bytes, n);
  return true;
}

// The first gap of 16 MiB or more in address order, from the summaries.
gap_found find_gap(const summary_map& summaries) {
  bool have = false;
  std::uint64_t reached = 0;  // the highest end of the data so far
  for (const auto& [index, b] : summaries.blocks) {
    if (have && b.min_start > reached && b.min_start - reached > largest_gap)
      return {true, 0, reached, b.min_start, b.first_end};
    reached = have ? std::max(reached, b.max_end) : b.max_end;
    have = true;
  }
  return {false, 0, 0, 0, 0};
}

// Bits of a window of addresses, counted from its start (a window is
// small enough for its offsets to fit every platform's sizes).
void set_bits(std::vector<std::uint8_t>& bits, std::uint64_t first,
              std::uint64_t last) {
  std::size_t from = static_cast<std::size_t>(first);
  const std::size_t to = static_cast<std::size_t>(last);
  for (; from < to && from % 8 != 0; ++from)
    bits[from / 8] = static_cast<std::uint8_t>(bits[from / 8] | 1u << from % 8);
  if (to - from >= 8) {
    std::memset(bits.data() + from / 8, 0xFF, (to - from) / 8);
    from += (to - from) / 8 * 8;
  }
  for (; from < to; ++from)
    bits[from / 8] = static_cast<std::uint8_t>(bits[from / 8] | 1u << from % 8);
}

bool bit_set(const std::vector<std::uint8_t>& bits, std::uint64_t offset) {
  const std::size_t at = static_cast<std::size_t>(offset);
  return (bits[at / 8] >> (at % 8) & 1u) != 0;
}

// Which addresses of [low, high) some piece covers.
struct coverage {
  std::uint64_t low, high;
  std::vector<std::uint8_t> bits;
};

bool cover_piece(void* context, std::uint64_t address, const std::uint8_t*,
                 std::size_t n, const piece_where&) {
  coverage& c = *static_cast<coverage*>(context);
  std::uint64_t from = std::max(address, c.low);
  std::uint64_t to = std::min(address + n, c.high);
  if (from < to) set_bits(c.bits, from - c.low, to - c.low);
  return true;
}

// Puts every piece at its place in the firmware.
struct placer {
  std::uint8_t* image;
  std::uint64_t base;
};

bool place_piece(void* context, std::uint64_t address,
                 const std::uint8_t* bytes, std::size_t n, const piece_where&) {
  placer& p = *static_cast<placer*>(context);
  std::memcpy(p.image + (address - p.base), bytes, n);
  return true;
}

// Finds a piece that differs from what the firmware holds at its place.
struct verifier {
  const std::uint8_t* image;
  std::uint64_t base;
  bool differs;
};

bool verify_piece(void* context, std::uint64_t address,
                  const std::uint8_t* bytes, std::size_t n,
                  const piece_where&) {
  verifier& v = *static_cast<verifier*>(context);
  if (std::memcmp(v.image + (address - v.base), bytes, n) == 0) return true;
  v.differs = true;
  return false;
}

// The first byte, in the order of the pieces and then of the addresses,
// that other data placed before with a different value: what a reader that
// places the pieces one by one and checks each byte meets first. One pass
// covers a window of the addresses.
struct conflict_finder {
  std::uint8_t* image;  // the firmware's bytes, rewritten as the pass goes
  std::uint64_t base;
  std::uint64_t low, high;  // the window
  std::vector<std::uint8_t> bits;
  std::uint64_t ordinal;  // of the piece in this pass
  bool found;
  std::uint64_t found_ordinal, found_address;
  std::uint8_t found_byte, found_before;
  char found_where[64];
};

bool find_conflict_piece(void* context, std::uint64_t address,
                         const std::uint8_t* bytes, std::size_t n,
                         const piece_where& where) {
  conflict_finder& f = *static_cast<conflict_finder*>(context);
  ++f.ordinal;
  if (f.found && f.ordinal > f.found_ordinal) return false;
  std::uint64_t from = std::max(address, f.low);
  std::uint64_t to = std::min(address + n, f.high);
  for (std::uint64_t at = from; at < to; ++at) {
    std::uint8_t& held = f.image[at - f.base];
    const std::uint8_t byte = bytes[at - address];
    if (bit_set(f.bits, at - f.low) && held != byte) {
      if (!f.found || f.ordinal < f.found_ordinal || at < f.found_address) {
        f.found_ordinal = f.ordinal;
        f.found_address = at;
        f.found_byte = byte;
        f.found_before = held;
        describe_where(where, f.found_where, sizeof f.found_where);
      }
      f.found = true;
      return false;  // the pieces after this one come later
    }
    set_bits(f.bits, at - f.low, at - f.low + 1);
    held = byte;
  }
  return true;
}

firmware_outcome outcome_of(pass_end end, firmware_outcome r) {
  switch (end) {
    case pass_end::refused: r.verdict = firmware_verdict::not_sound; break;
    case pass_end::cancelled: r.verdict = firmware_verdict::cancelled; break;
    case pass_end::read_failed:
    case pass_end::stopped:
    case pass_end::done: r.verdict = firmware_verdict::read_failed; break;
  }
  if (run_interrupted()) r.verdict = firmware_verdict::cancelled;
  return r;
}

// What a later pass found that the first did not: the file changed
// between them.
firmware_outcome changed_between_passes(firmware_outcome r) {
  write_reason(r.reason, sizeof r.reason, "it changed while it was read");
  r.verdict = firmware_verdict::read_failed;
  return r;
}

firmware_outcome refuse(firmware_outcome r) {
  r.verdict = firmware_verdict::not_sound;
  return r;
}

// The start of the run of data that ends at `end` (exclusive): pieces that
// touch or overlap make one run. A window at a time, downwards.
pass_end run_start_before(const piece_source& source, std::uint64_t lowest,
                          std::uint64_t end, std::uint64_t* start, char* reason,
                          std::size_t reason_size) {
  std::uint64_t top = end;
  for (;;) {
    coverage c = {top - std::min(window_size, top - lowest), top, {}};
    c.bits.assign(static_cast<std::size_t>((c.high - c.low + 7) / 8), 0);
    pass_end e = source.pass(source.context, {&c, cover_piece, true}, false,
                             reason, reason_size);
    if (e != pass_end::done) return e;
    for (std::uint64_t at = c.high - c.low; at-- > 0;) {
      if (!bit_set(c.bits, at)) {
        *start = c.low + at + 1;
        return pass_end::done;
      }
    }
    if (c.low == lowest) {
      *start = lowest;
      return pass_end::done;
    }
    top = c.low;
  }
}

firmware_outcome refuse_gap(firmware_outcome r, const gap_found& g) {
  write_reason(r.reason, sizeof r.reason,
               "0x%08llX..0x%08llX and 0x%08llX..0x%08llX lie %llu bytes apart "
               "(16 MiB or more: a RAM section in a flash image?)",
               static_cast<unsigned long long>(g.run_start),
               static_cast<unsigned long long>(g.run_end - 1),
               static_cast<unsigned long long>(g.next_start),
               static_cast<unsigned long long>(g.next_end - 1),
               static_cast<unsigned long long>(g.next_start - g.run_end));
  return refuse(r);
}

// Sends a firmware held in memory to the sink, whole.
firmware_outcome send_whole(const std::vector<std::uint8_t>& image,
                            const firmware_sink& sink, firmware_outcome r) {
  sink.restart(sink.context);
  if (sink.begin != nullptr) sink.begin(sink.context, image.size());
  for (std::size_t at = 0; at < image.size(); at += out_buffer_size) {
    if (run_interrupted()) return outcome_of(pass_end::cancelled, r);
    sink.take(sink.context, image.data() + at,
              std::min(out_buffer_size, image.size() - at));
  }
  r.verdict = firmware_verdict::ok;
  return r;
}

// Builds the firmware of a file out of address order in memory.
firmware_outcome lay_out_in_memory(const piece_source& source,
                                   std::uint8_t gap_fill,
                                   const firmware_sink& sink,
                                   firmware_outcome r) {
  std::vector<std::uint8_t> image(static_cast<std::size_t>(r.size), gap_fill);
  placer p = {image.data(), r.base};
  pass_end e = source.pass(source.context, {&p, place_piece, true}, false,
                           r.reason, sizeof r.reason);
  if (e != pass_end::done) return outcome_of(e, r);
  verifier v = {image.data(), r.base, false};
  e = source.pass(source.context, {&v, verify_piece, true}, false, r.reason,
                  sizeof r.reason);
  if (e != pass_end::done && !v.differs) return outcome_of(e, r);
  if (!v.differs) return send_whole(image, sink, r);

  // Some data overlaps other data with different bytes: name the first.
  conflict_finder f = {};
  f.image = image.data();
  f.base = r.base;
  for (f.low = r.base; f.low < r.base + r.size; f.low += window_size) {
    f.high = std::min(f.low + window_size, r.base + r.size);
    f.bits.assign(static_cast<std::size_t>((f.high - f.low + 7) / 8), 0);
    f.ordinal = 0;
    e = source.pass(source.context, {&f, find_conflict_piece, false}, false,
                    r.reason, sizeof r.reason);
    if (e != pass_end::done && e != pass_end::stopped) return outcome_of(e, r);
  }
  if (!f.found) return changed_between_passes(r);
  write_reason(r.reason, sizeof r.reason,
               "%s: the byte at 0x%08llX is 0x%02X, and other data puts 0x%02X "
               "there",
               f.found_where, static_cast<unsigned long long>(f.found_address),
               f.found_byte, f.found_before);
  return refuse(r);
}

// The first pass: streams the firmware to out while the pieces come in
// address order (unless scan_first), and sums up where the data lies.
pass_end stream_first_pass(const piece_source& source,
                           const firmware_options& options, bool scan_first,
                           emitter& out, summary_map& summaries, streamer& s,
                           firmware_outcome& r) {
  s.out = &out;
  s.writing = !scan_first;
  s.limits = true;
  s.max_size = options.max_size;
  s.gap_fill = options.gap_fill;
  s.summaries = &summaries;
  s.in_order = true;
  pass_end e = source.pass(source.context, {&s, stream_piece, true}, true,
                           r.reason, sizeof r.reason);
  if (e != pass_end::done) return e;
  out.flush();
  summaries.flush();
  return pass_end::done;
}

// The first gap of 16 MiB or more: the first pass's, or for pieces out of
// address order, the summaries' with the start of the run before it.
pass_end first_large_gap(const piece_source& source, const streamer& s,
                         const summary_map& summaries, gap_found* gap,
                         firmware_outcome& r) {
  *gap = s.gap;
  if (s.in_order) return pass_end::done;
  *gap = find_gap(summaries);
  if (!gap->found) return pass_end::done;
  return run_start_before(source, s.lowest, gap->run_end, &gap->run_start,
                          r.reason, sizeof r.reason);
}

// Refuses a firmware of r.size bytes that is too large: true when it did.
bool refuse_size(firmware_outcome& r, const firmware_options& options) {
  if (r.size > largest_firmware) {
    write_reason(r.reason, sizeof r.reason,
                 "the firmware would be %llu bytes: 2 GiB or more",
                 static_cast<unsigned long long>(r.size));
    r = refuse(r);
    return true;
  }
  if (r.size > options.max_size) {
    write_reason(r.reason, sizeof r.reason,
                 "the firmware would be %llu bytes, more than the limit of "
                 "%llu",
                 static_cast<unsigned long long>(r.size),
                 static_cast<unsigned long long>(options.max_size));
    r.verdict = firmware_verdict::too_large;
    return true;
  }
  return false;
}

// Writes a firmware in address order that the first pass did not write
// whole, in a second pass.
firmware_outcome stream_second_pass(const piece_source& source,
                                    std::uint8_t gap_fill,
                                    const firmware_sink& sink,
                                    firmware_outcome r) {
  sink.restart(sink.context);
  if (sink.begin != nullptr) sink.begin(sink.context, r.size);
  emitter again = make_emitter(sink);
  streamer w = {};
  w.out = &again;
  w.writing = true;
  w.gap_fill = gap_fill;
  w.in_order = true;
  pass_end e = source.pass(source.context, {&w, stream_piece, true}, true,
                           r.reason, sizeof r.reason);
  if (e != pass_end::done) return outcome_of(e, r);
  again.flush();
  if (!w.in_order || again.total != r.size) return changed_between_passes(r);
  r.verdict = firmware_verdict::ok;
  return r;
}

}  // namespace

void describe_where(const piece_where& where, char* out, std::size_t size) {
  if (where.name != nullptr)
    write_reason(out, size, "%s %s", where.kind, where.name);
  else
    write_reason(out, size, "%s %llu", where.kind,
                 static_cast<unsigned long long>(where.number));
}

firmware_outcome lay_out_firmware(const piece_source& source,
                                  const firmware_options& options,
                                  const firmware_sink& sink, bool scan_first) {
  firmware_outcome r = {};
  emitter out = make_emitter(sink);
  summary_map summaries = {};
  streamer s = {};
  pass_end e =
      stream_first_pass(source, options, scan_first, out, summaries, s, r);
  if (e != pass_end::done) return outcome_of(e, r);
  if (!s.have_data) {
    write_reason(r.reason, sizeof r.reason, "the file holds no data");
    return refuse(r);
  }
  gap_found gap = {};
  e = first_large_gap(source, s, summaries, &gap, r);
  if (e != pass_end::done) return outcome_of(e, r);
  if (gap.found) return refuse_gap(r, gap);

  r.base = s.lowest;
  r.size = s.highest_end - s.lowest;
  if (refuse_size(r, options)) return r;
  if (!s.in_order) return lay_out_in_memory(source, options.gap_fill, sink, r);
  if (!s.writing) return stream_second_pass(source, options.gap_fill, sink, r);
  if (out.total != r.size) return changed_between_passes(r);
  r.verdict = firmware_verdict::ok;
  return r;
}

}  // namespace fwpack
