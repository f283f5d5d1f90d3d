/*
 * Wraps the lines of AddressCorpus into a CSV or TSV table, drawing the other columns from a
 * second engine with the same seed. The addresses arrive already encoded, so only the literals
 * with Chinese text go through the text helper, while ASCII is appended as it is. Quoting is
 * decided per field by the caller and carried out by the field helper.
 */
#include "CsvCorpus.h"

#include <array>
#include <random>
#include <string_view>

#include "Corpus.h"
#include "TestText.h"

namespace addrconv::bench {

std::string TableCorpus(std::size_t rows, Encoding encoding, bool tsv, std::uint32_t seed) {
  static constexpr std::array<std::string_view, 6> kNames = {"王小明", "林美玲", "Lin, Wei",
                                                             "陳志強", "張雅婷", "李大同"};
  static constexpr std::array<std::string_view, 4> kNotes = {"", "VIP", "請於週末送達",
                                                             "call before 5, thanks"};
  const auto text = [encoding](std::string_view utf8) {
    return encoding == Encoding::kBig5 ? testing::ToBig5(std::string(utf8)) : std::string(utf8);
  };
  const std::string addresses = AddressCorpus(rows, encoding, seed);
  std::mt19937 random(seed);
  const char sep = tsv ? '\t' : ',';
  std::string table;
  table.reserve(addresses.size() + rows * 64);
  if (encoding == Encoding::kUtf8) table += "\xEF\xBB\xBF";
  for (std::string_view name : {"id", "name", "address", "phone", "date", "note"}) {
    if (name != "id") table += sep;
    table += name;
  }
  table += "\r\n";
  const auto field = [&](std::string_view value, bool quote) {
    if (!quote || tsv) {
      table += value;
      return;
    }
    table += '"';
    // Going byte by byte also works for Big5, whose two-byte characters never contain the byte of
    // a quote mark.
    for (char c : value) {
      if (c == '"') table += '"';
      table += c;
    }
    table += '"';
  };
  std::size_t from = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    const std::size_t end = addresses.find('\n', from);
    std::string address = addresses.substr(from, end - from);
    from = end + 1;
    table += std::to_string(row + 1);
    table += sep;
    const std::string_view name = kNames[random() % kNames.size()];
    // TSV drops the comma from this name, since it has no quoting here.
    field(text(tsv && name.find(',') != std::string_view::npos ? "Lin Wei" : name),
          name.find(',') != std::string_view::npos);
    table += sep;
    // Of 16 shapes, 0 adds quotes and a comma, 1 adds a comma, and 2 and 3 are quoted without
    // needing it: 4 in 16 quoted.
    const unsigned shape = random() % 16;
    if (!tsv && shape == 0) address.insert(0, text("收件人：\"王\", "));
    if (!tsv && shape == 1) address += ", " + text("後門");
    field(address, shape < 4);
    table += sep;
    table += '0';
    table += std::to_string(2 + random() % 7);
    table += '-';
    // The sum stays between 20,000,000 and 99,999,999, so it always has eight digits.
    table += std::to_string(2000'0000 + random() % 8000'0000);
    table += sep;
    table += "20";
    table += std::to_string(10 + random() % 15);
    table += "-0";
    table += std::to_string(1 + random() % 9);
    table += "-1";
    table += std::to_string(random() % 10);
    table += sep;
    // For TSV the test stops before drawing, so the engine runs differently and the columns beside
    // the address differ between CSV and TSV for one seed.
    if (!tsv && random() % 50 == 0) {
      field(text("第一行\r\n第二行"), true);
    } else {
      const std::string_view note = kNotes[random() % kNotes.size()];
      field(text(note), note.find(',') != std::string_view::npos);
    }
    table += "\r\n";
  }
  return table;
}

}  // namespace addrconv::bench
