/* fwpack_image: the image format of fwpack, and a checker of images for a
   bootloader.

   The format is written here once: the packer and fwpack-inspect take
   their offsets, sizes, fill bytes and constants from these definitions.

   The checker is freestanding C99: no library beyond <stdint.h> and
   <stddef.h>, no heap, no recursion, a stack of about two hundred bytes,
   every integer read byte by byte (any byte order, any alignment). It reads
   an image through a callback (flash, external SPI flash, a download
   buffer) or from memory, checks everything a device can check that
   fwpack-inspect checks, and gives the firmware's offset and size and the
   header fields. A failed check never reads past the image.

   The CRC is CRC-32/JAMCRC (see docs/device.md): FWPACK_CRC_TABLE chooses
   its form, 0 (bit by bit, no table), 16 (a 16-entry table, the default)
   or 256 (a 256-entry table, fastest). */
#ifndef FWPACK_IMAGE_H
#define FWPACK_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The format ---- */

/* Every block of an image: the framed payload's and the header block. */
#define FWPACK_BLOCK_SIZE 1024u
/* The header record at the start of the last block, then fill. */
#define FWPACK_HEADER_SIZE 129u

#define FWPACK_OFF_PROTOCOL_VERSION 0u
#define FWPACK_OFF_CHECKSUM_OR_SIZE 1u
#define FWPACK_OFF_FILE_CRC32 5u
#define FWPACK_OFF_CHIP_NAME 9u
#define FWPACK_OFF_SW_VERSION 39u
#define FWPACK_OFF_HW_VERSION 59u
#define FWPACK_OFF_PROJECT_NAME 79u
#define FWPACK_OFF_BUILD_TIME 109u
#define FWPACK_OFF_START_ADDR 121u
#define FWPACK_OFF_CHIP_ROLE 125u
#define FWPACK_OFF_CHIP_CODE 126u
#define FWPACK_OFF_FILE_TYPE 128u

#define FWPACK_CHIP_NAME_WIDTH 30u
#define FWPACK_VERSION_WIDTH 20u
#define FWPACK_PROJECT_NAME_WIDTH 30u
#define FWPACK_BUILD_TIME_WIDTH 12u
#define FWPACK_CHIP_CODE_WIDTH 2u

/* Header fill: main image 0xFF, safety image 0x00. */
#define FWPACK_MAIN_FILL 0xFFu
#define FWPACK_SAFETY_FILL 0x00u
/* The safety image's file type and first trailer word. */
#define FWPACK_SAFETY_FILE_TYPE 4u
#define FWPACK_SAFETY_TRAILER_WORD0 4u

/* A framed payload's last 12 bytes: word0 (chip role, or 4), the
   firmware's size, its byte sum. */
#define FWPACK_TRAILER_SIZE 12u
#define FWPACK_TRAILER_OFFSET (FWPACK_BLOCK_SIZE - FWPACK_TRAILER_SIZE)

/* Protocol versions 0 to 3; 1 and 2 frame the payload, 1 stores the byte
   sum in checksum_or_size, the others the size. */
#define FWPACK_HIGHEST_PROTOCOL_VERSION 3u

/* CRC-32/JAMCRC: reflected polynomial, register preset, no final
   inversion. */
#define FWPACK_CRC32_POLYNOMIAL_REFLECTED 0xEDB88320u
#define FWPACK_CRC32_PRESET 0xFFFFFFFFu

/* ---- The checker ---- */

/* The outcome of a check of an image: OK, or the first check that failed,
   in the order fwpack-inspect runs them. */
typedef enum {
  FWPACK_OK = 0,
  FWPACK_NOT_AN_IMAGE, /* shorter than a block, or plainly no header */
  FWPACK_BAD_FILL,     /* header bytes 129..1023 not all one fill */
  FWPACK_BAD_PROTOCOL_VERSION,
  FWPACK_BAD_CHIP_NAME_PADDING, /* a byte set behind a text's zero byte */
  FWPACK_BAD_SW_VERSION_PADDING,
  FWPACK_BAD_HW_VERSION_PADDING,
  FWPACK_BAD_PROJECT_NAME_PADDING,
  FWPACK_BAD_CHIP_CODE_PADDING,
  FWPACK_BAD_BUILD_TIME, /* not 12 digits of a date and time */
  FWPACK_BAD_LAYOUT,     /* the payload's length does not fit */
  FWPACK_NO_FIRMWARE,    /* a main image without firmware */
  FWPACK_BAD_PADDING,    /* framed: non-fill between firmware and trailer */
  FWPACK_BAD_TRAILER_WORD0,
  FWPACK_BAD_TRAILER_BYTE_SUM,
  FWPACK_BAD_CHECKSUM_OR_SIZE,
  FWPACK_BAD_CRC32,
  FWPACK_BAD_SAFETY_FIELDS, /* a safety record with a field it never sets */
  FWPACK_BAD_SAFETY_FILE_TYPE,
  FWPACK_READ_FAILED /* the callback could not read */
} fwpack_result;

/* Reads n bytes at offset into out; returns 0 on success. The checker never
   asks for bytes beyond the image size it was given. */
typedef int (*fwpack_read_fn)(void* context, uint32_t offset, uint8_t* out,
                              uint32_t n);

typedef struct {
  uint8_t protocol_version;
  uint32_t checksum_or_size;
  uint32_t file_crc32;
  uint8_t chip_name[FWPACK_CHIP_NAME_WIDTH];
  uint8_t sw_version[FWPACK_VERSION_WIDTH];
  uint8_t hw_version[FWPACK_VERSION_WIDTH];
  uint8_t project_name[FWPACK_PROJECT_NAME_WIDTH];
  uint8_t build_time[FWPACK_BUILD_TIME_WIDTH];
  uint32_t start_addr;
  uint8_t chip_role;
  uint8_t chip_code[FWPACK_CHIP_CODE_WIDTH];
  uint8_t file_type;
} fwpack_header;

typedef struct {
  fwpack_header header;
  int is_safety;            /* fill 0x00 */
  int carries_firmware;     /* 0 for a version 0 safety image of its header
                               block alone */
  uint32_t firmware_offset; /* always 0: the firmware leads the image */
  uint32_t firmware_size;
} fwpack_image_info;

/* Checks the image of image_size bytes that read gives. info (may be null)
   receives the header and the firmware's place once they are known. */
fwpack_result fwpack_check_image(fwpack_read_fn read, void* context,
                                 uint32_t image_size, fwpack_image_info* info);

/* The same for an image in memory. */
fwpack_result fwpack_check_image_in_memory(const uint8_t* image,
                                           uint32_t image_size,
                                           fwpack_image_info* info);

/* Runs the CRC register over n bytes (no conditioning on either side: start
   with FWPACK_CRC32_PRESET; the register after the last byte is the stored
   value). "123456789" gives 0x340BC6D9. */
uint32_t fwpack_crc32_update(uint32_t reg, const uint8_t* bytes, size_t n);

/* The name of a result, as fwpack-inspect names the check ("crc32"). */
const char* fwpack_result_name(fwpack_result result);

/* ---- The board check ---- */

/* The CRC covers the firmware alone: no checksum protects the header's
   texts and numbers (see docs/device.md). A bootloader that acts on them
   compares them with what its board expects, after fwpack_check_image has
   passed.

   What the board expects: each check is optional, and a structure set to
   zero checks nothing. A text is compared as the packer stores it: the
   field holds the text's bytes, then zero bytes to its end. */
typedef struct {
  const char* chip_name;    /* zero-terminated; null: not checked */
  const char* project_name; /* zero-terminated; null: not checked */
  const char* chip_code;    /* one or two characters; null: not checked */
  int check_start_addr;     /* non-zero: start_addr_min <= start_addr <=
                               start_addr_max */
  uint32_t start_addr_min;
  uint32_t start_addr_max;
  int check_file_type; /* non-zero: the header's file_type equals this one */
  uint8_t file_type;
} fwpack_board;

/* The first field, in the record's order, that differs from what the
   board expects. */
typedef enum {
  FWPACK_BOARD_OK = 0,
  FWPACK_BOARD_CHIP_NAME,
  FWPACK_BOARD_PROJECT_NAME,
  FWPACK_BOARD_START_ADDR,
  FWPACK_BOARD_CHIP_CODE,
  FWPACK_BOARD_FILE_TYPE
} fwpack_board_result;

/* Compares the header (fwpack_image_info's, of an image that passed
   fwpack_check_image) with what the board expects. */
fwpack_board_result fwpack_check_board(const fwpack_header* header,
                                       const fwpack_board* expected);

/* The name of the field that differs, as fwpack-inspect names it
   ("start_addr"), or "ok". */
const char* fwpack_board_result_name(fwpack_board_result result);

#ifdef __cplusplus
}
#endif

#endif /* FWPACK_IMAGE_H */
