// The real fwpack among other processes: readers that watch an image while
// it is repacked, two jobs packing one output, signals, console streams
// that are closed or are the output, file size limits, and inputs that
// change while the run waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

constexpr const char fixed_epoch[] = "1709323507";

// Packs data once in a folder of its own and gives the image.
std::string image_of(const std::string& data, const std::string& protocol) {
  scratch_dir dir;
  write_file(dir / "in.bin", data);
  run_result r = spawn_fwpack(dir.path(), mode4_args(protocol, "in.bin", "x"));
  EXPECT_EQ(r.status, 0) << r.output;
  return read_file(dir / "x");
}

TEST(Publication, AReaderNeverSeesAPartOfAnImage) {
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  const std::string a = sample_bytes(600000, 1), b = sample_bytes(400000, 2);
  const std::string image_a = image_of(a, "2"), image_b = image_of(b, "2");
  scratch_dir dir;
  write_file(dir / "a.bin", a);
  write_file(dir / "b.bin", b);
  write_file(dir / "out.bin", image_a);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0}, unopened{0};
  std::thread reader([&] {
    while (!done) {
      std::string seen;
      try {
        seen = read_file(dir / "out.bin");
      } catch (const std::exception&) {
        ++unopened;
        continue;
      }
      if (seen != image_a && seen != image_b) ++torn;
      ++reads;
      // Windows cannot replace a file while a reader holds it open: a
      // reader that never lets go for a moment would hold off every run.
      // A flasher polls.
      if (on_windows())
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // Enough repacks that the reader reads many times while they run.
  int round = 0;
  for (; round < 20 || (reads < 50 && round < 400); ++round) {
    run_result r = spawn_fwpack(
        dir.path(),
        mode4_args("2", round % 2 == 0 ? "b.bin" : "a.bin", "out.bin"));
    // Windows refuses to replace a file while a reader holds it; a run that
    // could not in 3 s fails and keeps the image that was there.
    if (on_windows() && r.status == 255) {
      EXPECT_EQ(last_line(r.output), "out.bin write is fail\r\n");
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.output;
  }
  done = true;
  reader.join();
  EXPECT_GE(reads.load(), 50);
  EXPECT_EQ(torn.load(), 0);
  // A rename replaces the image in one step: it is never missing. Windows
  // refuses to open a file for a moment while the run that published it
  // still holds it; what can be opened is still always whole.
  if (!on_windows()) {
    EXPECT_EQ(unopened.load(), 0);
  }
  std::string last = read_file(dir / "out.bin");
  if (on_windows()) {
    EXPECT_TRUE(last == image_a || last == image_b);
  } else {
    EXPECT_TRUE(last == (round % 2 == 0 ? image_a : image_b));
  }
}

TEST(Publication, TwoJobsWithOneOutputLeaveOneWholeImage) {
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  const std::string a = sample_bytes(4 << 20, 3), b = sample_bytes(4 << 20, 4);
  const std::string image_a = image_of(a, "1"), image_b = image_of(b, "1");
  scratch_dir shared, job_a, job_b;
  write_file(job_a / "in.bin", a);
  write_file(job_b / "in.bin", b);
  const std::string out = (shared / "out.bin").string();
  const int rounds = on_windows() ? 4 : 20;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    run_result ra, rb;
    std::thread first([&] {
      ra = spawn_fwpack(job_a.path(), mode4_args("1", "in.bin", out));
    });
    rb = spawn_fwpack(job_b.path(), mode4_args("1", "in.bin", out));
    first.join();
    EXPECT_EQ(ra.status, 0) << ra.output;
    EXPECT_EQ(rb.status, 0) << rb.output;
    std::string found = read_file(out);
    EXPECT_TRUE(found == image_a || found == image_b) << "a mixed image";
    EXPECT_EQ(list_dir(shared.path()), std::vector<std::string>{"out.bin"});
  }
}

#ifndef _WIN32

TEST(Signals, AFileSizeLimitIsAReportedWriteFailure) {
  scratch_dir dir;
  write_file(dir / "in.bin", sample_bytes(200000));
  run_result r =
      run_child(dir.path(), mode4_args("2", "in.bin", "out.bin"), [] {
        struct rlimit limit = {65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
      });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(last_line(r.output), "./bin_temp.bin write is fail\r\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"in.bin"});
}

TEST(Signals, AConsoleReaderThatIsGoneFailsTheRunCleanly) {
  scratch_dir dir;
  write_file(dir / "in.bin", sample_bytes(3000));
  run_result r =
      run_child(dir.path(), mode4_args("0", "in.bin", "out.bin"), [] {
        int ends[2];
        if (pipe(ends) != 0) _exit(122);
        close(ends[0]);  // nobody reads the console
        dup2(ends[1], 1);
        close(ends[1]);
      });
  EXPECT_EQ(r.status, 255);
  EXPECT_FALSE(fs::exists(dir / "bin_temp.bin"));
}

TEST(ConsoleStreams, AClosedStandardOutputNeverEndsUpInAnImage) {
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  const std::string data = sample_bytes(4000, 5);
  const std::string image = image_of(data, "3");
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    scratch_dir dir;
    write_file(dir / "in.bin", data);
    run_result r = run_child(dir.path(), mode4_args("3", "in.bin", "out.bin"),
                             [closed] { close(closed); });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir / "out.bin") == image);
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"in.bin", "out.bin"}));
  }
}

TEST(ConsoleStreams, AnOutputThatIsTheConsolesFileIsRefused) {
  for (const char* which : {"output", "safety image"}) {
    SCOPED_TRACE(which);
    scratch_dir dir;
    write_file(dir / "in.bin", sample_bytes(3000));
    write_file(dir / "safe.bin", sample_bytes(500));
    std::vector<std::string> args = mode4_args("0", "in.bin", "out.bin");
    args.push_back("safe.bin");
    std::string target =
        std::string(which) == "output" ? "out.bin" : "BOARD_SAFETY.bin";
    std::string console = (dir / target).string();
    run_result r = run_child(dir.path(), args, [&console] {
      int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(123);
      dup2(fd, 1);
      close(fd);
    });
    EXPECT_EQ(r.status, 255);
    std::string lines = read_file(dir / target);
    EXPECT_EQ(last_line(lines), target + " open is fail\r\n");
    EXPECT_EQ(lines.rfind("APP VERSION:", 0), 0u) << "the console's file is "
                                                     "an image";
    EXPECT_FALSE(fs::exists(dir / "bin_temp.bin"));
    EXPECT_FALSE(fs::exists(dir / "safety_temp.bin"));
  }
}

TEST(ChangingInputs, AnInputThatGrowsWhileTheRunWaitsFailsIt) {
  for (const char* grows : {"in.bin", "safe.bin"}) {
    SCOPED_TRACE(grows);
    scratch_dir dir;
    write_file(dir / "in.bin", sample_bytes(3000, 6));
    write_file(dir / "safe.bin", sample_bytes(800, 7));
    bool main_grows = std::string(grows) == "in.bin";
    // The run measures the input, then waits for the scratch file that
    // another run holds; meanwhile the input grows.
    held_lock other(dir / (main_grows ? "bin_temp.bin" : "safety_temp.bin"));
    std::vector<std::string> args = mode4_args("2", "in.bin", "out.bin");
    args.push_back("safe.bin");
    started_program run("fwpack", dir.path(), args);
    run.wait_until_it_waits_for_a_lock();
    write_file(dir / grows, read_file(dir / grows) + "more");
    other.release();
    run_result r = run.wait();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.output), std::string(grows) + " read is fail\r\n")
        << r.output;
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
    EXPECT_FALSE(fs::exists(dir / "BOARD_SAFETY.bin"));
  }
}

#else

TEST(Signals, LimitsAndConsoleStreams) {
  GTEST_SKIP() << "symbolic and hard links, FIFOs, device nodes, POSIX "
                  "signals, file size limits and descriptors are POSIX's: "
                  "these cases run in the Linux build";
}

#endif

}  // namespace
}  // namespace fwpack_test
