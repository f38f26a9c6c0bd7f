/* What the test programs on the emulated Cortex-M4 share: the start-up
   code (the reset handler copies the data to RAM, clears the bss and runs
   board_main(), then prints its result as the last line, "mismatches M",
   and hands it to QEMU as the exit status), printing to the host through
   semihosting, and SysTick as a clock. */
#ifndef FWPACK_TEST_BOARD_RUNTIME_H
#define FWPACK_TEST_BOARD_RUNTIME_H

#include <stdint.h>

/* The program itself, which each test program defines: it returns the
   number of mismatches, 0 when every check gave what the host expects. */
uint32_t board_main(void);

/* Prints text, then value in decimal, on the host's standard output. */
void print(const char* text);
void print_number(uint32_t value);

/* SysTick on the processor clock, counting down from 2^24 - 1: with QEMU's
   -icount shift=0 every instruction takes 1 ns of the emulated clock, so a
   tick of the 25 MHz clock is 40 instructions. start_ticks() starts the
   count from the top; stop_ticks() stops it and gives the ticks since. */
void start_ticks(void);
uint32_t stop_ticks(void);

#endif
