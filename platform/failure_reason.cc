/*
 * Keeps one pending reason text: each note overwrites it, and taking it clears it, so a reason is
 * reported at most once.
 */
#include "platform/failure_reason.h"

#include <cstring>

namespace fwpack {

namespace {

const char* reason = nullptr;

}  // namespace

void note_system_failure(int error_number) {
  reason = std::strerror(error_number);
}

void note_refusal(const char* why) { reason = why; }

const char* take_failure_reason() {
  const char* why = reason != nullptr ? reason : "unknown";
  reason = nullptr;
  return why;
}

}  // namespace fwpack
