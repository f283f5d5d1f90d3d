// CSV and TSV input: chosen columns converted, every other byte copied.
// Reading the raw bytes is left to the records library, which knows where a
// record and each field begin and end; this only tells the pipeline.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RecordFormat.h"
#include "addrconv/converter.h"
#include "addrconv/encoding.h"
#include "addrconv/records.h"

namespace addrconv::cli {

class TableFormat final : public RecordFormat {
 public:
  struct Settings {
    records::Format format = records::Format::kCsv;
    bool header = true;                     // the first record names the columns
    std::vector<std::string> columns;       // names or 1-based numbers
    std::vector<std::string> added_names;   // empty: convert in place
    bool trace = false;
    // The file's encoding. Names on the command line are UTF-8, as the
    // terminal gives them: they are matched against the header decoded,
    // and added names are written in this encoding.
    Encoding encoding = Encoding::kUtf8;
  };
  TableFormat(const Converter& converter, Settings settings, std::size_t inputs);

  std::optional<std::size_t> Begin(std::size_t input, std::string_view start, bool at_end,
                                   std::string& error) override;
  std::size_t Feed(std::string_view bytes) override { return boundaries_.Feed(bytes); }
  std::unique_ptr<LineStartEnds> EndsFromLineStart(bool inside_record) const override;
  // A record is never cut: a field's content converts whole.
  bool CutsRecords() const override { return false; }
  std::size_t PieceCut(std::string_view, std::size_t, std::size_t& last_place) const override {
    last_place = 0;
    return 0;
  }
  void Convert(std::string_view block, const BlockInfo& info, BlockSink& sink) const override;
  records::Format format() const { return settings_.format; }
  // Input `input`'s chosen columns once Begin() resolved them, else null.
  const records::Columns* columns(std::size_t input) const { return columns_[input].get(); }
  // The output (twice the chosen fields when they are added), the fields'
  // converted values and where each field lies.
  std::size_t WorkingBytes(std::size_t input) const override {
    return (settings_.added_names.empty() ? 2 : 3) * input;
  }

 private:
  const Converter& converter_;
  Settings settings_;
  records::RecordBoundaries boundaries_;
  // Per input, set by Begin() before any of its blocks is submitted.
  std::vector<std::unique_ptr<const records::Columns>> columns_;
};

// Header names as the terminal shows them: for Big5, each decoded to UTF-8
// (a byte that decodes to nothing becomes U+FFFD); for UTF-8, nothing, since
// the names are shown as they are.
std::vector<std::string> ShownNames(Encoding encoding, const std::vector<std::string>& names);

// Why a column the user named may be missing from a header that is there
// (`header_bytes` is its record, as read): the file is UTF-16, or in the
// other encoding, or separated by another byte than `format`'s; one clause
// for a message, e.g. "the header is valid Big5, try --encoding=big5", or
// nothing when the header reads as it should.
std::string HeaderHint(records::Format format, Encoding encoding, std::string_view header_bytes,
                       const records::Header& header);

// The header's columns numbered one a line, as `csvcut -n` lists them
// ("  1: id\n  2: 地址\n"), names as ShownNames gives them.
std::string NameListing(Encoding encoding, const records::Header& header);

}  // namespace addrconv::cli
