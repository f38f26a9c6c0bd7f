// The SHA-256 of each scratch file, taken on a second thread while the run
// writes it, so that signing an image costs no second pass over its bytes.
//
// The bytes a run writes into a watched scratch file are copied, as each
// write succeeds, into a few buffers that a second thread hashes, so that
// hashing overlaps the packing pass. Such a digest covers exactly the file's
// bytes only when every write landed behind the one before, from the
// file's first byte (it is emptied when it is opened), and the file holds
// those bytes and no more: take_written_digest() says whether it does, and
// where it cannot say so (the file was read or positioned before a write,
// it is longer or shorter, a buffer or the crypto failed), the caller reads
// the file back instead. Nothing here fails a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "signature/signing.h"

namespace fwpack {

struct digest_worker;
// Stops the thread and every watch.
struct digest_worker_deleter {
  void operator()(digest_worker* worker) const;
};
using digest_worker_ptr = std::unique_ptr<digest_worker, digest_worker_deleter>;

// Starts the thread. Null when it cannot be started: files are then read
// back.
digest_worker_ptr start_digest_worker();

// From now on, the bytes written into stream (which was just emptied and
// stands at its start) are hashed. At most two streams at once.
void watch_writes(digest_worker& worker, std::FILE* stream);

// Stops watching stream; its digest is dropped.
void stop_watching(digest_worker& worker, std::FILE* stream);

// Once everything written into stream is flushed: stops watching it and
// gives the SHA-256 of its bytes. False when the digest cannot be known to
// be that of the file's bytes.
bool take_written_digest(digest_worker& worker, std::FILE* stream,
                         std::uint8_t (&digest)[digest_size]);

}  // namespace fwpack
