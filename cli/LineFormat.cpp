#include "LineFormat.h"

#include <algorithm>
#include <cstring>

namespace addrconv::cli {

std::size_t LineFormat::Feed(std::string_view bytes) {
  const void* found = memrchr(bytes.data(), '\n', bytes.size());
  if (found == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1;
}

bool LineFormat::CutsRecords() const {
  // A conversion that needs the whole text (the kept front, the first
  // occurrence only) has no place to cut, not even after a comma, which
  // every conversion that cuts at all accepts.
  return !trace_ && converter_.SplitPoint(",") != 0;
}

std::size_t LineFormat::PieceCut(std::string_view record, std::size_t from,
                                 std::size_t& last_place) const {
  last_place = 0;
  if (trace_ || from >= record.size()) return 0;
  // Only the new bytes are asked about, which keeps a long line linear.
  std::size_t cut = converter_.SplitPoint(record.substr(from));
  if (cut == 0) return 0;
  cut += from;
  last_place = cut;
  // Prefer a byte below 0x40 before the cut: a character of its own in
  // either encoding, so that checking the piece for the other encoding
  // cannot split a character either.
  for (std::size_t q = cut; q > from && q + 4096 > cut; --q) {
    if (static_cast<unsigned char>(record[q - 1]) < 0x40 &&
        converter_.SplitPoint(record.substr(0, q)) == q) {
      return q;
    }
  }
  return cut;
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
