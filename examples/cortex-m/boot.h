/* The check this board's bootloader runs before it takes an update. */
#ifndef BOOT_H
#define BOOT_H

#include <stdint.h>

typedef struct {
  const uint8_t* firmware; /* inside the image */
  uint32_t firmware_size;
  uint32_t start_addr; /* where the firmware is to be written */
} boot_update;

/* Checks the update image of size bytes at image (a download slot in
   flash, or a buffer): it must be sound, a main image, and made for this
   board. Returns 0 and fills update, or the name of the first check that
   failed ("crc32", "chip_name", "start_addr", ...). */
const char* boot_check_update(const uint8_t* image, uint32_t size,
                              boot_update* update);

#endif
