#include "inspect/inspect_options.h"

#include <cstdio>
#include <cstring>

#include "cli/number.h"
#include "image/pack_header.h"

namespace fwpack {

namespace {

const char usage_head[] =
    "usage: fwpack-inspect [options] IMAGE...\n"
    "  Shows the header of each image, its payload layout and the checks that\n"
    "  tell whether it is sound. Options may stand anywhere; -- ends them.\n"
    "  --json                one JSON document: {\"schema\": 1, \"images\": "
    "[...]}\n"
    "  -q, --quiet           one line per image: PATH: ok, or PATH: FAILED "
    "checks\n"
    "  --extract FILE        write the raw firmware of the image (one image) "
    "to FILE\n"
    "                        (- for standard output)\n"
    "  --force               let --extract replace an existing FILE\n"
    "  --expect FIELD=VALUE  fail an image whose header field differs "
    "(repeatable);\n"
    "                        FIELD:";

const char usage_tail[] =
    "  --diff A B            compare two images field by field and their\n"
    "                        payloads byte by byte; exit 0 when identical\n"
    "  --ignore FIELD        leave a field out of --diff's verdict "
    "(repeatable),\n"
    "                        e.g. build_time\n"
    "  --verify-source FILE  check that the image carries exactly FILE's "
    "firmware\n"
    "  --input-format=FORMAT FILE is bin (the default), elf, ihex or srec\n"
    "  --pair MAIN SAFETY    check that a main and a safety image belong "
    "together\n"
    "  --version             the version\n"
    "  -h, --help            this text\n"
    "Exit status: 0 every check passed, 1 a check failed, 2 usage error, an\n"
    "image that cannot be read, or output that cannot be written.\n";

}  // namespace

const char* const diff_fields[diff_field_count] = {
    "protocol_version", "kind",       "checksum_or_size", "file_crc32",
    "chip_name",        "sw_version", "hw_version",       "project_name",
    "build_time",       "start_addr", "chip_role",        "chip_code",
    "file_type"};

const expectable_field expectable_fields[expectable_field_count] = {
    {"protocol_version", field_kind::byte, protocol_version_offset, 1},
    {"kind", field_kind::kind_of, 0, 0},
    {"chip_name", field_kind::text, chip_name_offset, chip_name_width},
    {"sw_version", field_kind::text, sw_version_offset, version_width},
    {"hw_version", field_kind::text, hw_version_offset, version_width},
    {"project_name", field_kind::text, project_name_offset, project_name_width},
    {"start_addr", field_kind::word, start_addr_offset, 4},
    {"chip_role", field_kind::byte, chip_role_offset, 1},
    {"chip_code", field_kind::text, chip_code_offset, 2},
    {"file_type", field_kind::byte, file_type_offset, 1},
};

void print_inspect_usage(std::FILE* out) {
  std::fputs(usage_head, out);
  // The field names, wrapped as the rest of the text.
  int column = 30;
  for (const expectable_field& f : expectable_fields) {
    int n = static_cast<int>(std::strlen(f.name)) + 1;
    if (column + n > 78) {
      std::fputs("\n                       ", out);
      column = 23;
    }
    std::fprintf(out, " %s", f.name);
    column += n;
  }
  std::fputc('\n', out);
  std::fputs(usage_tail, out);
}

namespace {

// A usage error: one line that says what is wrong, and where the usage is.
int usage_error(const char* message, const char* detail = nullptr) {
  if (detail != nullptr)
    std::fprintf(stderr, "fwpack-inspect: %s: %s\n", message, detail);
  else
    std::fprintf(stderr, "fwpack-inspect: %s\n", message);
  std::fputs("fwpack-inspect --help lists the options\n", stderr);
  return inspect_unusable;
}

// Options that contradict each other, named both.
struct contradiction {
  bool (*first)(const inspect_options&);
  const char* first_name;
  bool (*second)(const inspect_options&);
  const char* second_name;
};

bool is(const char* a, const char* name) { return std::strcmp(a, name) == 0; }

// Takes --expect's FIELD=VALUE. Returns what is wrong with it, or null.
const char* take_expectation(const char* text, inspect_options& o) {
  const char* eq = std::strchr(text, '=');
  if (eq == nullptr) return "--expect takes FIELD=VALUE with a known FIELD";
  std::size_t n = static_cast<std::size_t>(eq - text);
  for (const expectable_field& field : expectable_fields) {
    if (std::strlen(field.name) != n || std::strncmp(text, field.name, n) != 0)
      continue;
    // A number that is not wholly one would be compared as what the packer
    // makes of it, and could pass unseen.
    std::uint64_t value = 0;
    bool numeric =
        field.kind == field_kind::word || field.kind == field_kind::byte;
    if (numeric && !read_whole_number(eq + 1, &value))
      return "--expect: the value of a number field is not wholly a number";
    o.expectations[o.expectation_count++] = {&field, eq + 1};
    return nullptr;
  }
  return "--expect takes FIELD=VALUE with a known FIELD";
}

bool add_image(const char* path, inspect_options& o) {
  if (o.image_count >= max_images) return false;
  o.images[o.image_count++] = path;
  return true;
}

}  // namespace

int parse_options(int argc, char** argv, inspect_options& o) {
  return parse_options(argc, argv, argv, o);
}

int parse_options(int argc, char** argv, char** path_argv, inspect_options& o) {
  o = inspect_options{};
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (options_ended || a[0] != '-' || a[1] == '\0') {
      if (!add_image(path_argv[i], o)) return usage_error("too many images");
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // A path that follows an option, as the program holds paths.
    const char* path_value = i + 1 < argc ? path_argv[i + 1] : nullptr;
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
      const char* path = a[9] == '=' ? path_argv[i] + 10 : path_value;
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
      if (const char* wrong = take_expectation(value, o))
        return usage_error(wrong, value);
    } else if (is(a, "--diff")) {
      if (i + 2 >= argc) return usage_error("--diff needs two images");
      if (o.diff) return usage_error("--diff may be given once");
      o.diff = true;
      if (!add_image(path_argv[i + 1], o) || !add_image(path_argv[i + 2], o))
        return usage_error("too many images");
      i += 2;
    } else if (is(a, "--ignore")) {
      ++i;
      if (value == nullptr) return usage_error("--ignore needs a FIELD");
      bool known = false;
      for (const char* field : diff_fields) known = known || is(value, field);
      if (!known) return usage_error("--ignore takes a header field", value);
      if (o.ignore_count >= max_expectations)
        return usage_error("too many --ignore options");
      o.ignored[o.ignore_count++] = value;
    } else if (is(a, "--verify-source")) {
      ++i;
      if (value == nullptr || value[0] == '\0')
        return usage_error("--verify-source needs a file");
      o.verify_source = path_value;
    } else if (std::strncmp(a, "--input-format=", 15) == 0) {
      o.input_format = a + 15;
    } else if (is(a, "--pair")) {
      if (i + 2 >= argc) return usage_error("--pair needs MAIN and SAFETY");
      if (o.pair_main != nullptr)
        return usage_error("--pair may be given once");
      o.pair_main = path_argv[i + 1];
      o.pair_safety = path_argv[i + 2];
      i += 2;
      if (!add_image(o.pair_main, o) || !add_image(o.pair_safety, o))
        return usage_error("too many images");
    } else {
      return usage_error("unknown option", a);
    }
  }
  if (o.help || o.version) return 0;
  const contradiction contradictions[] = {
      {[](const inspect_options& x) { return x.json; }, "--json",
       [](const inspect_options& x) { return x.quiet; }, "-q"},
      {[](const inspect_options& x) { return x.json; }, "--json",
       [](const inspect_options& x) {
         return x.extract_path != nullptr &&
                std::strcmp(x.extract_path, "-") == 0;
       },
       "--extract -"},
      {[](const inspect_options& x) { return x.diff; }, "--diff",
       [](const inspect_options& x) { return x.extract_path != nullptr; },
       "--extract"},
      {[](const inspect_options& x) { return x.diff; }, "--diff",
       [](const inspect_options& x) { return x.pair_main != nullptr; },
       "--pair"},
      {[](const inspect_options& x) { return x.diff; }, "--diff",
       [](const inspect_options& x) { return x.expectation_count > 0; },
       "--expect"},
      {[](const inspect_options& x) { return x.diff; }, "--diff",
       [](const inspect_options& x) { return x.verify_source != nullptr; },
       "--verify-source"},
  };
  for (const auto& c : contradictions) {
    if (c.first(o) && c.second(o)) {
      std::fprintf(stderr, "fwpack-inspect: %s and %s contradict each other\n",
                   c.first_name, c.second_name);
      std::fputs("fwpack-inspect --help lists the options\n", stderr);
      return inspect_unusable;
    }
  }
  if (o.diff && o.image_count != 2)
    return usage_error("--diff compares exactly two images");
  if (o.ignore_count > 0 && !o.diff)
    return usage_error("--ignore goes with --diff");
  if (o.verify_source != nullptr && o.image_count != 1)
    return usage_error("--verify-source takes exactly one image");
  if (o.input_format != nullptr && o.verify_source == nullptr)
    return usage_error("--input-format goes with --verify-source");
  if (o.image_count == 0) return usage_error("no image given");
  if (o.extract_path != nullptr && o.image_count != 1)
    return usage_error("--extract takes exactly one image");
  if (o.force && o.extract_path == nullptr)
    return usage_error("--force goes with --extract");
  return 0;
}

}  // namespace fwpack
