#include "Framer.h"

#include <algorithm>
#include <cstring>

namespace addrconv::cli {

std::size_t LineFormat::Feed(std::string_view bytes) {
  const void* found = memrchr(bytes.data(), '\n', bytes.size());
  if (found == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1;
}

std::size_t LineFormat::PieceCut(std::string_view record, std::size_t from) const {
  if (trace_ || from >= record.size()) return 0;
  // Asking about the end of the new bytes alone keeps a long line linear
  // and the reading thread quick, even on a line with nowhere to cut; the
  // answer is then checked against the line from its start, which returns
  // at once when it holds. A cut missed here is found in a later window or
  // the line is held a little longer.
  from = std::max(from, record.size() - std::min<std::size_t>(record.size(), kAskedTail));
  std::size_t cut = converter_.SplitPoint(record.substr(from));
  if (cut == 0) return 0;
  cut += from;
  // Prefer a byte below 0x40 before the cut: a character of its own in
  // either encoding, so that checking the piece for the other encoding
  // cannot split a character either.
  for (std::size_t q = cut; q > from && q + 4096 > cut; --q) {
    if (static_cast<unsigned char>(record[q - 1]) < 0x40 &&
        converter_.SplitPoint(record.substr(0, q)) == q) {
      return q;
    }
  }
  return converter_.SplitPoint(record.substr(0, cut)) == cut ? cut : 0;
}

void LineFormat::Convert(std::string_view block, const BlockInfo&, BlockSink& sink) const {
  TraceSink* trace = sink.trace();
  if (trace == nullptr) {
    converter_.ConvertLinesAppend(block, sink.out());
    return;
  }
  std::size_t pos = 0;
  while (pos < block.size()) {
    const void* found = std::memchr(block.data() + pos, '\n', block.size() - pos);
    const std::size_t newline =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - block.data())
              : block.size();
    std::size_t text_end = newline;
    if (found && text_end > pos && block[text_end - 1] == '\r') --text_end;
    sink.out() += converter_.ConvertTraced(block.substr(pos, text_end - pos), *trace);
    const std::size_t next = found ? newline + 1 : block.size();
    sink.out().append(block.substr(text_end, next - text_end));
    sink.EndRecord();
    pos = next;
  }
}

}  // namespace addrconv::cli
