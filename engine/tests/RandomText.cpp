/*
 * Builds random texts and random conversion tables from a shared pool of pieces per encoding. The
 * pool mixes ordinary characters, malformed bytes and the built-in sources and guards, so that
 * joined pieces often form matches, near matches and broken characters. All randomness comes from
 * the caller's generator, so the order and number of draws decide what a given seed produces.
 */
#include "RandomText.h"

#include <vector>

#include "TestText.h"

namespace addrconv::testing {
namespace {

// The pools are built once, on the first call, and handed out by reference. The extra lists must
// stand before the pools that copy them, since local statics are initialized in the order they are
// reached.
const std::vector<std::string>& Pieces(Encoding encoding) {
  // The NUL piece is built with a count because the literal "\0" would convert to an empty string.
  static const std::vector<std::string> utf8_extra = {"a",        "b",
                                                      "B",        "q",
                                                      "Q",        "G",
                                                      "@",        " ",
                                                      "\n",       std::string(1, '\0'),
                                                      "中",       "號",
                                                      "段",       "\x80",
                                                      "\xFF",     "\xE4\xB8",
                                                      "\xC0\xAF", "\xF0\x9F\x98\x80"};
  // Q, G, @ and T are also valid trail bytes, so a lone A4 piece followed by one of them becomes a
  // single Big5 character.
  static const std::vector<std::string> big5_extra = {"a",
                                                      "b",
                                                      "B",
                                                      "q",
                                                      "Q",
                                                      "G",
                                                      "@",
                                                      "T",
                                                      " ",
                                                      "\n",
                                                      std::string(1, '\0'),
                                                      ToBig5("中"),
                                                      ToBig5("號"),
                                                      ToBig5("段"),
                                                      "\xA4",
                                                      "\x80",
                                                      "\xFF",
                                                      "\xA4\x7F",
                                                      "\xB8"};
  static const auto make = [](Encoding encoding, const std::vector<std::string>& extra) {
    const ConversionTables& tables = BuiltInTables(encoding);
    std::vector<std::string> pieces = extra;
    pieces.insert(pieces.end(), tables.sources.begin(), tables.sources.end());
    pieces.insert(pieces.end(), tables.non_conversion.begin(), tables.non_conversion.end());
    // The guards go in a second time, which doubles their chance of being drawn.
    pieces.insert(pieces.end(), tables.non_conversion.begin(), tables.non_conversion.end());
    return pieces;
  };
  static const std::vector<std::string> utf8 = make(Encoding::kUtf8, utf8_extra);
  static const std::vector<std::string> big5 = make(Encoding::kBig5, big5_extra);
  // Any encoding other than Big5 gets the UTF-8 pool.
  return encoding == Encoding::kBig5 ? big5 : utf8;
}

}  // namespace

std::string RandomText(std::mt19937& random, Encoding encoding, int max_pieces) {
  const std::vector<std::string>& pieces = Pieces(encoding);
  // Both bounds are included, so the text may be empty; max_pieces must not be negative.
  std::uniform_int_distribution<int> count(0, max_pieces);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string text;
  for (int n = count(random); n > 0; --n) text += pieces[pick(random)];
  return text;
}

ConversionTables RandomTables(std::mt19937& random, Encoding encoding) {
  const std::vector<std::string>& pieces = Pieces(encoding);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> shape(0, 9);
  const auto random_string = [&] {
    // Of ten equally likely shapes, one gives an empty string, one a single byte, one two joined
    // pieces, and the other seven a whole piece.
    switch (shape(random)) {
      case 0:
        return std::string();
      case 1: {  // one byte of a piece, often half a character
        const std::string& piece = pieces[pick(random)];
        return piece.empty() ? piece : piece.substr(0, 1);
      }
      case 2:
        return pieces[pick(random)] + pieces[pick(random)];
      default:
        return pieces[pick(random)];
    }
  };
  ConversionTables tables;
  std::uniform_int_distribution<int> size(0, 6);
  // The size is drawn once, before the loop runs. Each round adds to both lists, so sources and
  // replacements stay equal in length, as a conversion requires.
  for (int n = size(random); n > 0; --n) {
    tables.sources.push_back(random_string());
    // Two draws in ten give a random replacement, which may itself contain a source; the rest use
    // a plain "#".
    tables.replacements.push_back(shape(random) < 2 ? random_string() : std::string("#"));
  }
  // The guard count is drawn separately, so there may be guards without sources or sources without
  // guards.
  for (int n = size(random); n > 0; --n) tables.non_conversion.push_back(random_string());
  return tables;
}

}  // namespace addrconv::testing
