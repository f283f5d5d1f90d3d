/*
 * Builds the benchmark inputs from fixed word lists and a seeded random engine. Address joins
 * picked names and numbers written in several styles, and AddressCorpus strings such addresses
 * together, one per line. NumeralLine uses no randomness and repeats one dense phrase. Text is
 * composed in UTF-8 and turned into Big5 at the end if asked. One engine is passed by reference
 * through all the helpers, so adding, removing or reordering a draw changes everything generated
 * after it.
 */
#include "Corpus.h"

#include <array>
#include <random>
#include <string_view>

#include "TestText.h"

namespace addrconv::bench {
namespace {

template <std::size_t N>
std::string_view Pick(std::mt19937& random, const std::array<std::string_view, N>& choices) {
  // Both bounds of the distribution are inclusive, hence N - 1.
  return choices[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

constexpr std::array<std::string_view, 8> kCities = {"台北市", "新北市", "桃園市", "台中市",
                                                     "台南市", "高雄市", "基隆市", "新竹縣"};
constexpr std::array<std::string_view, 8> kDistricts = {"四維區", "中正區", "大安區", "三民區",
                                                        "北區",   "前鎮區", "五股區", "竹北市"};
// The empty entry leaves the village out of about one address in six.
constexpr std::array<std::string_view, 6> kVillages = {"六合里",   "光明里", "三重里",
                                                       "二十張里", "東勢鄉", ""};
constexpr std::array<std::string_view, 8> kRoads = {"五福三路", "中山路", "民生東路", "忠孝東路",
                                                    "八德路",   "和平街", "四維三路", "建國二路"};
// This list and the next are indexed by digit value, so entry 0 must stay first and the order must
// hold.
constexpr std::array<std::string_view, 10> kFullWidth = {"０", "１", "２", "３", "４",
                                                         "５", "６", "７", "８", "９"};
constexpr std::array<std::string_view, 10> kNumerals = {"Ｏ", "一", "二", "三", "四",
                                                        "五", "六", "七", "八", "九"};

// A number written as a clerk might: full-width digits, Chinese numerals
// read out (二十五) below 100, digit by digit (一Ｏ五) above.
std::string Number(std::mt19937& random, int max) {
  const int n = std::uniform_int_distribution<int>(1, max)(random);
  std::string text;
  const bool full_width = random() % 2 == 0;
  if (full_width || n >= 100) {
    for (char digit : std::to_string(n)) {
      text += full_width ? kFullWidth[digit - '0'] : kNumerals[digit - '0'];
    }
    return text;
  }
  // 25 gives 二十五, 20 gives 二十 with no last digit, 12 gives 十二 with no 一 in front, and 7 skips both
  // tens steps.
  if (n >= 20) text += kNumerals[n / 10];
  if (n >= 10) text += "十";
  if (n % 10 != 0 || n < 10) text += kNumerals[n % 10 == 0 ? 1 : n % 10];
  return text;
}

// City, district, road and house number are always drawn; the other parts come and go, so lines
// vary in length and in how many numbers they hold.
std::string Address(std::mt19937& random) {
  std::string address;
  address += Pick(random, kCities);
  address += Pick(random, kDistricts);
  address += Pick(random, kVillages);
  if (random() % 2 == 0) address += Number(random, 30) + "鄰";
  address += Pick(random, kRoads);
  if (random() % 2 == 0) address += Number(random, 9) + "段";
  if (random() % 3 == 0) address += Number(random, 99) + "巷";
  if (random() % 3 == 0) address += Number(random, 20) + "弄";
  address += Number(random, 399) + "號";
  if (random() % 3 == 0) {
    address += random() % 2 ? "之" : "－";
    address += Number(random, 9);
  }
  if (random() % 2 == 0) {
    address += ' ';
    address += Number(random, 30);
    address += "樓";
  }
  return address;
}

std::string InEncoding(Encoding encoding, const std::string& utf8) {
  return encoding == Encoding::kBig5 ? testing::ToBig5(utf8) : utf8;
}

}  // namespace

std::string AddressCorpus(std::size_t count, Encoding encoding, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string corpus;
  for (std::size_t i = 0; i < count; ++i) corpus += Address(random) + "\n";
  // Encoding comes after all the draws, so one seed gives the same addresses in both encodings.
  return InEncoding(encoding, corpus);
}

std::string NumeralLine(std::size_t bytes, Encoding encoding) {
  const std::string unit = InEncoding(encoding, "二十五福三路四段四弄十五巷３９號之一六樓Ｏ－區");
  std::string line;
  // Only whole units are appended, so no character is cut and the line may overshoot by less than
  // one unit, which the extra space covers. The unit is 69 bytes in UTF-8, so asking for 100 gives
  // 138.
  line.reserve(bytes + unit.size());
  while (line.size() < bytes) line += unit;
  return line;
}

}  // namespace addrconv::bench
