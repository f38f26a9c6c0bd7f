/* The device checker's CRC in the form FWPACK_CRC_TABLE chose, against the
   catalogue's check values. Exits 0 when every value is right. */
#include <stdio.h>
#include <string.h>

#include "fwpack_image.h"

int main(void) {
  static const struct {
    const char* text;
    uint32_t crc;
  } checks[] = {
      {"123456789", 0x340BC6D9u}, {"abc", 0xCADBBE3Du}, {"", 0xFFFFFFFFu}};
  int failed = 0;
  size_t i;
  for (i = 0; i < sizeof checks / sizeof checks[0]; ++i) {
    uint32_t crc =
        fwpack_crc32_update(FWPACK_CRC32_PRESET, (const uint8_t*)checks[i].text,
                            strlen(checks[i].text));
    if (crc != checks[i].crc) {
      printf("\"%s\": 0x%08lX, want 0x%08lX\n", checks[i].text,
             (unsigned long)crc, (unsigned long)checks[i].crc);
      failed = 1;
    }
  }
  return failed;
}
