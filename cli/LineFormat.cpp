#include "LineFormat.h"

#include <algorithm>
#include <cstring>

#include "lines.h"

namespace addrconv::cli {

std::size_t LineFormat::Feed(std::string_view bytes) {
  const void* found = memrchr(bytes.data(), '\n', bytes.size());
  if (found == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1;
}

bool LineFormat::CutsRecords() const { return !trace_ && converter_.SplitsTexts(); }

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
  internal::ForEachLine(block, [&](const internal::Line& line) {
    sink.out() += converter_.ConvertTraced(line.text, *trace);
    sink.out().append(line.terminator);
    sink.EndRecord();
  });
}

}  // namespace addrconv::cli
