// Any file name: packing, the safety image and fwpack-inspect on files and
// folders named in Chinese, Japanese, with accents and an emoji, and in a
// folder whose path is longer than 300 characters. On Windows the programs
// are started with a UTF-16 command line, as Explorer or PowerShell starts
// them, and must open every file by its UTF-16 name; their console lines
// keep showing names in the ANSI code page, as they always have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

#ifdef _WIN32
std::wstring wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
  w.resize(static_cast<std::size_t>(n - 1));
  return w;
}

std::wstring quote_wide(const std::wstring& arg) {
  std::wstring q = L"\"";
  for (wchar_t c : arg) {
    if (c == L'"') q += L'\\';
    q += c;
  }
  return q + L"\"";
}

// Starts a program with a UTF-16 command line whose arguments are given as
// UTF-8, in dir, and waits for it.
run_result spawn_wide(const std::string& tool, const fs::path& dir,
                      const std::vector<std::string>& args) {
  scratch_dir capture;
  std::wstring exe = wide(program_path(tool));
  std::wstring line = quote_wide(exe);
  for (const auto& a : args) line += L" " + quote_wide(wide(a));
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW((capture.path() / "stdout").wstring().c_str(),
                           GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileW((capture.path() / "stderr").wstring().c_str(),
                           GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi = {};
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  BOOL started =
      CreateProcessW(exe.c_str(), buffer.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, dir.wstring().c_str(), &si, &pi);
  CloseHandle(out);
  CloseHandle(err);
  run_result r;
  if (!started) {
    ADD_FAILURE() << "cannot start " << tool;
    return r;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  r.status = static_cast<int>(code & 0xFF);
  r.output = read_file(capture / "stdout");
  r.errors = read_error_stream(capture / "stderr");
  return r;
}
#else
run_result spawn_wide(const std::string& tool, const fs::path& dir,
                      const std::vector<std::string>& args) {
  return spawn_tool(tool, dir, args);
}
#endif

fs::path u8(const std::string& name) { return fs::u8path(name); }

const std::string firmware = sample_bytes(4000, 81);
const std::string safety = sample_bytes(900, 82);

// The images of a run with plain names, to compare with.
struct images {
  std::string main, safety;
};

images plain_images() {
  scratch_dir dir;
  write_file(dir / "in.bin", firmware);
  write_file(dir / "safe.bin", safety);
  std::vector<std::string> args = mode4_args("2", "in.bin", "out.bin");
  args.push_back("safe.bin");
  run_result r = spawn_wide("fwpack", dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.output;
  return {read_file(dir / "out.bin"), read_file(dir / "BOARD_SAFETY.bin")};
}

TEST(FileNames, AnyNamePacksAndReadsBack) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const images plain = plain_images();
  const char* names[] = {
      "\xE5\xBA\x94\xE7\x94\xA8",                          // Chinese
      "\xE3\x83\x95\xE3\x82\xA1\xE3\x83\xBC\xE3\x83\xA0",  // Japanese
      "caf\xC3\xA9",                                       // an accent
      "fw\xF0\x9F\x98\x80"};                               // an emoji
  for (const char* name : names) {
    SCOPED_TRACE(name);
    scratch_dir dir;
    const std::string folder = std::string(name) + "_out";
    fs::create_directory(dir.path() / u8(folder));
    write_file(dir.path() / u8(std::string(name) + ".bin"), firmware);
    write_file(dir.path() / u8(std::string(name) + "_safe.bin"), safety);
    std::vector<std::string> args =
        mode4_args("2", std::string(name) + ".bin",
                   folder + "/" + std::string(name) + ".img");
    args.push_back(std::string(name) + "_safe.bin");
    run_result r = spawn_wide("fwpack", dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_TRUE(read_file(dir.path() / u8(folder + "/" + name + ".img")) ==
                plain.main);
    EXPECT_TRUE(read_file(dir.path() / u8(folder + "/BOARD_SAFETY.bin")) ==
                plain.safety);
    EXPECT_FALSE(fs::exists(dir / "bin_temp.bin"));
    // The reader: a report, and the firmware extracted to a named file.
    run_result report =
        spawn_wide("fwpack-inspect", dir.path(),
                   {"-q", "--extract", std::string(name) + ".fw",
                    folder + "/" + std::string(name) + ".img"});
    EXPECT_EQ(report.status, 0) << report.output << report.errors;
    EXPECT_TRUE(read_file(dir.path() / u8(std::string(name) + ".fw")) ==
                firmware);
  }
}

TEST(FileNames, ConsoleLinesShowNamesAsBefore) {
  // A name the code page can express is shown in it: é is 0xE9 in the
  // Western code page of an English Windows; elsewhere the bytes given.
  scratch_dir dir;
  run_result r = spawn_wide("fwpack", dir.path(),
                            mode4_args("0", "caf\xC3\xA9.bin", "out.bin"));
  EXPECT_EQ(r.status, 255);
  const std::string shown = on_windows() ? "caf\xE9.bin" : "caf\xC3\xA9.bin";
  EXPECT_EQ(r.output,
            version_line + shown + " input bin file is no exist!!!\r\n");
}

TEST(FileNames, ReasonLinesShowNamesAsConsoleLinesDo) {
  // The reasons on standard error name a file as the console lines do:
  // here a version file whose software version is too long, a finding
  // and then the reader's own reason.
  scratch_dir dir;
  write_file(dir / "in.bin", firmware);
  write_file(dir.path() / u8("caf\xC3\xA9.txt"),
             "#define SoftVersion \"V123456789012345678901\"\n"
             "#define HardwareVersion \"B3\"\n");
  run_result r =
      spawn_wide("fwpack", dir.path(),
                 mode3_args("0", "in.bin", "caf\xC3\xA9.txt", "out.bin"));
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  const std::string shown = on_windows() ? "caf\xE9.txt" : "caf\xC3\xA9.txt";
  EXPECT_EQ(r.errors,
            standard_warnings + "fwpack: warning: " + shown +
                ": the software version is 22 bytes; at most 20 fit: it is "
                "stored as \"nuknow\"\n"
                "fwpack: " +
                shown + ": the software version is 22 bytes; at most 20 fit\n");
}

TEST(FileNames, APathOfMoreThanThreeHundredCharacters) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const images plain = plain_images();
  scratch_dir dir;
  std::string folder;
  for (int i = 0; i < 5; ++i) {
    folder += (i > 0 ? "/" : "") + std::string(60, static_cast<char>('a' + i));
    fs::create_directory(dir / folder);
  }
  const std::string output = (dir / folder / "out.bin").string();
  ASSERT_GT(output.size(), 300u);
  write_file(dir / "in.bin", firmware);
  write_file(dir / "safe.bin", safety);
  std::vector<std::string> args = mode4_args("2", "in.bin", output);
  args.push_back("safe.bin");
  run_result r = spawn_wide("fwpack", dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_TRUE(read_file(dir / folder / "out.bin") == plain.main);
  EXPECT_TRUE(read_file(dir / folder / "BOARD_SAFETY.bin") == plain.safety);
  run_result report = spawn_wide("fwpack-inspect", dir.path(), {"-q", output});
  EXPECT_EQ(report.status, 0) << report.output << report.errors;
}

}  // namespace
}  // namespace fwpack_test
