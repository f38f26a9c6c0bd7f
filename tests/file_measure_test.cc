/*
 * Tests two file helpers. get_file_size gives a file's byte count, -1 on failure, and
 * file_size_too_large from 2 GiB up. copy_file_data rewinds both streams before it copies, counts
 * in 1024-byte chunks and leaves each stream just past the bytes copied. Every test works in a
 * scratch_dir, so the files it makes are its own, and several use sparse files to reach large
 * sizes without writing the bytes.
 */
#include "fileio/file_measure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <string>

#include "tests/test_support.h"

namespace fwpack {
namespace {

using fwpack_test::read_file;
using fwpack_test::sample_bytes;
using fwpack_test::scratch_dir;
using fwpack_test::write_file;

// Binary read mode keeps the byte counts the tests compare free of newline translation on Windows.
std::FILE* open_rb(const fwpack_test::fs::path& p) {
  return std::fopen(p.string().c_str(), "rb");
}

// A 0-byte file and a 1500-byte file report their exact sizes, and the removal that follows would
// fail where open files cannot be deleted if the handle were still held.
TEST(GetFileSize, MeasuresAndReleasesTheFile) {
  scratch_dir dir;
  write_file(dir / "empty", "");
  write_file(dir / "f1500", sample_bytes(1500));
  EXPECT_EQ(get_file_size((dir / "empty").string().c_str()), 0);
  EXPECT_EQ(get_file_size((dir / "f1500").string().c_str()), 1500);
  // Closed again: it can be removed at once.
  EXPECT_TRUE(fwpack_test::fs::remove(dir / "f1500"));
}

// The three failures differ in kind: no path at all, a path to nothing and a path to a folder.
// Each is reported by the same -1.
TEST(GetFileSize, FailuresGiveMinusOne) {
  scratch_dir dir;
  fwpack_test::fs::create_directory(dir / "sub");
  EXPECT_EQ(get_file_size(nullptr), -1);
  EXPECT_EQ(get_file_size((dir / "missing").string().c_str()), -1);
  EXPECT_EQ(get_file_size((dir / "sub").string().c_str()), -1)
      << "a directory cannot be read as a file";
}

// 0x7FFFFFFF is the largest value an int32 holds and comes back as the size. One byte more,
// 0x80000000, would wrap negative, so it must give file_size_too_large instead.
TEST(GetFileSize, TwoGibibytesAreTooLarge) {
  scratch_dir dir;
  for (std::uintmax_t size :
       {std::uintmax_t{0x7FFFFFFF}, std::uintmax_t{0x80000000}}) {
    SCOPED_TRACE(size);
    // Writing an empty file truncates it first, so each pass sets its size from zero.
    write_file(dir / "big", "");
    fwpack_test::fs::resize_file(dir / "big", size);  // sparse: costs no disk
    std::int32_t expected =
        size == 0x7FFFFFFF ? 0x7FFFFFFF : file_size_too_large;
    EXPECT_EQ(get_file_size((dir / "big").string().c_str()), expected);
  }
}

// The stream is left at offset 3 on purpose. Reading 3 afterwards shows that a null argument is
// refused before any rewind.
TEST(CopyFileData, NullStreamsAreRefusedUntouched) {
  scratch_dir dir;
  write_file(dir / "src", "abcdef");
  std::FILE* src = open_rb(dir / "src");
  std::fseek(src, 3, SEEK_SET);
  EXPECT_EQ(copy_file_data(src, nullptr, 6), -1);
  EXPECT_EQ(copy_file_data(nullptr, src, 6), -1);
  EXPECT_EQ(std::ftell(src), 3);
  std::fclose(src);
}

TEST(CopyFileData, CopiesWholeChunksFromTheStart) {
  scratch_dir dir;
  std::string data = sample_bytes(5000);
  write_file(dir / "src", data);
  struct {
    std::int32_t length;
    std::int32_t copied;
    const char* reason;
  } cases[] = {
      {whole_stream, 5000, "the whole stream"},
      {1024, 1024, "a multiple of 1024 copies exactly that"},
      {1025, 2048, "the length is a lower bound in whole chunks"},
      {5000, 5000, "the file's own size"},
      {0, 0, "nothing, but both streams rewound"},
  };
  // Fresh streams on every pass, each left at a position a naive copy would get wrong.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::FILE* src = open_rb(dir / "src");
    std::FILE* dst = std::fopen((dir / "dst").string().c_str(), "wb+");
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    std::fseek(src, 0, SEEK_END);  // left at its end by earlier measures
    // The dst position is now 5, and unless copy_file_data rewinds dst, "stale" would precede the
    // copied bytes.
    std::fputs("stale", dst);
    EXPECT_EQ(copy_file_data(src, dst, c.length), c.copied);
    // Both positions equal the count. For 1025 that is two whole 1024-byte chunks, 2048 bytes,
    // read and written from offset 0.
    EXPECT_EQ(std::ftell(src), c.copied);
    EXPECT_EQ(std::ftell(dst), c.copied);
    std::fclose(src);
    std::fclose(dst);
    std::string copied = read_file(dir / "dst");
    // A zero length writes nothing, so the five bytes written before survive the rewind.
    if (c.copied == 0)
      EXPECT_EQ(copied, "stale");
    else
      EXPECT_EQ(copied, data.substr(0, static_cast<std::size_t>(c.copied)));
  }
}

// The update stream is left at offset 3333 just after writing. Copying it therefore needs the seek
// that C requires between writing and reading. 3333 bytes are three whole chunks plus 261, and
// whole_stream copies the short tail too.
TEST(CopyFileData, ReadsBackAStreamJustWritten) {
  scratch_dir dir;
  std::string data = sample_bytes(3333);
  std::FILE* scratch = std::fopen((dir / "scratch").string().c_str(), "wb+");
  std::FILE* out = std::fopen((dir / "out").string().c_str(), "wb+");
  std::fwrite(data.data(), 1, data.size(), scratch);
  EXPECT_EQ(copy_file_data(scratch, out, whole_stream), 3333);
  std::fclose(scratch);
  std::fclose(out);
  EXPECT_EQ(read_file(dir / "out"), data);
}

TEST(CopyFileData, WholeStreamGoesPastOneGibibyte) {
  scratch_dir dir;
  // A sparse source one byte longer than 1 GiB, copied into a private null
  // device, so the test costs no disk.
  write_file(dir / "src", "");
  fwpack_test::fs::resize_file(dir / "src", (std::uintmax_t{1} << 30) + 1);
  // Without a device node the null target cannot be made, so the test is skipped rather than
  // filling the disk.
  if (!fwpack_test::place_obstacle(dir / "null",
                                   fwpack_test::obstacle::null_device))
    GTEST_SKIP() << "no device nodes here";
  std::FILE* src = open_rb(dir / "src");
  std::FILE* dst = std::fopen((dir / "null").string().c_str(), "wb");
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dst, nullptr);
  // (1 << 30) + 1 is 1073741825, still within int32, so the count must be exact.
  EXPECT_EQ(copy_file_data(src, dst, whole_stream), (1 << 30) + 1);
  std::fclose(src);
  std::fclose(dst);
}

}  // namespace
}  // namespace fwpack
