#include "addrconv/reading.h"

namespace addrconv {

std::string ReadAddress(std::string_view text, Encoding /*encoding*/, TConvertOptions /*options*/,
                        TraceSink* trace) {
  // Placeholder until the reading is written: the text comes back unchanged.
  if (trace != nullptr) {
    trace->Clear();
    trace->Append(text);
    trace->Append("");
  }
  return std::string(text);
}

}  // namespace addrconv
