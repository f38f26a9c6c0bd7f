/* The bootloader's update check: the image checker of fwpack (compiled in
   through fwpack::device), then what this board expects of the header,
   which no checksum protects. */
#include "boot.h"

#include "fwpack_image.h"

/* The values fwpack_add_image packs in CMakeLists.txt; the application
   lies between the bootloader's 16 KiB and the end of the first 256 KiB. */
static const fwpack_board this_board = {
    .chip_name = "STM32F407",
    .project_name = "BOARD",
    .chip_code = "F4",
    .check_start_addr = 1,
    .start_addr_min = 0x08004000u,
    .start_addr_max = 0x0803FFFFu,
    .check_file_type = 1,
    .file_type = 1u,
};

const char* boot_check_update(const uint8_t* image, uint32_t size,
                              boot_update* update) {
  fwpack_image_info info;
  fwpack_result r = fwpack_check_image_in_memory(image, size, &info);
  fwpack_board_result b;
  if (r != FWPACK_OK) return fwpack_result_name(r);
  if (info.is_safety) return "safety_image";
  b = fwpack_check_board(&info.header, &this_board);
  if (b != FWPACK_BOARD_OK) return fwpack_board_result_name(b);
  update->firmware = image + info.firmware_offset;
  update->firmware_size = info.firmware_size;
  update->start_addr = info.header.start_addr;
  return 0;
}
