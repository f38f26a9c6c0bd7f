// What the two halves of the platform layer (posix.cc, windows.cc) give
// its portable part (platform.cc), and nothing else sees.
#pragma once

#include <cstdio>

namespace fwpack {

// Creates path for reading and writing; fails when it exists. On failure
// *taken tells whether the name was taken (the caller may try another).
std::FILE* create_new_file(const char* path, bool* taken);

// This process's number, for names no other process makes.
unsigned long process_id();

}  // namespace fwpack
