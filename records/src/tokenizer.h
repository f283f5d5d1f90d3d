// The two readings of a table's bytes behind TransformBlock and
// RecordBoundaries: the scalar one, which is the reference, and the bitmap
// one (bitmap.h), which is faster and must give the same results for every
// input. The library takes the bitmap one unless ADDRCONV_SCAN=scalar asks
// for the reference; the tests and the fuzzer run both by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addrconv/records.h"

namespace addrconv::records::internal {

enum class Tokenizer : std::uint8_t {
  // Field by field, as fields.h and boundaries.cpp read them.
  kScalar,
  // 64 bytes at a time with masks of the bytes that shape the table.
  kBitmap,
};

inline constexpr Tokenizer kTokenizers[] = {Tokenizer::kScalar, Tokenizer::kBitmap};

// "scalar" or "bitmap".
const char* TokenizerName(Tokenizer tokenizer);

// The one the library uses: kScalar when the environment variable
// ADDRCONV_SCAN names the scalar path of the engine, else kBitmap. Read
// once per process.
Tokenizer DefaultTokenizer();

// TransformBlock and RecordBoundaries::Feed with the given reading.
BlockReport TransformBlock(Tokenizer tokenizer, Format format, std::string_view block,
                           const Columns& columns, const ConvertFields& convert, std::string& out);
std::size_t Feed(Tokenizer tokenizer, RecordBoundaries& boundaries, std::string_view bytes);

}  // namespace addrconv::records::internal
