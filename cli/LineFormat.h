// One address per line: the filter's plain input.
#pragma once

#include <cstddef>
#include <string_view>

#include "RecordFormat.h"
#include "addrconv/converter.h"

namespace addrconv::cli {

// One address per line. A line ends after '\n'; its terminator ("\n" or
// "\r\n") is copied, never converted. A line too long for a block is cut
// where the converter says its pieces convert on their own (never with a
// trace, which shows the whole rest of the line in each of its lines).
class LineFormat final : public RecordFormat {
 public:
  LineFormat(const Converter& converter, bool trace) : converter_(converter), trace_(trace) {}
  std::optional<std::size_t> Begin(std::size_t, std::string_view, bool, std::string&) override {
    return 0;
  }
  std::size_t Feed(std::string_view bytes) override;
  bool EveryLineIsARecord() const override { return true; }
  bool CutsRecords() const override;
  std::size_t PieceCut(std::string_view record, std::size_t from,
                       std::size_t& last_place) const override;
  void Convert(std::string_view block, const BlockInfo& info, BlockSink& sink) const override;

 private:
  const Converter& converter_;
  bool trace_;
};

}  // namespace addrconv::cli
