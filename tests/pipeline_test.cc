// fwpack inside a build pipeline: many runs at once in one folder, runs
// cancelled by a signal, and images that come out the same from the same
// inputs (SOURCE_DATE_EPOCH).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

// 2024-03-02 04:05:07 in UTC+8.
constexpr const char fixed_epoch[] = "1709323507";
constexpr const char fixed_stamp[] = "240302040507";

// The whole main image a standard run makes of data under the fixed stamp.
std::string main_image(int protocol, const std::string& data,
                       const run_values& v) {
  bool framed_version = protocol == 1 || protocol == 2;
  std::string payload = framed_version ? framed(data, 0xA5, '\xFF') : data;
  return payload + main_record(protocol, data, fixed_stamp, v) +
         std::string(895, '\xFF');
}

// The whole safety image of data under the fixed stamp.
std::string safety_image(int protocol, const std::string& data,
                         const std::string& project) {
  bool framed_version = protocol == 1 || protocol == 2;
  std::string payload = framed_version ? framed(data, 4, '\0') : data;
  std::uint32_t value =
      protocol == 1 ? byte_sum(data) : static_cast<std::uint32_t>(data.size());
  return payload + std::string(1, static_cast<char>(protocol)) + le32(value) +
         le32(jamcrc(data)) + std::string(70, '\0') + text_field(project, 30) +
         fixed_stamp + std::string(7, '\0') + "\x04" + std::string(895, '\0');
}

struct parallel_run {
  int protocol;
  std::string data, safety;  // no safety input when empty
  run_values v;
  std::vector<std::string> args;
};

TEST(ParallelRuns, ShareAWorkingDirectoryWithoutMixingTheirImages) {
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  // Enough rounds that runs without the scratch files' locks fail every time.
  const int rounds = on_windows() ? 2 : 6;
  const std::size_t sizes[] = {3u << 20, 700000,   1013, 2u << 20,
                               5000,     1u << 20, 300,  1500000};
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    scratch_dir dir;
    std::vector<parallel_run> runs(8);
    for (int i = 0; i < 8; ++i) {
      parallel_run& r = runs[static_cast<std::size_t>(i)];
      r.protocol = i % 4;
      std::string n = std::to_string(i);
      r.data = sample_bytes(sizes[i], static_cast<unsigned>(100 * round + i));
      r.v.project_name = "P" + n;
      write_file(dir / ("in" + n + ".bin"), r.data);
      r.args = mode4_args(std::to_string(r.protocol), "in" + n + ".bin",
                          "out" + n + ".bin", r.v);
      if (i % 2 == 1) {
        r.safety = sample_bytes(sizes[7 - i] / 3 + 1, static_cast<unsigned>(i));
        write_file(dir / ("safe" + n + ".bin"), r.safety);
        r.args.push_back("safe" + n + ".bin");
      }
    }
    std::vector<run_result> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 8; ++i)
      threads.emplace_back(
          [&, i] { results[i] = spawn_fwpack(dir.path(), runs[i].args); });
    for (auto& t : threads) t.join();

    for (std::size_t i = 0; i < 8; ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      const parallel_run& r = runs[i];
      std::string n = std::to_string(i);
      EXPECT_EQ(results[i].status, 0) << results[i].output;
      EXPECT_EQ(read_file(dir / ("out" + n + ".bin")),
                main_image(r.protocol, r.data, r.v));
      if (!r.safety.empty()) {
        EXPECT_EQ(read_file(dir / (r.v.project_name + "_SAFETY.bin")),
                  safety_image(r.protocol, r.safety, r.v.project_name));
      }
    }
    EXPECT_FALSE(fs::exists(dir / "bin_temp.bin"));
    EXPECT_FALSE(fs::exists(dir / "safety_temp.bin"));
  }
}

#ifndef _WIN32

void pause_for(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

TEST(ParallelRuns, AWaiterNoticesItsScratchFileWasReplaced) {
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  scratch_dir dir;
  std::string data = sample_bytes(4000);
  write_file(dir / "in.bin", data);

  // Another run holds the scratch file; fwpack waits for it.
  held_lock first(dir / "bin_temp.bin");
  started_program run("fwpack", dir.path(),
                      mode4_args("3", "in.bin", "out.bin"));
  run.wait_until_it_waits_for_a_lock();
  // That run removes its scratch file and a third creates a new one at the
  // same path, before the first lets go of the old one.
  fs::remove(dir / "bin_temp.bin");
  write_file(dir / "bin_temp.bin", "a third run's scratch file");
  held_lock third(dir / "bin_temp.bin");
  first.release();
  pause_for(300);
  // The waiter got the old, removed file: it must wait for the new one, and
  // neither touch it nor finish meanwhile.
  EXPECT_EQ(read_file(dir / "bin_temp.bin"), "a third run's scratch file");
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
  third.release();

  run_result r = run.wait();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_file(dir / "out.bin"), main_image(3, data, {}));
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"in.bin", "out.bin"}));
}

// Every signal that cancels a run, sent to the real program at the two
// moments it waits for another run's scratch file: before anything is
// written, and with the safety image's payload in its scratch file. (A
// cancel before every file call of a run is the fault label's sweep.)
TEST(Interrupts, ACancelledRunRemovesWhatItWrote) {
  const int signals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                         SIGUSR1, SIGUSR2, SIGALRM};
  for (const char* held : {"safety_temp.bin", "bin_temp.bin"}) {
    for (int signal_number : signals) {
      SCOPED_TRACE(std::string("waiting for ") + held + ", signal " +
                   std::to_string(signal_number));
      scratch_dir dir;
      write_file(dir / "in.bin", sample_bytes(5000));
      write_file(dir / "safe.bin", sample_bytes(700));
      held_lock other(dir / held);
      std::vector<std::string> args = mode4_args("2", "in.bin", "out.bin");
      args.push_back("safe.bin");
      started_program run("fwpack", dir.path(), args);
      run.wait_until_it_waits_for_a_lock();
      run.send_signal(signal_number);
      run_result r = run.wait();
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(last_line(r.output), "run interrupted\r\n") << r.output;
      EXPECT_EQ(r.output.find(" is fail"), std::string::npos) << r.output;
      // The other run's scratch file is not this run's to remove.
      std::vector<std::string> left = {held, "in.bin", "safe.bin"};
      std::sort(left.begin(), left.end());
      EXPECT_EQ(list_dir(dir.path()), left);
    }
  }
}

TEST(Interrupts, ARunWaitingForAScratchFileCanBeCancelled) {
  scratch_dir dir;
  write_file(dir / "in.bin", sample_bytes(100));
  held_lock other(dir / "bin_temp.bin");
  started_program run("fwpack", dir.path(),
                      mode4_args("0", "in.bin", "out.bin"));
  run.wait_until_it_waits_for_a_lock();
  run.send_signal(SIGTERM);
  run_result r = run.wait();
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output.substr(r.output.size() - 17), "run interrupted\r\n");
  // The other run's scratch file is not this run's to remove.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"bin_temp.bin", "in.bin"}));
}

#endif  // _WIN32

TEST(SourceDateEpoch, SameInputsGiveTheSameBytes) {
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  std::string data = sample_bytes(5000, 8);
  std::string safety = sample_bytes(1200, 9);
  for (int mode : {3, 4}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    std::string images[2][2];
    for (auto& image : images) {
      scratch_dir dir;
      write_file(dir / "in.bin", data);
      write_file(dir / "safe.bin", safety);
      write_file(dir / "ver.txt", "SoftVersion \"S1\"\nHardVersion \"H1\"\n");
      std::vector<std::string> args =
          mode == 3 ? mode3_args("1", "in.bin", "ver.txt", "out.bin")
                    : mode4_args("1", "in.bin", "out.bin");
      args.push_back("safe.bin");
      run_result r = spawn_fwpack(dir.path(), args);
      ASSERT_EQ(r.status, 0) << r.output;
      image[0] = read_file(dir / "out.bin");
      image[1] = read_file(dir / "BOARD_SAFETY.bin");
    }
    EXPECT_EQ(images[0][0], images[1][0]);
    EXPECT_EQ(images[0][1], images[1][1]);
    EXPECT_EQ(stamp_of(images[0][0]), fixed_stamp);
    EXPECT_EQ(stamp_of(images[0][1]), fixed_stamp);
  }
}

TEST(SourceDateEpoch, InvalidValuesAreRefusedBeforeAnythingIsWritten) {
  struct {
    const char* value;
    const char* reason;
  } cases[] = {
      {"abc", "letters"},
      {"-1709323507", "a sign"},
      {"+1709323507", "a plus sign"},
      {" 1709323507", "a leading blank"},
      {"1709323507 ", "a trailing blank"},
      {"1.7e9", "an exponent"},
      {"0x65E22A73", "hexadecimal"},
      {"946655999", "one second before 2000 in UTC+8"},
      {"4102416000", "2100 in UTC+8"},
      {"12345678901234567890", "20 digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scoped_env stamp("SOURCE_DATE_EPOCH", c.value);
    scratch_dir dir;
    write_file(dir / "in.bin", sample_bytes(100));
    write_file(dir / "safe.bin", sample_bytes(100));
    std::vector<std::string> args = mode4_args("0", "in.bin", "out.bin");
    args.push_back("safe.bin");
    run_result r = spawn_fwpack(dir.path(), args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, version_line + "SOURCE_DATE_EPOCH is invalid\r\n");
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"in.bin", "safe.bin"}));
  }
}

TEST(SourceDateEpoch, RangeEndsAndAnEmptyValue) {
  struct {
    const char* value;
    const char* stamp;  // null: the clock
  } cases[] = {{"946656000", "000101000000"},
               {"4102415999", "991231235959"},
               {"0946656000", "000101000000"},
               {"", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    scoped_env stamp("SOURCE_DATE_EPOCH", c.value);
    scratch_dir dir;
    write_file(dir / "in.bin", sample_bytes(100));
    std::int64_t before = now_seconds();
    run_result r =
        spawn_fwpack(dir.path(), mode4_args("0", "in.bin", "out.bin"));
    std::int64_t after = now_seconds();
    ASSERT_EQ(r.status, 0) << r.output;
    std::string written = stamp_of(read_file(dir / "out.bin"));
    if (c.stamp != nullptr) {
      EXPECT_EQ(written, c.stamp);
    } else {
      EXPECT_TRUE(stamp_between(written, before, after)) << written;
    }
  }
}

}  // namespace
}  // namespace fwpack_test
