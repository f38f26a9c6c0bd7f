// fwpack --quiet (-q), the real executable: a run that succeeds prints
// nothing on standard output and writes the same images; a run that fails
// prints exactly what it prints without --quiet. Standard error is the
// same either way. The Windows build runs these under Wine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "tests/e2e_support.h"
#include "tests/signing_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

const char fixed_epoch[] = "1709323507";
const std::string main_data = sample_bytes(3000, 61);
const std::string safety_data = sample_bytes(800, 62);
const std::string version_text =
    "#define SoftVersion \"V2.0.1\"\n#define HardwareVersion \"B3\"\n";

// The inputs every case may name.
void lay_out_inputs(const fs::path& dir) {
  write_file(dir / "in.bin", main_data);
  write_file(dir / "safe.bin", safety_data);
  write_file(dir / "ver.txt", version_text);
  write_file(dir / "in.hex", hex_file(main_data));
  write_file(dir / "safe.hex", hex_file(safety_data));
}

std::vector<std::string> with_options(const std::vector<std::string>& options,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> all = options;
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// A case: the options and command line of a run, and what its folder holds
// besides the inputs.
struct quiet_case {
  const char* reason;
  std::vector<std::string> options;
  std::vector<std::string> args;
  std::function<void(const fs::path&)> prepare = nullptr;
};

// Runs the case without and with each form of the option, each in a
// folder of its own, and gives the runs: the plain one first.
struct case_runs {
  run_result plain, quiet[2];
  scratch_dir plain_dir, quiet_dir[2];
};

void run_case(const quiet_case& c, case_runs& runs) {
  const char* forms[] = {"--quiet", "-q"};
  lay_out_inputs(runs.plain_dir.path());
  if (c.prepare) c.prepare(runs.plain_dir.path());
  runs.plain =
      spawn_fwpack(runs.plain_dir.path(), with_options(c.options, c.args));
  for (int i = 0; i < 2; ++i) {
    lay_out_inputs(runs.quiet_dir[i].path());
    if (c.prepare) c.prepare(runs.quiet_dir[i].path());
    std::vector<std::string> options = c.options;
    // Anywhere among the leading options.
    options.insert(i == 0 ? options.begin() : options.end(), forms[i]);
    runs.quiet[i] =
        spawn_fwpack(runs.quiet_dir[i].path(), with_options(options, c.args));
  }
}

TEST(Quiet, AGoodRunPrintsNothingAndWritesTheSameImages) {
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  run_values hex_values;
  hex_values.start_addr = "0x08000000";
  const quiet_case cases[] = {
      {"mode 4, with a safety input",
       {},
       with_safety(mode4_args("2", "in.bin", "out.bin"), "safe.bin")},
      {"mode 3, versions from a file",
       {},
       with_safety(mode3_args("1", "in.bin", "ver.txt", "out.bin"),
                   "safe.bin")},
      {"mode 3 without its version file: a warning and a line",
       {},
       mode3_args("0", "in.bin", "none.txt", "out.bin")},
      {"converted inputs, main and safety",
       {"--input-format=hex", "--safety-input-format=ihex"},
       with_safety(mode4_args("2", "in.hex", "out.bin", hex_values),
                   "safe.hex")},
      {"a missing safety input is packed without: a line, exit 0",
       {"--no-sync"},
       with_safety(mode4_args("3", "in.bin", "out.bin"), "gone.bin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    case_runs runs;
    run_case(c, runs);
    ASSERT_EQ(runs.plain.status, 0) << runs.plain.output << runs.plain.errors;
    ASSERT_NE(runs.plain.output, "");
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i == 0 ? "--quiet" : "-q");
      EXPECT_EQ(runs.quiet[i].status, 0) << runs.quiet[i].errors;
      EXPECT_EQ(runs.quiet[i].output, "");
      EXPECT_EQ(runs.quiet[i].errors, runs.plain.errors);
      // The same files, byte for byte.
      EXPECT_TRUE(folder_contents(runs.quiet_dir[i].path()) ==
                  folder_contents(runs.plain_dir.path()));
    }
  }
}

TEST(Quiet, ASignedRunPrintsNothingAndSignsTheSameImages) {
  REQUIRE_KEYS();
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  const quiet_case c = {
      "signed",
      {"--sign-key=" + key_path("a_sec1.pem")},
      with_safety(mode4_args("2", "in.bin", "out.bin"), "safe.bin")};
  case_runs runs;
  run_case(c, runs);
  ASSERT_EQ(runs.plain.status, 0) << runs.plain.output << runs.plain.errors;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "--quiet" : "-q");
    const fs::path& dir = runs.quiet_dir[i].path();
    EXPECT_EQ(runs.quiet[i].status, 0) << runs.quiet[i].errors;
    EXPECT_EQ(runs.quiet[i].output, "");
    EXPECT_EQ(fwpack_lines(runs.quiet[i].errors),
              fwpack_lines(runs.plain.errors));
    EXPECT_EQ(list_dir(dir), list_dir(runs.plain_dir.path()));
    // A signature is made anew each time: the images are the same, and
    // each signature verifies.
    for (const char* image : {"out.bin", "BOARD_SAFETY.bin"}) {
      EXPECT_TRUE(read_file(dir / image) == read_file(runs.plain_dir / image));
      EXPECT_TRUE(library_verifies("a_pub.pem", dir / image,
                                   dir / (std::string(image) + ".sig")));
    }
  }
}

TEST(Quiet, AFailedRunPrintsExactlyWhatItPrintsWithout) {
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  const quiet_case cases[] = {
      {"a missing input", {}, mode4_args("2", "none.bin", "out.bin")},
      {"a refused protocol version: the line in Chinese",
       {},
       mode4_args("4", "in.bin", "out.bin")},
      {"too few arguments", {}, {"4", "2", "in.bin"}},
      {"an unknown option",
       {"--frobnicate"},
       mode4_args("2", "in.bin", "out.bin")},
      {"a directory in the way of the output",
       {},
       with_safety(mode4_args("2", "in.bin", "out.bin"), "safe.bin"),
       [](const fs::path& dir) { fs::create_directory(dir / "out.bin"); }},
      {"a directory in the way of the safety image",
       {},
       with_safety(mode4_args("1", "in.bin", "out.bin"), "safe.bin"),
       [](const fs::path& dir) {
         fs::create_directory(dir / "BOARD_SAFETY.bin");
       }},
      {"--strict finds the standard values' chip role",
       {"--strict"},
       mode4_args("2", "in.bin", "out.bin")},
      {"a version file that cannot be read",
       {},
       mode3_args("2", "in.bin", "verdir", "out.bin"),
       [](const fs::path& dir) { fs::create_directory(dir / "verdir"); }},
      {"a converted input that is not sound",
       {"--input-format=srec"},
       mode4_args("2", "in.hex", "out.bin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    case_runs runs;
    run_case(c, runs);
    ASSERT_EQ(runs.plain.status, 255) << runs.plain.output;
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i == 0 ? "--quiet" : "-q");
      EXPECT_EQ(runs.quiet[i].status, 255);
      EXPECT_EQ(runs.quiet[i].output, runs.plain.output);
      EXPECT_EQ(runs.quiet[i].errors, runs.plain.errors);
      EXPECT_TRUE(folder_contents(runs.quiet_dir[i].path()) ==
                  folder_contents(runs.plain_dir.path()));
    }
  }
}

TEST(Quiet, HelpAndVersionAreNotQuiet) {
  scratch_dir dir;
  const run_result help = spawn_fwpack(dir.path(), {"--help"});
  const run_result version = spawn_fwpack(dir.path(), {"--version"});
  EXPECT_EQ(spawn_fwpack(dir.path(), {"-q", "--help"}).output, help.output);
  EXPECT_EQ(spawn_fwpack(dir.path(), {"--version", "--quiet"}).output,
            version.output);
  EXPECT_NE(help.output.find("-q, --quiet"), std::string::npos);
}

#ifndef _WIN32

// A cancelled run is a failed one: its lines up to the cancel, then "run
// interrupted", as without --quiet. The run is cancelled while it waits
// for a scratch file another run holds: before anything is written, and
// with the safety image's payload written.
TEST(Quiet, ACancelledRunPrintsExactlyWhatItPrintsWithout) {
  for (const char* held : {"safety_temp.bin", "bin_temp.bin"}) {
    SCOPED_TRACE(std::string("waiting for ") + held);
    run_result runs[2];
    for (int quiet = 0; quiet < 2; ++quiet) {
      scratch_dir dir;
      lay_out_inputs(dir.path());
      held_lock other(dir / held);
      std::vector<std::string> args =
          with_safety(mode4_args("2", "in.bin", "out.bin"), "safe.bin");
      if (quiet) args.insert(args.begin(), "-q");
      started_program run("fwpack", dir.path(), args);
      run.wait_until_it_waits_for_a_lock();
      run.send_signal(SIGTERM);
      runs[quiet] = run.wait();
    }
    EXPECT_EQ(runs[0].status, 255);
    EXPECT_EQ(last_line(runs[0].output), "run interrupted\r\n");
    EXPECT_EQ(runs[1].status, 255);
    EXPECT_EQ(runs[1].output, runs[0].output);
    EXPECT_EQ(runs[1].errors, runs[0].errors);
  }
}

// A quiet run that succeeds has nothing to write: a console nobody reads
// does not fail it (without --quiet it does, before anything is
// published).
TEST(Quiet, AConsoleNobodyReadsDoesNotFailAQuietRun) {
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    scratch_dir dir;
    lay_out_inputs(dir.path());
    std::vector<std::string> args = mode4_args("2", "in.bin", "out.bin");
    if (quiet) args.insert(args.begin(), "--quiet");
    run_result r = run_child(dir.path(), args, [] {
      int ends[2];
      if (pipe(ends) != 0) _exit(122);
      close(ends[0]);  // nobody reads the console
      dup2(ends[1], 1);
      close(ends[1]);
    });
    EXPECT_EQ(r.status, quiet ? 0 : 255);
    EXPECT_EQ(fs::exists(dir / "out.bin"), quiet);
    EXPECT_FALSE(fs::exists(dir / "bin_temp.bin"));
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace fwpack_test
