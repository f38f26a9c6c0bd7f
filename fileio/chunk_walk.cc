/*
 * Holds the one static buffer that every chunk walk reads into.
 */
#include "fileio/chunk_walk.h"

namespace fwpack {

unsigned char* walk_buffer() {
  static unsigned char buffer[walk_buffer_size];
  return buffer;
}

}  // namespace fwpack
