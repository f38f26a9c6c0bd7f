/* fwpack_image: a checker of fwpack images for a bootloader (see
   fwpack_image.h). Freestanding C99. */
#include "fwpack_image.h"

#ifndef FWPACK_CRC_TABLE
/* Selects the CRC loop below: 256 for a byte table, 16 for a nibble table stepped twice per byte,
   0 for a bitwise loop with no table; each runs the same reflected register. */
#define FWPACK_CRC_TABLE 16
#endif

/* The piece read at once: the stack holds one. */
#define FWPACK_CHUNK 16u

/* ---- CRC-32/JAMCRC ---- */

#if FWPACK_CRC_TABLE == 256
/* Entry i: the register after shifting the byte i through eight rounds. */
static const uint32_t crc_table[256] = {
    0x00000000u, 0x77073096u, 0xEE0E612Cu, 0x990951BAu, 0x076DC419u,
    0x706AF48Fu, 0xE963A535u, 0x9E6495A3u, 0x0EDB8832u, 0x79DCB8A4u,
    0xE0D5E91Eu, 0x97D2D988u, 0x09B64C2Bu, 0x7EB17CBDu, 0xE7B82D07u,
    0x90BF1D91u, 0x1DB71064u, 0x6AB020F2u, 0xF3B97148u, 0x84BE41DEu,
    0x1ADAD47Du, 0x6DDDE4EBu, 0xF4D4B551u, 0x83D385C7u, 0x136C9856u,
    0x646BA8C0u, 0xFD62F97Au, 0x8A65C9ECu, 0x14015C4Fu, 0x63066CD9u,
    0xFA0F3D63u, 0x8D080DF5u, 0x3B6E20C8u, 0x4C69105Eu, 0xD56041E4u,
    0xA2677172u, 0x3C03E4D1u, 0x4B04D447u, 0xD20D85FDu, 0xA50AB56Bu,
    0x35B5A8FAu, 0x42B2986Cu, 0xDBBBC9D6u, 0xACBCF940u, 0x32D86CE3u,
    0x45DF5C75u, 0xDCD60DCFu, 0xABD13D59u, 0x26D930ACu, 0x51DE003Au,
    0xC8D75180u, 0xBFD06116u, 0x21B4F4B5u, 0x56B3C423u, 0xCFBA9599u,
    0xB8BDA50Fu, 0x2802B89Eu, 0x5F058808u, 0xC60CD9B2u, 0xB10BE924u,
    0x2F6F7C87u, 0x58684C11u, 0xC1611DABu, 0xB6662D3Du, 0x76DC4190u,
    0x01DB7106u, 0x98D220BCu, 0xEFD5102Au, 0x71B18589u, 0x06B6B51Fu,
    0x9FBFE4A5u, 0xE8B8D433u, 0x7807C9A2u, 0x0F00F934u, 0x9609A88Eu,
    0xE10E9818u, 0x7F6A0DBBu, 0x086D3D2Du, 0x91646C97u, 0xE6635C01u,
    0x6B6B51F4u, 0x1C6C6162u, 0x856530D8u, 0xF262004Eu, 0x6C0695EDu,
    0x1B01A57Bu, 0x8208F4C1u, 0xF50FC457u, 0x65B0D9C6u, 0x12B7E950u,
    0x8BBEB8EAu, 0xFCB9887Cu, 0x62DD1DDFu, 0x15DA2D49u, 0x8CD37CF3u,
    0xFBD44C65u, 0x4DB26158u, 0x3AB551CEu, 0xA3BC0074u, 0xD4BB30E2u,
    0x4ADFA541u, 0x3DD895D7u, 0xA4D1C46Du, 0xD3D6F4FBu, 0x4369E96Au,
    0x346ED9FCu, 0xAD678846u, 0xDA60B8D0u, 0x44042D73u, 0x33031DE5u,
    0xAA0A4C5Fu, 0xDD0D7CC9u, 0x5005713Cu, 0x270241AAu, 0xBE0B1010u,
    0xC90C2086u, 0x5768B525u, 0x206F85B3u, 0xB966D409u, 0xCE61E49Fu,
    0x5EDEF90Eu, 0x29D9C998u, 0xB0D09822u, 0xC7D7A8B4u, 0x59B33D17u,
    0x2EB40D81u, 0xB7BD5C3Bu, 0xC0BA6CADu, 0xEDB88320u, 0x9ABFB3B6u,
    0x03B6E20Cu, 0x74B1D29Au, 0xEAD54739u, 0x9DD277AFu, 0x04DB2615u,
    0x73DC1683u, 0xE3630B12u, 0x94643B84u, 0x0D6D6A3Eu, 0x7A6A5AA8u,
    0xE40ECF0Bu, 0x9309FF9Du, 0x0A00AE27u, 0x7D079EB1u, 0xF00F9344u,
    0x8708A3D2u, 0x1E01F268u, 0x6906C2FEu, 0xF762575Du, 0x806567CBu,
    0x196C3671u, 0x6E6B06E7u, 0xFED41B76u, 0x89D32BE0u, 0x10DA7A5Au,
    0x67DD4ACCu, 0xF9B9DF6Fu, 0x8EBEEFF9u, 0x17B7BE43u, 0x60B08ED5u,
    0xD6D6A3E8u, 0xA1D1937Eu, 0x38D8C2C4u, 0x4FDFF252u, 0xD1BB67F1u,
    0xA6BC5767u, 0x3FB506DDu, 0x48B2364Bu, 0xD80D2BDAu, 0xAF0A1B4Cu,
    0x36034AF6u, 0x41047A60u, 0xDF60EFC3u, 0xA867DF55u, 0x316E8EEFu,
    0x4669BE79u, 0xCB61B38Cu, 0xBC66831Au, 0x256FD2A0u, 0x5268E236u,
    0xCC0C7795u, 0xBB0B4703u, 0x220216B9u, 0x5505262Fu, 0xC5BA3BBEu,
    0xB2BD0B28u, 0x2BB45A92u, 0x5CB36A04u, 0xC2D7FFA7u, 0xB5D0CF31u,
    0x2CD99E8Bu, 0x5BDEAE1Du, 0x9B64C2B0u, 0xEC63F226u, 0x756AA39Cu,
    0x026D930Au, 0x9C0906A9u, 0xEB0E363Fu, 0x72076785u, 0x05005713u,
    0x95BF4A82u, 0xE2B87A14u, 0x7BB12BAEu, 0x0CB61B38u, 0x92D28E9Bu,
    0xE5D5BE0Du, 0x7CDCEFB7u, 0x0BDBDF21u, 0x86D3D2D4u, 0xF1D4E242u,
    0x68DDB3F8u, 0x1FDA836Eu, 0x81BE16CDu, 0xF6B9265Bu, 0x6FB077E1u,
    0x18B74777u, 0x88085AE6u, 0xFF0F6A70u, 0x66063BCAu, 0x11010B5Cu,
    0x8F659EFFu, 0xF862AE69u, 0x616BFFD3u, 0x166CCF45u, 0xA00AE278u,
    0xD70DD2EEu, 0x4E048354u, 0x3903B3C2u, 0xA7672661u, 0xD06016F7u,
    0x4969474Du, 0x3E6E77DBu, 0xAED16A4Au, 0xD9D65ADCu, 0x40DF0B66u,
    0x37D83BF0u, 0xA9BCAE53u, 0xDEBB9EC5u, 0x47B2CF7Fu, 0x30B5FFE9u,
    0xBDBDF21Cu, 0xCABAC28Au, 0x53B39330u, 0x24B4A3A6u, 0xBAD03605u,
    0xCDD70693u, 0x54DE5729u, 0x23D967BFu, 0xB3667A2Eu, 0xC4614AB8u,
    0x5D681B02u, 0x2A6F2B94u, 0xB40BBE37u, 0xC30C8EA1u, 0x5A05DF1Bu,
    0x2D02EF8Du,
};

/* One table step per byte, with no conditioning, so callers pass the preset first and the previous
   result for each later chunk. */
uint32_t fwpack_crc32_update(uint32_t reg, const uint8_t* bytes, size_t n) {
  while (n-- > 0) reg = (reg >> 8) ^ crc_table[(reg ^ *bytes++) & 0xFFu];
  return reg;
}
#elif FWPACK_CRC_TABLE == 16
/* Entry i: the register after shifting the nibble i through four rounds. */
static const uint32_t crc_table[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu,
    0x76DC4190u, 0x6B6B51F4u, 0x4DB26158u, 0x5005713Cu,
    0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
    0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu};

/* The byte is XORed into the register's low bits, then two 4-bit steps shift it through, each
   looking up the nibble about to leave. */
uint32_t fwpack_crc32_update(uint32_t reg, const uint8_t* bytes, size_t n) {
  while (n-- > 0) {
    reg ^= *bytes++;
    reg = (reg >> 4) ^ crc_table[reg & 0x0Fu];
    reg = (reg >> 4) ^ crc_table[reg & 0x0Fu];
  }
  return reg;
}
#elif FWPACK_CRC_TABLE == 0
/* Each round drops one bit and XORs the polynomial when that bit was 1; 0u - (reg & 1u) is all
   ones or zero, so the step needs no branch. */
uint32_t fwpack_crc32_update(uint32_t reg, const uint8_t* bytes, size_t n) {
  while (n-- > 0) {
    int round;
    reg ^= *bytes++;
    for (round = 0; round < 8; ++round)
      reg =
          (reg >> 1) ^ (FWPACK_CRC32_POLYNOMIAL_REFLECTED & (0u - (reg & 1u)));
  }
  return reg;
}
#else
#error "FWPACK_CRC_TABLE is 0, 16 or 256"
#endif

/* ---- reading ---- */

static uint32_t get_u32(const uint8_t* p) {
  /* Header words are little-endian: bytes 01 02 03 04 give 0x04030201. */
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
         (uint32_t)p[3] << 24;
}

static void copy_bytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  while (n-- > 0) *to++ = *from++;
}

struct memory_image {
  const uint8_t* bytes;
};

/* Copies from the caller's buffer and always reports success. */
static int read_memory(void* context, uint32_t offset, uint8_t* out,
                       uint32_t n) {
  const struct memory_image* m = (const struct memory_image*)context;
  copy_bytes(out, m->bytes + offset, n);
  return 0;
}

/* ---- checks ---- */

/* A text field: zero after its first zero byte. */
static int padding_ok(const uint8_t* field, uint32_t width) {
  /* Skips the text up to its first zero; every byte from there to the end must be zero, so "ab\0c"
     fails while a field filled wholly with text passes. */
  uint32_t i = 0;
  while (i < width && field[i] != 0) ++i;
  for (; i < width; ++i)
    if (field[i] != 0) return 0;
  return 1;
}

/* Clears *ok on a non-digit but never sets it, so one failure among several calls persists; the
   caller starts ok at 1. */
static uint32_t two_digits(const uint8_t* p, int* ok) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') {
    *ok = 0;
    return 0;
  }
  return (uint32_t)(p[0] - '0') * 10u + (uint32_t)(p[1] - '0');
}

/* YYMMDDhhmmss: a date of 2000 to 2099, hours 0 to 31 (24 to 31 from
   packers that add UTC+8 to the hour alone), minutes and seconds. */
static int build_time_ok(const uint8_t* stamp) {
  /* February has 29 here; the leap-year test below rejects the 29th in other years. */
  static const uint8_t days[12] = {31, 29, 31, 30, 31, 30,
                                   31, 31, 30, 31, 30, 31};
  int ok = 1;
  uint32_t year = 2000u + two_digits(stamp, &ok);
  uint32_t month = two_digits(stamp + 2, &ok);
  uint32_t day = two_digits(stamp + 4, &ok);
  uint32_t hour = two_digits(stamp + 6, &ok);
  uint32_t minute = two_digits(stamp + 8, &ok);
  uint32_t second = two_digits(stamp + 10, &ok);
  /* Within 2000 to 2099 this is simply year % 4 == 0, since 2000 is divisible by 400. */
  int leap = year % 4u == 0u && (year % 100u != 0u || year % 400u == 0u);
  /* Short-circuit order matters: month is range-checked before it indexes days, so month 0 never
     reads days[-1]; "230229" fails at the leap test, "240229" passes. */
  if (!ok || month < 1u || month > 12u || day < 1u || day > days[month - 1u])
    return 0;
  if (month == 2u && day == 29u && !leap) return 0;
  return hour <= 31u && minute <= 59u && second <= 59u;
}

/* A safety record sets protocol_version, checksum_or_size, file_crc32,
   project_name, build_time and file_type alone: every byte of its other
   fields is zero. */
static int safety_fields_zero(const uint8_t* record) {
  uint32_t i;
  /* These two ranges leave out project_name and build_time, which lie between them by the header's
     offsets. */
  for (i = FWPACK_OFF_CHIP_NAME; i < FWPACK_OFF_PROJECT_NAME; ++i)
    if (record[i] != 0) return 0;
  for (i = FWPACK_OFF_START_ADDR; i < FWPACK_OFF_FILE_TYPE; ++i)
    if (record[i] != 0) return 0;
  return 1;
}

/* Copies text fields raw at their full width, so a field filled wholly with text has no
   terminating zero; text_matches compares by width for that reason. */
static void parse_header(const uint8_t* r, fwpack_header* h) {
  h->protocol_version = r[FWPACK_OFF_PROTOCOL_VERSION];
  h->checksum_or_size = get_u32(r + FWPACK_OFF_CHECKSUM_OR_SIZE);
  h->file_crc32 = get_u32(r + FWPACK_OFF_FILE_CRC32);
  copy_bytes(h->chip_name, r + FWPACK_OFF_CHIP_NAME, FWPACK_CHIP_NAME_WIDTH);
  copy_bytes(h->sw_version, r + FWPACK_OFF_SW_VERSION, FWPACK_VERSION_WIDTH);
  copy_bytes(h->hw_version, r + FWPACK_OFF_HW_VERSION, FWPACK_VERSION_WIDTH);
  copy_bytes(h->project_name, r + FWPACK_OFF_PROJECT_NAME,
             FWPACK_PROJECT_NAME_WIDTH);
  copy_bytes(h->build_time, r + FWPACK_OFF_BUILD_TIME, FWPACK_BUILD_TIME_WIDTH);
  h->start_addr = get_u32(r + FWPACK_OFF_START_ADDR);
  h->chip_role = r[FWPACK_OFF_CHIP_ROLE];
  h->chip_code[0] = r[FWPACK_OFF_CHIP_CODE];
  h->chip_code[1] = r[FWPACK_OFF_CHIP_CODE + 1u];
  h->file_type = r[FWPACK_OFF_FILE_TYPE];
}

/* The length of a framed payload for a firmware of size bytes. */
static uint64_t framed_length(uint32_t size) {
  /* A tail larger than FWPACK_TRAILER_OFFSET leaves no room for the trailer in its block, so a
     second block follows; a size of exactly k blocks still gets one more block, giving k + 1; 64
     bits keep sizes near 2^32 from wrapping. */
  uint32_t tail = size % FWPACK_BLOCK_SIZE;
  uint64_t whole = (uint64_t)size - tail;
  return whole + (tail > FWPACK_TRAILER_OFFSET ? 2u : 1u) * FWPACK_BLOCK_SIZE;
}

fwpack_result fwpack_check_image(fwpack_read_fn read, void* context,
                                 uint32_t image_size, fwpack_image_info* info) {
  /* The header record is kept whole; everything else passes through one
     chunk. */
  uint8_t record[FWPACK_HEADER_SIZE];
  uint8_t chunk[FWPACK_CHUNK];
  uint32_t header_at, payload_length, data_length, at, end, i;
  /* carries stays 1 unless the header-only safety case below clears it; it decides whether the CRC
     is compared. */
  uint32_t crc = FWPACK_CRC32_PRESET, sum = 0;
  int all_ff = 1, all_00 = 1, is_safety, framed, carries = 1;
  uint8_t fill;
  uint32_t trailer_word0 = 0, trailer_size = 0, trailer_sum = 0;
  uint32_t checksum_or_size;
  uint8_t version;

  /* The header occupies the image's last block, so anything shorter cannot hold it. */
  if (image_size < FWPACK_BLOCK_SIZE) return FWPACK_NOT_AN_IMAGE;
  header_at = image_size - FWPACK_BLOCK_SIZE;
  if (read(context, header_at, record, FWPACK_HEADER_SIZE) != 0)
    return FWPACK_READ_FAILED;
  version = record[FWPACK_OFF_PROTOCOL_VERSION];
  checksum_or_size = get_u32(record + FWPACK_OFF_CHECKSUM_OR_SIZE);
  /* The rest of the header block after the record must be uniformly one fill value, and which one
     marks the image as main or safety. */
  for (at = FWPACK_HEADER_SIZE; at < FWPACK_BLOCK_SIZE; at += FWPACK_CHUNK) {
    uint32_t n = FWPACK_BLOCK_SIZE - at < FWPACK_CHUNK ? FWPACK_BLOCK_SIZE - at
                                                       : FWPACK_CHUNK;
    if (read(context, header_at + at, chunk, n) != 0) return FWPACK_READ_FAILED;
    for (i = 0; i < n; ++i) {
      all_ff &= chunk[i] == FWPACK_MAIN_FILL;
      all_00 &= chunk[i] == FWPACK_SAFETY_FILL;
    }
  }
  /* With mixed fill and an unknown protocol version, the data is reported as no image at all
     rather than as a faulty one. */
  if (!all_ff && !all_00 && version > FWPACK_HIGHEST_PROTOCOL_VERSION)
    return FWPACK_NOT_AN_IMAGE;
  if (!all_ff && !all_00) return FWPACK_BAD_FILL;
  is_safety = all_00;
  fill = is_safety ? FWPACK_SAFETY_FILL : FWPACK_MAIN_FILL;
  if (version > FWPACK_HIGHEST_PROTOCOL_VERSION)
    return FWPACK_BAD_PROTOCOL_VERSION;
  if (!padding_ok(record + FWPACK_OFF_CHIP_NAME, FWPACK_CHIP_NAME_WIDTH))
    return FWPACK_BAD_CHIP_NAME_PADDING;
  if (!padding_ok(record + FWPACK_OFF_SW_VERSION, FWPACK_VERSION_WIDTH))
    return FWPACK_BAD_SW_VERSION_PADDING;
  if (!padding_ok(record + FWPACK_OFF_HW_VERSION, FWPACK_VERSION_WIDTH))
    return FWPACK_BAD_HW_VERSION_PADDING;
  if (!padding_ok(record + FWPACK_OFF_PROJECT_NAME, FWPACK_PROJECT_NAME_WIDTH))
    return FWPACK_BAD_PROJECT_NAME_PADDING;
  /* A chip code may be two characters, one, or none, but never a zero followed by a nonzero byte. */
  if (record[FWPACK_OFF_CHIP_CODE] == 0 &&
      record[FWPACK_OFF_CHIP_CODE + 1u] != 0)
    return FWPACK_BAD_CHIP_CODE_PADDING;
  if (!build_time_ok(record + FWPACK_OFF_BUILD_TIME))
    return FWPACK_BAD_BUILD_TIME;

  /* Everything before the header block is payload, so its length is header_at itself. */
  payload_length = header_at;
  /* Versions 1 and 2 end the payload with a trailer inside whole blocks; any other accepted
     version stores the firmware bare. */
  framed = version == 1u || version == 2u;
  if (!framed) {
    /* Only a version-0 safety image that is a single block with a nonzero checksum_or_size carries
       no firmware; with checksum_or_size 0 it falls through, carries zero bytes, and its CRC must
       equal the preset. */
    if (is_safety && version == 0u && payload_length == 0u &&
        checksum_or_size != 0u) {
      carries = 0; /* the header block alone */
    } else if (payload_length != checksum_or_size) {
      return FWPACK_BAD_LAYOUT;
    }
    data_length = carries ? payload_length : 0u;
  } else {
    /* A framed payload is a whole number of blocks, at least one, since the trailer lives in its
       last block. */
    if (payload_length < FWPACK_BLOCK_SIZE ||
        payload_length % FWPACK_BLOCK_SIZE != 0u)
      return FWPACK_BAD_LAYOUT;
    /* The trailer ends the payload and holds three little-endian words: word0, the firmware size
       and its byte sum. */
    if (read(context, payload_length - FWPACK_TRAILER_SIZE, chunk,
             FWPACK_TRAILER_SIZE) != 0)
      return FWPACK_READ_FAILED;
    trailer_word0 = get_u32(chunk);
    trailer_size = get_u32(chunk + 4);
    trailer_sum = get_u32(chunk + 8);
    /* The declared size must reproduce exactly this payload length through framed_length, which
       also keeps data_length within the payload. */
    if (framed_length(trailer_size) != payload_length) return FWPACK_BAD_LAYOUT;
    data_length = trailer_size;
  }
  /* A main image must carry at least one firmware byte; a safety image may carry none. */
  if (!is_safety && data_length == 0u) return FWPACK_NO_FIRMWARE;

  /* The firmware: its CRC and its byte sum. */
  for (at = 0; at < data_length; at += FWPACK_CHUNK) {
    uint32_t n =
        data_length - at < FWPACK_CHUNK ? data_length - at : FWPACK_CHUNK;
    if (read(context, at, chunk, n) != 0) return FWPACK_READ_FAILED;
    crc = fwpack_crc32_update(crc, chunk, n);
    for (i = 0; i < n; ++i) sum += chunk[i];
  }
  if (framed) {
    end = payload_length - FWPACK_TRAILER_SIZE;
    /* Every byte between the firmware and the trailer must equal the image's fill value. */
    for (at = data_length; at < end; at += FWPACK_CHUNK) {
      uint32_t n = end - at < FWPACK_CHUNK ? end - at : FWPACK_CHUNK;
      if (read(context, at, chunk, n) != 0) return FWPACK_READ_FAILED;
      for (i = 0; i < n; ++i)
        if (chunk[i] != fill) return FWPACK_BAD_PADDING;
    }
    /* For a main image word0 must equal the header's chip_role byte, widened to 32 bits. */
    if (trailer_word0 != (is_safety ? FWPACK_SAFETY_TRAILER_WORD0
                                    : (uint32_t)record[FWPACK_OFF_CHIP_ROLE]))
      return FWPACK_BAD_TRAILER_WORD0;
    if (trailer_sum != sum) return FWPACK_BAD_TRAILER_BYTE_SUM;
    /* Version 1 repeats the byte sum in checksum_or_size and version 2 repeats the firmware size. */
    if (checksum_or_size != (version == 1u ? sum : trailer_size))
      return FWPACK_BAD_CHECKSUM_OR_SIZE;
  }
  /* The stored CRC is the register exactly as it ends, with no final inversion. */
  if (carries && crc != get_u32(record + FWPACK_OFF_FILE_CRC32))
    return FWPACK_BAD_CRC32;
  if (is_safety) {
    if (!safety_fields_zero(record)) return FWPACK_BAD_SAFETY_FIELDS;
    if (record[FWPACK_OFF_FILE_TYPE] != FWPACK_SAFETY_FILE_TYPE)
      return FWPACK_BAD_SAFETY_FILE_TYPE;
  }
  /* info is optional, and it is written only when every check has passed; on any failure it is
     left untouched. */
  if (info != 0) {
    parse_header(record, &info->header);
    info->is_safety = is_safety;
    info->carries_firmware = carries;
    info->firmware_offset = 0;
    info->firmware_size = data_length;
  }
  return FWPACK_OK;
}

/* Wraps a buffer already in memory as a reader; the whole image must lie at image, with image_size
   bytes. */
fwpack_result fwpack_check_image_in_memory(const uint8_t* image,
                                           uint32_t image_size,
                                           fwpack_image_info* info) {
  struct memory_image m;
  m.bytes = image;
  return fwpack_check_image(read_memory, &m, image_size, info);
}

#ifndef FWPACK_RESULT_NAMES
/* Names are built by default; defining FWPACK_RESULT_NAMES as 0 leaves out both name tables and
   their strings. */
#define FWPACK_RESULT_NAMES 1
#endif

#if FWPACK_RESULT_NAMES
/* Values outside the enum give "unknown". */
const char* fwpack_result_name(fwpack_result result) {
  switch (result) {
    case FWPACK_OK: return "ok";
    case FWPACK_NOT_AN_IMAGE: return "not_an_image";
    case FWPACK_BAD_FILL: return "fill";
    case FWPACK_BAD_PROTOCOL_VERSION: return "protocol_version";
    case FWPACK_BAD_CHIP_NAME_PADDING: return "chip_name_padding";
    case FWPACK_BAD_SW_VERSION_PADDING: return "sw_version_padding";
    case FWPACK_BAD_HW_VERSION_PADDING: return "hw_version_padding";
    case FWPACK_BAD_PROJECT_NAME_PADDING: return "project_name_padding";
    case FWPACK_BAD_CHIP_CODE_PADDING: return "chip_code_padding";
    case FWPACK_BAD_BUILD_TIME: return "build_time";
    case FWPACK_BAD_LAYOUT: return "layout";
    case FWPACK_NO_FIRMWARE: return "firmware_present";
    case FWPACK_BAD_PADDING: return "padding";
    case FWPACK_BAD_TRAILER_WORD0: return "trailer_word0";
    case FWPACK_BAD_TRAILER_BYTE_SUM: return "trailer_byte_sum";
    case FWPACK_BAD_CHECKSUM_OR_SIZE: return "checksum_or_size";
    case FWPACK_BAD_CRC32: return "crc32";
    case FWPACK_BAD_SAFETY_FIELDS: return "safety_fields";
    case FWPACK_BAD_SAFETY_FILE_TYPE: return "safety_file_type";
    case FWPACK_READ_FAILED: return "read_failed";
  }
  return "unknown";
}
#endif

/* ---- the board check ---- */

/* A text field holds text exactly: its bytes, then zero to the field's
   end. A text longer than the field never matches. */
static int text_matches(const uint8_t* field, uint32_t width,
                        const char* text) {
  /* With width 4, "abcd" matches four text bytes, while "abcde" fails on its fifth character and
     "ab" requires field[2] and field[3] to be zero. */
  uint32_t i = 0;
  for (; i < width && text[i] != '\0'; ++i)
    if (field[i] != (uint8_t)text[i]) return 0;
  if (i == width) return text[i] == '\0';
  for (; i < width; ++i)
    if (field[i] != 0) return 0;
  return 1;
}

/* A null text or a false flag in expected skips that check; the checks run in a fixed order and
   the first mismatch is returned, with the start-address range inclusive at both ends. */
fwpack_board_result fwpack_check_board(const fwpack_header* header,
                                       const fwpack_board* expected) {
  const fwpack_board* e = expected;
  if (e->chip_name != 0 &&
      !text_matches(header->chip_name, FWPACK_CHIP_NAME_WIDTH, e->chip_name))
    return FWPACK_BOARD_CHIP_NAME;
  if (e->project_name != 0 &&
      !text_matches(header->project_name, FWPACK_PROJECT_NAME_WIDTH,
                    e->project_name))
    return FWPACK_BOARD_PROJECT_NAME;
  if (e->check_start_addr && (header->start_addr < e->start_addr_min ||
                              header->start_addr > e->start_addr_max))
    return FWPACK_BOARD_START_ADDR;
  if (e->chip_code != 0 &&
      !text_matches(header->chip_code, FWPACK_CHIP_CODE_WIDTH, e->chip_code))
    return FWPACK_BOARD_CHIP_CODE;
  if (e->check_file_type && header->file_type != e->file_type)
    return FWPACK_BOARD_FILE_TYPE;
  return FWPACK_BOARD_OK;
}

#if FWPACK_RESULT_NAMES
/* Values outside the enum give "unknown". */
const char* fwpack_board_result_name(fwpack_board_result result) {
  switch (result) {
    case FWPACK_BOARD_OK: return "ok";
    case FWPACK_BOARD_CHIP_NAME: return "chip_name";
    case FWPACK_BOARD_PROJECT_NAME: return "project_name";
    case FWPACK_BOARD_START_ADDR: return "start_addr";
    case FWPACK_BOARD_CHIP_CODE: return "chip_code";
    case FWPACK_BOARD_FILE_TYPE: return "file_type";
  }
  return "unknown";
}
#endif
