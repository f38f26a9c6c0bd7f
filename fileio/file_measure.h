// Measures of files, and the chunked copy between streams.
//
// The copy walks a stream through the one chunk walk (chunk_walk.h). Its
// length counts in whole chunks of 1024 bytes and is a lower bound, not a
// cap: the copy stops after the first chunk that brings the total to the
// length or past it, or at the end of the stream. A length equal to the
// bytes left in a stream therefore covers exactly those bytes, and a
// multiple of 1024 on a longer stream covers exactly that many.
//
// A read error is never taken for the end of a stream: each function says
// how it reports one. Streams are the caller's: nothing here closes one.
// Nothing here prints.
#pragma once

#include <cstdint>
#include <cstdio>

namespace fwpack {

// The unit in which copy lengths count.
inline constexpr int chunk_size = 1024;

// The length that stands for "the whole rest of the stream".
inline constexpr std::int32_t whole_stream = 0x40000000;

// What get_file_size() gives for a file of 2 GiB or more, whose size does not
// fit the signed 32-bit sizes of an image.
inline constexpr std::int32_t file_size_too_large = -2;

// What copy_file_data() gives when a seek, a read or a write failed part
// way.
inline constexpr std::int32_t file_io_failed = -2;

// The size of the file at path in bytes: 0 for an empty file, -1 when path is
// null or the file cannot be opened for reading or measured (a directory, for
// example), file_size_too_large for a file of 2 GiB or more. The file is
// closed again before the function returns.
std::int32_t get_file_size(const char* path);

// Puts both streams at their start, then copies the source to the destination
// chunk by chunk, each chunk written as it was read. Returns the number of
// bytes read from the source (at most INT32_MAX), -1 when either stream is
// null, in which case neither is touched, or file_io_failed when a seek, a
// read or a write failed (ferror of the destination tells a failed write).
// whole_stream copies everything up to the end of the source, however long.
std::int32_t copy_file_data(std::FILE* source, std::FILE* destination,
                            std::int32_t length);

}  // namespace fwpack
