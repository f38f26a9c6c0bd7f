// Exit 0 means this run's image, whatever else happens meanwhile: another
// process swapping the scratch files, a disk that fills while an image is
// written in place, console lines that cannot be written, a FIFO as the
// output. A run that fails leaves the last good images as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

#ifndef _WIN32

constexpr const char fixed_epoch[] = "1709323507";

const std::string main_data = sample_bytes(3000, 51);
const std::string safety_data = sample_bytes(800, 52);
const std::string old_main_image = "the last good main image";
const std::string old_safety_image = "the last good safety image";

// The images a healthy run of args makes of the standard inputs.
struct reference_images {
  std::string main, safety;
};

reference_images reference_of(const std::vector<std::string>& args) {
  scratch_dir dir;
  write_file(dir / "in.bin", main_data);
  write_file(dir / "safe.bin", safety_data);
  run_result r = spawn_fwpack(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.output;
  reference_images images;
  images.main = read_file(dir / "out.bin");
  if (fs::exists(dir / "BOARD_SAFETY.bin"))
    images.safety = read_file(dir / "BOARD_SAFETY.bin");
  return images;
}

TEST(ScratchSwap, ASafetyScratchFileSwappedWhileTheRunWaitsIsNeverPublished) {
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  const std::vector<std::string> args =
      with_safety(mode4_args("2", "in.bin", "out.bin"), "safe.bin");
  const reference_images reference = reference_of(args);
  const struct {
    const char* reason;
    bool link;  // a symbolic link to another user's file, or a plain file
  } swaps[] = {{"a text file in its place", false},
               {"a symbolic link to a victim's file in its place", true}};
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.reason);
    scratch_dir dir;
    write_file(dir / "in.bin", main_data);
    write_file(dir / "safe.bin", safety_data);
    write_file(dir / "victim.txt", "a victim's file");
    // The run writes the safety payload into its scratch file, then waits
    // for the main scratch file, which another run holds. Meanwhile a
    // third process swaps the safety scratch path.
    held_lock other(dir / "bin_temp.bin");
    started_program run("fwpack", dir.path(), args);
    run.wait_until_it_waits_for_a_lock();
    fs::remove(dir / "safety_temp.bin");
    if (swap.link)
      fs::create_symlink("victim.txt", dir / "safety_temp.bin");
    else
      write_file(dir / "safety_temp.bin", "not an image");
    other.release();
    run_result r = run.wait();
    EXPECT_EQ(r.status, 0) << r.output;
    // The images are the bytes this run wrote, not what the path named.
    EXPECT_TRUE(read_file(dir / "BOARD_SAFETY.bin") == reference.safety);
    EXPECT_TRUE(read_file(dir / "out.bin") == reference.main);
    EXPECT_EQ(read_file(dir / "victim.txt"), "a victim's file");
    // What the other process put there is its own: left as it is.
    EXPECT_EQ(fs::symlink_status(dir / "safety_temp.bin").type(),
              swap.link ? fs::file_type::symlink : fs::file_type::regular);
    if (!swap.link) {
      EXPECT_EQ(read_file(dir / "safety_temp.bin"), "not an image");
    }
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"BOARD_SAFETY.bin", "in.bin", "out.bin",
                                        "safe.bin", "safety_temp.bin",
                                        "victim.txt"}));
  }
}

// Lays out the inputs and the last good images of an earlier run.
void lay_out_with_old_images(const fs::path& dir) {
  write_file(dir / "in.bin", main_data);
  write_file(dir / "safe.bin", safety_data);
  write_file(dir / "out.bin", old_main_image);
  write_file(dir / "BOARD_SAFETY.bin", old_safety_image);
}

TEST(ReportThenPublish, ConsoleLinesThatCannotBeWrittenPublishNothing) {
  if (!device_nodes_available())
    GTEST_SKIP() << "device nodes cannot be made here";
  const std::vector<std::string> args =
      with_safety(mode4_args("1", "in.bin", "out.bin"), "safe.bin");
  const struct {
    const char* reason;
    bool full_device;  // else a pipe that nobody reads
  } consoles[] = {{"standard output is a full device", true},
                  {"standard output is a pipe whose reader is gone", false}};
  for (const auto& console : consoles) {
    SCOPED_TRACE(console.reason);
    scratch_dir dir, devices;
    lay_out_with_old_images(dir.path());
    const std::string full = (devices / "full").string();
    if (console.full_device) {
      ASSERT_TRUE(place_obstacle(devices / "full", obstacle::full_device));
    }
    run_result r = run_child(dir.path(), args, [&] {
      int fd = -1;
      if (console.full_device) {
        fd = open(full.c_str(), O_WRONLY);
      } else {
        int ends[2];
        if (pipe(ends) != 0) _exit(122);
        close(ends[0]);
        fd = ends[1];
      }
      if (fd < 0 || dup2(fd, 1) < 0) _exit(123);
      close(fd);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.errors.find("fwpack: standard output could not be written"),
              std::string::npos)
        << r.errors;
    EXPECT_TRUE(read_file(dir / "out.bin") == old_main_image);
    EXPECT_TRUE(read_file(dir / "BOARD_SAFETY.bin") == old_safety_image);
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"BOARD_SAFETY.bin", "in.bin", "out.bin",
                                        "safe.bin"}));
  }
}

// An output whose image cannot be made beside it and put in place by a
// rename: the image goes where the output's links lead, or is written in
// place; a disk too full for it fails the run before a byte of the last
// good image changes.
TEST(InPlace, AFullDiskNeverCostsTheLastGoodImage) {
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  const std::string big = sample_bytes(150 * 1024, 53);
  const std::string old_image = sample_bytes(40 * 1024, 54);
  const struct {
    const char* reason;
    bool hard_link;  // out.bin is a second hard link, else a symbolic link
    bool fits;       // the new image fits the disk
  } cases[] = {
      {"a symbolic link into a full disk", false, false},
      {"a file of two hard links on a full disk", true, false},
      {"a symbolic link into a disk with room", false, true},
      {"a file of two hard links on a disk with room", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    small_tmpfs disk(dir / "disk", 128 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "this process may not mount a tmpfs";
    const std::string data = c.fits ? sample_bytes(20 * 1024, 55) : big;
    write_file(dir / "in.bin", data);
    write_file(dir / "disk" / "real.bin", old_image);
    if (c.hard_link)
      fs::create_hard_link(dir / "disk" / "real.bin", dir / "disk" / "out.bin");
    else
      fs::create_symlink("disk/real.bin", dir / "out.bin");
    const std::string out = c.hard_link ? "disk/out.bin" : "out.bin";
    run_result r = spawn_fwpack(dir.path(), mode4_args("3", "in.bin", out));
    if (c.fits) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(read_file(dir / "disk" / "real.bin").size(),
                data.size() + 1024);
      EXPECT_TRUE(read_file(dir / "disk" / "real.bin").substr(0, data.size()) ==
                  data);
    } else {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(last_line(r.output), out + " write is fail\r\n") << r.output;
      EXPECT_TRUE(read_file(dir / "disk" / "real.bin") == old_image)
          << "the last good image changed";
    }
    // A link stays a link; nothing is left beside the image.
    if (!c.hard_link) {
      EXPECT_EQ(fs::symlink_status(dir / "out.bin").type(),
                fs::file_type::symlink);
    }
    const std::vector<std::string> left =
        c.hard_link ? std::vector<std::string>{"out.bin", "real.bin"}
                    : std::vector<std::string>{"real.bin"};
    EXPECT_EQ(list_dir(dir / "disk"), left);
  }
}

TEST(InPlace, AFolderWithoutWritePermissionIsWrittenInPlaceOrNotAtAll) {
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  const std::string old_image = sample_bytes(40 * 1024, 56);
  for (bool fits : {true, false}) {
    SCOPED_TRACE(fits ? "the image fits" : "the disk is too full");
    scratch_dir dir;
    small_tmpfs disk(dir / "disk", 128 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "this process may not mount a tmpfs";
    const std::string data = sample_bytes(fits ? 20 * 1024 : 150 * 1024, 57);
    write_file(dir / "in.bin", data);
    write_file(dir / "disk" / "out.bin", old_image);
    // The run's own folder is open to it; the image's folder takes no new
    // file from it, but its image may be rewritten.
    fs::permissions(dir.path(), fs::perms(0777));
    fs::permissions(dir / "in.bin", fs::perms(0644));
    fs::permissions(dir / "disk" / "out.bin", fs::perms(0666));
    fs::permissions(dir / "disk", fs::perms(0555));
    run_result r = run_child(
        dir.path(), mode4_args("0", "in.bin", "disk/out.bin"), become_nobody);
    std::string found = read_file(dir / "disk" / "out.bin");
    if (fits) {
      EXPECT_EQ(r.status, 0) << r.output << r.errors;
      EXPECT_EQ(found.size(), data.size() + 1024);
      EXPECT_TRUE(found.substr(0, data.size()) == data);
    } else {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(last_line(r.output), "disk/out.bin write is fail\r\n")
          << r.output;
      EXPECT_TRUE(found == old_image) << "the last good image changed";
    }
    EXPECT_EQ(list_dir(dir / "disk"), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"disk", "in.bin"}));
  }
}

TEST(OutputKinds, AFifoAsTheOutputIsRefusedByItsOwnName) {
  for (bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader waits on it" : "nobody reads it");
    scratch_dir dir;
    write_file(dir / "in.bin", main_data);
    ASSERT_EQ(mkfifo((dir / "out.bin").c_str(), 0644), 0);
    int reader_fd = -1;
    if (reader) {
      reader_fd = open((dir / "out.bin").c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader_fd, 0);
    }
    run_result r =
        spawn_fwpack(dir.path(), mode4_args("0", "in.bin", "out.bin"));
    if (reader_fd >= 0) close(reader_fd);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.output), "out.bin open is fail\r\n") << r.output;
    EXPECT_NE(r.errors.find("fwpack: out.bin: is a FIFO; an image is a file\n"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"in.bin", "out.bin"}));
  }
}

#else

TEST(ScratchSwap, SwapsFullDisksAndConsoles) {
  GTEST_SKIP() << "symbolic links, FIFOs, device nodes, tmpfs mounts and "
                  "unprivileged children are POSIX's: these cases run in "
                  "the Linux build (Windows renames the file it holds by its "
                  "own handle)";
}

#endif

}  // namespace
}  // namespace fwpack_test
