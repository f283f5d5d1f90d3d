/*
 * Converts a text in one left-to-right scan that stands in for a series of replacement passes, one
 * per pair, in table order. FindSingleScanBlocker comes first: it returns the first reason the
 * tables cannot be scanned so, or kNone, and the constructor relies on what it checks. The
 * constructor groups the pairs by the first character of their source and builds a lookup from
 * that character to its group, direct for Big5 and hashed for UTF-8. Convert then asks Candidates
 * at each position, takes the first pair that fits and is not protected, and copies the text
 * between replacements unchanged.
 */
#include "single_scan.h"

#include <cstring>
#include <set>

#include "kept_front.h"

namespace addrconv::internal {
namespace {

// The characters of `text`, or an empty list when one of them is malformed
// or a single byte.
std::vector<std::string_view> MultiByteChars(Encoding encoding, std::string_view text) {
  std::vector<std::string_view> chars;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = CharLength(encoding, text, pos);
    if (length == 1 || !IsWellFormedChar(encoding, text, pos)) return {};
    // A view into `text`, so a list made from a table string is good only while that string lives.
    chars.push_back(text.substr(pos, length));
    pos += length;
  }
  return chars;
}

// Byte offsets of the characters of `chars` after the first one.
std::vector<std::size_t> InnerOffsets(const std::vector<std::string_view>& chars) {
  std::vector<std::size_t> offsets;
  std::size_t offset = 0;
  // Three characters of three bytes give 3 and 6; a single character gives nothing, so such a
  // source can neither overlap itself nor start before another.
  for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
    offset += chars[i].size();
    offsets.push_back(offset);
  }
  return offsets;
}

// Whether an occurrence of `later` can start before one of `earlier` and
// overlap it: a proper suffix of `later` begins `earlier`, or `earlier` lies
// inside `later` past its first character.
bool StartsBeforeAndOverlaps(const std::string& later, const std::vector<std::size_t>& inner,
                             const std::string& earlier) {
  for (std::size_t offset : inner) {
    const std::string_view suffix = std::string_view(later).substr(offset);
    if (std::string_view(earlier).starts_with(suffix) || suffix.starts_with(earlier)) return true;
  }
  return false;
}

// First byte lowest: E4 BA 8C becomes 0x8CBAE4. Up to four bytes fit.
std::uint32_t PackedChar(const unsigned char* bytes, std::size_t length) {
  std::uint32_t key = 0;
  for (std::size_t i = 0; i < length; ++i) key |= std::uint32_t{bytes[i]} << (8 * i);
  return key;
}

// The upper half of the 32-bit product, cut to the table size; `mask` must be a power of two less
// one.
std::uint32_t SlotOf(std::uint32_t key, std::uint32_t mask) {
  return (key * 2654435761u >> 16) & mask;
}

}  // namespace

SingleScanBlocker FindSingleScanBlocker(const ConversionTables& tables, Encoding encoding) {
  using enum SingleScanBlocker;
  if (tables.sources.size() != tables.replacements.size()) return kCountMismatch;
  if (encoding == Encoding::kSingleByte) return kEncoding;

  std::vector<std::vector<std::string_view>> source_chars;
  std::set<std::string_view> chars_in_sources;
  for (const std::string& source : tables.sources) {
    source_chars.push_back(MultiByteChars(encoding, source));
    // An empty source ends here too, since it has no characters.
    if (source_chars.back().empty()) return kSource;
    // A first byte from 0xA1 up is also a trail byte, so a lead byte just before the source pairs
    // with it. A source 0x81 0x40 could follow a lone 0xA4, and replacing it by "A" (0x41) would
    // form the new character 0xA4 0x41.
    if (encoding == Encoding::kBig5 && static_cast<unsigned char>(source[0]) < 0xA1) return kSource;
    chars_in_sources.insert(source_chars.back().begin(), source_chars.back().end());
  }
  for (const std::string& replacement : tables.replacements) {
    // An empty replacement would join the text on its two sides, which could spell a source for a
    // later pass.
    if (replacement.empty()) return kReplacement;
    for (char c : replacement) {
      if (static_cast<unsigned char>(c) >= 0x80) return kReplacement;
    }
  }
  for (const std::string& guard : tables.non_conversion) {
    if (guard.empty()) continue;
    const std::vector<std::string_view> chars = MultiByteChars(encoding, guard);
    if (chars.empty()) return kNonConversion;
    for (std::string_view c : chars) {
      // If a pair replaced a character of a non-conversion string, a later pass would no longer
      // find that string, while the scan still reads it in the original text.
      if (chars_in_sources.contains(c)) return kSharedCharacter;
    }
  }
  for (std::size_t j = 0; j < tables.sources.size(); ++j) {
    const std::vector<std::size_t> inner = InnerOffsets(source_chars[j]);
    for (std::size_t offset : inner) {
      // Such a source can share characters with its next occurrence, as ABA does in ABABA at
      // characters 0 and 2.
      if (tables.sources[j].starts_with(std::string_view(tables.sources[j]).substr(offset))) {
        return kSelfOverlap;
      }
    }
    // Only earlier pairs matter. With BC before AB in the table, the passes turn ABC into A and a
    // replacement, but the scan would meet AB first.
    for (std::size_t i = 0; i < j; ++i) {
      if (StartsBeforeAndOverlaps(tables.sources[j], inner, tables.sources[i])) {
        return kLaterOverlapsEarlier;
      }
    }
  }
  return kNone;
}

// Needs tables without a blocker: replacements are read by the index of their source, and each
// source must have a first character.
SingleScan::SingleScan(const ConversionTables& tables, Encoding encoding, TConvertOptions options)
    : encoding_(encoding), options_(options), non_conversion_(tables.non_conversion) {
  for (std::size_t i = 0; i < tables.sources.size(); ++i) {
    pairs_.push_back({tables.sources[i], tables.replacements[i]});
  }
  for (const std::string& guard : tables.non_conversion) {
    // An empty string would match at every position in IsProtected and stop all replacement.
    // `non_conversion_` keeps the full list for KeptFrontLength.
    if (!guard.empty()) guards_.push_back(guard);
  }

  // Group the pairs by the first character of their source, keeping pass
  // order inside each group.
  std::vector<std::string_view> first_chars;
  std::vector<std::size_t> group_of_pair;
  for (const Pair& pair : pairs_) {
    const std::string_view first =
        std::string_view(pair.source).substr(0, CharLength(encoding, pair.source, 0));
    std::size_t group = 0;
    while (group < first_chars.size() && first_chars[group] != first) ++group;
    if (group == first_chars.size()) {
      first_chars.push_back(first);
      groups_.emplace_back();
    }
    // Indices go in ascending, so the first fit in a group is the pair whose pass comes first.
    groups_[group].push_back(static_cast<std::uint32_t>(&pair - pairs_.data()));
  }

  if (encoding_ == Encoding::kBig5) {
    big5_group_.assign(1u << 16, 0);
    for (std::size_t group = 0; group < first_chars.size(); ++group) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(first_chars[group].data());
      // Groups are stored from 1, leaving 0 for characters that begin no source. The bytes A4 47
      // index entry 0xA447.
      big5_group_[bytes[0] << 8 | bytes[1]] = static_cast<std::uint16_t>(group + 1);
    }
    return;
  }
  // At least twice as many slots as characters, so probing meets an empty slot: 33 first
  // characters take 128 slots.
  std::uint32_t slots = 64;
  while (slots < 2 * first_chars.size()) slots *= 2;
  slot_mask_ = slots - 1;
  slot_key_.assign(slots, 0);
  slot_group_.assign(slots, 0);
  for (std::size_t group = 0; group < first_chars.size(); ++group) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(first_chars[group].data());
    may_start_[bytes[0]] = true;
    const std::uint32_t key = PackedChar(bytes, first_chars[group].size());
    std::uint32_t slot = SlotOf(key, slot_mask_);
    while (slot_group_[slot] != 0) slot = (slot + 1) & slot_mask_;
    slot_key_[slot] = key;
    slot_group_[slot] = static_cast<std::uint32_t>(group + 1);
  }
}

// Gives the group number from 1, or 0 when the probe reaches an empty slot. UTF-8 only, as the
// slots are not filled for Big5.
std::size_t SingleScan::FindGroup(std::uint32_t key) const {
  for (std::uint32_t slot = SlotOf(key, slot_mask_);; slot = (slot + 1) & slot_mask_) {
    if (slot_group_[slot] == 0) return 0;
    if (slot_key_[slot] == key) return slot_group_[slot];
  }
}

// `pos` must be inside the text. Only the first character is matched here; the caller compares the
// whole source.
const std::vector<std::uint32_t>* SingleScan::Candidates(std::string_view text,
                                                         std::size_t pos) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  std::size_t group = 0;
  if (encoding_ == Encoding::kBig5) {
    if (left >= 2) group = big5_group_[bytes[0] << 8 | bytes[1]];
  } else if (may_start_[bytes[0]]) {
    const std::size_t length = Utf8LengthFromLead(bytes[0]);
    // A character cut off by the end of the text is not looked up, which keeps the read in bounds.
    if (left >= length) group = FindGroup(PackedChar(bytes, length));
  }
  return group == 0 ? nullptr : &groups_[group - 1];
}

// `after` must not exceed the text size, or the subtraction wraps; Convert calls this only past a
// matched source.
bool SingleScan::IsProtected(std::string_view text, std::size_t after) const {
  for (const std::string& guard : guards_) {
    if (text.size() - after >= guard.size() &&
        std::memcmp(text.data() + after, guard.data(), guard.size()) == 0) {
      return true;
    }
  }
  return false;
}

// Appends to `out` and `spans` without clearing them. Span positions are offsets in `text`, not in
// the output.
void SingleScan::Convert(std::string_view text, std::string& out,
                         std::vector<ReplacementSpan>* spans) const {
  const std::size_t kept = options_.Contains(coAfterLastNonConversion)
                               ? KeptFrontLength(text, non_conversion_, options_, encoding_)
                               : 0;
  const bool replace_all = options_.Contains(coReplaceAll);
  // Without coReplaceAll each pass replaces once: which passes have.
  std::vector<bool> replaced;
  if (!replace_all) replaced.assign(pairs_.size(), false);

  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const bool big5 = encoding_ == Encoding::kBig5;
  std::size_t copied = 0;  // text before this is in `out`
  std::size_t pos = kept;
  while (pos < text.size()) {
    // A UTF-8 source begins with a lead byte, which is always a boundary, so
    // UTF-8 is read byte by byte; Big5 has to be read character by character.
    const std::size_t length =
        !big5 ? 1
        : (IsBig5LeadByte(bytes[pos]) && pos + 1 < text.size() && IsBig5TrailByte(bytes[pos + 1]))
            ? 2
            : 1;
    const std::vector<std::uint32_t>* candidates =
        (big5 && length == 1) ? nullptr : Candidates(text, pos);
    const Pair* chosen = nullptr;
    if (candidates != nullptr) {
      for (std::uint32_t index : *candidates) {
        const Pair& pair = pairs_[index];
        if (!text.substr(pos).starts_with(pair.source)) continue;
        if (!replace_all && replaced[index]) continue;
        if (IsProtected(text, pos + pair.source.size())) continue;
        // Marked only after the protection check, so a protected occurrence does not use up the
        // pair's one replacement.
        if (!replace_all) replaced[index] = true;
        chosen = &pair;
        break;
      }
    }
    if (chosen == nullptr) {
      // Moves one step only, so a source that begins inside the unreplaced one is still tried.
      pos += length;
      continue;
    }
    out.append(text.data() + copied, pos - copied);
    out.append(chosen->replacement);
    if (spans != nullptr) spans->push_back({pos, static_cast<std::size_t>(chosen - pairs_.data())});
    pos += chosen->source.size();
    copied = pos;
  }
  // Since `copied` starts at 0, the kept front goes out with the first copy, or here when nothing
  // was replaced.
  out.append(text.data() + copied, text.size() - copied);
}

}  // namespace addrconv::internal
