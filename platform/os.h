// What the two halves of the platform layer (posix.cc, windows.cc) give
// its portable part (platform.cc), and nothing else sees.
#pragma once

#include <cstddef>
#include <cstdio>

namespace fwpack {

// Creates path for reading and writing; fails when it exists. On failure
// *taken tells whether the name was taken (the caller may try another).
std::FILE* create_new_file(const char* path, bool* taken);

// Puts into temp (temp_size bytes) a name in the folder of path that no
// other process makes and this one has not made before. False when it does
// not fit.
bool name_file_beside(const char* path, char* temp, std::size_t temp_size);

// This process's number, for names no other process makes.
unsigned long process_id();

}  // namespace fwpack
