#include "driver/written_digest.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/file_io.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

// The bytes wait for the thread in pieces of the size a packing pass
// writes at once (the chunk walk's), at most 4 MiB of them: a writer that
// gets that far ahead waits for the thread.
constexpr std::size_t piece_size = 256 * 1024;
constexpr int max_pieces = 16;
// The thread is woken once this many pieces wait, or when the writer
// waits for it: waking it for every piece costs more than hashing it
// where the thread keeps up with the writer and sleeps between pieces.
constexpr int wake_batch = 4;
constexpr int max_watches = 2;

struct piece {
  int watch;  // whose bytes these are
  std::size_t size;
  std::uint8_t bytes[piece_size];
};

struct watch {
  digest_worker* worker;
  int index;
  std::FILE* stream;  // null: not in use
  // Touched by the thread alone while pieces of this watch wait or are
  // hashed.
  running_digest_ptr digest;
  // The writing thread's: the bytes seen, and whether the next write
  // lands behind them (false once the stream was read or positioned).
  std::int64_t count;
  bool in_order;
  bool broken;  // a write out of order, or no buffer for its bytes
  bool failed;  // the crypto failed (set by the thread, under the lock)
  write_observer observer;
};

}  // namespace

struct digest_worker {
  std::mutex lock;
  std::condition_variable queued;  // a piece waits, or the thread must stop
  std::condition_variable hashed;  // a piece was hashed
  piece* pieces[max_pieces];       // every piece made so far
  int made;
  piece* spare[max_pieces];
  int spare_count;
  piece* queue[max_pieces];  // a ring, oldest first
  int queue_start, queue_count;
  bool hashing;
  bool stopping;
  int waiting;     // the writing thread waits for the hashing thread
  piece* filling;  // the writing thread's piece not yet queued
  watch watches[max_watches];
  std::thread thread;
};

namespace {

// The thread: hashes each piece as it is queued, until told to stop.
void hash_pieces(digest_worker& k) {
  std::unique_lock<std::mutex> held(k.lock);
  for (;;) {
    // Awake, it hashes every piece that waits; once none does, it sleeps
    // until a batch of them waits.
    if (k.queue_count == 0)
      k.queued.wait(held, [&k] {
        return k.stopping || k.queue_count >= wake_batch ||
               (k.queue_count > 0 && k.waiting > 0);
      });
    if (k.stopping) return;
    piece* p = k.queue[k.queue_start];
    k.queue_start = (k.queue_start + 1) % max_pieces;
    --k.queue_count;
    watch& w = k.watches[p->watch];
    const bool wanted = w.digest != nullptr && !w.failed;
    k.hashing = true;
    held.unlock();
    bool ok = !wanted || add_to_digest(*w.digest, p->bytes, p->size);
    held.lock();
    if (!ok) w.failed = true;
    k.spare[k.spare_count++] = p;
    k.hashing = false;
    if (k.waiting > 0) k.hashed.notify_all();
  }
}

// Hands the filling piece to the thread.
void queue_filling(digest_worker& k) {
  if (k.filling == nullptr) return;
  std::lock_guard<std::mutex> held(k.lock);
  k.queue[(k.queue_start + k.queue_count) % max_pieces] = k.filling;
  ++k.queue_count;
  k.filling = nullptr;
  if (k.queue_count == wake_batch) k.queued.notify_one();
}

// Waits on the hashing thread until done() holds, waking it first: it may
// sleep on fewer pieces than wake it by themselves.
template <typename done_test>
void wait_for_thread(digest_worker& k, std::unique_lock<std::mutex>& held,
                     done_test done) {
  ++k.waiting;
  k.queued.notify_one();
  k.hashed.wait(held, done);
  --k.waiting;
}

// A piece to fill: a spare one, a new one, or the next one the thread is
// done with. Null when there is none to be had.
piece* take_piece(digest_worker& k) {
  std::unique_lock<std::mutex> held(k.lock);
  for (;;) {
    if (k.spare_count > 0) return k.spare[--k.spare_count];
    if (k.made < max_pieces) {
      auto* p = new (std::nothrow) piece;
      if (p != nullptr) {
        k.pieces[k.made++] = p;
        return p;
      }
    }
    if (k.queue_count == 0 && !k.hashing) return nullptr;
    wait_for_thread(k, held, [&k] {
      return k.spare_count > 0 || (k.queue_count == 0 && !k.hashing);
    });
  }
}

// Waits until the thread has hashed every queued piece.
void drain(digest_worker& k) {
  queue_filling(k);
  std::unique_lock<std::mutex> held(k.lock);
  wait_for_thread(k, held, [&k] { return k.queue_count == 0 && !k.hashing; });
}

void on_written(void* context, const void* bytes, std::size_t n) {
  watch& w = *static_cast<watch*>(context);
  digest_worker& k = *w.worker;
  if (w.broken || n == 0) return;
  if (!w.in_order) {
    w.broken = true;
    return;
  }
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  while (n > 0) {
    if (k.filling != nullptr &&
        (k.filling->watch != w.index || k.filling->size == piece_size))
      queue_filling(k);
    if (k.filling == nullptr) {
      k.filling = take_piece(k);
      if (k.filling == nullptr) {
        w.broken = true;
        return;
      }
      k.filling->watch = w.index;
      k.filling->size = 0;
    }
    std::size_t m = std::min(n, piece_size - k.filling->size);
    std::memcpy(k.filling->bytes + k.filling->size, from, m);
    k.filling->size += m;
    from += m;
    n -= m;
    w.count += static_cast<std::int64_t>(m);
  }
  // A full piece goes at once: the thread hashes while the next is read.
  if (k.filling->size == piece_size) queue_filling(k);
}

void on_moved(void* context) { static_cast<watch*>(context)->in_order = false; }

watch* find_watch(digest_worker& k, const std::FILE* stream) {
  for (watch& w : k.watches)
    if (w.stream != nullptr && w.stream == stream) return &w;
  return nullptr;
}

// Ends a watch once the thread holds none of its pieces.
void end_watch(watch& w) {
  observe_writes(w.stream, nullptr);
  w.stream = nullptr;
  w.digest.reset();
}

}  // namespace

void digest_worker_deleter::operator()(digest_worker* k) const {
  {
    std::lock_guard<std::mutex> held(k->lock);
    k->stopping = true;
  }
  k->queued.notify_all();
  if (k->thread.joinable()) k->thread.join();
  for (watch& w : k->watches)
    if (w.stream != nullptr) end_watch(w);
  if (k->filling != nullptr) k->spare[k->spare_count++] = k->filling;
  for (int i = 0; i < k->made; ++i) delete k->pieces[i];
  delete k;
}

digest_worker_ptr start_digest_worker() {
  digest_worker_ptr k(new (std::nothrow) digest_worker());
  if (k == nullptr) return nullptr;
  for (int i = 0; i < max_watches; ++i) {
    k->watches[i].worker = k.get();
    k->watches[i].index = i;
  }
  try {
    k->thread = std::thread(hash_pieces, std::ref(*k));
  } catch (...) {
    return nullptr;  // no thread: the files are read back
  }
  return k;
}

void watch_writes(digest_worker& k, std::FILE* stream) {
  if (find_watch(k, stream) != nullptr) stop_watching(k, stream);
  for (watch& w : k.watches) {
    if (w.stream != nullptr) continue;
    drain(k);  // no piece of an earlier watch in this place waits
    w.digest = begin_digest();
    if (w.digest == nullptr) return;
    w.count = 0;
    w.in_order = true;
    w.broken = false;
    w.failed = false;
    w.observer = {on_written, on_moved, &w};
    w.stream = stream;
    if (!observe_writes(stream, &w.observer)) end_watch(w);
    return;
  }
}

void stop_watching(digest_worker& k, std::FILE* stream) {
  watch* w = find_watch(k, stream);
  if (w == nullptr) return;
  observe_writes(stream, nullptr);
  drain(k);
  end_watch(*w);
}

bool take_written_digest(digest_worker& k, std::FILE* stream,
                         std::uint8_t (&digest)[digest_size]) {
  watch* w = find_watch(k, stream);
  if (w == nullptr) return false;
  observe_writes(stream, nullptr);
  drain(k);
  bool ok = !w->broken && !w->failed && open_file_size(stream) == w->count &&
            finish_digest(std::move(w->digest), digest);
  end_watch(*w);
  return ok;
}

}  // namespace fwpack
