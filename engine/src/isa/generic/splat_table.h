// Every byte value repeated across a vector, so that a compare with a known
// byte reads its operand from memory rather than building it on the port
// that the compares themselves need. For the wrappers of the instruction
// sets; like every header of the kernels, internal linkage only.
#pragma once

namespace addrconv::internal {
namespace {

template <int kWidth>
struct SplatTable {
  alignas(64) unsigned char bytes[256][kWidth];
};
template <int kWidth>
constexpr SplatTable<kWidth> MakeSplatTable() {
  SplatTable<kWidth> table{};
  for (int b = 0; b < 256; ++b) {
    for (int i = 0; i < kWidth; ++i) table.bytes[b][i] = static_cast<unsigned char>(b);
  }
  return table;
}

}  // namespace
}  // namespace addrconv::internal
