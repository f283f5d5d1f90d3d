#include "addrconv/reading.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "addrconv/tables.h"
#include "append_written.h"
#include "kept_front.h"
#include "reading_chars.h"
#include "reading_marks.h"
#include "reading_scan.h"

namespace addrconv {
namespace internal {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

constexpr std::uint8_t CodeOf(ReadingKind kind, std::uint8_t value) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(kind) * 16 + value);
}
constexpr std::uint8_t kBasementCode = CodeOf(ReadingKind::kOther, kBasementValue);
constexpr std::uint8_t kSignCode = CodeOf(ReadingKind::kUnit, kSignValue);
constexpr std::uint8_t kDashCode = CodeOf(ReadingKind::kJoiner, kDashValue);
constexpr std::uint8_t kLetterFloorCode = CodeOf(ReadingKind::kFloor, kLetterValue);
// From here on the codes are joiners and spaces: after a run, a chain or a
// unit past spaces.
constexpr std::uint8_t kFirstChainCode = CodeOf(ReadingKind::kJoiner, 0);
// From here on the numerals are Chinese ones, which no run narrows.
constexpr std::uint8_t kFirstChineseCode = CodeOf(ReadingKind::kChineseDigit, 0);
constexpr std::uint8_t kWideDigitCode = CodeOf(ReadingKind::kWideDigit, 0);

// What stands right before a chain and may make its first run a number: a
// dash after the unit of a number just read (號之一), the 號 of a number just
// read (a sub-number with no unit of its own, 號六之一), or Ｂ (a basement).
enum class Opener : std::uint8_t { kNone, kDash, kSign, kBasement };

constexpr std::uint32_t Bit(ReadingKind kind) { return 1u << static_cast<unsigned>(kind); }
constexpr std::uint32_t kPlaceBits = Bit(ReadingKind::kTen) | Bit(ReadingKind::kHundred) |
                                     Bit(ReadingKind::kThousand) | Bit(ReadingKind::kTwenty) |
                                     Bit(ReadingKind::kThirty);
constexpr std::uint32_t kPlainBits = Bit(ReadingKind::kAsciiDigit) | Bit(ReadingKind::kWideDigit);

// Reading a run with a place value (十 百 千 廿 卅): groups of a digit and its
// place from the highest place down, then the ones, with one zero for the
// places skipped between two groups. Whether the run is well formed is a
// small automaton fed one character at a time; its state is
// last place * 4 + digit waiting * 2 + zero waiting, the last place counted
// 0 for none, 1 千, 2 百, 3 十, and kBadPlace once the run cannot be a number.
constexpr std::uint8_t kBadPlace = 16;

// The numerals by what they do to the automaton: 0 an ASCII or full-width
// digit, 1 a digit 一-九, 2 a zero, 3 十, 4 百, 5 千, 6 廿 or 卅.
constexpr std::array<std::uint8_t, 16> kPlaceSymbol = [] {
  std::array<std::uint8_t, 16> symbol{};
  symbol[static_cast<int>(ReadingKind::kChineseDigit)] = 1;
  symbol[static_cast<int>(ReadingKind::kZero)] = 2;
  symbol[static_cast<int>(ReadingKind::kTen)] = 3;
  symbol[static_cast<int>(ReadingKind::kHundred)] = 4;
  symbol[static_cast<int>(ReadingKind::kThousand)] = 5;
  symbol[static_cast<int>(ReadingKind::kTwenty)] = 6;
  symbol[static_cast<int>(ReadingKind::kThirty)] = 6;
  return symbol;
}();

constexpr std::array<std::array<std::uint8_t, 7>, 17> kPlaceStep = [] {
  std::array<std::array<std::uint8_t, 7>, 17> step{};
  for (auto& row : step) row.fill(kBadPlace);
  for (int state = 0; state < 16; ++state) {
    const int last = state / 4;
    const bool digit = (state & 2) != 0, zero = (state & 1) != 0;
    auto& row = step[state];
    if (!digit) row[1] = static_cast<std::uint8_t>(last * 4 + 2 + zero);
    // A zero only stands for skipped places between two groups.
    if (!digit && !zero && last != 0) row[2] = static_cast<std::uint8_t>(last * 4 + 1);
    for (int symbol = 3; symbol <= 6; ++symbol) {
      const int place = symbol == 3 || symbol == 6 ? 3 : symbol == 4 ? 2 : 1;
      if ((symbol == 4 || symbol == 5) && !digit) continue;  // 百 and 千 need a digit
      if (symbol == 6 && digit) continue;                    // 廿 and 卅 take none
      if (last != 0 && (zero ? place <= last + 1 : place != last + 1)) continue;
      row[symbol] = static_cast<std::uint8_t>(place * 4);
    }
  }
  return step;
}();

// Whether a run may end in a state: the ones need the zero exactly when the
// tens were skipped (一百零五, 二十五; 一百五 could mean 150 or 105), and a
// zero never ends a run.
constexpr std::array<bool, 17> kPlaceAccepts = [] {
  std::array<bool, 17> accepts{};
  for (int state = 0; state < 16; ++state) {
    const int last = state / 4;
    const bool digit = (state & 2) != 0, zero = (state & 1) != 0;
    if (last == 0) continue;
    accepts[state] = digit ? (zero ? last <= 2 : last == 3) : !zero;
  }
  return accepts;
}();

// Where a numeral puts a digit of the number: 千 in slot 0, 百 in 1, 十 廿 卅
// in 2 (the ones go to 3 at the end); kNoSlot, past the digits, for the rest.
constexpr unsigned kNoSlot = 4;
constexpr std::array<std::uint8_t, 16> kPlaceSlot = [] {
  std::array<std::uint8_t, 16> slot{};
  slot.fill(kNoSlot);
  slot[static_cast<int>(ReadingKind::kThousand)] = 0;
  slot[static_cast<int>(ReadingKind::kHundred)] = 1;
  slot[static_cast<int>(ReadingKind::kTen)] = 2;
  slot[static_cast<int>(ReadingKind::kTwenty)] = 2;
  slot[static_cast<int>(ReadingKind::kThirty)] = 2;
  return slot;
}();
// The tens digit that 廿 and 卅 stand for on their own.
constexpr std::array<std::uint8_t, 16> kTensDigit = [] {
  std::array<std::uint8_t, 16> digit{};
  digit[static_cast<int>(ReadingKind::kTwenty)] = 2;
  digit[static_cast<int>(ReadingKind::kThirty)] = 3;
  return digit;
}();

// What a numeral adds to a run, by its code, in one lookup: its kind's bit,
// its digit as written digit by digit, where it puts a digit of the number
// (in bits: 8 * kPlaceSlot), the tens digit it stands for, its digit value
// if it is a digit 一-九, whether the digit waiting stays after it (no
// place and no digit), and its symbol for the automaton.
struct RunStep {
  std::uint16_t kind_bit;
  std::uint8_t ascii;
  std::uint8_t shift;
  std::uint8_t fixed;
  std::uint8_t digit;
  std::uint8_t keeps;
  std::uint8_t symbol;
};
constexpr std::array<RunStep, 256> kRunStep = [] {
  std::array<RunStep, 256> steps{};
  for (unsigned code = 0; code < 256; ++code) {
    const unsigned kind = code >> 4, value = code & 15;
    const bool is_digit = kind == static_cast<unsigned>(ReadingKind::kChineseDigit);
    steps[code] =
        RunStep{static_cast<std::uint16_t>(1u << kind),
                static_cast<std::uint8_t>('0' + value),
                static_cast<std::uint8_t>(8 * kPlaceSlot[kind]),
                kTensDigit[kind],
                static_cast<std::uint8_t>(is_digit ? value : 0),
                static_cast<std::uint8_t>(!is_digit && kPlaceSlot[kind] == kNoSlot ? 0xFF : 0),
                kPlaceSymbol[kind]};
  }
  return steps;
}();

// A run of numerals: where it is, which kinds of numeral it holds, and for a
// run with a place value whether it is well formed and its number, as four
// digits of which the last number_length count. The digits are the bytes of
// one word, the first digit lowest, built in a register: stored byte by byte
// and loaded whole, they would stall the load until every store was done.
struct Run {
  std::size_t begin;
  std::size_t end;
  std::uint32_t kinds;
  bool well_formed;
  std::uint8_t number_length;
  std::size_t chars;
  std::uint64_t number;  // the four digits, then a byte past them

  // The number's digits from its first that counts, then bytes to ignore.
  constexpr std::uint32_t number_digits() const {
    return static_cast<std::uint32_t>(number >> (8 * (4 - number_length)));
  }
  // `number` with digit `slot` (kNoSlot: the byte past them) set to `digit`.
  static constexpr std::uint64_t WithDigit(std::uint64_t number, unsigned slot, unsigned digit) {
    return WithDigitAt(number, 8 * slot, digit);
  }
  // The same with the slot's place in bits.
  static constexpr std::uint64_t WithDigitAt(std::uint64_t number, unsigned shift, unsigned digit) {
    return (number & ~(std::uint64_t{0xFF} << shift)) | std::uint64_t{'0' + digit} << shift;
  }

  constexpr bool place_value() const { return (kinds & kPlaceBits) != 0; }
  // Digit by digit, or a well-formed number.
  constexpr bool readable() const { return !place_value() || well_formed; }
  constexpr bool all_ascii() const { return kinds == Bit(ReadingKind::kAsciiDigit); }
  // Only ASCII and full-width digits, at least one full-width.
  constexpr bool narrowable() const {
    return (kinds & ~kPlainBits) == 0 && (kinds & Bit(ReadingKind::kWideDigit)) != 0;
  }
};

// What the characters of a run add up to, one at a time.
struct RunDigits {
  std::size_t chars = 0;
  std::uint32_t kinds = 0;
  unsigned state = 0;
  unsigned digit = 0;
  std::uint64_t number = 0x3030303030;  // "00000"

  constexpr void Add(Classified c, char* o) {
    const RunStep& step = kRunStep[c.code];
    kinds |= step.kind_bit;
    // Its digit, in case the run is read digit by digit; the output has
    // room, and what follows o_ is written again unless the run is kept.
    o[chars] = static_cast<char>(step.ascii);
    ++chars;
    // The number, figured without branches; only used if the run is one.
    // A place puts the digit before it (1 for a bare 十, 2 and 3 for 廿 and
    // 卅) in its slot; anything else writes a slot past the digits.
    const unsigned fixed = step.fixed;
    number = Run::WithDigitAt(number, step.shift, fixed | ((fixed == 0) * (digit | (digit == 0))));
    digit = step.digit | (digit & step.keeps);
    state = kPlaceStep[state][step.symbol];
  }

  constexpr void Finish(std::size_t begin, std::size_t end, Run& run) const {
    run.begin = begin;
    run.end = end;
    run.kinds = kinds;
    run.chars = chars;
    run.number = Run::WithDigit(number, 3, digit);
    run.well_formed = kPlaceAccepts[state];
    const unsigned thousands = (run.number & 0xFF) != '0';
    const unsigned hundreds = (run.number >> 8 & 0xFF) != '0';
    run.number_length = static_cast<std::uint8_t>(2 + (thousands | hundreds) + thousands);
  }
};

// A run of up to kShortRun numerals is read in one step rather than through
// RunDigits: each numeral has a symbol of four bits, the symbols of the run
// side by side after a leading 1 are an index, and a table built with
// RunDigits gives what the run reads as. Most runs of an address are this
// short, and RunDigits spends some twenty instructions a numeral.
constexpr std::size_t kShortRun = 3;
constexpr std::uint32_t kShortMarker = 1;

// The symbols: 0 an ASCII or full-width digit, 1-9 a digit 一-九, 10 a zero,
// 11 十, 12 百, 13 千, 14 廿, 15 卅. The numerals of one symbol act alike in a
// run, which reads the same whichever of them it holds (壹 and 一 share a
// code; an ASCII and a full-width digit are kept alike, see kShortPlain).
constexpr std::array<std::uint8_t, 16> kShortCode = {
    CodeOf(ReadingKind::kWideDigit, 0),    CodeOf(ReadingKind::kChineseDigit, 1),
    CodeOf(ReadingKind::kChineseDigit, 2), CodeOf(ReadingKind::kChineseDigit, 3),
    CodeOf(ReadingKind::kChineseDigit, 4), CodeOf(ReadingKind::kChineseDigit, 5),
    CodeOf(ReadingKind::kChineseDigit, 6), CodeOf(ReadingKind::kChineseDigit, 7),
    CodeOf(ReadingKind::kChineseDigit, 8), CodeOf(ReadingKind::kChineseDigit, 9),
    CodeOf(ReadingKind::kZero, 0),         CodeOf(ReadingKind::kTen, 0),
    CodeOf(ReadingKind::kHundred, 0),      CodeOf(ReadingKind::kThousand, 0),
    CodeOf(ReadingKind::kTwenty, 0),       CodeOf(ReadingKind::kThirty, 0),
};
// By code; 0 for the ASCII and full-width digits and what is no numeral.
constexpr std::array<std::uint8_t, 256> kShortSymbol = [] {
  std::array<std::uint8_t, 256> symbol{};
  for (unsigned s = 1; s < kShortCode.size(); ++s) {
    symbol[kShortCode[s]] = static_cast<std::uint8_t>(s);
  }
  return symbol;
}();

// What a short run reads as, by its index, in one word: in the low half of
// each byte a digit of its number where it has a place value (the first
// lowest, as Run::number_digits gives them), and in the high halves how many
// bytes it writes when kept (its number's digits, or its digits one by
// one) and the bits below.
constexpr std::uint32_t kShortDigits = 0x0F0F0F0F;
constexpr unsigned kShortWrittenShift = 4;  // three bits
constexpr std::uint32_t kShortReadable = 1u << 7;
constexpr std::uint32_t kShortPlace = 1u << 12;
// Only ASCII and full-width digits: kept even when no number, since
// narrowing a full-width one is all it needs, and an ASCII one is written
// as it is.
constexpr std::uint32_t kShortPlain = 1u << 13;
// Up to the marker and the symbols of kShortRun numerals.
constexpr std::size_t kShortIndexes = std::size_t{kShortMarker} << (4 * kShortRun + 1);
constexpr std::array<std::uint32_t, kShortIndexes> kShortRead = [] {
  std::array<std::uint32_t, kShortIndexes> reads{};
  for (std::size_t index = kShortMarker; index < kShortIndexes; ++index) {
    if (index == kShortMarker || std::bit_width(index) % 4 != 1) continue;  // no run's index
    std::uint8_t symbols[kShortRun]{};
    std::size_t length = 0;
    for (std::size_t rest = index; rest != kShortMarker; rest >>= 4) symbols[length++] = rest & 15;
    RunDigits digits;
    char written[kShortRun]{};
    while (length > 0) digits.Add(Classified{kShortCode[symbols[--length]], 0}, written);
    Run run{};
    digits.Finish(0, 0, run);
    std::uint32_t read = 0;
    if (run.place_value()) {
      read =
          run.number_digits() & kShortDigits & (~std::uint32_t{0} >> (8 * (4 - run.number_length)));
      read |= kShortPlace | std::uint32_t{run.number_length} << kShortWrittenShift;
    } else {
      read = static_cast<std::uint32_t>(run.chars) << kShortWrittenShift;
    }
    if (run.readable()) read |= kShortReadable;
    if ((run.kinds & ~kPlainBits) == 0) read |= kShortPlain;
    reads[index] = read;
  }
  return reads;
}();

// Per kind of the character after a chain: bit 0, it ends a number part
// wherever it stands (鄰 號 室 樓); bit 1, only after a road or part (段 巷 弄 衖).
constexpr std::array<std::uint8_t, 16> kEndsPart = [] {
  std::array<std::uint8_t, 16> ends{};
  ends[static_cast<int>(ReadingKind::kUnit)] = 1;
  ends[static_cast<int>(ReadingKind::kFloor)] = 1;
  ends[static_cast<int>(ReadingKind::kPart)] = 2;
  return ends;
}();

// Per code of the character after a run, as the jumps ask it: kEndsAnywhere,
// it ends a number part wherever it stands (鄰 號 室 樓); kEndsAfterPart,
// only after a road or part (段 巷 弄 衖); kBecomesF, it is a floor. By code
// rather than kind, so that one lookup answers all three.
constexpr std::uint8_t kEndsAnywhere = 1, kEndsAfterPart = 2, kBecomesF = 4;
constexpr std::array<std::uint8_t, 256> kAfterRun = [] {
  std::array<std::uint8_t, 256> after{};
  for (unsigned code = 0; code < 256; ++code) {
    const auto kind = static_cast<ReadingKind>(code >> 4);
    after[code] = kind == ReadingKind::kUnit    ? kEndsAnywhere
                  : kind == ReadingKind::kFloor ? kEndsAnywhere | kBecomesF
                  : kind == ReadingKind::kPart  ? kEndsAfterPart
                                                : 0;
  }
  return after;
}();

// The kAfterRun bits that make a run before the character a number's place,
// by whether a road or part stands before the run.
constexpr unsigned NumberPlaces(bool part_context) {
  return kEndsAnywhere | part_context * unsigned{kEndsAfterPart};  // a product: no branch
}

// Per code of a character outside a chain, what it does: kRoadOrPart, a
// road or part is before what follows; kKeepsContext, the context before it
// carries over (a space); kOpensAfterUnit, a run after it is opened from
// the left when it follows the unit of a number (a dash); kOpens, a run
// after it is opened from the left always (a basement letter). By code
// rather than kind, so that one lookup per character answers all four.
constexpr std::uint8_t kRoadOrPart = 1, kKeepsContext = 2, kOpensAfterUnit = 4, kOpens = 8;
constexpr std::array<std::uint8_t, 256> kOutside = [] {
  std::array<std::uint8_t, 256> outside{};
  for (unsigned value = 0; value < 16; ++value) {
    const auto v = static_cast<std::uint8_t>(value);
    outside[CodeOf(ReadingKind::kRoad, v)] = kRoadOrPart;
    outside[CodeOf(ReadingKind::kPart, v)] = kRoadOrPart;
    outside[CodeOf(ReadingKind::kSpace, v)] = kKeepsContext;
  }
  outside[kDashCode] = kOpensAfterUnit;
  outside[kBasementCode] = kOpens;
  return outside;
}();

// Which kOutside bits open a chain where the scan stands: kOpens always,
// kOpensAfterUnit right after the unit of a number just read. Kept as this
// mask so that the test costs one AND per character.
constexpr std::uint8_t kOpenAnywhere = kOpens, kOpenAfterUnit = kOpens | kOpensAfterUnit;

// Whether a classifier is Big5's, as a constant (a compare of the function
// pointers is none under every compiler's flags).
template <Classified (*kClassify)(const unsigned char*, const unsigned char*)>
constexpr bool kIsBig5 = false;
template <>
constexpr bool kIsBig5<&ClassifyBig5> = true;

// One left-to-right scan over a text. Bytes that stay as written are copied
// lazily, in one piece up to the next change. The output is never longer
// than the text: every numeral and unit is at least as long as what it
// becomes (十 is two bytes in Big5, 一百 four), so it is written into a buffer
// of the text's size, with room past it for writing digits and copies in
// whole blocks: in `out` itself, so that what is written need not be copied
// again (a copy of an address's length is a guess for the processor).
template <Classified (*kClassify)(const unsigned char*, const unsigned char*)>
class Reader {
 public:
  static constexpr std::size_t kSlack = 64;

  // `marks`: where the numerals of text[from, ...) begin (see Read), or
  // nullptr to step through every character.
  Reader(std::string_view text, std::string& out, TraceSink* trace,
         const ReadingMarks* marks = nullptr)
      : text_(text),
        bytes_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(bytes_ + text.size()),
        out_(out),
        trace_(trace),
        marks_(marks) {}

  // Reads text[from, ...) and appends the whole text; text[0, from) is copied
  // as it is. `part_before`: the character before `from` is a road.
  void Read(std::size_t from, bool part_before) {
    AppendWritten(out_, text_.size() + kSlack, [&](char* at) {
      o_ = at;
      Scan(from, part_before);
      return o_;
    });
  }

 private:
  // What the scan reads and changes, copied out of the members.
  struct Hot {
    const char* text;
    const unsigned char* bytes;
    const unsigned char* end;
    std::size_t size;
    char* o;
    std::size_t copied;
    bool part_context;
    std::uint8_t open_mask;
  };
  Hot Load() const {
    return {text_.data(), bytes_, end_, text_.size(), o_, copied_, part_context_, open_mask_};
  }
  void Store(const Hot& h) {
    o_ = h.o;
    copied_ = h.copied;
    part_context_ = h.part_context;
    open_mask_ = h.open_mask;
  }

  void Scan(std::size_t from, bool part_before) {
    part_context_ = part_before;
    // The scan keeps what it changes in a local copy, which the compiler can
    // hold in registers: the bytes it writes could otherwise be members.
    Hot h = Load();
    std::size_t pos = from;
    if (marks_ != nullptr) {
      pos = Jumps(h, *marks_, pos);
    } else {
      while (pos < h.size) pos = Step(h, pos);
    }
    CopyUpTo(h, h.size);
    Store(h);
  }

  // One stop of the scan from `pos`, read: the next run, or an opener and
  // the chain after it. Returns where the scan goes on (the text's size at
  // its end).
  std::size_t Step(Hot& h, std::size_t pos) {
    const Stop stop = marks_ != nullptr
                          ? Jump(*marks_, h.bytes, h.end, pos, h.part_context, h.open_mask)
                          : Walk(h.bytes, h.end, pos, h.part_context, h.open_mask);
    h.part_context = stop.part_context;
    h.open_mask = stop.open_mask;
    if (stop.pos >= h.size) return h.size;
    const Classified c{stop.code, stop.length};
    if (c.numeral()) return ReadRunAt(h, stop.pos, c);
    // An opener with a numeral after it.
    Store(h);
    pos = Chain(c.code == kDashCode ? Opener::kDash : Opener::kBasement, stop.pos,
                stop.pos + c.length, At(h, stop.pos + c.length));
    h = Load();
    return pos;
  }

  // The scan with the marks: from one run's start to the next, which the
  // marks give whatever the run before did, so that the processor can look
  // ahead to the next run while it reads this one. A run that a chain or a
  // unit before it took is passed over. What a stop needs of the
  // characters before it comes from the one right before it; where that is
  // a space, or could open the run, the stop is left to Step.
  std::size_t Jumps(Hot& hot, const ReadingMarks& marks, std::size_t pos) {
    // A copy whose address no call sees, so that the compiler can hold it in
    // registers: what the scan writes through h.o could otherwise be it.
    Hot h = hot;
    const std::size_t size = h.size;
    ReadingMarks::RunStarts runs(marks, pos);
    for (std::size_t run = runs.Next(); run < size; run = runs.Next()) {
      if (run < pos) continue;
      if (run > pos) {
        const std::size_t before = KnownCharBefore(marks, h.bytes, pos, run);
        const unsigned outside = kOutside[marks.CodeAt(before)];
        if (outside == 0) {
          // What most runs follow: a character of a name.
          h.part_context = false;
          h.open_mask = kOpenAnywhere;
        } else {
          const unsigned opens = before == pos ? h.open_mask : kOpenAnywhere;
          if ((outside & opens) != 0 || ((outside & kKeepsContext) != 0 && before != pos)) {
            pos = (outside & opens) == kOpensAfterUnit ? AfterDashApart(h, marks, pos, run)
                                                       : StepApart(h, pos);
            continue;
          }
          // A space that is all the scan passed keeps the context before it.
          h.part_context =
              (outside & kRoadOrPart) != 0 || (outside == kKeepsContext && h.part_context);
          h.open_mask = kOpenAnywhere;
        }
      }
      // Two kinds of run are settled by what follows them, not by their
      // characters: one of Chinese numerals before anything but a unit (a
      // name: 四維區, 五福三路) stays as written, and so does every run of
      // ASCII digits, of which only the unit may change.
      const unsigned first = marks.CodeAt(run);
      if (first < kWideDigitCode) {
        // A run of ASCII digits only, told by the bits rather than a walk.
        const std::size_t end = marks.DigitsEnd(run);
        const Classified follower = Follower(marks, end);
        if (follower.code < kFirstChainCode && !follower.numeral()) {
          pos = AsciiRun(h, end, follower);
          continue;
        }
      }
      const ShortScan scan = ScanShort(marks, run, first);
      const std::size_t end = scan.end;
      if (scan.follower < kFirstChainCode) {
        // One word for whether the run is in a number's place and whether
        // its follower is a floor, which the short runs keep while they
        // read: a floor ends a number part wherever it stands, so the word
        // is 0 exactly where the place is no number's.
        const unsigned place =
            kAfterRun[scan.follower] & (NumberPlaces(h.part_context) | kBecomesF);
        if (first >= kFirstChineseCode && place == 0) {
          h.part_context = false;
          h.open_mask = kOpenAnywhere;
          pos = end;
          continue;
        }
        if (scan.short_run()) {
          pos = ShortRun(h, run, scan, place);
          continue;
        }
      }
      // The follower as a Classified only here: built on every run, it took
      // registers that the short runs need.
      pos = ReadMarkedRunApart(h, marks, run, first, end, Follower(marks, end));
    }
    hot = h;
    return size;
  }

  // Step, AfterDash and ReadMarkedRun out of the jumps' loop, on a copy of
  // `h`: the registers of the loop then go to the runs that most addresses
  // are made of (measured: fewer instructions than with them inlined, or
  // with `h` passed and returned by value).
  [[gnu::noinline]] std::size_t StepApart(Hot& h, std::size_t pos) {
    Hot apart = h;
    pos = Step(apart, pos);
    h = apart;
    return pos;
  }
  [[gnu::noinline]] std::size_t AfterDashApart(Hot& h, const ReadingMarks& marks, std::size_t dash,
                                               std::size_t run) {
    Hot apart = h;
    const std::size_t pos = AfterDash(apart, marks, dash, run);
    h = apart;
    return pos;
  }
  [[gnu::noinline]] std::size_t ReadMarkedRunApart(Hot& h, const ReadingMarks& marks,
                                                   std::size_t pos, unsigned first, std::size_t end,
                                                   Classified follower) {
    Hot apart = h;
    pos = ReadMarkedRun(apart, marks, pos, first, end, follower);
    h = apart;
    return pos;
  }

  // The run at `run` right after a dash at `dash` that follows the unit of
  // a number (號－２, 號之八): a chain opened by the dash. One run before
  // anything but a joiner or a space is read here, as the number it is if
  // it can be one, the dash then made '-'; a longer chain goes to Step.
  // So is one before ASCII spaces and a numeral (號之一 六樓, the usual
  // floor after a sub-number): past the spaces the chain finds no unit,
  // so it reads the run as it would before a name, and Step's way there
  // costs some 400 instructions.
  std::size_t AfterDash(Hot& h, const ReadingMarks& marks, std::size_t dash, std::size_t run) {
    const ShortScan scan = ScanShort(marks, run, marks.CodeAt(run));
    const std::size_t end = scan.end;
    if (scan.follower >= kFirstChainCode) {
      std::size_t past = end;
      while (past < h.size && h.bytes[past] == ' ') ++past;
      if (past == end || !marks.NumeralAt(past)) return Step(h, dash);
    }
    CopyUpTo(h, dash);
    if (!scan.short_run()) {
      Run scanned;
      // The digits go one byte on, after the '-' that the dash may become.
      ScanRunMarked(marks, run, marks.CodeAt(run), end, scanned, h.o + 1);
      const bool number = scanned.readable();
      *h.o = '-';
      h.o += number;
      h.copied = number ? run : dash;
      return OneRun(h, scanned, Follower(marks, end), true);
    }
    // OneRun, opened, from kShortRead as ShortRun reads: the dash makes the
    // run a number if it can be one, whatever follows, and only a unit or
    // part after it is taken.
    const std::uint32_t read = kShortRead[scan.index];
    const bool number = (read & kShortReadable) != 0;
    *h.o = '-';
    h.o += number;
    h.copied = number ? run : dash;
    WriteShort(h, scan, read);  // over the '-' if the dash stays
    const unsigned after = kAfterRun[scan.follower];
    const bool unit = number & ((after & (kEndsAnywhere | kEndsAfterPart)) != 0);
    const bool floor = number & ((after & kBecomesF) != 0);
    const std::size_t written = read >> kShortWrittenShift & 7;
    // A run of plain digits is readable, so what is kept is the number.
    return Take(h, end, written, number, unit, floor, UnitLength(scan.follower));
  }

  // OneRun for a run of ASCII digits that ends at `end`: read or not, it
  // stays as it is, so it is copied with what follows it, and only its
  // unit may change (樓 becomes F).
  static std::size_t AsciiRun(Hot& h, std::size_t end, Classified follower) {
    const std::uint8_t ends = kEndsPart[static_cast<int>(follower.kind())];
    const bool is_number = (ends & 1) | ((ends == 2) & h.part_context);
    const bool unit = is_number & (ends != 0);
    if (unit && follower.kind() == ReadingKind::kFloor) {
      CopyUpTo(h, end);
      *h.o++ = 'F';
      h.copied = end + follower.length;
    }
    h.part_context = unit;
    h.open_mask = static_cast<std::uint8_t>(kOpenAnywhere | unit * kOpensAfterUnit);
    return end + (follower.length & (0 - static_cast<std::size_t>(unit)));
  }

  // Reads the run at `pos` (its first character `c`), the context standing
  // before it; returns where the scan goes on.
  std::size_t ReadRunAt(Hot& h, std::size_t pos, Classified c) {
    if (marks_ != nullptr) {
      const std::size_t end = marks_->RunEnd(pos);
      return ReadMarkedRun(h, *marks_, pos, c.code, end, Follower(*marks_, end));
    }
    CopyUpTo(h, pos);
    Run run;
    Classified follower;
    ScanRun(h, pos, c, run, follower);
    return RunRead(h, run, follower, pos, c);
  }

  // ReadRunAt with the marks, which gave the run's end, its first code and
  // what follows it.
  [[gnu::always_inline]] std::size_t ReadMarkedRun(Hot& h, const ReadingMarks& marks,
                                                   std::size_t pos, unsigned first, std::size_t end,
                                                   Classified follower) {
    CopyUpTo(h, pos);
    const Classified c{first, first < kWideDigitCode ? 1u : static_cast<unsigned>(kWide)};
    if (follower.code >= kFirstChainCode) return ChainFrom(h, pos, c);  // which scans it again
    Run run;
    ScanRunMarked(marks, pos, first, end, run, h.o);
    return OneRun(h, run, follower);
  }

  // A run as far as the jumps need it before they know what it is: where it
  // ends, its length in numerals, and for a run of up to kShortRun its index
  // into kShortRead and its codes one by one, the first highest (the digits'
  // values in their low halves), in a register: the output is not yet
  // copied up to the run, and the run may be a name, which is not written.
  // The codes of the last four numerals stand in digit_codes, and no numeral's
  // code is 0, so its top byte tells a short run from a longer one and its
  // leading zeros how many numerals a short run has, without a count kept
  // by the walk.
  struct ShortScan {
    std::size_t end;
    std::uint32_t index;
    std::uint32_t digit_codes;
    unsigned follower;  // the code at the end

    bool short_run() const { return digit_codes >> (8 * kShortRun) == 0; }
  };
  static_assert(kShortRun == 3, "digit_codes holds the codes of a short run and one more");
  static ShortScan ScanShort(const ReadingMarks& marks, std::size_t run, unsigned code) {
    const std::uint8_t* const codes = marks.CodesFrom(run);
    std::size_t length = 0;
    std::uint32_t index = kShortMarker;
    std::uint32_t digit_codes = 0;
    do {
      index = index << 4 | kShortSteps.symbol[code];
      digit_codes = digit_codes << 8 | code;
      length += kShortSteps.length[code];
      code = codes[length];
    } while (code - 16 < 9 * 16);  // Classified::numeral, the code a word
    return {run + length, index, digit_codes, code};
  }

  // OneRun for a run of up to kShortRun numerals, from kShortRead; without a
  // trace, which the marks never have. Whatever it writes past what it
  // keeps is written again.
  // `place`: the follower's kAfterRun bits that make the run a number's
  // place, and kBecomesF.
  static std::size_t ShortRun(Hot& h, std::size_t run, const ShortScan& scan, unsigned place) {
    CopyUpTo(h, run);
    const std::uint32_t read = kShortRead[scan.index];
    WriteShort(h, scan, read);
    // A number's place is after a unit, so a number has a unit to take.
    const bool is_number = ((read & kShortReadable) != 0) & (place != 0);
    const bool keep = is_number | ((read & kShortPlain) != 0);
    const bool floor = is_number & ((place & kBecomesF) != 0);
    const std::size_t written = read >> kShortWrittenShift & 7;
    return Take(h, scan.end, written, keep, is_number, floor, UnitLength(scan.follower));
  }

  // Writes at h.o the four digits of which a short run keeps the first
  // ones, its number's or its own one by one; `read` is its kShortRead.
  static void WriteShort(Hot& h, const ShortScan& scan, std::uint32_t read) {
    const bool place_value = (read & kShortPlace) != 0;
    const std::uint32_t one_by_one =
        // The first code to the top byte: the codes' leading zero bytes.
        (__builtin_bswap32(scan.digit_codes << (__builtin_clz(scan.digit_codes) & 24)) &
         0x0F0F0F0F) |
        0x30303030;
    const std::uint32_t number = (read & kShortDigits) | 0x30303030;
    const std::uint32_t digits = place_value ? number : one_by_one;
    std::memcpy(h.o, &digits, 4);
  }

  // The run just scanned, its first character `c`, taken as a chain of its
  // own or as the first run of one.
  [[gnu::always_inline]] std::size_t RunRead(Hot& h, const Run& run, Classified follower,
                                             std::size_t pos, Classified c) {
    if (follower.code < kFirstChainCode) return OneRun(h, run, follower);
    return ChainFrom(h, pos, c);
  }

  // The run at `pos`, its first character `c`, before a joiner or a space:
  // a chain, or a unit past spaces.
  std::size_t ChainFrom(Hot& h, std::size_t pos, Classified c) {
    Store(h);
    pos = Chain(h.open_mask == kOpenAfterUnit && AfterSign(h, pos) ? Opener::kSign : Opener::kNone,
                kNone, pos, c);
    h = Load();
    return pos;
  }

  // The character at the end of a run, from the marks. Only the length of a
  // unit is ever used.
  static Classified Follower(const ReadingMarks& marks, std::size_t end) {
    const unsigned code = marks.CodeAt(end);
    return Classified{code, UnitLength(code)};
  }
  // The length of the unit with `code`, which the marks do not give: every
  // unit but the ASCII F is wide. The one place that says so, for the short
  // runs as well.
  static constexpr unsigned UnitLength(unsigned code) {
    return code == kLetterFloorCode ? 1u : static_cast<unsigned>(kWide);
  }

  // Where Walk stopped, the character there and the context: sixteen bytes,
  // which come back in two registers rather than through memory.
  struct Stop {
    std::size_t pos;
    std::uint8_t code;
    std::uint8_t length;
    bool part_context;
    std::uint8_t open_mask;
  };

  // Steps from `pos` over the characters that are no numeral, up to the
  // next numeral, or an opener with a numeral after it, or the end of the
  // text, keeping the context. Most characters of an address are passed
  // here, so it is a function of its own: with nothing else in its loop
  // the compiler holds all it needs in registers, where in the scan's loop
  // the position went through memory on every character.
  [[gnu::noinline]] static Stop Walk(const unsigned char* bytes, const unsigned char* end,
                                     std::size_t pos, bool part_context, std::uint8_t open_mask) {
    const auto size = static_cast<std::size_t>(end - bytes);
    // Plain words, not the narrow types of the scan's state: the compiler
    // merges those into partial registers and keeps the context in memory.
    unsigned context = part_context;
    unsigned mask = open_mask;
    while (pos < size) {
      const Classified c = kClassify(bytes + pos, end);
      const unsigned code = c.code, length = c.length;
      if (c.numeral()) break;
      const unsigned outside = kOutside[code];
      if ((outside & mask) != 0 && pos + length < size &&
          kClassify(bytes + pos + length, end).numeral()) {
        break;
      }
      // Without a branch: the context is set by a road or part, kept over a
      // space and cleared by anything else.
      context = (outside & kRoadOrPart) | (context & (outside >> 1));
      mask = kOpenAnywhere;
      pos += length;
    }
    const Classified c = pos < size ? kClassify(bytes + pos, end) : Classified{0, 0};
    return {pos, static_cast<std::uint8_t>(c.code), static_cast<std::uint8_t>(c.length),
            context != 0, static_cast<std::uint8_t>(mask)};
  }

  static constexpr bool kBig5 = kIsBig5<kClassify>;
  // Every character the reading knows beyond ASCII is this long.
  static constexpr std::size_t kWide = kBig5 ? 2 : 3;
  // The length of a numeral by its code: every one but an ASCII digit is
  // wide. A lookup, which the compiler would otherwise make a branch.
  static constexpr std::array<std::uint8_t, 256> kNumeralLength = [] {
    std::array<std::uint8_t, 256> length{};
    for (unsigned code = 0; code < 256; ++code) length[code] = code < kWideDigitCode ? 1 : kWide;
    return length;
  }();
  // kShortSymbol and kNumeralLength in one object, for the short walk:
  // the lengths are then at a fixed distance from the symbols, both tables
  // reached from one register.
  struct ShortSteps {
    std::array<std::uint8_t, 256> symbol, length;
  };
  static constexpr ShortSteps kShortSteps = {kShortSymbol, kNumeralLength};

  // Walk's stop, found from the marks: the next numeral, or the opener
  // right before it. Of the characters passed, only the last ones count:
  // the context comes from the last that is no space, and only the one
  // right before the numeral can open it. So the jump looks back from the
  // numeral instead of stepping up to it.
  [[gnu::noinline]] static Stop Jump(const ReadingMarks& marks, const unsigned char* bytes,
                                     const unsigned char* end, std::size_t pos, bool part_context,
                                     std::uint8_t open_mask) {
    const auto size = static_cast<std::size_t>(end - bytes);
    const std::size_t numeral = marks.NextNumeral(pos);
    if (numeral == pos) {
      const Classified c = kClassify(bytes + pos, end);
      return {pos, static_cast<std::uint8_t>(c.code), static_cast<std::uint8_t>(c.length),
              part_context, open_mask};
    }
    // Nothing is read after the end.
    if (numeral >= size) return {size, 0, 0, false, kOpenAnywhere};
    const std::size_t before = CharBefore(marks, bytes, pos, numeral);
    const Classified opener = kClassify(bytes + before, end);
    const unsigned mask = before == pos ? open_mask : kOpenAnywhere;
    const bool opens = (kOutside[opener.code] & mask) != 0;
    const std::size_t stop = opens ? before : numeral;
    const Classified c = opens ? opener : kClassify(bytes + numeral, end);
    // Back over spaces, to the last character passed that is no space.
    std::size_t last = stop;
    for (;;) {
      if (last > pos && bytes[last - 1] == ' ') {
        --last;
      } else if (last >= pos + kWide && CharBefore(marks, bytes, pos, last) == last - kWide &&
                 kClassify(bytes + last - kWide, end).kind() == ReadingKind::kSpace) {
        last -= kWide;
      } else {
        break;
      }
    }
    bool context = part_context;
    if (last > pos) {
      const std::size_t at = CharBefore(marks, bytes, pos, last);
      context = (kOutside[kClassify(bytes + at, end).code] & kRoadOrPart) != 0;
    }
    return {stop, static_cast<std::uint8_t>(c.code), static_cast<std::uint8_t>(c.length), context,
            static_cast<std::uint8_t>(stop == pos ? open_mask : kOpenAnywhere)};
  }

  // Where the character before `at` begins (pos < at, both where characters
  // begin). A UTF-8 character of three bytes is one wherever its bytes
  // stand; one in Big5 is where the marks say.
  static std::size_t CharBefore(const ReadingMarks& marks, const unsigned char* bytes,
                                std::size_t pos, std::size_t at) {
    if constexpr (kBig5) {
      return marks.StartsAt(at - 1) ? at - 1 : at - 2;
    } else {
      (void)marks;
      return at >= pos + 3 && IsUtf8ThreeByteShape(bytes + at - 3) ? at - 3 : at - 1;
    }
  }

  // CharBefore where only a character the reading knows counts: one it does
  // not know may be taken for one byte of it, whose code is 0 as well. In
  // UTF-8 from two bytes, which cost fewer instructions than the bytes'
  // shape: every character the reading knows beyond ASCII is three bytes
  // long, and the codes have it where it begins, so close to a numeral,
  // and 0 at every byte beyond ASCII where none begins. So where the bytes
  // three and one back are beyond ASCII, the one three back is the
  // character before if the reading knows one there, and else has the code
  // 0, as the byte one back has.
  static std::size_t KnownCharBefore(const ReadingMarks& marks, const unsigned char* bytes,
                                     std::size_t pos, std::size_t at) {
    if constexpr (kBig5) {
      return CharBefore(marks, bytes, pos, at);
    } else {
      (void)marks;
      const bool wide = at >= pos + 3 && (bytes[at - 3] & bytes[at - 1]) >= 0x80;
      return wide ? at - 3 : at - 1;
    }
  }

  Classified At(std::size_t pos) const { return kClassify(bytes_ + pos, end_); }

  static Classified At(const Hot& h, std::size_t pos) { return kClassify(h.bytes + pos, h.end); }
  // Right after the unit of a number just read, at `pos`: whether that unit
  // is 號. Every unit is two bytes long in Big5 and three in UTF-8 (and none
  // is single-byte), so it begins a fixed length back; asked only on the way
  // into a chain, which keeps it out of the scan's step.
  static bool AfterSign(const Hot& h, std::size_t pos) {
    return pos >= kWide && At(h, pos - kWide).code == kSignCode;
  }
  static void CopyUpTo(Hot& h, std::size_t pos) {
    const std::size_t length = pos - h.copied;
    const char* from = h.text + h.copied;
    if (length <= kSlack && h.copied + kSlack <= h.size) {
      // The short copies between numbers in blocks of a fixed size, which
      // costs no guess about the length; the output has room for them.
      std::memcpy(h.o, from, kSlack);
    } else {
      std::memcpy(h.o, from, length);
    }
    h.o += length;
    h.copied = pos;
  }

  // The run that begins at `begin` with the character `c`, and the
  // character after it in `next` (length 0 at the end of the text).
  void ScanRun(std::size_t begin, Classified c, Run& run, Classified& next) const {
    const Hot h = Load();
    ScanRun(h, begin, c, run, next);
  }
  static void ScanRun(const Hot& h, std::size_t begin, Classified c, Run& run, Classified& next) {
    // Everything the loop changes is a local: a store through the output
    // pointer may alias any memory, so fields of `run` or `h` would be
    // stored and loaded again on every character.
    const unsigned char* const bytes = h.bytes;
    const unsigned char* const end_of_text = h.end;
    const std::size_t size = h.size;
    std::size_t end = begin;
    RunDigits digits;
    for (;;) {
      digits.Add(c, h.o);
      end += c.length;
      if (end >= size) {
        c = Classified{0, 0};
        break;
      }
      c = kClassify(bytes + end, end_of_text);
      if (!c.numeral()) break;
    }
    next = c;
    digits.Finish(begin, end, run);
  }

  // ScanRun with the marks, its digits written at `o`: the run's end and
  // its characters come from them, not from decoding each character in
  // turn, so the loop's steps and its end do not wait for table lookups.
  static void ScanRunMarked(const ReadingMarks& marks, std::size_t begin, unsigned code,
                            std::size_t end, Run& run, char* o) {
    RunDigits digits;
    for (std::size_t at = begin;;) {
      digits.Add(Classified{code, 0}, o);
      // Every numeral but an ASCII digit is wide.
      at += code < kWideDigitCode ? 1 : kWide;
      if (at >= end) break;
      code = marks.CodeAt(at);
    }
    digits.Finish(begin, end, run);
  }

  // A run that is a chain of its own, just scanned, its digits written at
  // o_. Decides, keeps or drops the digits, and takes its unit, all without
  // branches on the text: names and numbers alternate too freely for a
  // branch to be guessed.
  // `opened`: a dash after the unit of a number stands right before it,
  // which makes it a number if it can be one (號之八).
  [[gnu::always_inline]] std::size_t OneRun(Hot& h, const Run& run, Classified follower,
                                            bool opened = false) {
    const bool place_value = run.place_value();
    const std::uint8_t ends = kEndsPart[static_cast<int>(follower.kind())];
    const bool is_number = run.readable() & (opened | (ends & 1) | ((ends == 2) & h.part_context));
    const bool keep = is_number | run.narrowable();
    if (trace_ != nullptr && keep) {
      trace_->AppendReplacement(text_.substr(run.begin, run.end - run.begin),
                                text_.substr(run.end));
    }
    // A number with a place value: 10 to 9999, written as four digits of
    // which the last 2 to 4 count, over the digits, or into a scratch place.
    char scratch[4];
    const std::uint32_t number = run.number_digits();
    std::memcpy(place_value && keep ? h.o : scratch, &number, 4);
    const std::size_t written = place_value ? run.number_length : run.chars;
    const bool unit = is_number & (ends != 0);
    const bool floor = unit & (follower.kind() == ReadingKind::kFloor);
    return Take(h, run.end, written, keep, unit, floor, follower.length);
  }

  // What OneRun does once it has decided and written the run's digits at
  // h.o: keeps `written` bytes of them for the run that ends at `end`, or
  // drops them, and takes the run's unit (`unit_length` bytes) if it is a
  // number's, writing F for it if it is a floor.
  static std::size_t Take(Hot& h, std::size_t end, std::size_t written, bool keep, bool unit,
                          bool floor, std::size_t unit_length) {
    // Masks of all ones or zeros for the choices, which compilers would
    // otherwise turn back into branches.
    const std::size_t keep_mask = 0 - static_cast<std::size_t>(keep);
    h.o += written & keep_mask;
    h.copied += (end - h.copied) & keep_mask;  // a dropped run is copied as written
    // The unit of a number is taken with it; 樓 becomes F.
    *h.o = 'F';
    h.o += floor;
    h.copied += unit_length & (0 - static_cast<std::size_t>(floor));
    h.part_context = unit;
    h.open_mask = static_cast<std::uint8_t>(kOpenAnywhere | unit * kOpensAfterUnit);
    return end + (unit_length & (0 - static_cast<std::size_t>(unit)));
  }

  // A chain is runs joined by single joiners (40之7, 一、二), possibly after
  // an opener, followed by what ends it, spaces passed over. It is read in
  // two walks: the first finds its runs, which of them are readable, where
  // its first list joiner is and what follows it; the second writes it. Whether
  // a run is a number depends on both ends of the chain, so nothing is
  // written before the chain ends. The scan comes here for every run before
  // a joiner or a space, so this is also where a unit past spaces is taken.
  std::size_t Chain(Opener opener, std::size_t opener_pos, std::size_t begin, Classified c) {
    const std::size_t size = text_.size();
    Classified follower;
    Run run;
    ScanRun(begin, c, run, follower);
    std::size_t count = 1;
    std::size_t first_bad = run.readable() ? kNone : 0;
    std::size_t last_bad = first_bad;
    // Joiner k stands between runs k - 1 and k.
    std::size_t first_list = kNone;
    bool dash_after_first = false;
    std::size_t pos = run.end;
    if (follower.kind() == ReadingKind::kJoiner) {
      Run later;
      for (;;) {
        const std::size_t next = pos + follower.length;
        if (next >= size) break;
        const Classified after = At(next);
        if (!after.numeral()) break;
        if (follower.value() == kListValue) {
          if (first_list == kNone) first_list = count;
        } else if (count == 1) {
          dash_after_first = true;
        }
        ScanRun(next, after, later, follower);
        if (!later.readable()) {
          if (first_bad == kNone) first_bad = count;
          last_bad = count;
        }
        ++count;
        pos = later.end;
        if (follower.kind() != ReadingKind::kJoiner) break;
      }
    }
    std::size_t unit_at = pos;
    while (follower.kind() == ReadingKind::kSpace) {
      unit_at += follower.length;
      follower = unit_at < size ? At(unit_at) : Classified{0, 0};
    }

    // From the left: the runs after an opener, along dashes, while readable.
    // After 號 the first run needs a dash and a readable run after it: a lone
    // run there may begin a name (號三民里). No basement is numbered from a
    // zero: ＢＯＸ is a word.
    const bool opened =
        opener == Opener::kDash ||
        (opener == Opener::kBasement && (c.value() != 0 || IsPlaceValue(c.kind()))) ||
        (opener == Opener::kSign && dash_after_first && first_bad > 1);
    const std::size_t left_end =
        !opened ? 0 : std::min(first_bad == kNone ? count : first_bad, first_list);
    // From the right: back from a number position while readable; a list
    // is read only when every item is.
    const bool context = part_context_ && (opener == Opener::kNone || opener == Opener::kSign);
    const std::uint8_t ends = kEndsPart[static_cast<int>(follower.kind())];
    const bool ends_in_part = (ends & 1) || (ends == 2 && first_bad == kNone && context);
    const std::size_t right_begin = !ends_in_part         ? count
                                    : last_bad == kNone   ? 0
                                    : first_list != kNone ? count
                                                          : last_bad + 1;
    const auto is_number = [&](std::size_t k) { return k < left_end || k >= right_begin; };

    if (opener == Opener::kDash && is_number(0)) Replace(opener_pos, begin, '-');
    if (opener == Opener::kBasement && is_number(0)) Replace(opener_pos, begin, 'B');
    Write(run, is_number(0));
    std::size_t at = run.end;
    for (std::size_t k = 1; k < count; ++k) {
      const Classified joiner = At(at);
      if (joiner.length > 1 && joiner.value() == kDashValue && is_number(k - 1) && is_number(k)) {
        Replace(at, at + joiner.length, '-');
      }
      Classified ignored;
      ScanRun(at + joiner.length, At(at + joiner.length), run, ignored);
      Write(run, is_number(k));
      at = run.end;
    }

    if (ends != 0 && is_number(count - 1)) {
      if (follower.kind() == ReadingKind::kFloor) Replace(unit_at, unit_at + follower.length, 'F');
      pos = unit_at + follower.length;
      part_context_ = true;
      open_mask_ = kOpenAfterUnit;
    } else {
      part_context_ = false;
      open_mask_ = kOpenAnywhere;
    }
    return pos;
  }

  void Write(const Run& run, bool is_number) {
    if (!is_number && !run.narrowable()) return;
    if (trace_ != nullptr) {
      trace_->AppendReplacement(text_.substr(run.begin, run.end - run.begin),
                                text_.substr(run.end));
    }
    if (run.all_ascii()) return;
    CopyUpTo(run.begin);
    if (run.place_value()) {
      const std::uint32_t digits = run.number_digits();
      std::memcpy(o_, &digits, run.number_length);
      o_ += run.number_length;
    } else {
      for (std::size_t pos = run.begin; pos < run.end;) {
        const Classified c = At(pos);
        *o_++ = static_cast<char>('0' + c.value());
        pos += c.length;
      }
    }
    copied_ = run.end;
  }

  void CopyUpTo(std::size_t pos) {
    const std::size_t length = pos - copied_;
    const char* from = text_.data() + copied_;
    if (length <= kSlack && text_.size() - copied_ >= kSlack) {
      // The short copies between numbers in blocks of a fixed size, which
      // costs no guess about the length; the output has room for them.
      std::memcpy(o_, from, kSlack);
    } else {
      std::memcpy(o_, from, length);
    }
    o_ += length;
    copied_ = pos;
  }

  void Replace(std::size_t begin, std::size_t end, char with) {
    CopyUpTo(begin);
    *o_++ = with;
    copied_ = end;
  }

  std::string_view text_;
  const unsigned char* bytes_;
  const unsigned char* end_;
  std::string& out_;
  char* o_;
  TraceSink* trace_;
  const ReadingMarks* marks_;
  std::size_t copied_ = 0;
  // The last character before the scan, spaces passed over, is a road or
  // the end of a part (段 巷 弄 衖, or the unit of a number just read).
  bool part_context_ = false;
  // kOpenAfterUnit when the last character is the unit of a number just
  // read, else kOpenAnywhere.
  std::uint8_t open_mask_ = kOpenAnywhere;
};

// Texts shorter than this are stepped through: marking them costs more
// than the jumps save.
constexpr std::size_t kMarkedFrom = 256;

template <Classified (*kClassify)(const unsigned char*, const unsigned char*)>
void ReadWith(std::string_view text, Encoding encoding, TConvertOptions options, std::string& out,
              TraceSink* trace, ReadingMarksFunction kernel) {
  std::size_t front = 0;
  bool road_before = false;
  if (options.Contains(coAfterLastNonConversion)) {
    front = KeptFrontLength(text, BuiltInTables(encoding).non_conversion,
                            TConvertOptions{coAfterLastNonConversion}, encoding);
    // The front ends with a guard of one character (two bytes in Big5, three
    // in UTF-8); a road there lets the first part after it be read.
    const std::size_t guard = encoding == Encoding::kBig5 ? 2 : 3;
    road_before = front >= guard &&
                  kClassify(reinterpret_cast<const unsigned char*>(text.data()) + front - guard,
                            reinterpret_cast<const unsigned char*>(text.data()) + text.size())
                          .kind() == ReadingKind::kRoad;
  }
  // The trace quotes the rest of the whole text after each change, so a
  // traced text is read in one piece.
  if (kernel == nullptr || trace != nullptr || text.size() - front < kMarkedFrom) {
    Reader<kClassify>(text, out, trace).Read(front, road_before);
    return;
  }
  // Pieces cut where the reading carries nothing over, each marked and
  // read on its own; text[begin, from) of a piece is copied as it is.
  ReadingMarks marks;
  std::size_t begin = 0;
  std::size_t from = front;
  while (from < text.size()) {
    std::size_t end = text.size();
    if (end - from > ReadingMarks::kMaxPiece) {
      const std::size_t cut =
          ReadingSplitPoint(text.substr(from, ReadingMarks::kMaxPiece), encoding);
      if (cut == 0) break;  // no place to cut: the rest is stepped through
      end = from + cut;
    }
    const std::string_view piece = text.substr(begin, end - begin);
    marks.Mark(piece, from - begin, encoding == Encoding::kBig5, kernel);
    Reader<kClassify>(piece, out, nullptr, &marks).Read(from - begin, road_before);
    begin = from = end;
    road_before = false;
  }
  if (begin < text.size() || front == text.size()) {
    Reader<kClassify>(text.substr(begin), out, nullptr).Read(from - begin, road_before);
  }
}

ReadingMarksFunction MarksOn(ScanPath path, Encoding encoding) {
  return encoding == Encoding::kSingleByte ? nullptr
                                           : ReadingMarksFor(path, encoding == Encoding::kBig5);
}

void ReadOn(ScanPath path, std::string_view text, Encoding encoding, TConvertOptions options,
            std::string& out, TraceSink* trace) {
  if (trace != nullptr) {
    trace->Clear();
    trace->Append(text);
    trace->Append("");
  }
  const ReadingMarksFunction kernel =
      text.size() >= kMarkedFrom ? MarksOn(path, encoding) : nullptr;
  switch (encoding) {
    case Encoding::kUtf8:
      ReadWith<ClassifyUtf8>(text, encoding, options, out, trace, kernel);
      return;
    case Encoding::kBig5:
      ReadWith<ClassifyBig5>(text, encoding, options, out, trace, kernel);
      return;
    case Encoding::kSingleByte:
      break;
  }
  ReadWith<ClassifySingleByte>(text, encoding, options, out, trace, nullptr);
}

}  // namespace

void ReadAddressAppend(std::string_view text, Encoding encoding, TConvertOptions options,
                       std::string& out, TraceSink* trace) {
  static const ScanPath path = DefaultScanPath();
  ReadOn(path, text, encoding, options, out, trace);
}

void ReadAddressAppendOn(ScanPath path, std::string_view text, Encoding encoding,
                         TConvertOptions options, std::string& out, TraceSink* trace) {
  ReadOn(path, text, encoding, options, out, trace);
}

}  // namespace internal

std::size_t ReadingSplitPoint(std::string_view text, Encoding encoding) {
  const unsigned char limit = encoding == Encoding::kBig5 ? 0x40 : 0x80;
  for (std::size_t p = text.size(); p > 0; --p) {
    const auto b = static_cast<unsigned char>(text[p - 1]);
    if (b < limit && (b < '0' || b > '9') && b != '-' && b != ',' && b != '~' && b != ' ' &&
        b != 'F' && b != 'B') {
      return p;
    }
  }
  return 0;
}

std::string ReadAddress(std::string_view text, Encoding encoding, TConvertOptions options,
                        TraceSink* trace) {
  std::string out;
  out.reserve(text.size() + 16);  // a long text is written with room past its end
  internal::ReadAddressAppend(text, encoding, options, out, trace);
  return out;
}

}  // namespace addrconv
