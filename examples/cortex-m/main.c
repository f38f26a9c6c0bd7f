/* The application: blinks a count into a register that a debugger can
   watch. Its initialised data and its zeroed data show the reset handler's
   work. */
#include <stdint.h>

#include "version.h"

static volatile uint32_t counter = 42;
static volatile uint32_t history[16];
const char firmware_version[] = SoftVersion;

int main(void) {
  for (uint32_t i = 0;; ++i) {
    history[i % 16] = counter;
    counter = counter * 3u + (uint32_t)firmware_version[1];
  }
}
