// The manual pages say in brief what docs/ says at length: the options,
// the checks, the exit statuses, the cancelling signals and the findings'
// lines of both must be the same, so that a fact changed in one and not the
// other fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using names = std::set<std::string>;

std::string read_doc(const std::string& relative) {
  std::ifstream in(fs::path(FWPACK_SOURCE_DIR) / fs::path(relative),
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of a manual page with roff's escaped hyphens as plain ones.
std::string man_page(const std::string& name) {
  std::string page = read_doc("docs/man/" + name + ".1.in");
  return std::regex_replace(page, std::regex(R"(\\-)"), "-");
}

// The part of a manual page from ".SH TITLE" to the next section.
std::string man_section(const std::string& page, const std::string& title) {
  std::size_t start = page.find("\n.SH " + title + "\n");
  EXPECT_NE(start, std::string::npos) << title;
  if (start == std::string::npos) return {};
  std::size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? end : end - start);
}

// The part of a Markdown page under "## TITLE", to the next such heading.
std::string md_section(const std::string& page, const std::string& title) {
  std::size_t start = page.find("\n## " + title + "\n");
  EXPECT_NE(start, std::string::npos) << title;
  if (start == std::string::npos) return {};
  std::size_t end = page.find("\n## ", start + 1);
  return page.substr(start, end == std::string::npos ? end : end - start);
}

// Every match of the regex's first group in text.
names all_of(const std::string& text, const std::string& pattern) {
  names found;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re);
       it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1]);
  }
  return found;
}

// Options as written in either: "--name" (up to "=" or a blank) and "-x".
names options_in(const std::string& text) {
  names found = all_of(text, R"((?:^|[^A-Za-z0-9-])(--[a-z][a-z-]*))");
  for (const auto& o : all_of(text, R"((?:^|[ `\[(])(-[a-z])(?![a-z-]))"))
    found.insert(o);
  // "--" alone ends the options.
  if (std::regex_search(text, std::regex(R"((^|[ `])--([ `\n]|$))")))
    found.insert("--");
  return found;
}

// The first cells of a Markdown table's rows, each as its backticked words.
names first_cells(const std::string& text) {
  names found;
  std::regex row(R"(^\| ([^|]*) \|)");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    std::string cell = m[1];
    for (const auto& word : all_of(cell, "`([^`]+)`")) found.insert(word);
  }
  return found;
}

TEST(ManPages, FwpackOptionsAreTheManualsOptions) {
  names man = options_in(man_section(man_page("fwpack"), "OPTIONS"));
  names doc;
  for (const auto& cell :
       first_cells(md_section(read_doc("docs/command-line.md"), "Options"))) {
    doc.insert(cell.substr(0, cell.find('=')));
  }
  EXPECT_EQ(man, doc);
  EXPECT_TRUE(man.count("--strict")) << "the pattern reads no option";
}

TEST(ManPages, InspectOptionsAreTheManualsOptions) {
  std::string page = man_page("fwpack-inspect");
  names man = options_in(man_section(page, "SYNOPSIS") +
                         man_section(page, "DESCRIPTION") +
                         man_section(page, "OPTIONS"));
  std::string doc_page = read_doc("docs/inspect.md");
  names doc = options_in(md_section(doc_page, "Synopsis") +
                         md_section(doc_page, "Options"));
  EXPECT_EQ(man, doc);
  EXPECT_TRUE(man.count("-q") && man.count("--diff"))
      << "the pattern reads no option";
}

TEST(ManPages, InspectChecksAreTheManualsChecks) {
  // Each check name stands alone on a .B or .BR line of the page.
  names man = all_of(man_section(man_page("fwpack-inspect"), "CHECKS"),
                     R"(\n\.BR? ([a-z_0-9A-Z]+))");
  names doc = first_cells(md_section(read_doc("docs/inspect.md"), "Checks"));
  EXPECT_EQ(man, doc);
  EXPECT_TRUE(man.count("crc32")) << "the pattern reads no check";
}

TEST(ManPages, ExitStatusesAreTheManuals) {
  struct page_pair {
    std::string man, doc;
  };
  for (const page_pair& p : {page_pair{"fwpack", "docs/command-line.md"},
                             page_pair{"fwpack-inspect", "docs/inspect.md"}}) {
    SCOPED_TRACE(p.man);
    names man = all_of(man_section(man_page(p.man), "EXIT STATUS"),
                       R"(\.TP\n\.BR? (-?[0-9]+))");
    names doc = all_of(md_section(read_doc(p.doc), "Exit status"),
                       R"(\n\| (-?[0-9]+)[ |])");
    EXPECT_EQ(man, doc);
    EXPECT_TRUE(man.count("0")) << "the pattern reads no status";
  }
}

TEST(ManPages, CancellingSignalsAreTheManuals) {
  const std::string signal = "(SIG[A-Z0-9]+)";
  names man = all_of(man_section(man_page("fwpack"), "EXIT STATUS"), signal);
  names exit_doc = all_of(
      md_section(read_doc("docs/command-line.md"), "Exit status"), signal);
  // The reliability page names the signals the run ignores too.
  names cancel_doc = all_of(
      md_section(read_doc("docs/reliability.md"), "Cancelled runs"), signal);
  EXPECT_EQ(man, exit_doc);
  EXPECT_TRUE(man.count("SIGTERM")) << "the pattern reads no signal";
  for (const auto& s : man) EXPECT_TRUE(cancel_doc.count(s)) << s;
  // fwpack-inspect is cancelled by the same signals.
  EXPECT_EQ(
      all_of(man_section(man_page("fwpack-inspect"), "EXIT STATUS"), signal),
      man);
  EXPECT_EQ(all_of(md_section(read_doc("docs/inspect.md"), "Options"), signal),
            man);
}

TEST(ManPages, StrictLinesAreTheManuals) {
  // FINDINGS quotes the line of each finding refused with --strict; the
  // findings table of docs/ has them in its last column.
  names man = all_of(man_section(man_page("fwpack"), "FINDINGS"),
                     R"(\n\.BR? \"([^\"]+)\")");
  std::string findings =
      md_section(read_doc("docs/command-line.md"), "Mistakes the packer finds");
  // The last cell: `line`, sometimes followed by (`other line`).
  names doc = all_of(findings, R"(\| `([^`|]+)`(?: \(`[^`]+`\))? \|\n)");
  for (const auto& also : all_of(findings, R"(\| `[^`|]+` \(`([^`]+)`\) \|\n)"))
    doc.insert(also);
  EXPECT_EQ(man, doc);
  EXPECT_TRUE(man.count("chip code too long error"))
      << "the pattern reads no line";
}

}  // namespace
