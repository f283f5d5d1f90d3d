// The record ends with AVX2 and carry-less multiplication: this file is
// built with both, and bitmap.h then reads a window with them.
#include "boundaries_bitmap.h"

namespace addrconv::records {

std::size_t FeedBitmapAvx2(char separator, RecordBoundaries::State& state, const char* p,
                           std::size_t i, std::size_t n) {
  return FeedBitmap(separator, state, p, i, n);
}

}  // namespace addrconv::records
