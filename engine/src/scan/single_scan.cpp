/*
 * Checks whether a table set lets one left-to-right pass stand in for the passes run in turn, then
 * does that pass. FindSingleScanBlocker must have answered kNone before a SingleScan is built,
 * since the constructor and the scans rely on what it checked without testing again. The
 * constructor turns the tables into lookups by first character, which the const scans then read
 * without changing. A conversion copies any kept front, lets the vector scan take what it can of a
 * long text, and hands the remaining position and output pointer to the scalar scan. There, Scan
 * looks up each character's group, Claim picks the pair in pass order, and IsProtected can veto
 * it.
 */
#include "scan/single_scan.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "addrconv/encoding.h"
#include "append_written.h"
#include "isa/program.h"
#include "kept_front.h"
#include "lines.h"
#include "scan/single_scan_builtin.h"

namespace addrconv::internal {
namespace {

// The characters of `text`, or an empty list when one of them is malformed
// or a single byte.
std::vector<std::string_view> MultiByteChars(Encoding encoding, std::string_view text) {
  // The views point into `text`, so it must outlive the list. An empty `text` also gives an empty
  // list, which is how the caller rejects an empty source without a test of its own.
  std::vector<std::string_view> chars;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = CharLength(encoding, text, pos);
    if (length == 1 || !IsWellFormedChar(encoding, text, pos)) return {};
    chars.push_back(text.substr(pos, length));
    pos += length;
  }
  return chars;
}

// Byte offsets of the characters of `chars` after the first one.
std::vector<std::size_t> InnerOffsets(const std::vector<std::string_view>& chars) {
  // Three characters of two bytes give 2 and 4; a single character gives nothing, so one-character
  // sources pass the overlap checks untested.
  std::vector<std::size_t> offsets;
  std::size_t offset = 0;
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
  // Writing letters for characters: later AB against earlier BC is caught by the first test, since
  // the suffix B begins BC. Later ABC against earlier B needs the second, since the suffix BC
  // begins with B.
  for (std::size_t offset : inner) {
    const std::string_view suffix = std::string_view(later).substr(offset);
    if (std::string_view(earlier).starts_with(suffix) || suffix.starts_with(earlier)) return true;
  }
  return false;
}

// The bytes C3 A9 become 0xA9C3. `length` must be at most 4, or the shift would exceed the key's
// width.
std::uint32_t PackedChar(const unsigned char* bytes, std::size_t length) {
  std::uint32_t key = 0;
  for (std::size_t i = 0; i < length; ++i) key |= std::uint32_t{bytes[i]} << (8 * i);
  return key;
}

// A multiplicative hash that takes its slot from the product's upper half. `mask` must be a power
// of two less one, so that the result stays inside the table.
std::uint32_t SlotOf(std::uint32_t key, std::uint32_t mask) {
  return (key * 2654435761u >> 16) & mask;
}

// `replace` ? replacement : original, computed with a mask: which of the two
// it is follows the text, and a branch there is mispredicted half the time.
char Select(bool replace, std::uint8_t replacement, unsigned char original) {
  // Negating true gives -1, so the mask is 0xFF and the two XORs with `original` cancel, leaving
  // `replacement`; false gives a mask of 0 and leaves `original`.
  const auto mask = static_cast<unsigned char>(-static_cast<int>(replace));
  return static_cast<char>(original ^ ((original ^ replacement) & mask));
}

// A few bytes, without the call and the length dispatch of memcpy.
template <typename Byte>
void CopyShort(char* to, const Byte* from, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) to[i] = static_cast<char>(from[i]);
}

}  // namespace

// Gives the first blocker met, so a table set with several reports just one. The overlap checks
// come last because they need the character lists that the source loop builds.
SingleScanBlocker FindSingleScanBlocker(const ConversionTables& tables, Encoding encoding) {
  using enum SingleScanBlocker;
  if (tables.sources.size() != tables.replacements.size()) return kCountMismatch;
  if (encoding == Encoding::kSingleByte) return kEncoding;

  std::vector<std::vector<std::string_view>> source_chars;
  std::set<std::string_view> chars_in_sources;
  for (const std::string& source : tables.sources) {
    source_chars.push_back(MultiByteChars(encoding, source));
    if (source_chars.back().empty()) return kSource;
    if (encoding == Encoding::kBig5 && static_cast<unsigned char>(source[0]) < 0xA1) return kSource;
    chars_in_sources.insert(source_chars.back().begin(), source_chars.back().end());
  }
  for (const std::string& replacement : tables.replacements) {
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
      if (chars_in_sources.contains(c)) return kSharedCharacter;
    }
  }
  // Just the earlier sources are compared with source j. The opposite overlap does no harm: with
  // AB before BC, the text ABC gives AB to the earlier pass, and the scan also reaches A first.
  for (std::size_t j = 0; j < tables.sources.size(); ++j) {
    const std::vector<std::size_t> inner = InnerOffsets(source_chars[j]);
    for (std::size_t offset : inner) {
      // In ABA the suffix A also begins the source, so two occurrences could share that character,
      // as in ABABA.
      if (tables.sources[j].starts_with(std::string_view(tables.sources[j]).substr(offset))) {
        return kSelfOverlap;
      }
    }
    for (std::size_t i = 0; i < j; ++i) {
      if (StartsBeforeAndOverlaps(tables.sources[j], inner, tables.sources[i])) {
        return kLaterOverlapsEarlier;
      }
    }
  }
  return kNone;
}

SingleScan::SingleScan(const ConversionTables& tables, Encoding encoding, TConvertOptions options,
                       ScanPath path, ScalarScan scalar)
    : encoding_(encoding), options_(options), non_conversion_(tables.non_conversion) {
  built_in_scalar_ = scalar == ScalarScan::kFastest && options.Contains(coReplaceAll) &&
                     IsBuiltInTables(tables, encoding);
  for (std::size_t i = 0; i < tables.sources.size(); ++i) {
    const std::string& source = tables.sources[i];
    pairs_.push_back(
        {source, tables.replacements[i], CharLength(encoding, source, 0) == source.size()});
    // Division rounded up: a replacement of 5 bytes for a source of 2 gives (5 + 2 - 1) / 2 = 3
    // output bytes per input byte. The buffer sizes in Convert and ConvertLines depend on this
    // bound.
    growth_ =
        std::max(growth_, (tables.replacements[i].size() + source.size() - 1) / source.size());
  }
  for (const std::string& guard : tables.non_conversion) {
    if (guard.empty()) continue;
    guards_.push_back(guard);
    const auto* bytes = reinterpret_cast<const unsigned char*>(guard.data());
    if (CharLength(encoding, guard, 0) != guard.size()) guards_one_char_ = false;
    if (encoding == Encoding::kBig5 || CharLength(encoding, guard, 0) == 3) {
      const std::uint32_t index =
          encoding == Encoding::kBig5 ? Big5Index(bytes) : Utf8Index3(bytes);
      guard_starts16_[index / 64] |= std::uint64_t{1} << (index % 64);
    } else {
      // A guard beginning with a two- or four-byte UTF-8 character has no bit in the index. One
      // such guard is enough to end both shortcuts, because a clear bit then no longer proves that
      // no guard follows.
      guards_all_indexed_ = false;
      guards_one_char_ = false;
    }
  }

  // Group the pairs by the first character of their source, keeping pass
  // order inside each group.
  std::vector<std::string_view> first_chars;
  // The views in `first_chars` point into the strings of `pairs_`, so `pairs_` must be complete
  // before this loop; growing it later could move them. Indexes are added in rising order, which
  // lets Claim try the earliest pass first.
  for (std::uint32_t index = 0; index < pairs_.size(); ++index) {
    const std::string_view source = pairs_[index].source;
    const std::string_view first = source.substr(0, CharLength(encoding, source, 0));
    std::size_t group = 0;
    while (group < first_chars.size() && first_chars[group] != first) ++group;
    if (group == first_chars.size()) {
      first_chars.push_back(first);
      groups_.emplace_back();
    }
    groups_[group].push_back(index);
  }

  group16_.assign(1u << 16, 0);
  simple16_.assign(1u << 16, 0);
  if (encoding_ == Encoding::kBig5) {
    // The index holds the lead byte above the trail byte. Marking the impossible pairs here spares
    // Scan a separate validity test; index 0 is among them, which Scan uses for a last byte with
    // no partner.
    for (std::uint32_t index = 0; index < simple16_.size(); ++index) {
      if (!IsBig5LeadByte(index >> 8) || !IsBig5TrailByte(index & 0xFF))
        simple16_[index] = kNotPair;
    }
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> others;  // key, 1 + group
  for (std::uint32_t group = 0; group < first_chars.size(); ++group) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(first_chars[group].data());
    const std::size_t length = first_chars[group].size();
    if (encoding_ == Encoding::kBig5 || length == 3) {
      const std::uint32_t index =
          encoding_ == Encoding::kBig5 ? Big5Index(bytes) : Utf8Index3(bytes);
      starts16_[index / 64] |= std::uint64_t{1} << (index % 64);
      group16_[index] = static_cast<std::uint16_t>(group + 1);
      const Pair& pair = pairs_[groups_[group].front()];
      // A replacement of NUL must take the general way, because 0 in this table means that no
      // source begins here. Replacements are ASCII, so a stored byte cannot collide with kNotPair
      // or kGeneral.
      if (groups_[group].size() == 1 && pair.one_char && pair.replacement.size() == 1 &&
          pair.replacement[0] != '\0') {
        simple16_[index] = static_cast<std::uint8_t>(pair.replacement[0]);
      } else {
        simple16_[index] = kGeneral;
      }
    } else {
      starts_other_[bytes[0]] = true;
      others.emplace_back(PackedChar(bytes, length), group + 1);
    }
  }
  // At least twice as many slots as keys, in a power of two: 20 keys take 64 slots, as 32 is below
  // 40. The free slots are what ends the probing loops here and in FindOtherGroup.
  std::uint32_t slots = 16;
  while (slots < 2 * others.size()) slots *= 2;
  slot_mask_ = slots - 1;
  slot_key_.assign(slots, 0);
  slot_group_.assign(slots, 0);
  for (const auto& [key, group] : others) {
    std::uint32_t slot = SlotOf(key, slot_mask_);
    while (slot_group_[slot] != 0) slot = (slot + 1) & slot_mask_;
    slot_key_[slot] = key;
    slot_group_[slot] = group;
  }

  // BuildVectorProgram has to run before VectorScanFor, which is given the `built_in_program_` it
  // sets. If any condition fails, `vector_` stays null and the scalar scan does all the work.
  if (path != ScanPath::kScalar && ScanPathSupported(path) && BuildVectorProgram()) {
    vector_ = VectorScanFor(path, encoding_ == Encoding::kBig5, built_in_program_);
    path_ = path;
  }
}

bool SingleScan::BuildVectorProgram() {
  if (!options_.Contains(coReplaceAll)) return false;
  std::vector<std::string_view> sources, replacements;
  for (const Pair& pair : pairs_) {
    sources.push_back(pair.source);
    replacements.push_back(pair.replacement);
  }
  const std::vector<std::string_view> guards(guards_.begin(), guards_.end());
  const bool big5 = encoding_ == Encoding::kBig5;
  const BuiltProgram built = MakeVectorProgram(sources.data(), replacements.data(), sources.size(),
                                               guards.data(), guards.size(), big5);
  if (!built.ok) return false;
  program_ = built.program;
  static constexpr VectorProgram kBuiltIn[2] = {BuiltInProgram(false), BuiltInProgram(true)};
  built_in_program_ = SameProgram(program_, kBuiltIn[big5]);
  return true;
}

// Probes in the same order as the constructor's insertion. A free slot holds group 0, so reaching
// one returns 0, meaning that no source begins with this character.
std::uint32_t SingleScan::FindOtherGroup(std::uint32_t key) const {
  for (std::uint32_t slot = SlotOf(key, slot_mask_);; slot = (slot + 1) & slot_mask_) {
    if (slot_group_[slot] == 0 || slot_key_[slot] == key) return slot_group_[slot];
  }
}

// `after` must not exceed the text's size, or `left` would wrap round. With the index in use, a
// clear bit settles the question, while a set bit just says that a guard's first character may be
// there, so the whole guard is still compared.
bool SingleScan::IsProtected(std::string_view text, std::size_t after) const {
  const std::size_t left = text.size() - after;
  if (guards_all_indexed_) {
    // Every guard is at least one indexed character long.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + after;
    if (left < 2) return false;
    std::uint32_t index;
    if (encoding_ == Encoding::kBig5) {
      index = Big5Index(bytes);
    } else {
      if (left < 3) return false;
      index = Utf8Index3(bytes);
    }
    if ((guard_starts16_[index / 64] >> (index % 64) & 1) == 0) return false;
  }
  for (const std::string& guard : guards_) {
    if (left >= guard.size() && text[after] == guard[0] &&
        std::memcmp(text.data() + after, guard.data(), guard.size()) == 0) {
      return true;
    }
  }
  return false;
}

// Pairs are tried in pass order, and a protected one gives way to the next. With AB and then A in
// a group, AB followed by a guard is refused, yet A can still be claimed because B follows it. A
// pass is marked as used after the protection test, so a protected occurrence does not spend its
// one replacement.
template <bool kReplaceAll>
const SingleScan::Pair* SingleScan::Claim(std::string_view text, std::size_t pos,
                                          std::uint32_t group, std::vector<bool>& replaced) const {
  const std::size_t left = text.size() - pos;
  for (std::uint32_t index : groups_[group - 1]) {
    const Pair& pair = pairs_[index];
    // The group's first character is already known to be at pos.
    if (!pair.one_char &&
        (left < pair.source.size() ||
         std::memcmp(text.data() + pos, pair.source.data(), pair.source.size()) != 0)) {
      continue;
    }
    if (!kReplaceAll && replaced[index]) continue;
    if (IsProtected(text, pos + pair.source.size())) continue;
    if (!kReplaceAll) replaced[index] = true;
    return &pair;
  }
  return nullptr;
}

template <Encoding kEncoding, bool kReplaceAll, bool kSpans>
char* SingleScan::Scan(std::string_view text, std::size_t pos, char* o,
                       std::vector<ReplacementSpan>* spans) const {
  // Without coReplaceAll each pass replaces once: which passes have.
  std::vector<bool> replaced;
  if (!kReplaceAll) replaced.assign(pairs_.size(), false);

  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const auto test = [](const std::array<std::uint64_t, 1024>& bits, std::uint32_t index) {
    return (bits[index / 64] >> (index % 64) & 1) != 0;
  };
  // The short way consults neither `replaced` nor the full guard strings, so it is right just when
  // passes replace without limit and a guard's bit is the whole answer.
  const bool simple_ok = kReplaceAll && guards_one_char_;
  while (pos < size) {
    const unsigned char b = bytes[pos];
    std::uint32_t group = 0;
    std::size_t length = 1;  // of the character at pos, or 1 where no source can begin inside
    if constexpr (kEncoding == Encoding::kBig5) {
      const std::uint32_t index = pos + 1 < size ? Big5Index(bytes + pos) : 0;
      const std::uint8_t replacement = simple16_[index];
      if (replacement == kNotPair) {
        *o++ = static_cast<char>(b);
        ++pos;
        continue;
      }
      if (simple_ok && replacement != kGeneral) {
        // Index 0 is no character, so it stands for "no next character".
        const std::uint32_t next = size - pos >= 4 ? Big5Index(bytes + pos + 2) : 0;
        // Fewer than four bytes left means no complete next character, and bit 0 is clear because
        // guards are well-formed.
        const bool replace = (replacement != 0) & !test(guard_starts16_, next);
        if (kSpans && replace) spans->push_back({pos, groups_[group16_[index] - 1].front()});
        o[0] = Select(replace, replacement, b);
        o[1] = static_cast<char>(bytes[pos + 1]);
        // Both bytes are written regardless, and the pointer then moves by 2 - 1 = 1 after a
        // replacement, so the next write covers the stale second byte.
        o += 2 - replace;
        pos += 2;
        continue;
      }
      if (test(starts16_, index)) group = group16_[index];
      length = 2;
    } else {
      if (b < 0x80) {
        *o++ = static_cast<char>(b);
        ++pos;
        continue;
      }
      // A UTF-8 source begins with a lead byte, and a lead byte always
      // begins a character; continuation bytes never do.
      if (b >= 0xE0 && b < 0xF0 && size - pos >= 3 && IsUtf8ContinuationByte(bytes[pos + 1]) &&
          IsUtf8ContinuationByte(bytes[pos + 2])) {
        const std::uint32_t index = Utf8Index3(bytes + pos);
        const std::uint8_t replacement = simple16_[index];
        if (simple_ok && replacement != kGeneral) {
          // The shape is tested as well as the bit, since no comparison of the guard follows here
          // and malformed bytes could yield a guard's index.
          bool guarded = false;
          if (size - pos >= 6) {
            const unsigned char* next = bytes + pos + 3;
            // A three-byte character that a non-conversion string begins with.
            guarded = static_cast<unsigned>(IsUtf8ThreeByteShape(next)) &
                      static_cast<unsigned>(test(guard_starts16_, Utf8Index3(next)));
          }
          const bool replace = (replacement != 0) & !guarded;
          if (kSpans && replace) spans->push_back({pos, groups_[group16_[index] - 1].front()});
          o[0] = Select(replace, replacement, b);
          o[1] = static_cast<char>(bytes[pos + 1]);
          o[2] = static_cast<char>(bytes[pos + 2]);
          o += 3 - 2 * replace;
          pos += 3;
          continue;
        }
        if (test(starts16_, index)) group = group16_[index];
        length = 3;
      } else if (starts_other_[b]) {
        // A character cut off by the text's end keeps group 0. `length` stays 1, so an unclaimed
        // character is copied a byte at a time; its continuation bytes match no source's lead
        // byte.
        const std::size_t other = Utf8LengthFromLead(b);
        if (size - pos >= other) group = FindOtherGroup(PackedChar(bytes + pos, other));
      }
    }
    const Pair* chosen = group == 0 ? nullptr : Claim<kReplaceAll>(text, pos, group, replaced);
    if (chosen == nullptr) {
      CopyShort(o, bytes + pos, length);
      o += length;
      pos += length;
      continue;
    }
    CopyShort(o, chosen->replacement.data(), chosen->replacement.size());
    o += chosen->replacement.size();
    if (kSpans) spans->push_back({pos, static_cast<std::size_t>(chosen - pairs_.data())});
    // Skips the source in the input, so a replacement just written is not scanned again.
    pos += chosen->source.size();
  }
  return o;
}

// The rows must keep the order UTF-8 then Big5, and false before true in both inner levels,
// because the arguments serve directly as indexes.
SingleScan::ScanFunction SingleScan::ScanFor(Encoding encoding, bool replace_all, bool spans) {
  using enum Encoding;
  static constexpr ScanFunction kScans[2][2][2] = {
      {{&SingleScan::Scan<kUtf8, false, false>, &SingleScan::Scan<kUtf8, false, true>},
       {&SingleScan::Scan<kUtf8, true, false>, &SingleScan::Scan<kUtf8, true, true>}},
      {{&SingleScan::Scan<kBig5, false, false>, &SingleScan::Scan<kBig5, false, true>},
       {&SingleScan::Scan<kBig5, true, false>, &SingleScan::Scan<kBig5, true, true>}}};
  return kScans[encoding == kBig5][replace_all][spans];
}

char* SingleScan::ScanScalar(std::string_view text, std::size_t pos, char* o,
                             std::vector<ReplacementSpan>* spans) const {
  // The compiled scan has no way to report replacements, so a request for spans takes the general
  // one.
  if (built_in_scalar_ && spans == nullptr) {
    return ScanBuiltIn(encoding_, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       pos, o);
  }
  return (this->*ScanFor(encoding_, options_.Contains(coReplaceAll), spans != nullptr))(text, pos,
                                                                                        o, spans);
}

void SingleScan::Convert(std::string_view text, std::string& out,
                         std::vector<ReplacementSpan>* spans) const {
  const std::size_t kept = options_.Contains(coAfterLastNonConversion)
                               ? KeptFrontLength(text, non_conversion_, options_, encoding_)
                               : 0;
  // The kept front is copied byte for byte and `growth_` is at least 1, so sizing by the whole
  // text covers it too.
  AppendWritten(out, text.size() * growth_ + kBuiltInScanSlack, [&](char* o) {
    if (kept != 0) std::memcpy(o, text.data(), kept);
    o += kept;
    std::size_t pos = kept;
    if (vector_ != nullptr && spans == nullptr && text.size() - kept >= kMinVectorText) {
      pos = vector_(program_, reinterpret_cast<const unsigned char*>(text.data()), text.size(), pos,
                    o);
    }
    return ScanScalar(text, pos, o, spans);
  });
}

void SingleScan::ConvertLines(std::string_view lines, std::string& out) const {
  const bool replace_all = options_.Contains(coReplaceAll);
  const bool keep_front = options_.Contains(coAfterLastNonConversion);
  if (replace_all && !keep_front) {
    Convert(lines, out);
    return;
  }
  AppendWritten(out, lines.size() * growth_ + kBuiltInScanSlack, [&](char* o) {
    ForEachLine(lines, [&](const Line& line) {
      const std::string_view text = line.text;
      const std::size_t kept =
          keep_front ? KeptFrontLength(text, non_conversion_, options_, encoding_) : 0;
      std::memcpy(o, text.data(), kept);
      o += kept;
      std::size_t at = kept;
      if (vector_ != nullptr && text.size() - kept >= kMinVectorText) {
        at = vector_(program_, reinterpret_cast<const unsigned char*>(text.data()), text.size(), at,
                     o);
      }
      // A new call per line starts with no pass marked as used, so without coReplaceAll a pass can
      // replace once in each line. The vector threshold above likewise counts the line, not the
      // block.
      o = ScanScalar(text, at, o, nullptr);
      std::memcpy(o, line.terminator.data(), line.terminator.size());
      o += line.terminator.size();
    });
    return o;
  });
}

}  // namespace addrconv::internal
