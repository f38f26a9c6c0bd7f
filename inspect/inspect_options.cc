/*
 * Reads fwpack-inspect's command line into an inspect_options and prints its usage text. Three
 * tables drive the parse: one row per option, one per pair of options that exclude each other, and
 * one per option that needs another or a given image count. parse_options walks the arguments
 * once. Operands become images, and each option is found with find_rule and applied by
 * take_option, which gathers its values and calls the row's take function. After the walk, the
 * contradictions and then the requirements are tested in table order, and the first broken one is
 * the usage error. Stored values are pointers into argv or path_argv, not copies.
 */
#include "inspect/inspect_options.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cli/number.h"
#include "image/pack_header.h"
#include "platform/path_text.h"

namespace fwpack {

namespace {

// The head stops partway through a line after "FIELD:", 30 columns in, so print_inspect_usage can
// append the names from expectable_fields and the usage can never list a field that --expect
// rejects.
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
    "  --force               let --extract replace an existing FILE, and\n"
    "                        extract from an image that fails a check\n"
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
    "  --verify-signature KEY\n"
    "                        check that IMAGE.sig is KEY's ECDSA P-256 "
    "signature of\n"
    "                        every byte of the image (KEY: a PEM public key, "
    "or the\n"
    "                        private key whose public half it takes)\n"
    "  --signature FILE      the signature file of the one image, instead of "
    "IMAGE.sig\n"
    "  --version             the version\n"
    "  -h, --help            this text\n"
    "Exit status: 0 every check passed, 1 a check failed, 2 usage error, an\n"
    "image that cannot be read, output that cannot be written, or a cancel.\n";

}  // namespace

// --ignore accepts exactly these names (an exact strcmp each), and nothing else.
const char* const diff_fields[diff_field_count] = {
    "protocol_version", "kind",       "checksum_or_size", "file_crc32",
    "chip_name",        "sw_version", "hw_version",       "project_name",
    "build_time",       "start_addr", "chip_role",        "chip_code",
    "file_type"};

// Offsets and widths index the bytes of serialize_pack_header, which show_field_value reads. The
// kind_of row has neither, because it names the image's kind rather than a header byte.
// take_expectation looks names up here, and print_inspect_usage lists them in this order.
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
      // 23 spaces, so each name's own leading space puts it at column 24, under the option
      // descriptions above.
      std::fputs("\n                       ", out);
      column = 23;
    }
    std::fprintf(out, " %s", f.name);
    column += n;
  }
  std::fputc('\n', out);
  std::fputs(usage_tail, out);
}

// Both paths pass through console_text even when format uses one %s; fprintf ignores the surplus
// argument, which is why the header can default b to "".
int fail_with(const char* format, const char* a, const char* b) {
  std::fputs("fwpack-inspect: ", stderr);
  std::fprintf(stderr, format, console_text(a), console_text(b));
  std::fputc('\n', stderr);
  return inspect_unusable;
}

namespace {

// A usage error: one line that says what is wrong, and where the usage is.
int usage_error(const char* message, const char* detail = nullptr) {
  // detail is usually the offending argument, shown after the message.
  if (detail != nullptr)
    std::fprintf(stderr, "fwpack-inspect: %s: %s\n", message, detail);
  else
    std::fprintf(stderr, "fwpack-inspect: %s\n", message);
  std::fputs("fwpack-inspect --help lists the options\n", stderr);
  return inspect_unusable;
}

// Exact equality only, so "--jsonx" or "-qq" never match a rule name.
bool is(const char* a, const char* name) { return std::strcmp(a, name) == 0; }

// What is wrong with an option's values: a message, and the value it names
// (null when the message says it all). No message: nothing is wrong.
struct problem {
  const char* message;
  const char* detail;
};
// Callers test only message, so a null message means success whatever detail holds.
constexpr problem no_problem = {nullptr, nullptr};

// How an option takes its values.
enum class option_form {
  flag,               // --json
  separate,           // --expect FIELD=VALUE, --diff A B: the next arguments
  joined,             // --input-format=FORMAT: in the same argument
  separate_or_joined  // --extract FILE or --extract=FILE
};

// One option of the command line. Its values are given to take() as the
// program holds them: paths (images, files to read or write) from
// path_argv, texts (--expect, --ignore) from argv.
struct option_rule {
  const char* name;
  const char* alias;  // the short form, or null
  option_form form;
  // For separate forms, the count of following arguments consumed; a joined value is always
  // exactly one.
  int values;           // how many values it takes (0 to 2)
  bool paths;           // its values are paths
  const char* missing;  // the usage error when they are not there
  bool empty_missing;   // an empty value counts as missing
  // Slots beyond the rule's values stay null, so flag rules receive {null, null}.
  problem (*take)(inspect_options& o, const char* const values[2]);
};

// Takes --expect's FIELD=VALUE.
problem take_expectation(inspect_options& o, const char* const v[2]) {
  // The cap is tested before parsing, so the 33rd --expect fails even if its text is malformed.
  if (o.expectation_count >= max_expectations)
    return {"too many --expect options", nullptr};
  const char* text = v[0];
  const problem unknown = {"--expect takes FIELD=VALUE with a known FIELD",
                           text};
  // The first '=' splits, so VALUE may itself contain '=': "project_name=a=b" expects "a=b".
  const char* eq = std::strchr(text, '=');
  if (eq == nullptr) return unknown;
  std::size_t n = static_cast<std::size_t>(eq - text);
  for (const expectable_field& field : expectable_fields) {
    // Lengths are compared before strncmp, so a prefix such as "chip=x" does not match chip_name,
    // and "chip_name=x" gives n = 9.
    if (std::strlen(field.name) != n || std::strncmp(text, field.name, n) != 0)
      continue;
    // A number that is not wholly one would be compared as what the packer
    // makes of it, and could pass unseen.
    std::uint64_t value = 0;
    bool numeric =
        field.kind == field_kind::word || field.kind == field_kind::byte;
    if (numeric && !read_whole_number(eq + 1, &value))
      return {"--expect: the value of a number field is not wholly a number",
              text};
    // The value points into argv just past '=', so argv must outlive the options. A repeated FIELD
    // adds a second expectation rather than replacing the first.
    o.expectations[o.expectation_count++] = {&field, eq + 1};
    return no_problem;
  }
  // Reached both when no row matches and, through the early return above, when there is no '='.
  return unknown;
}

// Adds images to inspect: those of --diff and --pair, and the operands.
problem add_images(inspect_options& o, const char* a, const char* b) {
  // b is null for a plain operand. The cap is tested per path, so a --diff at the limit may add
  // its first image before failing.
  for (const char* path : {a, b}) {
    if (path == nullptr) continue;
    if (o.image_count >= max_images) return {"too many images", nullptr};
    o.images[o.image_count++] = path;
  }
  return no_problem;
}

// find_rule scans these rows in order and the first match wins.
const option_rule option_rules[] = {
    {"--help", "-h", option_form::flag, 0, false, nullptr, false,
     [](inspect_options& o, const char* const*) {
       o.help = true;
       return no_problem;
     }},
    {"--version", nullptr, option_form::flag, 0, false, nullptr, false,
     [](inspect_options& o, const char* const*) {
       o.version = true;
       return no_problem;
     }},
    {"--json", nullptr, option_form::flag, 0, false, nullptr, false,
     [](inspect_options& o, const char* const*) {
       o.json = true;
       return no_problem;
     }},
    {"--quiet", "-q", option_form::flag, 0, false, nullptr, false,
     [](inspect_options& o, const char* const*) {
       o.quiet = true;
       return no_problem;
     }},
    {"--force", nullptr, option_form::flag, 0, false, nullptr, false,
     [](inspect_options& o, const char* const*) {
       o.force = true;
       return no_problem;
     }},
    {"--extract", nullptr, option_form::separate_or_joined, 1, true,
     "--extract needs a file name", true,
     [](inspect_options& o, const char* const v[2]) {
       // The options that may be given once test their field for null, because inspect_options{}
       // starts every pointer null.
       if (o.extract_path != nullptr)
         return problem{"--extract may be given once", nullptr};
       o.extract_path = v[0];
       return no_problem;
     }},
    {"--expect", nullptr, option_form::separate, 1, false,
     "--expect needs FIELD=VALUE", false, take_expectation},
    {"--diff", nullptr, option_form::separate, 2, true,
     "--diff needs two images", false,
     [](inspect_options& o, const char* const v[2]) {
       // The two paths join the operand list, which is why the requirement that --diff see exactly
       // two images rejects any extra operand.
       if (o.diff) return problem{"--diff may be given once", nullptr};
       o.diff = true;
       return add_images(o, v[0], v[1]);
     }},
    {"--ignore", nullptr, option_form::separate, 1, false,
     "--ignore needs a FIELD", false,
     [](inspect_options& o, const char* const v[2]) {
       bool known = false;
       // Every name is tested without stopping early; only whether one matched matters.
       for (const char* field : diff_fields) known = known || is(v[0], field);
       if (!known) return problem{"--ignore takes a header field", v[0]};
       if (o.ignore_count >= max_expectations)
         return problem{"too many --ignore options", nullptr};
       o.ignored[o.ignore_count++] = v[0];
       return no_problem;
     }},
    {"--verify-source", nullptr, option_form::separate, 1, true,
     "--verify-source needs a file", true,
     [](inspect_options& o, const char* const v[2]) {
       // Unlike --extract, a second --verify-source quietly replaces the first.
       o.verify_source = v[0];
       return no_problem;
     }},
    {"--input-format", nullptr, option_form::joined, 1, false, nullptr, false,
     [](inspect_options& o, const char* const v[2]) {
       // Any text, even empty, is taken here; nothing in this file checks the format name.
       o.input_format = v[0];
       return no_problem;
     }},
    {"--verify-signature", nullptr, option_form::separate_or_joined, 1, true,
     "--verify-signature needs a key file", true,
     [](inspect_options& o, const char* const v[2]) {
       if (o.verify_signature != nullptr)
         return problem{"--verify-signature may be given once", nullptr};
       o.verify_signature = v[0];
       return no_problem;
     }},
    {"--signature", nullptr, option_form::separate_or_joined, 1, true,
     "--signature needs a file", true,
     [](inspect_options& o, const char* const v[2]) {
       if (o.signature != nullptr)
         return problem{"--signature may be given once", nullptr};
       o.signature = v[0];
       return no_problem;
     }},
    {"--pair", nullptr, option_form::separate, 2, true,
     "--pair needs MAIN and SAFETY", false,
     [](inspect_options& o, const char* const v[2]) {
       if (o.pair_main != nullptr)
         return problem{"--pair may be given once", nullptr};
       // Both images are also inspected on their own, as operands are.
       o.pair_main = v[0];
       o.pair_safety = v[1];
       return add_images(o, v[0], v[1]);
     }},
};

// The rule an argument names, and whether it carries its value after "=".
const option_rule* find_rule(const char* a, bool* joined) {
  // A bare name matches only rows that are not joined, so "--input-format" alone finds no rule and
  // is an unknown option. A joined match needs '=' right after the whole name, so "--extractX"
  // matches nothing and "--extract=out.bin" matches with joined set.
  for (const option_rule& rule : option_rules) {
    *joined = false;
    if (is(a, rule.name) || (rule.alias != nullptr && is(a, rule.alias))) {
      if (rule.form != option_form::joined) return &rule;
      continue;
    }
    std::size_t n = std::strlen(rule.name);
    bool may_join = rule.form == option_form::joined ||
                    rule.form == option_form::separate_or_joined;
    if (may_join && std::strncmp(a, rule.name, n) == 0 && a[n] == '=') {
      *joined = true;
      return &rule;
    }
  }
  return nullptr;
}

// Options that contradict each other, named both.
struct contradiction {
  bool (*first)(const inspect_options&);
  const char* first_name;
  bool (*second)(const inspect_options&);
  const char* second_name;
};

// Tested before the requirements; the first row in this order whose two sides both hold is the one
// reported.
const contradiction contradictions[] = {
    {[](const inspect_options& x) { return x.json; }, "--json",
     [](const inspect_options& x) { return x.quiet; }, "-q"},
    {[](const inspect_options& x) { return x.json; }, "--json",
     [](const inspect_options& x) {
       return x.extract_path != nullptr && is(x.extract_path, "-");
     },
     "--extract -"},
    {[](const inspect_options& x) { return x.diff; }, "--diff",
     [](const inspect_options& x) { return x.extract_path != nullptr; },
     "--extract"},
    {[](const inspect_options& x) { return x.diff; }, "--diff",
     [](const inspect_options& x) { return x.pair_main != nullptr; }, "--pair"},
    {[](const inspect_options& x) { return x.diff; }, "--diff",
     [](const inspect_options& x) { return x.expectation_count > 0; },
     "--expect"},
    {[](const inspect_options& x) { return x.diff; }, "--diff",
     [](const inspect_options& x) { return x.verify_source != nullptr; },
     "--verify-source"},
    {[](const inspect_options& x) { return x.diff; }, "--diff",
     [](const inspect_options& x) { return x.verify_signature != nullptr; },
     "--verify-signature"},
};

// What the options need of each other and of the images, in the order they
// are checked: the first that is broken is the usage error.
struct requirement {
  bool (*broken)(const inspect_options&);
  const char* message;
};

// Order decides which message appears. "--verify-source F" with no image reports "--verify-source
// takes exactly one image", because that row precedes "no image given".
const requirement requirements[] = {
    {[](const inspect_options& x) { return x.diff && x.image_count != 2; },
     "--diff compares exactly two images"},
    {[](const inspect_options& x) { return x.ignore_count > 0 && !x.diff; },
     "--ignore goes with --diff"},
    {[](const inspect_options& x) {
       return x.verify_source != nullptr && x.image_count != 1;
     },
     "--verify-source takes exactly one image"},
    {[](const inspect_options& x) {
       return x.input_format != nullptr && x.verify_source == nullptr;
     },
     "--input-format goes with --verify-source"},
    {[](const inspect_options& x) {
       return x.signature != nullptr && x.verify_signature == nullptr;
     },
     "--signature goes with --verify-signature"},
    {[](const inspect_options& x) {
       return x.signature != nullptr && x.image_count != 1;
     },
     "--signature takes exactly one image"},
    {[](const inspect_options& x) { return x.image_count == 0; },
     "no image given"},
    {[](const inspect_options& x) {
       return x.extract_path != nullptr && x.image_count != 1;
     },
     "--extract takes exactly one image"},
    {[](const inspect_options& x) {
       return x.force && x.extract_path == nullptr;
     },
     "--force goes with --extract"},
};

// Takes the option at argv[*i] by its rule, and moves *i past its values.
int take_option(const option_rule& rule, bool joined, int argc, char** argv,
                char** path_argv, int* i, inspect_options& o) {
  const char* v[2] = {nullptr, nullptr};
  // Path options read their values from path_argv at the same positions, and texts from argv.
  char** from = rule.paths ? path_argv : argv;
  if (joined) {
    // The value starts after the option name and its '='. That offset is taken from argv's name
    // and applied to the entry in from, which therefore must begin with the same name.
    v[0] = from[*i] + std::strlen(rule.name) + 1;
  } else if (rule.values > 0) {
    // With argc 3 and {prog, --diff, a}, i is 1 and 1 + 2 >= 3, so the values are missing.
    // Otherwise they are from[i+1] onward, and i is moved to the last one consumed.
    if (*i + rule.values >= argc) return usage_error(rule.missing);
    for (int k = 0; k < rule.values; ++k) v[k] = from[*i + 1 + k];
    *i += rule.values;
  }
  // Catches "--extract=" as well as an empty separate argument such as --extract "".
  if (rule.empty_missing && v[0][0] == '\0') return usage_error(rule.missing);
  problem p = rule.take(o, v);
  // 0 on success; otherwise the message is already printed and inspect_unusable returned.
  return p.message != nullptr ? usage_error(p.message, p.detail) : 0;
}

}  // namespace

int parse_options(int argc, char** argv, inspect_options& o) {
  // Paths and texts come from the same argv.
  return parse_options(argc, argv, argv, o);
}

int parse_options(int argc, char** argv, char** path_argv, inspect_options& o) {
  // Resets every field, so counts and once-only checks start fresh on each call.
  o = inspect_options{};
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // A word without a leading '-', a lone "-" (a path, kept as an image) or anything after "--"
    // is an operand.
    if (options_ended || a[0] != '-' || a[1] == '\0') {
      problem p = add_images(o, path_argv[i], nullptr);
      if (p.message != nullptr) return usage_error(p.message);
      continue;
    }
    if (is(a, "--")) {
      options_ended = true;
      continue;
    }
    bool joined = false;
    const option_rule* rule = find_rule(a, &joined);
    // The whole argument is named, including any "=VALUE".
    if (rule == nullptr) return usage_error("unknown option", a);
    // take_option moves i past the values it consumed, so the loop's ++i lands on the next unread
    // argument.
    int status = take_option(*rule, joined, argc, argv, path_argv, &i, o);
    if (status != 0) return status;
  }
  // --help and --version skip both tables, so "--help -q --json" with no image still succeeds.
  if (o.help || o.version) return 0;
  for (const contradiction& c : contradictions) {
    if (c.first(o) && c.second(o)) {
      std::fprintf(stderr, "fwpack-inspect: %s and %s contradict each other\n",
                   c.first_name, c.second_name);
      std::fputs("fwpack-inspect --help lists the options\n", stderr);
      return inspect_unusable;
    }
  }
  // Only the first broken requirement is reported.
  for (const requirement& r : requirements)
    if (r.broken(o)) return usage_error(r.message);
  return 0;
}

}  // namespace fwpack
