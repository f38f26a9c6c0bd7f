/* The start of a bare-metal Cortex-M4 firmware: the vector table, and a
   reset handler that copies the initialised data from flash to RAM, zeroes
   the rest, and calls main. */
#include <stdint.h>

extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;
int main(void);

void reset_handler(void) {
  uint32_t* from = &_sidata;
  for (uint32_t* to = &_sdata; to < &_edata;) *to++ = *from++;
  for (uint32_t* to = &_sbss; to < &_ebss;) *to++ = 0;
  main();
  for (;;) {
  }
}

void default_handler(void) {
  for (;;) {
  }
}

/* The initial stack pointer, then the handlers of the processor's own
   exceptions. */
__attribute__((section(".isr_vector"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))&_estack, reset_handler, default_handler, default_handler,
    default_handler, default_handler, default_handler};
