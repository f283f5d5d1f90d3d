#include "addrconv/reading.h"

#include <charconv>

#include "addrconv/tables.h"
#include "kept_front.h"
#include "reading_chars.h"
#include "reading_scan.h"

namespace addrconv {
namespace internal {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Reads one run of numerals, fed one character at a time. A run with a place
// value (十 百 千 廿 卅) must be a well-formed number of at most four places;
// any other run is read digit by digit.
class RunReading {
 public:
  void Feed(Classified c) {
    switch (c.kind) {
      case ReadingKind::kAsciiDigit:
        place_error_ = true;  // ASCII and full-width digits never take a place value
        break;
      case ReadingKind::kWideDigit:
        place_error_ = true;
        all_ascii_ = false;
        has_wide_ = true;
        break;
      case ReadingKind::kChineseDigit:
        all_ascii_ = plain_ = false;
        if (digit_ != 0) place_error_ = true;
        digit_ = c.value;
        break;
      case ReadingKind::kZero:
        all_ascii_ = plain_ = false;
        // A zero only stands for skipped places between two groups.
        if (digit_ != 0 || zero_ || last_place_ == kNoPlace) place_error_ = true;
        zero_ = true;
        break;
      case ReadingKind::kTen:
        Group(10, digit_ != 0 ? digit_ : 1);
        break;
      case ReadingKind::kHundred:
        if (digit_ == 0) place_error_ = true;
        Group(100, digit_);
        break;
      case ReadingKind::kThousand:
        if (digit_ == 0) place_error_ = true;
        Group(1000, digit_);
        break;
      case ReadingKind::kTwenty:
      case ReadingKind::kThirty:
        if (digit_ != 0) place_error_ = true;
        Group(10, c.kind == ReadingKind::kTwenty ? 2 : 3);
        break;
      default:
        break;
    }
  }

  // Called once after the last character.
  void Finish() {
    if (!place_value_) {
      readable_ = true;
      return;
    }
    if (digit_ != 0) {
      // The ones need the zero exactly when the tens were skipped: 一百零五,
      // 二十五; 一百五 could mean 150 or 105.
      if (zero_ ? last_place_ < 100 : last_place_ != 10) place_error_ = true;
      value_ += digit_;
    } else if (zero_) {
      place_error_ = true;
    }
    readable_ = !place_error_;
  }

  bool readable() const { return readable_; }
  bool place_value() const { return place_value_; }
  unsigned value() const { return value_; }
  bool all_ascii() const { return all_ascii_; }
  // Only ASCII and full-width digits, at least one full-width.
  bool narrowable() const { return plain_ && has_wide_; }

 private:
  static constexpr unsigned kNoPlace = 10000;

  void Group(unsigned place, unsigned multiplier) {
    place_value_ = true;
    all_ascii_ = plain_ = false;
    if (place >= last_place_) {
      place_error_ = true;
    } else if (last_place_ != kNoPlace &&
               (zero_ ? place >= last_place_ / 10 : place != last_place_ / 10)) {
      place_error_ = true;
    }
    value_ += multiplier * place;
    last_place_ = place;
    digit_ = 0;
    zero_ = false;
  }

  unsigned value_ = 0;
  unsigned last_place_ = kNoPlace;
  std::uint8_t digit_ = 0;  // a Chinese digit waiting for its place
  bool zero_ = false;
  bool place_value_ = false;
  bool place_error_ = false;
  bool readable_ = false;
  bool all_ascii_ = true;
  bool plain_ = true;
  bool has_wide_ = false;
};

struct Run {
  std::size_t begin;
  std::size_t end;
  RunReading reading;
};

constexpr bool EndsNumberPart(ReadingKind kind) {
  return kind == ReadingKind::kUnit || kind == ReadingKind::kFloor || kind == ReadingKind::kPart;
}

// One left-to-right scan over a text. Bytes that stay as written are copied
// lazily, in one piece up to the next change.
template <Classified (*kClassify)(const unsigned char*, const unsigned char*)>
class Reader {
 public:
  Reader(std::string_view text, std::string& out, TraceSink* trace)
      : text_(text),
        bytes_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(bytes_ + text.size()),
        out_(out),
        trace_(trace) {}

  // Reads text[from, ...) and appends the whole text; text[0, from) is copied
  // as it is. `part_before`: the character before `from` is a road.
  void Read(std::size_t from, bool part_before) {
    part_context_ = part_before;
    const std::size_t size = text_.size();
    std::size_t pos = from;
    while (pos < size) {
      const Classified c = At(pos);
      if (IsNumeral(c.kind)) {
        pos = Chain(kNone, pos);
        continue;
      }
      if (c.kind == ReadingKind::kJoiner && after_part_ && pos + c.length < size &&
          IsNumeral(At(pos + c.length).kind)) {
        pos = Chain(pos, pos + c.length);
        continue;
      }
      after_part_ = false;
      if (c.kind == ReadingKind::kRoad || c.kind == ReadingKind::kPart) {
        part_context_ = true;
      } else if (c.kind != ReadingKind::kSpace) {
        part_context_ = false;
      }
      pos += c.length;
    }
    CopyUpTo(size);
  }

  bool IsRoadAt(std::size_t pos) const { return At(pos).kind == ReadingKind::kRoad; }

 private:
  Classified At(std::size_t pos) const { return kClassify(bytes_ + pos, end_); }

  Run ScanRun(std::size_t begin) const {
    Run run{begin, begin, {}};
    while (run.end < text_.size()) {
      const Classified c = At(run.end);
      if (!IsNumeral(c.kind)) break;
      run.reading.Feed(c);
      run.end += c.length;
    }
    run.reading.Finish();
    return run;
  }

  // A chain is runs joined by single joiners (40之7), possibly after a joiner
  // that follows a number part (號之一). It is read in two walks: the first
  // finds its runs, which of them are readable and what follows it; the
  // second writes it. Whether a run is a number depends on both ends of the
  // chain, so nothing is written before the chain ends.
  std::size_t Chain(std::size_t joiner_before, std::size_t begin) {
    const std::size_t size = text_.size();
    const bool from_left = joiner_before != kNone;
    const Run first = ScanRun(begin);
    std::size_t count = 1;
    std::size_t first_bad = first.reading.readable() ? kNone : 0;
    std::size_t last_bad = first_bad;
    std::size_t pos = first.end;
    bool has_follower = false;
    Classified follower{};
    while (pos < size) {
      follower = At(pos);
      has_follower = true;
      if (follower.kind != ReadingKind::kJoiner) break;
      const std::size_t next = pos + follower.length;
      if (next >= size || !IsNumeral(At(next).kind)) break;
      const Run run = ScanRun(next);
      if (!run.reading.readable()) {
        if (first_bad == kNone) first_bad = count;
        last_bad = count;
      }
      ++count;
      pos = run.end;
      has_follower = false;
    }

    const bool ends_in_part =
        has_follower &&
        (follower.kind == ReadingKind::kUnit || follower.kind == ReadingKind::kFloor ||
         (follower.kind == ReadingKind::kPart && first_bad == kNone && part_context_));
    // Readable runs connected to a number position through readable runs.
    const std::size_t left_end = from_left ? (first_bad == kNone ? count : first_bad) : 0;
    const std::size_t right_begin = !ends_in_part ? count : last_bad == kNone ? 0 : last_bad + 1;
    const auto is_number = [&](std::size_t k) { return k < left_end || k >= right_begin; };

    if (from_left && is_number(0)) Replace(joiner_before, begin, "-");
    std::size_t at = begin;
    for (std::size_t k = 0; k < count; ++k) {
      const Run run = k == 0 ? first : ScanRun(at);
      Write(run, is_number(k));
      at = run.end;
      if (k + 1 < count) {
        const std::uint8_t length = At(at).length;
        if (length > 1 && is_number(k) && is_number(k + 1)) Replace(at, at + length, "-");
        at += length;
      }
    }

    if (has_follower && is_number(count - 1) && EndsNumberPart(follower.kind)) {
      if (follower.kind == ReadingKind::kFloor) Replace(pos, pos + follower.length, "F");
      pos += follower.length;
      part_context_ = after_part_ = true;
    } else {
      part_context_ = after_part_ = false;
    }
    return pos;
  }

  void Write(const Run& run, bool is_number) {
    const RunReading& reading = run.reading;
    if (!is_number && !reading.narrowable()) return;
    if (trace_ != nullptr) {
      trace_->AppendReplacement(text_.substr(run.begin, run.end - run.begin),
                                text_.substr(run.end));
    }
    if (reading.all_ascii()) return;
    CopyUpTo(run.begin);
    if (reading.place_value()) {
      char digits[8];
      const auto result = std::to_chars(digits, digits + sizeof digits, reading.value());
      out_.append(digits, result.ptr);
    } else {
      for (std::size_t pos = run.begin; pos < run.end;) {
        const Classified c = At(pos);
        out_.push_back(static_cast<char>('0' + c.value));
        pos += c.length;
      }
    }
    copied_ = run.end;
  }

  void CopyUpTo(std::size_t pos) {
    out_.append(text_.data() + copied_, pos - copied_);
    copied_ = pos;
  }

  void Replace(std::size_t begin, std::size_t end, std::string_view with) {
    CopyUpTo(begin);
    out_.append(with);
    copied_ = end;
  }

  std::string_view text_;
  const unsigned char* bytes_;
  const unsigned char* end_;
  std::string& out_;
  TraceSink* trace_;
  std::size_t copied_ = 0;
  // The last character before the scan, spaces passed over, is a road or
  // the end of a part (段 巷 弄 衖, or the unit of a number just read).
  bool part_context_ = false;
  // The last character is the unit of a number just read.
  bool after_part_ = false;
};

template <Classified (*kClassify)(const unsigned char*, const unsigned char*)>
void ReadWith(std::string_view text, Encoding encoding, TConvertOptions options, std::string& out,
              TraceSink* trace) {
  Reader<kClassify> reader(text, out, trace);
  std::size_t front = 0;
  bool road_before = false;
  if (options.Contains(coAfterLastNonConversion)) {
    front = KeptFrontLength(text, BuiltInTables(encoding).non_conversion,
                            TConvertOptions{coAfterLastNonConversion}, encoding);
    // The front ends with a guard of one character (two bytes in Big5, three
    // in UTF-8); a road there lets the first part after it be read.
    const std::size_t guard = encoding == Encoding::kBig5 ? 2 : 3;
    road_before = front >= guard && reader.IsRoadAt(front - guard);
  }
  reader.Read(front, road_before);
}

}  // namespace

void ReadAddressAppend(std::string_view text, Encoding encoding, TConvertOptions options,
                       std::string& out, TraceSink* trace) {
  if (trace != nullptr) {
    trace->Clear();
    trace->Append(text);
    trace->Append("");
  }
  switch (encoding) {
    case Encoding::kUtf8:
      ReadWith<ClassifyUtf8>(text, encoding, options, out, trace);
      return;
    case Encoding::kBig5:
      ReadWith<ClassifyBig5>(text, encoding, options, out, trace);
      return;
    case Encoding::kSingleByte:
      break;
  }
  ReadWith<ClassifySingleByte>(text, encoding, options, out, trace);
}

}  // namespace internal

std::string ReadAddress(std::string_view text, Encoding encoding, TConvertOptions options,
                        TraceSink* trace) {
  std::string out;
  out.reserve(text.size());
  internal::ReadAddressAppend(text, encoding, options, out, trace);
  return out;
}

}  // namespace addrconv
