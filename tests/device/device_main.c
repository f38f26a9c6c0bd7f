/* Runs the image checker on an emulated Cortex-M4 over the images that the
   test loaded into memory, and reports each verdict through semihosting.

   The manifest at MANIFEST_ADDRESS lists the images: a count, then for each
   its address, its size, the result the host expects (fwpack-inspect's
   verdict) and, for a sound image, the result of the board check that the
   host expects. Each line printed is "image N: NAME BOARD" (BOARD the
   field the board check names, or "-" when the image is not sound), then
   "checked B bytes in T ticks" and "mismatches M". */
#include <stdint.h>

#include "board_expectation.h"
#include "fwpack_image.h"

#define MANIFEST_ADDRESS 0x00100000u

extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;

static int semihost(int operation, const void* argument) {
  register int r0 __asm__("r0") = operation;
  register const void* r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

static void print(const char* text) { semihost(0x04, text); }

static void print_number(uint32_t value) {
  char digits[11];
  int i = 10;
  digits[i] = '\0';
  do {
    digits[--i] = (char)('0' + value % 10u);
    value /= 10u;
  } while (value != 0u);
  print(digits + i);
}

/* SysTick on the processor clock, counting down from 2^24 - 1: with QEMU's
   -icount shift=0 every instruction takes 1 ns of the emulated clock, so a
   tick of the 25 MHz clock is 40 instructions. */
#define SYST_CSR (*(volatile uint32_t*)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t*)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t*)0xE000E018u)

static uint32_t elapsed_ticks(void) { return 0x00FFFFFFu - SYST_CVR; }

static int run(void) {
  static const fwpack_board board = FWPACK_TEST_BOARD;
  const uint32_t* manifest = (const uint32_t*)MANIFEST_ADDRESS;
  uint32_t count = manifest[0], i, mismatches = 0, bytes = 0, spent = 0;
  for (i = 0; i < count; ++i) {
    const uint32_t* entry = manifest + 1 + 4 * i;
    fwpack_image_info info;
    uint32_t start;
    fwpack_result r;
    fwpack_board_result b = FWPACK_BOARD_OK;
    SYST_RVR = 0x00FFFFFFu;
    SYST_CVR = 0;
    SYST_CSR = 5u; /* enabled, the processor clock, no interrupt */
    start = elapsed_ticks();
    r = fwpack_check_image_in_memory((const uint8_t*)(uintptr_t)entry[0],
                                     entry[1], &info);
    spent += (elapsed_ticks() - start) & 0x00FFFFFFu;
    SYST_CSR = 0;
    bytes += entry[1];
    if (r == FWPACK_OK) b = fwpack_check_board(&info.header, &board);
    print("image ");
    print_number(i);
    print(": ");
    print(fwpack_result_name(r));
    print(" ");
    print(r == FWPACK_OK ? fwpack_board_result_name(b) : "-");
    print("\n");
    if ((uint32_t)r != entry[2] || (r == FWPACK_OK && (uint32_t)b != entry[3]))
      ++mismatches;
  }
  print("checked ");
  print_number(bytes);
  print(" bytes in ");
  print_number(spent);
  print(" ticks\nmismatches ");
  print_number(mismatches);
  print("\n");
  return (int)mismatches;
}

void reset_handler(void) {
  uint32_t* from = &_sidata;
  uint32_t* to;
  for (to = &_sdata; to < &_edata;) *to++ = *from++;
  for (to = &_sbss; to < &_ebss;) *to++ = 0;
  {
    /* SYS_EXIT with ADP_Stopped_ApplicationExit, and the status. */
    static uint32_t exit_block[2] = {0x20026u, 0u};
    exit_block[1] = (uint32_t)run();
    semihost(0x20, exit_block);
    semihost(0x18, (const void*)0x20026u);
  }
  for (;;) {
  }
}

static void hang(void) {
  for (;;) {
  }
}

__attribute__((section(".vectors"), used)) static void (*const vectors[16])(
    void) = {(void (*)(void))&_estack, reset_handler, hang, hang,
             hang, hang, hang};
