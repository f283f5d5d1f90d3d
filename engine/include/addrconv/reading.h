// The reading mode: reads the numbers of an address (neighbourhood, section,
// lane, alley, number, floor, room) into ASCII and leaves the numerals of
// place names as written, where the literal tables would rewrite both.
//
//   ReadAddress("臺北市中山區中山北路二段四十五巷十二號十樓", Encoding::kUtf8, {})
//     == "臺北市中山區中山北路2段45巷12號10F"
//
// The full contract, with worked examples, is written below ReadAddress.
#pragma once

#include <string>
#include <string_view>

#include "addrconv/conversion.h"
#include "addrconv/encoding.h"

namespace addrconv {

// Reads `text` (bytes in `encoding`). Only coAfterLastNonConversion of
// `options` counts: the front up to and including the last 區 里 鄉 路 街 is
// kept as written. With `trace`, the trace is cleared and gets the input, an
// empty line and one line per converted run: the run as written + "->" + the
// rest of the text.
//
// The contract. Examples are UTF-8; Big5 text reads the same.
//
// 1. Runs. A run is a maximal sequence of numerals: ASCII digits, full-width
//    digits ０-９, the zeros 零 〇 ○ Ｏ, the digits 一 to 九, and 十 百 千 廿
//    (20) 卅 (30). A run ends at any other character, at a malformed byte and
//    at the end of the text: in 十<FF>五號 the runs are 十 and 五.
//
// 2. Number positions. A run is read as a number only
//    a. directly before 鄰 號 樓 or 室: 十七鄰 -> 17鄰, 四十五號 -> 45號;
//    b. directly before 段 巷 弄 or 衖 when the character before the run,
//       spaces (ASCII and ideographic) passed over, is a road (路 街 道),
//       one of 段 巷 弄 衖 (a numbered part or a named one), or the unit of
//       a number just read: 中山北路二段 -> 中山北路2段, 中山路十五巷四弄 ->
//       中山路15巷4弄, 梅岡巷十五弄 -> 梅岡巷15弄, 五福三路三段 -> 五福三路3段,
//       and 中山路 二段 -> 中山路 2段. A lane named with a numeral after a
//       name keeps it: 學府二巷 stays; so does a part at the very start of
//       a text, which follows nothing: 十五巷四弄 -> 十五巷4弄. Where the text alone cannot tell a name
//       from a number the run is read: 朴子工業區六街二巷 -> 朴子工業區六街2巷
//       (六 is before 街, no number position);
//    c. in a chain of runs joined by single joiners (之, －, -): every run of
//       the chain back from one in position a or b is read, as long as each
//       is readable (rule 3): 四十之七號 -> 40-7號, 篤行路三百五十八之一巷 ->
//       篤行路358-1巷 (the chain as a whole follows the road);
//    d. directly after a joiner that directly follows the unit of a number
//       just read, and on along its chain while the runs are readable:
//       三十號之二 -> 30號-2, 七樓之五 -> 7F-5, 二號－五七樓 -> 2號-57F.
//       Joiners join only what touches them: 39號 之一 keeps 之一, while
//       39號之一 六樓 -> 39號-1 6F (六 is before 樓).
//    Every other run is part of a name and stays as written: 四維區, 六合里,
//    五福三路, 崇德十二街, 中山路四十五 (no unit after it), 樓之五 (no number
//    before 樓). One exception: a run made only of ASCII and full-width
//    digits, with at least one full-width, becomes ASCII wherever it stands
//    (no place name is written with them), and nothing around it changes:
//    Ｂ１ -> Ｂ1, 路１之２ -> 路1之2.
//
// 3. Reading. A run with 十 百 千 廿 or 卅 is read by place value, and only
//    when it is well formed: groups of a digit 一-九 and its place (千 百 十)
//    from the highest place down, then the ones; 十 alone stands for 一十,
//    廿 and 卅 for 二十 and 三十 (no digit before them); one zero (any of
//    零 〇 ○ Ｏ) stands for the places skipped between two groups, and is
//    needed there. So 十 10, 十五 15, 二十 20, 三十二 32, 一百 100, 一百零五
//    105, 一百〇五 105, 一百一十 110, 一百十五 115, 一千零二 1002, 一千零十五
//    1015, 廿一 21, 卅 30, 一百廿 120. Runs that break this are left as
//    written, in position or not: 十十, 五五十, 百二百 (no digit before 百),
//    ２十 (an ASCII or full-width digit in a place value), 一百五 (150 or
//    105?), 一千十五 (the zero is missing), 零十 (a zero first). A run
//    without a place value is read digit by digit, zeros kept: 一〇五 105,
//    一ＯＯ 100, 三九 39, ２３ 23, 零五 05. A run left as written is no
//    number to the rules 2c, 2d and 4, and it breaks its chain there.
//
// 4. Units. A joiner between two runs read as numbers, or between the unit
//    of a number and the run read after it (2d), becomes '-': 39號之一 ->
//    39號-1, 190－6號 -> 190-6號. 樓 directly after a run read as a number
//    becomes F: 十樓 -> 10F, 6樓 -> 6F. Elsewhere 之, － and 樓 stay:
//    學府之一號 -> 學府之1號, 樓仔厝 stays.
//
// 5. Keep-front. With coAfterLastNonConversion the front up to and including
//    the 區 里 鄉 路 or 街 whose first occurrence starts furthest right (as
//    the literal conversion cuts it) stays as written and gives no trace
//    line; the rest is read, and when the front ends in 路 or 街 the first
//    run after it follows a road: with the front 中山北路, 中山北路二段 ->
//    中山北路2段.
//
// 6. Trace. One line per run that changed or was read as a number (ASCII
//    runs read as numbers included), in text order: the run as written,
//    "->", and the rest of the text after the run as written. For
//    三十號之二: "三十->號之二" and "二->".
//
// 7. Encodings. UTF-8 and Big5 (code page 950) read alike: characters are
//    matched only where they begin on a boundary, and malformed bytes are
//    kept and never matched. 〇 has no Big5 form; ○ (A1 B3) and Ｏ (A2 DD)
//    have, and code page 950's second forms of 十 (A2 CC) and 卅 (A2 CE)
//    count as 十 and 卅. Single-byte text has only ASCII digits, so nothing
//    in it is ever a number position and it comes back unchanged.
//
// Time is linear in the text: one scan, in which a character of a chain of
// joined runs is looked at no more than three times, plus one search per
// guard with keep-front.
std::string ReadAddress(std::string_view text, Encoding encoding, TConvertOptions options,
                        TraceSink* trace = nullptr);

}  // namespace addrconv
