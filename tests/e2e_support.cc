/*
 * Builds what the end-to-end tests expect a packing run to take and give: its argument lists, its
 * console lines, its 129-byte main record, its framed payload and Intel HEX inputs. Descriptive
 * values come as strings in run_values, and number_of reads the numeric ones apart from the
 * program, keeping only the low byte for chip role and file type. main_record and packing_lines
 * agree on the same rule: protocol 1 stores a byte sum where the others store the size, beside a
 * jamcrc of the data. stamp_of reads back the stamp at the offset main_record gives it.
 */
#include "tests/e2e_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fwpack_test {

std::vector<std::string> mode4_args(const std::string& protocol,
                                    const std::string& input,
                                    const std::string& output,
                                    const run_values& v) {
  // Twelve arguments: mode, protocol and input, then the descriptive values, with the output last.
  return {"4",          protocol,     input,          v.chip_name,
          v.sw_version, v.hw_version, v.project_name, v.start_addr,
          v.chip_role,  v.chip_code,  v.file_type,    output};
}

std::vector<std::string> with_safety(std::vector<std::string> args,
                                     const std::string& safety) {
  // The safety input follows the output, as the optional last argument.
  args.push_back(safety);
  return args;
}

std::vector<std::string> mode3_args(const std::string& protocol,
                                    const std::string& input,
                                    const std::string& version_file,
                                    const std::string& output,
                                    const run_values& v) {
  // Eleven arguments: the two version strings of mode 4 are replaced by the path of a version
  // file.
  return {"3",          protocol,       input,        v.chip_name,
          version_file, v.project_name, v.start_addr, v.chip_role,
          v.chip_code,  v.file_type,    output};
}

namespace {

// A number argument as C's strtoul with base 0 reads it: the tests' own
// reading, apart from the program's.
std::uint32_t number_of(const std::string& text) {
  // Base 0 reads "0x1A5" as hex and a leading 0 as octal; text that is no number reads as 0.
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

}  // namespace

std::string measure_lines(int protocol, const run_values& v) {
  // Chip role and file type are masked to a byte, so the standard 0x1A5 prints as A5 and 0x104 as
  // 4; the start address is not masked.
  return "*** protocol version = " + std::to_string(protocol) + " ***\r\n" +
         "*** start_addr = 0x" + hex_upper(number_of(v.start_addr)) +
         " ***\r\n" + "*** chip role = 0x" +
         hex_upper(number_of(v.chip_role) & 0xFFu) + " ***\r\n" +
         "*** file type = 0x" + hex_upper(number_of(v.file_type) & 0xFFu) +
         " ***\r\n";
}

std::string packing_lines(int protocol, const std::string& data,
                          const run_values& v) {
  std::string lines;
  if (protocol == 1)
    lines += "*** file checksum = 0x" + hex_zero8(byte_sum(data)) + " ***\r\n";
  else
    lines += "*** file size = " + std::to_string(data.size()) + " ***\r\n";
  lines += "*** file crc32 = 0x" + hex_blank8(jamcrc(data)) + " ***\r\n";
  lines += "*** chip name = " + v.chip_name + " ***\r\n";
  // Both bytes of the field, as the line prints them ("A" prints A and a 0).
  lines +=
      "*** chip code = " + text_field(v.chip_code.substr(0, 2), 2) + " ***\r\n";
  lines += "*** project name = " + v.project_name + " ***\r\n";
  return lines;
}

std::string mode4_version_lines(const run_values& v) {
  return "*** sw version = " + v.sw_version + " ***\r\n" +
         "*** hw version = " + v.hw_version + " ***\r\n";
}

std::string mode4_output(int protocol, const std::string& data,
                         const run_values& v) {
  return version_line + measure_lines(protocol, v) +
         packing_lines(protocol, data, v) + mode4_version_lines(v);
}

std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  // Least significant byte first: 0x08004000 gives the bytes 00 40 00 08.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string text_field(const std::string& text, std::size_t width) {
  // Pads with zero bytes up to width: "A" at width 2 becomes A and a zero byte.
  return text + std::string(width - text.size(), '\0');
}

std::string main_record(int protocol, const std::string& data,
                        const std::string& stamp, const run_values& v) {
  std::uint32_t size_or_sum =
      protocol == 1 ? byte_sum(data) : static_cast<std::uint32_t>(data.size());
  // 1+4+4+30+20+20+30 bytes put the stamp at offset 109; with its 12 bytes and the last 8 the
  // record is 129 bytes.
  return std::string(1, static_cast<char>(protocol)) + le32(size_or_sum) +
         le32(jamcrc(data)) + text_field(v.chip_name, 30) +
         text_field(v.sw_version, 20) + text_field(v.hw_version, 20) +
         text_field(v.project_name, 30) + stamp +
         le32(number_of(v.start_addr)) +
         static_cast<char>(number_of(v.chip_role) & 0xFFu) +
         text_field(v.chip_code.substr(0, 2), 2) +
         static_cast<char>(number_of(v.file_type) & 0xFFu);
}

std::string framed(const std::string& data, std::uint32_t word0, char fill) {
  // Pads to the next 1024 boundary with fill, a whole block when data is already aligned; 3000
  // bytes leave a tail of 952 and take 72 fill bytes.
  std::size_t tail = data.size() % 1024;
  std::string payload = data + std::string(1024 - tail, fill);
  // A tail above 1012 leaves no room for the 12-byte trailer, so one more block is added.
  if (tail > 1012) payload += std::string(1024, fill);
  // The last 12 bytes make way for word0, the data size and its byte sum.
  payload.resize(payload.size() - 12);
  return payload + le32(word0) + le32(static_cast<std::uint32_t>(data.size())) +
         le32(byte_sum(data));
}

std::string stamp_of(const std::string& image) {
  // The final 1024-byte block holds the main record, whose stamp is 12 bytes at offset 109.
  return image.substr(image.size() - 1024 + 109, 12);
}

namespace {

std::string hex2(unsigned v) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", v & 0xFFu);
  return s;
}

}  // namespace

std::string ihex(unsigned type, unsigned address, const std::string& data) {
  std::string rec;
  rec += static_cast<char>(data.size());
  rec += static_cast<char>(address >> 8);
  rec += static_cast<char>(address);
  rec += static_cast<char>(type);
  rec += data;
  unsigned sum = 0;
  std::string line = ":";
  for (unsigned char b : rec) {
    sum += b;
    line += hex2(b);
  }
  // The checksum makes all bytes sum to 0 mod 256: ihex(1, 0, "") gives ":00000001FF".
  return line + hex2(0x100u - (sum & 0xFFu)) + "\r\n";
}

std::string upper_address(unsigned high) {
  return ihex(
      4, 0, std::string{static_cast<char>(high >> 8), static_cast<char>(high)});
}

std::string hex_file(const std::string& firmware) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(firmware.size() * 3);
  auto put = [&text](unsigned byte, unsigned& sum) {
    text += digits[(byte >> 4) & 0xF];
    text += digits[byte & 0xF];
    sum += byte;
  };
  // No 32-bit address shifted right by 16 equals 0x10000, so the first record is always preceded
  // by an upper address record.
  unsigned high = 0x10000;
  for (std::size_t at = 0; at < firmware.size(); at += 16) {
    unsigned address = 0x08000000u + static_cast<unsigned>(at);
    // A new upper address record each 64 KiB, as at 0x08010000.
    if (address >> 16 != high) text += upper_address(high = address >> 16);
    std::size_t n = std::min<std::size_t>(16, firmware.size() - at);
    unsigned sum = 0;
    text += ':';
    put(static_cast<unsigned>(n), sum);
    put((address >> 8) & 0xFF, sum);
    put(address & 0xFF, sum);
    put(0, sum);
    for (std::size_t k = 0; k < n; ++k)
      put(static_cast<unsigned char>(firmware[at + k]), sum);
    unsigned ignored = 0;
    // The checksum byte goes through put with a throwaway sum, so sum is not disturbed.
    put((0x100u - (sum & 0xFFu)) & 0xFFu, ignored);
    text += "\r\n";
  }
  // The end-of-file record.
  return text + ":00000001FF\r\n";
}

}  // namespace fwpack_test
