// fwpack-inspect --extract as a CI job stops it and as it meets a damaged
// image of several GiB: the checks come first, a damaged image gives no
// firmware unless --force asks for it, and a signal leaves no temporary file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/inspect_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

// An image of `payload` bytes of zeros (a sparse file: it costs no disk) and
// a header block that says so, whose file_crc32 is not theirs: every check
// passes but crc32.
void write_damaged_image(const fs::path& dir, const fs::path& image,
                         std::uintmax_t payload) {
  write_file(dir / "small.bin", sample_bytes(100));
  ASSERT_EQ(
      spawn_fwpack(dir, {"4", "0", "small.bin", "CHIP", "V1", "H1", "BOARD",
                         "0x08004000", "1", "AB", "1", "small_image.bin"})
          .status,
      0);
  std::string header = read_file(dir / "small_image.bin").substr(100);
  fs::remove(dir / "small.bin");
  fs::remove(dir / "small_image.bin");
  for (int i = 0; i < 4; ++i)  // checksum_or_size: the payload's size
    header[1 + static_cast<std::size_t>(i)] =
        static_cast<char>((payload >> (8 * i)) & 0xFF);
  std::ofstream{dir / image, std::ios::binary};
  fs::resize_file(dir / image, payload);
  std::ofstream out(dir / image, std::ios::binary | std::ios::app);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  ASSERT_TRUE(out.good());
}

TEST(InspectExtract, ADamagedImageGivesNoFirmwareUnlessForced) {
  if (on_windows()) GTEST_SKIP() << "a sparse file of 2 GiB needs POSIX";
  scratch_dir dir;
  // Past 2 GiB, where a signed 32-bit offset would go wrong.
  const std::uintmax_t payload = (std::uintmax_t{2} << 30) + (1 << 20);
  write_damaged_image(dir.path(), "big.bin", payload);

  // The checks run over the whole image first; then nothing is written.
  run_result r = inspect(dir.path(), {"-q", "--extract", "fw.bin", "big.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "big.bin: FAILED crc32\n");
  EXPECT_EQ(r.errors,
            "fwpack-inspect: big.bin fails its checks; nothing extracted "
            "(--force extracts it all the same)\n");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"big.bin"}));

  // Nor on standard output, where the firmware alone would go.
  scratch_dir small;
  write_damaged_image(small.path(), "damaged.bin", 1 << 20);
  r = inspect(small.path(), {"--extract", "-", "damaged.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_NE(r.errors.find("fails its checks"), std::string::npos) << r.errors;
}

#ifndef _WIN32

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Waits until the folder holds the temporary file of an extraction (its
// name ends in ".part"); false when none appears within a minute.
bool wait_for_temporary_file(const fs::path& dir) {
  for (int tries = 0; tries < 60000; ++tries) {
    for (const std::string& name : list_dir(dir))
      if (ends_with(name, ".part")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Every signal that cancels a run, sent while the firmware of a damaged
// image is being extracted (--force) into its temporary file: the run says
// it was interrupted, exits 2 and leaves neither the temporary file nor
// the extract file. A signal that comes once the file is in place finds the
// work done (exit 1: the image is damaged, and the firmware whole).
TEST(InspectExtract, ACancelDuringALongExtractLeavesNothing) {
  scratch_dir dir;
  const std::uintmax_t payload = std::uintmax_t{512} << 20;
  write_damaged_image(dir.path(), "big.bin", payload);
  const int signals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                         SIGUSR1, SIGUSR2, SIGALRM};
  int cancelled = 0;
  for (int signal_number : signals) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    started_program run("fwpack-inspect", dir.path(),
                        {"-q", "--force", "--extract", "fw.bin", "big.bin"});
    ASSERT_TRUE(wait_for_temporary_file(dir.path()));
    run.send_signal(signal_number);
    run_result r = run.wait();
    if (r.status == 1) {
      EXPECT_EQ(fs::file_size(dir / "fw.bin"), payload);
      fs::remove(dir / "fw.bin");
    } else {
      ++cancelled;
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.errors, "fwpack-inspect: interrupted\n");
    }
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"big.bin"}));
  }
  // Half a GiB takes far longer to write than a signal to arrive.
  EXPECT_GT(cancelled, 0);
}

#endif  // _WIN32

}  // namespace
}  // namespace fwpack_test
