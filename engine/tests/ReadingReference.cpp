#include "ReadingReference.h"

#include <map>
#include <optional>
#include <vector>

#include "LiteralReference.h"
#include "TestText.h"
#include "addrconv/tables.h"

namespace addrconv::reference {
namespace {

enum class What {
  kOther,
  kAsciiDigit,
  kWideDigit,
  kChineseDigit,
  kZero,
  kTen,
  kHundred,
  kThousand,
  kTwenty,
  kThirty,
  kUnit,      // 鄰 室
  kSign,      // 號
  kFloor,     // 樓 Ｆ ｆ F
  kPart,      // 段 巷 弄 衖
  kRoad,      // 路 街 道
  kDash,      // 之 － - and the other dashes
  kList,      // 、 ， , 及 至 到 ～ ~
  kBasement,  // Ｂ ｂ B
  kSpace,
};

struct Known {
  What what;
  int value;
};

// The characters of the rules, in UTF-8.
const std::map<std::string, Known>& Utf8Characters() {
  static const auto* const characters = [] {
    auto* map = new std::map<std::string, Known>;
    const char* const wide[] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
    const char* const chinese[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九"};
    const char* const formal[] = {"壹", "貳", "參", "肆", "伍", "陸", "柒", "捌", "玖"};
    for (int d = 0; d < 10; ++d) {
      (*map)[std::string(1, static_cast<char>('0' + d))] = {What::kAsciiDigit, d};
      (*map)[wide[d]] = {What::kWideDigit, d};
    }
    for (int d = 1; d <= 9; ++d) {
      (*map)[chinese[d - 1]] = {What::kChineseDigit, d};
      (*map)[formal[d - 1]] = {What::kChineseDigit, d};
    }
    for (const char* zero : {"零", "〇", "○", "Ｏ"}) (*map)[zero] = {What::kZero, 0};
    (*map)["十"] = (*map)["拾"] = {What::kTen, 10};
    (*map)["百"] = (*map)["佰"] = {What::kHundred, 100};
    (*map)["千"] = (*map)["仟"] = {What::kThousand, 1000};
    (*map)["廿"] = {What::kTwenty, 20};
    (*map)["卅"] = {What::kThirty, 30};
    for (const char* unit : {"鄰", "室"}) (*map)[unit] = {What::kUnit, 0};
    (*map)["號"] = {What::kSign, 0};
    for (const char* floor : {"樓", "Ｆ", "ｆ", "F"}) (*map)[floor] = {What::kFloor, 0};
    for (const char* part : {"段", "巷", "弄", "衖"}) (*map)[part] = {What::kPart, 0};
    for (const char* road : {"路", "街", "道"}) (*map)[road] = {What::kRoad, 0};
    for (const char* dash : {"之", "－", "-", "‐", "‑", "‒", "–", "—", "―", "−", "─", "﹣"}) {
      (*map)[dash] = {What::kDash, 0};
    }
    for (const char* joiner : {"、", "，", ",", "及", "至", "到", "～", "~"}) {
      (*map)[joiner] = {What::kList, 0};
    }
    for (const char* basement : {"Ｂ", "ｂ", "B"}) (*map)[basement] = {What::kBasement, 0};
    for (const char* space : {" ", "　"}) (*map)[space] = {What::kSpace, 0};
    return map;
  }();
  return *characters;
}

// The same characters in Big5, as the system's converter spells them, and
// the second forms of 十 and 卅 that it reads as those.
const std::map<std::string, Known>& Big5Characters() {
  static const auto* const characters = [] {
    auto* map = new std::map<std::string, Known>;
    for (const auto& [utf8, known] : Utf8Characters()) {
      if (std::optional<std::string> big5 = testing::TryToBig5(utf8)) (*map)[*big5] = known;
    }
    (*map)["\xA2\xCC"] = (*map)[testing::ToBig5("十")];
    (*map)["\xA2\xCE"] = (*map)[testing::ToBig5("卅")];
    return map;
  }();
  return *characters;
}

// Every way to write 10 to 9999 with a place value, as symbols: a digit
// 1-9 for 一-九, Z for a zero, T 十, H 百, K 千, E 廿, S 卅.
const std::map<std::string, int>& PlaceSpellings() {
  static const auto* const spellings = [] {
    auto* map = new std::map<std::string, int>;
    for (int n = 10; n <= 9999; ++n) {
      const int digits[4] = {n / 1000, n / 100 % 10, n / 10 % 10, n % 10};
      std::vector<std::string> forms = {""};
      int previous_place = -1;  // index into digits of the last group written
      for (int place = 0; place < 4; ++place) {
        const int d = digits[place];
        if (d == 0) continue;
        std::vector<std::string> group;
        const std::string digit(1, static_cast<char>('0' + d));
        if (place == 0) group = {digit + "K"};
        if (place == 1) group = {digit + "H"};
        if (place == 2) {
          group = {digit + "T"};
          if (d == 1) group.push_back("T");
          if (d == 2) group.push_back("E");
          if (d == 3) group.push_back("S");
        }
        if (place == 3) group = {digit};
        // One zero where places were skipped between two groups.
        const std::string zero = previous_place >= 0 && place > previous_place + 1 ? "Z" : "";
        std::vector<std::string> longer;
        for (const std::string& form : forms) {
          for (const std::string& g : group) longer.push_back(form + zero + g);
        }
        forms = longer;
        previous_place = place;
      }
      for (const std::string& form : forms) (*map)[form] = n;
    }
    return map;
  }();
  return *spellings;
}

struct Character {
  std::size_t begin;
  std::size_t end;
  What what;
  int value;
};

struct NumeralRun {
  std::size_t first;  // index of its first character
  std::size_t last;   // one past its last character
  bool readable;
  std::string digits;  // what it reads as, when readable
  bool narrowable;     // only ASCII and full-width digits, at least one full-width
};

bool IsNumeral(What what) { return what >= What::kAsciiDigit && what <= What::kThirty; }

NumeralRun ReadRun(const std::vector<Character>& chars, std::size_t first, std::size_t last) {
  NumeralRun run{first, last, false, "", true};
  bool any_place = false, any_wide = false;
  std::string symbols;
  for (std::size_t i = first; i < last; ++i) {
    const What what = chars[i].what;
    if (what != What::kAsciiDigit && what != What::kWideDigit) run.narrowable = false;
    if (what == What::kWideDigit) any_wide = true;
    if (what >= What::kTen) any_place = true;
    switch (what) {
      case What::kChineseDigit:
        symbols += static_cast<char>('0' + chars[i].value);
        break;
      case What::kZero:
        symbols += 'Z';
        break;
      case What::kTen:
        symbols += 'T';
        break;
      case What::kHundred:
        symbols += 'H';
        break;
      case What::kThousand:
        symbols += 'K';
        break;
      case What::kTwenty:
        symbols += 'E';
        break;
      case What::kThirty:
        symbols += 'S';
        break;
      default:
        symbols += 'a';
        break;
    }
  }
  run.narrowable = run.narrowable && any_wide;
  if (!any_place) {
    run.readable = true;
    for (std::size_t i = first; i < last; ++i) {
      run.digits += static_cast<char>('0' + chars[i].value);
    }
    return run;
  }
  const auto found = PlaceSpellings().find(symbols);
  if (found != PlaceSpellings().end()) {
    run.readable = true;
    run.digits = std::to_string(found->second);
  }
  return run;
}

}  // namespace

std::string ReadAddressLiterally(std::string_view text, Encoding encoding, TConvertOptions options,
                                 TraceSink* trace) {
  if (trace != nullptr) {
    trace->Clear();
    trace->Append(text);
    trace->Append("");
  }
  std::size_t cut = 0;
  if (options.Contains(coAfterLastNonConversion)) {
    cut = KeptFrontLiterally(text, BuiltInTables(encoding).non_conversion,
                             {coAfterLastNonConversion}, encoding)
              .size();
  }

  // The characters, walked from the start.
  const auto& known = encoding == Encoding::kBig5 ? Big5Characters() : Utf8Characters();
  std::vector<Character> chars;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = CharLength(encoding, text, pos);
    Character c{pos, pos + length, What::kOther, 0};
    if (IsWellFormedChar(encoding, text, pos)) {
      const auto found = known.find(std::string(text.substr(pos, length)));
      if (found != known.end()) {
        c.what = found->second.what;
        c.value = found->second.value;
      }
    }
    chars.push_back(c);
    pos += length;
  }
  const std::size_t n = chars.size();
  const auto what_at = [&](std::size_t i) { return i < n ? chars[i].what : What::kOther; };

  // The runs, and which run a character begins or ends.
  std::vector<NumeralRun> runs;
  std::vector<int> run_starting(n + 1, -1), run_ending(n + 1, -1);  // ending: one past
  for (std::size_t i = 0; i < n;) {
    if (!IsNumeral(chars[i].what)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && IsNumeral(chars[j].what)) ++j;
    run_starting[i] = run_ending[j] = static_cast<int>(runs.size());
    runs.push_back(ReadRun(chars, i, j));
    i = j;
  }

  std::vector<bool> is_number(runs.size(), false);
  // The run that ends right before character i, if any.
  const auto run_before = [&](std::size_t i) { return run_ending[i]; };
  // The run that begins at character i, if any.
  const auto run_at = [&](std::size_t i) { return i < n ? run_starting[i] : -1; };
  const auto is_joiner = [&](std::size_t i) {
    return what_at(i) == What::kDash || what_at(i) == What::kList;
  };
  // The first character at or after i that is no space.
  const auto past_spaces = [&](std::size_t i) {
    while (what_at(i) == What::kSpace) ++i;
    return i;
  };
  // The run that ends right before character i, spaces before i passed over.
  const auto run_before_spaces = [&](std::size_t i) {
    while (i > 0 && what_at(i - 1) == What::kSpace) --i;
    return run_before(i);
  };
  // Character i is the unit (鄰 號 室 樓 段 巷 弄 衖) of a number before it,
  // spaces between passed over.
  const auto is_unit_of_number = [&](std::size_t i) {
    const What what = what_at(i);
    if (what != What::kUnit && what != What::kSign && what != What::kFloor && what != What::kPart) {
      return false;
    }
    const int before = run_before_spaces(i);
    return before >= 0 && is_number[before];
  };
  // The run joined to the left of run r, if any.
  const auto joined_before = [&](int r) {
    const std::size_t first = runs[r].first;
    return first >= 2 && is_joiner(first - 1) ? run_before(first - 1) : -1;
  };
  // The chain that ends with run r follows a road or part.
  const auto follows_road_or_part = [&](auto&& self, int r) -> bool {
    if (const int earlier = joined_before(r); earlier >= 0) {
      return runs[earlier].readable && self(self, earlier);
    }
    std::size_t i = runs[r].first;
    while (i > 0 && what_at(i - 1) == What::kSpace) --i;
    if (i == 0) return false;
    const What what = what_at(i - 1);
    return what == What::kRoad || what == What::kPart || is_unit_of_number(i - 1);
  };
  // The chain that ends with run r is a list (it holds a list joiner) and
  // holds an unreadable run: the list is not readable as a whole.
  const auto spoiled_list = [&](int r) {
    bool list = false, unreadable = false;
    for (int k = r; k >= 0; k = joined_before(k)) {
      unreadable = unreadable || !runs[k].readable;
      list = list || (joined_before(k) >= 0 && what_at(runs[k].first - 1) == What::kList);
    }
    return list && unreadable;
  };

  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const NumeralRun& run = runs[r];
      if (is_number[r] || !run.readable || chars[run.first].begin < cut) continue;
      const int self = static_cast<int>(r);
      const What after = what_at(past_spaces(run.last));
      const bool before_unit =
          (after == What::kUnit || after == What::kSign || after == What::kFloor) &&
          !spoiled_list(self);
      const bool before_part = after == What::kPart &&
                               follows_road_or_part(follows_road_or_part, self) &&
                               !spoiled_list(self);
      bool after_dash = false;
      if (run.first >= 2 && what_at(run.first - 1) == What::kDash) {
        const int before = run_before(run.first - 1);
        after_dash = (before >= 0 && is_number[before]) || is_unit_of_number(run.first - 2);
      }
      // A sub-number after 號 needs no unit of its own when it is joined by
      // a dash to a readable run.
      bool after_sign = false;
      if (run.first >= 1 && what_at(run.first - 1) == What::kSign &&
          is_unit_of_number(run.first - 1) && what_at(run.last) == What::kDash) {
        const int next = run_at(run.last + 1);
        after_sign = next >= 0 && runs[next].readable;
      }
      // No basement is numbered from a zero.
      const bool after_basement = run.first >= 1 && what_at(run.first - 1) == What::kBasement &&
                                  chars[run.first].value != 0;
      bool before_joiner = false;
      if (is_joiner(run.last)) {
        const int next = run_at(run.last + 1);
        before_joiner = next >= 0 && is_number[next];
      }
      if (before_unit || before_part || after_dash || after_sign || after_basement ||
          before_joiner) {
        is_number[r] = true;
        changed = true;
      }
    }
  }

  std::string out;
  for (std::size_t i = 0; i < n;) {
    const Character& c = chars[i];
    const std::string_view written = text.substr(c.begin, c.end - c.begin);
    const int r = run_at(i);
    if (r >= 0) {
      const NumeralRun& run = runs[r];
      const std::size_t begin = chars[run.first].begin, end = chars[run.last - 1].end;
      const bool narrowed = !is_number[r] && run.narrowable && begin >= cut;
      if (is_number[r] || narrowed) {
        out += run.digits;
        if (trace != nullptr) {
          trace->Append(std::string(text.substr(begin, end - begin)) + "->" +
                        std::string(text.substr(end)));
        }
      } else {
        out += text.substr(begin, end - begin);
      }
      i = run.last;
      continue;
    }
    const int next = run_at(i + 1);
    const bool number_next = next >= 0 && is_number[next];
    if (c.what == What::kDash && c.begin >= cut) {
      const int before = run_before(i);
      const bool left = (before >= 0 && is_number[before]) || (i >= 1 && is_unit_of_number(i - 1));
      out += left && number_next ? std::string_view("-") : written;
    } else if (c.what == What::kFloor && run_before_spaces(i) >= 0 &&
               is_number[run_before_spaces(i)]) {
      out += 'F';
    } else if (c.what == What::kBasement && c.begin >= cut && number_next) {
      out += 'B';
    } else {
      out += written;
    }
    ++i;
  }
  return out;
}

}  // namespace addrconv::reference
