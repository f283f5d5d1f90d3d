#include "tokenizer.h"

#include "isa/dispatch.h"

namespace addrconv::records::internal {

const char* TokenizerName(Tokenizer tokenizer) {
  return tokenizer == Tokenizer::kScalar ? "scalar" : "bitmap";
}

Tokenizer DefaultTokenizer() {
  // The bitmap reading needs nothing beyond the target's baseline (SSE2 on
  // x86-64), so only a request for the engine's scalar path turns it off:
  // then every part of a run is on its reference reading.
  static const Tokenizer tokenizer =
      addrconv::internal::DefaultScanPath() == addrconv::internal::ScanPath::kScalar
          ? Tokenizer::kScalar
          : Tokenizer::kBitmap;
  return tokenizer;
}

}  // namespace addrconv::records::internal
