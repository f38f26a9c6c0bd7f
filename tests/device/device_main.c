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
#include "board_runtime.h"
#include "fwpack_image.h"

#define MANIFEST_ADDRESS 0x00100000u

uint32_t board_main(void) {
  static const fwpack_board board = FWPACK_TEST_BOARD;
  const uint32_t* manifest = (const uint32_t*)MANIFEST_ADDRESS;
  uint32_t count = manifest[0], i, mismatches = 0, bytes = 0, spent = 0;
  for (i = 0; i < count; ++i) {
    const uint32_t* entry = manifest + 1 + 4 * i;
    fwpack_image_info info;
    fwpack_result r;
    fwpack_board_result b = FWPACK_BOARD_OK;
    start_ticks();
    r = fwpack_check_image_in_memory((const uint8_t*)(uintptr_t)entry[0],
                                     entry[1], &info);
    spent += stop_ticks();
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
  print(" ticks\n");
  return mismatches;
}
