// Fuzzes fwpack-inspect's image reader, its reports and the extraction with
// arbitrary image bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "image/image_check.h"
#include "inspect/inspect_json.h"
#include "inspect/inspect_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) std::abort();
  // An empty buffer cannot be opened as a memory stream; a file of no bytes
  // is what it stands for.
  std::FILE* image =
      size == 0 ? std::tmpfile()
                : fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (image == nullptr) std::abort();
  static fwpack::image_inspection r;
  static const fwpack::inspect_options options = [] {
    fwpack::inspect_options o = {};
    o.expectation_count = 1;
    o.expectations[0] = {&fwpack::expectable_fields[2], "CHIP"};
    return o;
  }();
  if (fwpack::inspect_image(image, r) == 0) {
    fwpack::add_caller_check(r, fwpack::check_id::expected_field, false, 0);
    fwpack::print_text_report(sink, "image.bin", r, options);
    fwpack::print_json_image(sink, "image.bin", &r, nullptr, options);
    fwpack::print_quiet_line(sink, "image.bin", &r, nullptr, options);
    if (r.data_known && r.data_length > static_cast<std::int64_t>(size))
      std::abort();
    fwpack::extract_firmware(image, r, sink);
  }
  std::fclose(image);
  return 0;
}
