// The files a run writes never collide with each other, with its inputs or
// with the console; scratch files are plain files of the run's own; images
// are published whole, and links at the output are written through. Whole
// runs in process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include "platform/file_io.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

const std::string main_data = sample_bytes(2500, 41);
// The main and safety inputs have different lengths, 2500 and 900 bytes, so they can be told apart
// in any image or leftover file.
const std::string safety_data = sample_bytes(900, 42);
// The version text is also what a file named bin_temp.bin receives, so that when that file serves
// as a version file it still parses.
const std::string version_text = "SoftVersion \"S1\"\nHardVersion \"H1\"\n";

// The image a healthy run of args makes of the standard inputs, in a
// folder of its own (the caller fixes the build stamp); with a safety
// input, the safety image after it.
std::string reference_image(const std::vector<std::string>& args,
                            const char* which = "out.bin") {
  // A fresh folder, so the reference run meets no obstacle. Both inputs are always written,
  // whether or not args names safe.bin.
  scratch_dir reference;
  write_file(reference / "in.bin", main_data);
  write_file(reference / "safe.bin", safety_data);
  run_result r = run_in_process(reference.path(), args);
  // A failing reference run is reported, and its file is still read, so the comparisons later fail
  // too.
  EXPECT_EQ(r.status, 0) << r.output;
  // which picks the main output or BOARD_SAFETY.bin from the same reference run.
  return read_file(reference / which);
}

// Files of a case: each named file gets its own bytes, so that any file
// the run touched shows.
struct collision_case {
  const char* reason;
  std::vector<std::string> files;  // laid out with distinct contents
  std::vector<std::string> args;
  // The refused path is printed as the tool names it. Scratch files always appear as ./name,
  // however the output argument spelled them.
  std::string refused;  // the path in "%s open is fail"
  // prepare runs before the case's files are written, for layout such as a folder that a path
  // passes through.
  std::function<void(const fs::path&)> prepare = nullptr;
};

TEST(OwnFiles, AWrittenFileThatWouldBeAnotherFileOfTheRunIsRefused) {
  // An argument that begins with this marker is rewritten in the loop into an absolute path under
  // the case's folder.
  const std::string abs_placeholder = "@ABS@";
  // Each case makes one file the run would write coincide with another file of the run. The
  // refused path stays ./bin_temp.bin whether the output is spelled bare, with ./, through x/.. or
  // as an absolute path, so the comparison is by file, not by spelling.
  const collision_case cases[] = {
      {"the output names the main scratch file",
       {"in.bin"},
       mode4_args("0", "in.bin", "bin_temp.bin"),
       "./bin_temp.bin"},
      {"the output names it as ./bin_temp.bin",
       {"in.bin"},
       mode4_args("0", "in.bin", "./bin_temp.bin"),
       "./bin_temp.bin"},
      {"the output names it through another folder",
       {"in.bin"},
       mode4_args("0", "in.bin", "x/../bin_temp.bin"),
       "./bin_temp.bin",
       [](const fs::path& d) { fs::create_directory(d / "x"); }},
      {"the output names it by an absolute path",
       {"in.bin"},
       mode4_args("0", "in.bin", abs_placeholder + "bin_temp.bin"),
       "./bin_temp.bin"},
      {"the output names the safety scratch file",
       {"in.bin", "safe.bin"},
       with_safety(mode4_args("0", "in.bin", "safety_temp.bin"), "safe.bin"),
       "./safety_temp.bin"},
      {"the version file is named like the main scratch file",
       {"in.bin", "bin_temp.bin"},
       mode3_args("1", "in.bin", "bin_temp.bin", "out.bin"),
       "./bin_temp.bin"},
      {"the safety image would be the input image",
       {"BOARD_SAFETY.bin", "safe.bin"},
       with_safety(mode4_args("2", "BOARD_SAFETY.bin", "out.bin"), "safe.bin"),
       "BOARD_SAFETY.bin"},
      {"the safety image would be the safety input",
       {"in.bin", "BOARD_SAFETY.bin"},
       with_safety(mode4_args("0", "in.bin", "out.bin"), "BOARD_SAFETY.bin"),
       "BOARD_SAFETY.bin"},
      {"the safety image would be the version file",
       {"in.bin", "safe.bin", "BOARD_SAFETY.bin"},
       with_safety(mode3_args("3", "in.bin", "BOARD_SAFETY.bin", "out.bin"),
                   "safe.bin"),
       "BOARD_SAFETY.bin"},
      {"the safety image would be the output, which exists",
       {"in.bin", "safe.bin", "BOARD_SAFETY.bin"},
       with_safety(mode4_args("0", "in.bin", "BOARD_SAFETY.bin"), "safe.bin"),
       "BOARD_SAFETY.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    // Runs before the files are laid out, so a folder it creates is in place for the arguments
    // that pass through it.
    if (c.prepare) c.prepare(dir.path());
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a.rfind(abs_placeholder, 0) == 0)
        a = (dir / a.substr(abs_placeholder.size())).string();
    // File i gets sample bytes of length 1500 + i, so no two files match. A file named
    // bin_temp.bin gets the version text instead, because in its case it is the version file.
    for (std::size_t i = 0; i < c.files.size(); ++i)
      write_file(dir / c.files[i],
                 c.files[i] == "bin_temp.bin"
                     ? version_text
                     : sample_bytes(1500 + i, 7 + unsigned(i)));
    // A listing taken before the run, to show the run created and removed nothing.
    std::vector<std::string> before = list_dir(dir.path());
    run_result r = run_in_process(dir.path(), args);
    EXPECT_EQ(r.status, 255);
    // last_line pins only the refusal, not the progress lines printed before it.
    EXPECT_EQ(last_line(r.output), c.refused + " open is fail\r\n") << r.output;
    // Nothing created, nothing changed.
    EXPECT_EQ(list_dir(dir.path()), before);
    // The contents written above are built again and compared byte for byte, so any overwrite
    // shows.
    for (std::size_t i = 0; i < c.files.size(); ++i)
      EXPECT_TRUE(read_file(dir / c.files[i]) ==
                  (c.files[i] == "bin_temp.bin"
                       ? version_text
                       : sample_bytes(1500 + i, 7 + unsigned(i))))
          << c.files[i] << " changed";
  }
}

#ifndef _WIN32

TEST(OwnFiles, ADanglingLinkAsTheOutputIsTheFileItWouldCreate) {
  const struct {
    const char* reason;
    std::vector<std::string> args;
    // leads_to is the relative target of the dangling out.bin link, and it is always a file the
    // run would create for itself.
    const char* leads_to;
  } cases[] = {
      {"it would create the safety scratch file",
       with_safety(mode4_args("0", "in.bin", "out.bin"), "safe.bin"),
       "safety_temp.bin"},
      {"it would create the main scratch file",
       mode4_args("1", "in.bin", "out.bin"), "bin_temp.bin"},
      {"it would create the safety image",
       with_safety(mode4_args("2", "in.bin", "out.bin"), "safe.bin"),
       "BOARD_SAFETY.bin"},
      {"it would create the version file, which is missing",
       mode3_args("3", "in.bin", "ver.txt", "out.bin"), "ver.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    write_file(dir / "in.bin", main_data);
    write_file(dir / "safe.bin", safety_data);
    // The link target is relative, so it resolves inside the case folder. Writing through out.bin
    // would land exactly on that file of the run.
    fs::create_symlink(c.leads_to, dir / "out.bin");
    std::vector<std::string> before = list_dir(dir.path());
    run_result r = run_in_process(dir.path(), c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.output), "out.bin open is fail\r\n") << r.output;
    // An equal listing means the link's target was not created.
    EXPECT_EQ(list_dir(dir.path()), before);
    // The output stays a link; it is not replaced by a regular file.
    EXPECT_EQ(fs::symlink_status(dir / "out.bin").type(),
              fs::file_type::symlink);
  }
}

// What another process does to the scratch files just before a call of
// the run: their paths name other files by then.
void swap_scratch_files() {
  for (const char* name : {"bin_temp.bin", "safety_temp.bin"}) {
    // symlink_status makes a name that exists only as a link count too; names not present are
    // skipped.
    if (!fs::exists(fs::symlink_status(name))) continue;
    // Removing first makes the name point at a new file, while the file the run already holds open
    // keeps its bytes.
    fs::remove(name);
    write_file(name, "not an image");
  }
}

TEST(Publication, TheImageIsTheFileTheRunWroteWhateverItsScratchPathNames) {
  // A fixed build stamp makes the reference runs and every case produce equal bytes.
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const std::vector<std::string> args =
      with_safety(mode4_args("2", "in.bin", "out.bin"), "safe.bin");
  const std::string image = reference_image(args);
  const std::string safety_image = reference_image(args, "BOARD_SAFETY.bin");
  // A swap before the first and before the second call of each kind: three kinds by two counts
  // gives six runs.
  for (fwpack::io_call before : {fwpack::io_call::link, fwpack::io_call::sync,
                                 fwpack::io_call::rename}) {
    for (long n : {1, 2}) {
      SCOPED_TRACE("swapped before call " + std::to_string(n) + " of kind " +
                   std::to_string(static_cast<int>(before)));
      scratch_dir dir;
      write_file(dir / "in.bin", main_data);
      write_file(dir / "safe.bin", safety_data);
      // Armed for this run only: swap_scratch_files runs just before call n of the given kind.
      fwpack::inject_hook(before, n, swap_scratch_files);
      run_result r = run_in_process(dir.path(), args);
      fwpack::inject_io_fault(fwpack::io_call::open, 0);
      EXPECT_EQ(r.status, 0) << r.output;
      // The published images equal the reference, so the run published the files it wrote, not
      // what the scratch paths name after the swap.
      EXPECT_TRUE(read_file(dir / "out.bin") == image);
      EXPECT_TRUE(read_file(dir / "BOARD_SAFETY.bin") == safety_image);
      // What took the scratch paths is not the run's to remove.
      for (const char* name : {"bin_temp.bin", "safety_temp.bin"}) {
        // A name is present only if the hook made it there, and then it must still hold the hook's
        // bytes: the run did not remove or overwrite it.
        if (fs::exists(dir / name)) {
          EXPECT_EQ(read_file(dir / name), "not an image");
        }
      }
    }
  }
}

// What a test puts at a scratch path.
struct scratch_obstacle {
  const char* reason;
  // place gets the case folder and the scratch path inside it.
  std::function<void(const fs::path& dir, const fs::path& at)> place;
};

TEST(OwnFiles, AScratchPathThatIsNotAPlainFileOfItsOwnIsRefused) {
  const scratch_obstacle obstacles[] = {
      {"a symbolic link to a file",
       [](const fs::path& d, const fs::path& at) {
         write_file(d / "victim.bin", "precious");
         fs::create_symlink("victim.bin", at);
       }},
      {"a dangling symbolic link",
       [](const fs::path&, const fs::path& at) {
         fs::create_symlink("nowhere.bin", at);
       }},
      {"a second hard link of a file",
       [](const fs::path& d, const fs::path& at) {
         write_file(d / "victim.bin", "precious");
         fs::create_hard_link(d / "victim.bin", at);
       }},
      {"a FIFO, which must not hang the run",
       [](const fs::path&, const fs::path& at) {
         // A failing ASSERT here leaves only the lambda; the test records the failure and goes on.
         ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
       }},
      {"a symbolic link to a private device node",
       [](const fs::path& d, const fs::path& at) {
         // Where no device node can be made, a dangling link is used instead, so the case still
         // runs.
         if (place_obstacle(d / "null", obstacle::null_device))
           fs::create_symlink("null", at);
         else
           fs::create_symlink("missing", at);
       }},
  };
  // Every obstacle is tried at each of the two scratch paths, ten runs in all.
  for (const char* scratch : {"bin_temp.bin", "safety_temp.bin"}) {
    for (const auto& o : obstacles) {
      SCOPED_TRACE(std::string(scratch) + ": " + o.reason);
      scratch_dir dir;
      write_file(dir / "in.bin", main_data);
      write_file(dir / "safe.bin", safety_data);
      o.place(dir.path(), dir / scratch);
      std::vector<std::string> before = list_dir(dir.path());
      fs::file_status status_before = fs::symlink_status(dir / scratch);
      // Mode 4 with a safety input, so the run uses both scratch files.
      run_result r = run_in_process(
          dir.path(),
          with_safety(mode4_args("1", "in.bin", "out.bin"), "safe.bin"));
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(last_line(r.output),
                std::string("./") + scratch + " open is fail\r\n");
      EXPECT_EQ(list_dir(dir.path()), before);
      // The obstacle keeps its kind: a link stays a link and a FIFO stays a FIFO.
      EXPECT_EQ(fs::symlink_status(dir / scratch).type(), status_before.type());
      // Only some obstacles write victim.bin; where it exists, its bytes must be untouched by any
      // path to it.
      if (fs::exists(dir / "victim.bin")) {
        EXPECT_EQ(read_file(dir / "victim.bin"), "precious");
      }
      // The dangling link's target must not come into being.
      EXPECT_FALSE(fs::exists(dir / "nowhere.bin"));
    }
  }
}

TEST(OwnFiles, InputsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  // A FIFO with no writer: opening it for reading would wait forever.
  for (const char* role : {"input", "version file"}) {
    SCOPED_TRACE(role);
    scratch_dir dir;
    write_file(dir / "in.bin", main_data);
    write_file(dir / "ver.txt", version_text);
    // The role picks which file becomes the FIFO; the other stays a regular file.
    std::string fifo = std::string(role) == "input" ? "in.bin" : "ver.txt";
    fs::remove(dir / fifo);
    ASSERT_EQ(mkfifo((dir / fifo).c_str(), 0600), 0);
    run_result r = run_in_process(
        dir.path(), mode3_args("0", "in.bin", "ver.txt", "out.bin"));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.output), fifo + " open is fail\r\n") << r.output;
    // Refused before anything is written: neither an image nor the main scratch file appears.
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
    EXPECT_FALSE(fs::exists(dir / "bin_temp.bin"));
  }
}

TEST(OwnFiles, AVersionFileThatNeverEndsIsRefused) {
  if (!device_nodes_available())
    GTEST_SKIP() << "device nodes cannot be made here";
  scratch_dir dir;
  write_file(dir / "in.bin", main_data);
  // A private node of the device that gives zero bytes for ever.
  ASSERT_EQ(mknod((dir / "ver.txt").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
  run_result r = run_in_process(
      dir.path(), mode3_args("0", "in.bin", "ver.txt", "out.bin"));
  EXPECT_EQ(r.status, 255);
  // A version file that never ends is reported as failing to open, without the run reading it
  // forever.
  EXPECT_EQ(last_line(r.output), "ver.txt open is fail\r\n");
  // Only the two prepared entries remain: no scratch file and no image.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"in.bin", "ver.txt"}));
}

TEST(Publication, LinksAtTheOutputAreWrittenThrough) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  // Mode 4 without a safety input, so the only image to look for is the main one.
  const std::string image =
      reference_image(mode4_args("2", "in.bin", "out.bin"));
  struct {
    const char* reason;
    std::function<void(const fs::path&)> place;
    const char* holder;  // the file that must hold the image
  } cases[] = {
      {"a symbolic link to an image",
       [](const fs::path& d) {
         write_file(d / "real.bin", "old image");
         fs::create_symlink("real.bin", d / "out.bin");
       },
       "real.bin"},
      {"a dangling symbolic link: its target is created",
       [](const fs::path& d) { fs::create_symlink("real.bin", d / "out.bin"); },
       "real.bin"},
      {"a file of two hard links",
       [](const fs::path& d) {
         write_file(d / "real.bin", "old image");
         fs::create_hard_link(d / "real.bin", d / "out.bin");
       },
       "real.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    write_file(dir / "in.bin", main_data);
    c.place(dir.path());
    // The kind of the output, link or regular file, is noted before the run and must be the same
    // after it.
    auto kind = fs::symlink_status(dir / "out.bin").type();
    run_result r =
        run_in_process(dir.path(), mode4_args("2", "in.bin", "out.bin"));
    EXPECT_EQ(r.status, 0) << r.output;
    // The image lands in real.bin through the link's target, or in the file the two hard links
    // share.
    EXPECT_TRUE(read_file(dir / c.holder) == image);
    EXPECT_EQ(fs::symlink_status(dir / "out.bin").type(), kind);
    // No scratch file or other entry is left behind, and real.bin exists even in the dangling
    // case.
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"in.bin", "out.bin", "real.bin"}));
  }
}

TEST(Publication, AReplacedImageKeepsItsPermissionBits) {
  scratch_dir dir;
  write_file(dir / "in.bin", main_data);
  write_file(dir / "out.bin", "old image");
  // A mode set before the run, which the replacing image must carry.
  fs::permissions(dir / "out.bin", fs::perms(0640));
  ASSERT_EQ(
      run_in_process(dir.path(), mode4_args("0", "in.bin", "out.bin")).status,
      0);
  EXPECT_EQ(fs::status(dir / "out.bin").permissions(), fs::perms(0640));
  // The new image is the data plus the 1024-byte header, 2500 + 1024 = 3524 bytes, so the 9-byte
  // old content is gone.
  EXPECT_EQ(read_file(dir / "out.bin").size(), main_data.size() + 1024);
}

TEST(Publication, AFileSystemWithoutLocksRunsUnlocked) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const std::string image =
      reference_image(mode4_args("1", "in.bin", "out.bin"));
  // Each errno a lock call can return where locking is not supported; the trace shows the number.
  for (int error : {ENOLCK, EOPNOTSUPP, ENOSYS}) {
    SCOPED_TRACE(error);
    scratch_dir dir;
    write_file(dir / "in.bin", main_data);
    // The first lock call fails with that errno.
    fwpack::inject_io_fault(fwpack::io_call::lock, 1, error);
    run_result r =
        run_in_process(dir.path(), mode4_args("1", "in.bin", "out.bin"));
    fwpack::inject_io_fault(fwpack::io_call::open, 0);
    EXPECT_EQ(r.status, 0);
    // The console output equals a normal mode 4 run. The notice goes only to the error stream,
    // after the standard warnings.
    EXPECT_EQ(r.output, mode4_output(1, main_data));
    EXPECT_EQ(r.errors,
              standard_warnings +
                  "fwpack: ./bin_temp.bin: this file system cannot lock files; "
                  "the run goes on unlocked\n");
    EXPECT_TRUE(read_file(dir / "out.bin") == image);
    // No scratch file is left, even though the run went on without the lock.
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"in.bin", "out.bin"}));
  }
}

#else

TEST(OwnFiles, LinksFifosDevicesAndLocks) {
  GTEST_SKIP() << "symbolic and hard links, FIFOs, device nodes, POSIX "
                  "signals, file size limits and descriptors are POSIX's: "
                  "these cases run in the Linux build";
}

#endif

TEST(OwnFiles, AProjectNameThatIsAPathNeverPlacesTheSafetyImage) {
  // Names that are paths: a parent folder, a subfolder, an absolute path and the dot entries. On
  // Windows, a backslash, a drive-relative name and a colon are added.
  std::vector<std::string> names = {"../x", "a/b", "/abs", ".", ".."};
  if (on_windows()) names.insert(names.end(), {"a\\b", "C:x", "x:y"});
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    scratch_dir dir;
    // Runs from a subfolder, so a safety image placed through ../x would show up in the parent.
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "in.bin", main_data);
    write_file(dir / "sub" / "safe.bin", safety_data);
    run_values v;
    v.project_name = name;
    std::vector<std::string> before = list_dir(dir / "sub");
    run_result r = run_in_process(
        dir / "sub",
        with_safety(mode4_args("0", "in.bin", "out.bin", v), "safe.bin"));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.output), "project name error\r\n");
    // The error stream gives the reason, quoting the name exactly as it was given.
    EXPECT_NE(r.errors.find("fwpack: project name \"" + name + "\" is a path"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(list_dir(dir / "sub"), before);
    // The parent holds only sub, so nothing was placed above the run's folder.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"sub"});
  }
  // Without a safety image the project name is a header field alone.
  scratch_dir dir;
  write_file(dir / "in.bin", main_data);
  run_values v;
  v.project_name = "../x";
  run_result r =
      run_in_process(dir.path(), mode4_args("0", "in.bin", "out.bin", v));
  EXPECT_EQ(r.status, 0) << r.output;
  // Without a safety image, ../x is accepted, and only the output appears next to the input.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"in.bin", "out.bin"}));
}

TEST(Publication, ImagesAreSyncedBeforeTheyArePublishedUnlessAskedNot) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const std::vector<std::string> args =
      with_safety(mode4_args("2", "in.bin", "out.bin"), "safe.bin");
  const std::string image = reference_image(args);
  for (bool no_sync : {false, true}) {
    SCOPED_TRACE(no_sync ? "--no-sync" : "synced");
    scratch_dir dir;
    write_file(dir / "in.bin", main_data);
    write_file(dir / "safe.bin", safety_data);
    std::vector<std::string> run_args = args;
    // --no-sync goes before the mode arguments.
    if (no_sync) run_args.insert(run_args.begin(), "--no-sync");
    fwpack::inject_io_fault(fwpack::io_call::open, 0);
    run_result r = run_in_process(dir.path(), run_args);
    // Read right after the run, before anything else can make a sync call.
    long syncs = fwpack::io_call_count(fwpack::io_call::sync);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(read_file(dir / "out.bin") == image);
    // Each image, then each image's folder (a no-op where the platform
    // keeps no folder to sync, but still a call).
    EXPECT_EQ(syncs, no_sync ? 0 : 4);
  }
}

// A folder that cannot be synced once its image is in place is a warning,
// and it names the image as every other line names a path: in the
// console's code page on Windows (é is 0xE9 in the Western code page),
// the bytes given elsewhere.
TEST(Publication, AFolderThatCannotBeSyncedIsAWarningThatNamesTheImage) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  run_values v;
  // A UTF-8 project name, so the images are named café_SAFETY.bin and café.bin.
  v.project_name = "caf\xC3\xA9";
  const std::vector<std::string> args =
      with_safety(mode4_args("2", "in.bin", "caf\xC3\xA9.bin", v), "safe.bin");
  const std::string shown = on_windows() ? "caf\xE9" : "caf\xC3\xA9";
  const struct {
    long sync;  // the image's file, then each folder
    std::string image;
  } cases[] = {{3, shown + "_SAFETY.bin"}, {4, shown + ".bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sync);
    scratch_dir dir;
    write_file(dir / "in.bin", main_data);
    write_file(dir / "safe.bin", safety_data);
    fwpack::inject_io_fault(fwpack::io_call::sync, c.sync);
    run_result r = run_in_process(dir.path(), args);
    fwpack::inject_io_fault(fwpack::io_call::open, 0);
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string warning = standard_warnings +
                                "fwpack: warning: " + c.image +
                                ": the folder could not be synced (";
    // Only the start of the warning is pinned; the reason in parentheses depends on the error.
    EXPECT_EQ(r.errors.substr(0, warning.size()), warning);
  }
}

// A quiet run holds its lines until it ends; publication comes after the
// lines would have been written: when it fails, the lines held so far are
// written and the failure line after them, exactly as without --quiet.
TEST(Publication, AQuietRunThatFailsToPublishPrintsWhatItPrintsWithout) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const std::vector<std::string> args =
      with_safety(mode4_args("2", "in.bin", "out.bin"), "safe.bin");
  for (long rename : {1, 2}) {  // the safety image, then the main image
    SCOPED_TRACE(rename);
    // Index 0 holds the plain run and index 1 the quiet run; the two must come out the same.
    run_result runs[2];
    std::vector<std::pair<std::string, std::string>> left[2];
    for (int quiet = 0; quiet < 2; ++quiet) {
      scratch_dir dir;
      write_file(dir / "in.bin", main_data);
      write_file(dir / "safe.bin", safety_data);
      std::vector<std::string> run_args = args;
      if (quiet) run_args.insert(run_args.begin(), "--quiet");
      // Fails the chosen rename: the first publishes BOARD_SAFETY.bin and the second out.bin.
      fwpack::inject_io_fault(fwpack::io_call::rename, rename);
      runs[quiet] = run_in_process(dir.path(), run_args);
      fwpack::inject_io_fault(fwpack::io_call::open, 0);
      // Records every entry left and its bytes, so leftover files are compared as well as the
      // output.
      for (const std::string& name : list_dir(dir.path()))
        left[quiet].emplace_back(name, read_file(dir / name));
    }
    EXPECT_EQ(runs[0].status, 255);
    // The failure line names the image whose rename failed.
    EXPECT_EQ(last_line(runs[0].output),
              std::string(rename == 1 ? "BOARD_SAFETY.bin" : "out.bin") +
                  " write is fail\r\n");
    EXPECT_EQ(runs[1].status, 255);
    EXPECT_EQ(runs[1].output, runs[0].output);
    EXPECT_EQ(runs[1].errors, runs[0].errors);
    // Same files with the same bytes: --quiet changes neither what is left behind nor the order of
    // the lines.
    EXPECT_TRUE(left[1] == left[0]);
  }
}

TEST(Publication, AScratchFileLeftByAnEarlierRunIsCopiedAndRemoved) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const std::vector<std::string> args =
      with_safety(mode4_args("2", "in.bin", "out.bin"), "safe.bin");
  const std::string image = reference_image(args);
  const std::string safety_image = reference_image(args, "BOARD_SAFETY.bin");
  scratch_dir dir;
  write_file(dir / "in.bin", main_data);
  write_file(dir / "safe.bin", safety_data);
  // Stale files at both scratch paths, as a run that was killed would leave them.
  write_file(dir / "bin_temp.bin", "left by a run that was killed");
  write_file(dir / "safety_temp.bin", "left by a run that was killed");
  run_result r = run_in_process(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(read_file(dir / "out.bin") == image);
  EXPECT_TRUE(read_file(dir / "BOARD_SAFETY.bin") == safety_image);
  // Both scratch names are gone, and the images equal the reference, so the stale bytes never
  // reached them.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"BOARD_SAFETY.bin", "in.bin", "out.bin",
                                      "safe.bin"}));
}

}  // namespace
}  // namespace fwpack_test
