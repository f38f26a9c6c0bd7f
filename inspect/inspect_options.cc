#include "inspect/inspect_options.h"

#include <cstdio>
#include <cstring>

#include "inspect/inspect_run.h"

namespace fwpack {

const char inspect_usage[] =
    "usage: fwpack-inspect [options] IMAGE...\n"
    "  Shows the header of each image, its payload layout and the checks that\n"
    "  tell whether it is sound. Options may stand anywhere; -- ends them.\n"
    "  --json                one JSON document: {\"schema\": 1, \"images\": "
    "[...]}\n"
    "  -q, --quiet           one line per image: PATH: ok, or PATH: FAILED "
    "checks\n"
    "  --extract FILE        write the raw firmware of the image (one image) "
    "to FILE\n"
    "  --force               let --extract replace an existing FILE\n"
    "  --expect FIELD=VALUE  fail an image whose header field differs "
    "(repeatable);\n"
    "                        FIELD: protocol_version kind chip_name "
    "sw_version\n"
    "                        hw_version project_name start_addr chip_role "
    "chip_code\n"
    "                        file_type\n"
    "  --pair MAIN SAFETY    check that a main and a safety image belong "
    "together\n"
    "  --version             the version\n"
    "  -h, --help            this text\n"
    "Exit status: 0 every check passed, 1 a check failed, 2 usage error, an\n"
    "image that cannot be read, or output that cannot be written.\n";

const char* const expectable_fields[10] = {
    "protocol_version", "kind",       "chip_name", "sw_version", "hw_version",
    "project_name",     "start_addr", "chip_role", "chip_code",  "file_type"};

namespace {

int usage_error(const char* message, const char* detail = nullptr) {
  if (detail != nullptr)
    std::fprintf(stderr, "fwpack-inspect: %s: %s\n", message, detail);
  else
    std::fprintf(stderr, "fwpack-inspect: %s\n", message);
  std::fputs(inspect_usage, stderr);
  return inspect_unusable;
}

bool is(const char* a, const char* name) { return std::strcmp(a, name) == 0; }

// Takes --expect's FIELD=VALUE; false for an unknown field.
bool take_expectation(const char* text, inspect_options& o) {
  const char* eq = std::strchr(text, '=');
  if (eq == nullptr) return false;
  std::size_t n = static_cast<std::size_t>(eq - text);
  for (const char* field : expectable_fields) {
    if (std::strlen(field) == n && std::strncmp(text, field, n) == 0) {
      o.expectations[o.expectation_count++] = {field, eq + 1};
      return true;
    }
  }
  return false;
}

bool add_image(const char* path, inspect_options& o) {
  if (o.image_count >= max_images) return false;
  o.images[o.image_count++] = path;
  return true;
}

}  // namespace

int parse_options(int argc, char** argv, inspect_options& o) {
  o = inspect_options{};
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (options_ended || a[0] != '-' || a[1] == '\0') {
      if (!add_image(a, o)) return usage_error("too many images");
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (is(a, "--")) {
      options_ended = true;
    } else if (is(a, "-h") || is(a, "--help")) {
      o.help = true;
    } else if (is(a, "--version")) {
      o.version = true;
    } else if (is(a, "--json")) {
      o.json = true;
    } else if (is(a, "-q") || is(a, "--quiet")) {
      o.quiet = true;
    } else if (is(a, "--force")) {
      o.force = true;
    } else if (is(a, "--extract") || std::strncmp(a, "--extract=", 10) == 0) {
      const char* path = a[9] == '=' ? a + 10 : value;
      if (a[9] != '=') ++i;
      if (path == nullptr || path[0] == '\0')
        return usage_error("--extract needs a file name");
      if (o.extract_path != nullptr)
        return usage_error("--extract may be given once");
      o.extract_path = path;
    } else if (is(a, "--expect")) {
      ++i;
      if (value == nullptr) return usage_error("--expect needs FIELD=VALUE");
      if (o.expectation_count >= max_expectations)
        return usage_error("too many --expect options");
      if (!take_expectation(value, o))
        return usage_error("--expect takes FIELD=VALUE with a known FIELD",
                           value);
    } else if (is(a, "--pair")) {
      if (i + 2 >= argc) return usage_error("--pair needs MAIN and SAFETY");
      if (o.pair_main != nullptr)
        return usage_error("--pair may be given once");
      o.pair_main = argv[i + 1];
      o.pair_safety = argv[i + 2];
      i += 2;
      if (!add_image(o.pair_main, o) || !add_image(o.pair_safety, o))
        return usage_error("too many images");
    } else {
      return usage_error("unknown option", a);
    }
  }
  if (o.help || o.version) return 0;
  if (o.image_count == 0) return usage_error("no image given");
  if (o.extract_path != nullptr && o.image_count != 1)
    return usage_error("--extract takes exactly one image");
  if (o.force && o.extract_path == nullptr)
    return usage_error("--force goes with --extract");
  return 0;
}

}  // namespace fwpack
