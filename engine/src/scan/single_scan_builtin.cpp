#include "scan/single_scan_builtin.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "builtin_rows.h"

namespace addrconv::internal {
namespace {

// What the scan knows of a character: its key (a Big5 character's two bytes,
// a UTF-8 character's three, first byte lowest) and these bits.
// The low byte: the byte that replaces it.
constexpr std::uint32_t kReplaced = 1u << 8;  // a source
constexpr std::uint32_t kGuardBit = 9;        // a non-conversion string
constexpr std::uint32_t kErBit = 10;          // 二
constexpr std::uint32_t kShiBit = 11;         // 十

constexpr std::uint32_t Key(std::string_view c) {
  std::uint32_t key = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    key |= std::uint32_t{static_cast<unsigned char>(c[i])} << (8 * i);
  }
  return key;
}

constexpr std::string_view Spelling(const PairRow& row, bool big5) {
  return big5 ? row.big5 : row.utf8;
}

// A well-formed character of the width the scan reads: a Big5 lead and
// trail byte, or a three-byte UTF-8 character, whose key then tells how
// long it is.
constexpr bool IsWideChar(std::string_view c, bool big5) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(c[i]); };
  if (big5) return c.size() == 2 && IsBig5LeadByte(byte(0)) && IsBig5TrailByte(byte(1));
  return c.size() == 3 && (byte(0) & 0xF0) == 0xE0 && IsUtf8ContinuationByte(byte(1)) &&
         IsUtf8ContinuationByte(byte(2));
}

// The rules below hold for these tables only: every source but the first
// is one wide character with a one-byte ASCII replacement, the first is 二
// and 十 with the replacement of 二, and every non-conversion string is one
// wide character. Checked here so that a change to the tables cannot
// silently leave this scan behind.
constexpr bool RowsFitTheScan(bool big5) {
  const std::string_view er = Spelling(kPairRows[13], big5);
  const std::string_view shi = Spelling(kPairRows[21], big5);
  const std::string_view first = Spelling(kPairRows[0], big5);
  if (!IsWideChar(er, big5) || !IsWideChar(shi, big5)) return false;
  if (first.size() != er.size() + shi.size() || !first.starts_with(er) || !first.ends_with(shi) ||
      kPairRows[0].replacement != kPairRows[13].replacement) {
    return false;
  }
  for (std::size_t i = 1; i < std::size(kPairRows); ++i) {
    const PairRow& row = kPairRows[i];
    if (!IsWideChar(Spelling(row, big5), big5) || row.replacement.size() != 1) return false;
    const auto r = static_cast<unsigned char>(row.replacement[0]);
    if (r == 0 || r >= 0x80) return false;
    if (big5 && static_cast<unsigned char>(row.big5[0]) < 0xA1) return false;
    for (std::size_t j = 1; j < i; ++j) {
      if (Spelling(kPairRows[j], big5) == Spelling(row, big5)) return false;
    }
  }
  for (const GuardRow& row : kNonConversionRows) {
    const std::string_view guard = big5 ? row.big5 : row.utf8;
    if (!IsWideChar(guard, big5)) return false;
    for (const PairRow& pair : kPairRows) {
      if (Spelling(pair, big5).find(guard) != std::string_view::npos) return false;
    }
  }
  return true;
}
static_assert(RowsFitTheScan(false) && RowsFitTheScan(true));

// The characters that matter, in 512 slots by a multiplicative hash of the
// key: each slot holds the key (low 32 bits) and the bits (high 32), and
// the multiplier is the first that gives every character a slot of its own,
// so a lookup is one load and one compare. Other keys find a slot with
// another key or an empty one (key and bits 0) and get no bits.
constexpr std::uint32_t kSlotBits = 9;
struct SlotTable {
  std::uint32_t multiplier;
  std::array<std::uint64_t, 1u << kSlotBits> slots;
};

constexpr std::uint32_t SlotOf(std::uint32_t key, std::uint32_t multiplier) {
  return key * multiplier >> (32 - kSlotBits);
}

constexpr SlotTable MakeSlotTable(bool big5) {
  std::array<std::uint32_t, std::size(kPairRows) + std::size(kNonConversionRows)> keys{};
  std::array<std::uint32_t, keys.size()> bits{};
  std::size_t n = 0;
  for (std::size_t i = 1; i < std::size(kPairRows); ++i) {
    keys[n] = Key(Spelling(kPairRows[i], big5));
    bits[n++] = static_cast<unsigned char>(kPairRows[i].replacement[0]) | kReplaced |
                std::uint32_t{i == 13} << kErBit | std::uint32_t{i == 21} << kShiBit;
  }
  for (const GuardRow& row : kNonConversionRows) {
    keys[n] = Key(big5 ? row.big5 : row.utf8);
    bits[n++] = 1u << kGuardBit;
  }
  for (std::uint32_t multiplier = 0x9E3779B1u;; multiplier += 2) {
    SlotTable table{multiplier, {}};
    bool unique = true;
    for (std::size_t i = 0; i < n && unique; ++i) {
      std::uint64_t& slot = table.slots[SlotOf(keys[i], multiplier)];
      unique = slot == 0;
      slot = keys[i] | std::uint64_t{bits[i]} << 32;
    }
    if (unique) return table;
  }
}

constexpr SlotTable kUtf8Slots = MakeSlotTable(false);

// Big5 keys have 16 bits, so every key has an entry: the bits of the
// character, and kPairBit when the two bytes are a lead and a trail byte,
// so that one load says both how long the character is and what it is.
constexpr std::uint32_t kPairBit = 12;
using Big5Table = std::array<std::uint16_t, 1u << 16>;

constexpr Big5Table MakeBig5Table() {
  Big5Table table{};
  for (std::uint32_t key = 0; key < table.size(); ++key) {
    const bool pair = IsBig5LeadByte(key & 0xFF) && IsBig5TrailByte(key >> 8);
    table[key] = static_cast<std::uint16_t>(std::uint32_t{pair} << kPairBit);
  }
  const SlotTable slots = MakeSlotTable(true);
  for (const std::uint64_t slot : slots.slots) {
    if (slot != 0) table[slot & 0xFFFF] |= static_cast<std::uint16_t>(slot >> 32);
  }
  return table;
}

constexpr Big5Table kBig5Table = MakeBig5Table();

// The bits of the character with `key`, 0 for one that matters to nothing.
inline std::uint32_t BitsOf(const SlotTable& table, std::uint32_t key) {
  const std::uint64_t slot = table.slots[SlotOf(key, table.multiplier)];
  const std::uint32_t match = static_cast<std::uint32_t>(slot) == key;
  return static_cast<std::uint32_t>(slot >> 32) & (0u - match);
}

// One character (or a byte that is a character of its own) where the scan
// stands. Everything is plain integers and masks: written with conditions,
// the compiler turns them into branches that follow the text.
struct Unit {
  std::uint32_t wide;  // 1 for a two-byte (Big5) or three-byte (UTF-8) character
  std::uint32_t bits;
  std::uint32_t bytes;  // its first bytes, as many as its longest form has
};

// Four bytes from `p` with p[0] lowest, on any byte order.
inline std::uint32_t Load32(const unsigned char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  return w;
}

// A three-byte UTF-8 character (1110xxxx 10xxxxxx 10xxxxxx) is a character
// wherever it stands, since no byte of it can be inside another; every other
// byte is a character of its own to the scan, as no source or non-conversion
// string holds one. Only a three-byte character's key can match.
inline Unit Utf8UnitAt(const unsigned char* p) {
  const std::uint32_t w = Load32(p) & 0xFFFFFFu;
  const std::uint32_t three = (w & 0xC0C0F0u) == 0x8080E0u;
  return {three, BitsOf(kUtf8Slots, w), w};
}

// A lead byte followed by a trail byte is a character; any other byte is one
// of its own. Two bytes that are no pair never spell a source or a
// non-conversion string, so their entry has no bits but kPairBit's.
inline Unit Big5UnitAt(const unsigned char* p) {
  const std::uint32_t key = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
  const std::uint32_t entry = kBig5Table[key];
  return {entry >> kPairBit & 1u, entry, key};
}

// Where a scan stands: the character there, the output, and whether the
// character before was 二.
struct Cursor {
  std::size_t pos;
  Unit unit;
  char* o;
  std::uint32_t er;
};

template <bool kBig5>
inline Unit UnitAt(const unsigned char* p) {
  return kBig5 ? Big5UnitAt(p) : Utf8UnitAt(p);
}

// Converts the character where `c` stands and moves it on; bytes up to 8
// past the next character must be readable.
//
// Each character is replaced by its byte unless a non-conversion string
// follows it; 十 after 二 is dropped besides, since 二十 (before 二 and 十 in
// the table, and replaced like 二) takes both when nothing protects the
// pair, and nothing protects it exactly when nothing protects the 十.
template <bool kBig5>
inline void Step(const unsigned char* bytes, Cursor& c) {
  // Bytes of a wide character after its first.
  constexpr std::uint32_t kExtra = kBig5 ? 1 : 2;
  const Unit unit = c.unit;
  const std::uint32_t length = 1 + kExtra * unit.wide;
  const std::size_t next_pos = c.pos + length;
  const Unit next = UnitAt<kBig5>(bytes + next_pos);
  const std::uint32_t replace = (unit.bits >> 8) & ~(next.bits >> kGuardBit) & 1u;
  const std::uint32_t drop = replace & c.er & (unit.bits >> kShiBit);
  // Always store the character, and its replacement over its first byte
  // when replaced, or else just after it, where the next character will
  // be stored: which it is decides only where bytes go and how far the
  // output moves (its length when kept, 1 when replaced, 0 when dropped;
  // only a wide character is ever replaced).
  std::uint32_t out = unit.bytes;
  if constexpr (std::endian::native == std::endian::big) out = __builtin_bswap32(out);
  std::memcpy(c.o, &out, kBig5 ? 2 : 4);
  c.o[length & (replace - 1)] = static_cast<char>(unit.bits);
  c.o += 1 + kExtra * (unit.wide ^ replace) - drop;
  c.er = unit.bits >> kErBit & 1u;
  c.pos = next_pos;
  c.unit = next;
}

template <bool kBig5>
Cursor CursorAt(const unsigned char* bytes, std::size_t pos, char* o, bool after_er) {
  return {pos, UnitAt<kBig5>(bytes + pos), o, after_er};
}

// Converts the characters that begin before `stop`; bytes up to stop + 8 must
// be readable. The text's end reads as zero bytes, which begin no character
// and spell nothing, so a copy of the last bytes with zeros after it
// converts as the end of the text does.
template <bool kBig5>
char* Run(const unsigned char* bytes, std::size_t& at, std::size_t stop, char* o, bool& after_er) {
  // Locals, not the references: the stores through `o` may alias anything.
  Cursor c = CursorAt<kBig5>(bytes, at, o, after_er);
  while (c.pos < stop) Step<kBig5>(bytes, c);
  at = c.pos;
  after_er = c.er != 0;
  return c.o;
}

// Two parts of one text at once, [a.pos, a_stop) and [b.pos, ...): each
// character's load hangs on the one before it, so one scan waits on its
// loads, and two interleaved keep the processor busy.
template <bool kBig5>
void RunTwo(const unsigned char* bytes, Cursor& a_at, std::size_t a_stop, Cursor& b_at,
            std::size_t b_stop) {
  // Locals, not the references, as in Run.
  Cursor a = a_at;
  Cursor b = b_at;
  while (a.pos < a_stop && b.pos < b_stop) {
    Step<kBig5>(bytes, a);
    Step<kBig5>(bytes, b);
  }
  while (a.pos < a_stop) Step<kBig5>(bytes, a);
  a_at = a;
  b_at = b;
}

template <bool kBig5>
char* ScanTail(const unsigned char* text, std::size_t size, std::size_t pos, char* o,
               bool after_er) {
  // The last characters from a copy with zeros after it: the look-ahead and
  // what the run's last character took beyond its stop, at most 10 bytes.
  // A fixed 16 bytes copy in one move; a shorter text byte by byte.
  unsigned char tail[32] = {};
  std::size_t from = 0;
  if (size >= 16) {
    from = size - 16;
    std::memcpy(tail, text + from, 16);
  } else {
    for (std::size_t i = 0; i < size; ++i) tail[i] = text[i];
  }
  std::size_t at = pos - from;
  return Run<kBig5>(tail, at, size - from, o, after_er);
}

// Texts shorter than this take one scan.
constexpr std::size_t kTwoScansFrom = 1024;

template <bool kBig5>
char* ScanBuiltInIn(const unsigned char* text, std::size_t size, std::size_t pos, char* o) {
  constexpr std::size_t kLookAhead = 8;
  if (size - pos >= kTwoScansFrom) {
    // The second part begins after a byte below 0x40 near the middle (a
    // line end, a space, a digit): that byte is a character of its own in
    // either encoding, being no Big5 lead or trail byte, so a character
    // begins after it, and being neither 二 nor replaced it ties the
    // parts to nothing, so they convert alone.
    std::size_t split = pos + (size - pos) / 2;
    const std::size_t split_limit = split + 256;
    while (split < split_limit && text[split - 1] >= 0x40) ++split;
    if (split < split_limit) {
      // The second part's output goes after room for the first's, which
      // is never longer than its text but may store a few bytes past its
      // end, then moves down to where the first ends.
      char* b_out = o + (split - pos) + kBuiltInScanSlack / 2;
      Cursor a = CursorAt<kBig5>(text, pos, o, false);
      Cursor b = CursorAt<kBig5>(text, split, b_out, false);
      const std::size_t b_stop = size - kLookAhead;
      RunTwo<kBig5>(text, a, split, b, b_stop);
      std::size_t b_pos = b.pos;
      bool b_er = b.er != 0;
      if (b_pos < b_stop) b.o = Run<kBig5>(text, b_pos, b_stop, b.o, b_er);
      char* b_end = ScanTail<kBig5>(text, size, b_pos, b.o, b_er);
      std::memmove(a.o, b_out, static_cast<std::size_t>(b_end - b_out));
      return a.o + (b_end - b_out);
    }
  }
  bool after_er = false;
  if (size - pos > kLookAhead) o = Run<kBig5>(text, pos, size - kLookAhead, o, after_er);
  return ScanTail<kBig5>(text, size, pos, o, after_er);
}

}  // namespace

bool IsBuiltInTables(const ConversionTables& tables, Encoding encoding) {
  if (encoding != Encoding::kUtf8 && encoding != Encoding::kBig5) return false;
  const bool big5 = encoding == Encoding::kBig5;
  if (tables.sources.size() != std::size(kPairRows) ||
      tables.replacements.size() != std::size(kPairRows) ||
      tables.non_conversion.size() != std::size(kNonConversionRows)) {
    return false;
  }
  for (std::size_t i = 0; i < std::size(kPairRows); ++i) {
    if (tables.sources[i] != Spelling(kPairRows[i], big5) ||
        tables.replacements[i] != kPairRows[i].replacement) {
      return false;
    }
  }
  for (std::size_t i = 0; i < std::size(kNonConversionRows); ++i) {
    if (tables.non_conversion[i] !=
        (big5 ? kNonConversionRows[i].big5 : kNonConversionRows[i].utf8)) {
      return false;
    }
  }
  return true;
}

char* ScanBuiltIn(Encoding encoding, const unsigned char* text, std::size_t size, std::size_t pos,
                  char* o) {
  return encoding == Encoding::kBig5 ? ScanBuiltInIn<true>(text, size, pos, o)
                                     : ScanBuiltInIn<false>(text, size, pos, o);
}

}  // namespace addrconv::internal
