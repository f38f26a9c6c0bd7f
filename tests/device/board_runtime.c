/* The start-up code and the input and output of the test programs on the
   emulated board (board_runtime.h). */
#include "board_runtime.h"

/* Linker-script symbols whose addresses alone carry meaning: the flash copy of .data, the RAM
   bounds of .data and .bss, and the stack top. */
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;

/* The operation goes in r0 and the argument pointer in r1; bkpt 0xAB traps to the host, whose
   answer comes back in r0. */
static int semihost(int operation, const void* argument) {
  register int r0 __asm__("r0") = operation;
  register const void* r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

void print(const char* text) { semihost(0x04, text); }

/* Fills an 11-byte buffer backwards, enough for the ten digits of 4294967295 plus the NUL. 305
   fills digits[7..9] and prints from index 7, and 0 still prints "0". */
void print_number(uint32_t value) {
  char digits[11];
  int i = 10;
  digits[i] = '\0';
  do {
    digits[--i] = (char)('0' + value % 10u);
    value /= 10u;
  } while (value != 0u);
  print(digits + i);
}

#define SYST_CSR (*(volatile uint32_t*)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t*)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t*)0xE000E018u)

void start_ticks(void) {
  SYST_RVR = 0x00FFFFFFu;
  SYST_CVR = 0;
  SYST_CSR = 5u; /* enabled, the processor clock, no interrupt */
}

uint32_t stop_ticks(void) {
  /* The counter runs down from the reload value, so the elapsed ticks are reload minus current. */
  uint32_t spent = (0x00FFFFFFu - SYST_CVR) & 0x00FFFFFFu;
  SYST_CSR = 0;
  return spent;
}

void reset_handler(void) {
  uint32_t* from = &_sidata;
  uint32_t* to;
  /* This copy must run before exit_block is used, since exit_block is initialised data held in
     .data. */
  for (to = &_sdata; to < &_edata;) *to++ = *from++;
  for (to = &_sbss; to < &_ebss;) *to++ = 0;
  {
    /* SYS_EXIT with ADP_Stopped_ApplicationExit, and the status. */
    static uint32_t exit_block[2] = {0x20026u, 0u};
    exit_block[1] = board_main();
    print("mismatches ");
    print_number(exit_block[1]);
    print("\n");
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

/* Entry 0 is the initial stack pointer and entry 1 the reset handler; entries past the seventh are
   zero. */
__attribute__((section(".vectors"), used)) static void (*const vectors[16])(
    void) = {(void (*)(void))&_estack, reset_handler, hang, hang,
             hang, hang, hang};
