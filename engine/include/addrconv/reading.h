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
//    digits ０-９, the zeros 零 〇 ○ Ｏ, the digits 一 to 九 and their formal
//    forms 壹 貳 參 肆 伍 陸 柒 捌 玖, 十 拾, 百 佰, 千 仟, 廿 (20) and 卅 (30).
//    A run ends at any other character, at a malformed byte and at the end
//    of the text: in 十<FF>五號 the runs are 十 and 五.
//
//    Joiners join two runs that they touch on both sides: the dashes 之 － -
//    ‐ ‑ ‒ – — ― − ─ ﹣ (U+2010 to U+2015, U+2212, the box-drawing line
//    U+2500 that Big5-era lists type as a dash, U+FE63) join the parts of
//    one number, the list joiners 、 ， , 及 至 到 ～ ~ join the items of a
//    list or range.
//    Runs joined by single joiners make a chain: 三十八之一、三十八之二.
//
// 2. Number positions. A run is read as a number only
//    a. directly before 鄰 號 樓 室 or the floor letters Ｆ ｆ F, or before
//       them past spaces (ASCII and ideographic), which stay: 十七鄰 ->
//       17鄰, 四十五號 -> 45號, １Ｆ -> 1F, 五F -> 5F, 四十五 號 -> 45 號;
//    b. directly before 段 巷 弄 or 衖, or before them past spaces, when the
//       character before the run, spaces passed over, is a road (路 街 道),
//       one of 段 巷 弄 衖 (a numbered part or a named one), or the unit of
//       a number just read: 中山北路二段 -> 中山北路2段, 中山路十五巷四弄 ->
//       中山路15巷4弄, 梅岡巷十五弄 -> 梅岡巷15弄, 五福三路三段 -> 五福三路3段,
//       中山路 二段 -> 中山路 2段, 中山路一 段 -> 中山路1 段. A lane named
//       with a numeral after a name keeps it: 學府二巷 stays; so does a part
//       at the very start of a text, which follows nothing: 十五巷四弄 ->
//       十五巷4弄. Where the text alone cannot tell a name from a number the
//       run is read: 朴子工業區六街二巷 -> 朴子工業區六街2巷 (六 is before 街,
//       no number position);
//    c. in a chain: every run of the chain back from the last one, when it
//       is in position a or b, is read as long as each is readable (rule
//       3): 四十之七號 -> 40-7號, 篤行路三百五十八之一巷 -> 篤行路358-1巷 (the
//       chain as a whole follows the road), 十十之二號 -> 十十之2號. A chain
//       with a list joiner is read this way only when every run of it is
//       readable: 二八號一、二樓 -> 28號1、2F, 十九、二十一號 -> 19、21號,
//       一至三樓 -> 1至3F, 一到三樓 -> 1到3F, 五到七號 -> 5到7號,
//       一Ｏ一、一Ｏ三號 -> 101、103號, 一、二及三樓 -> 1、2及3F, 五～七號 ->
//       5～7號, 38、38－1、38-2號 -> 38、38-1、38-2號, while 一、十十之二號
//       and 十十到一號 stay;
//    d. directly after a dash that directly follows the unit of a number
//       just read, and on along its chain, over dashes only, while the
//       runs are readable: 三十號之二 -> 30號-2, 七樓之五 -> 7F-5, 5F之1 ->
//       5F-1, 二號－五七樓 -> 2號-57F, 十二號之三、六之一 -> 12號-3、六之一.
//       A list joiner after a unit joins nothing: 十二號、三民里 ->
//       12號、三民里 (三 stays).
//       Joiners join only what touches them: 39號 之一 keeps 之一, while
//       39號之一 六樓 -> 39號-1 6F (六 is before 樓);
//    e. directly after the 號 of a number just read, when a dash joins the
//       run to a readable run, and on as in d: a sub-number with no unit of
//       its own, 四九二號六之一 -> 492號6-1. A lone run there may begin a
//       name and stays: 十二號三民里 -> 12號三民里;
//    f. directly after the basement letter Ｂ ｂ or B, when the run does not
//       begin with a zero, and on as in d: Ｂ１ -> B1, Ｂ一 -> B1, Ｂ１Ｆ ->
//       B1F, B1之1 -> B1-1; ＢＯＸ stays.
//    The ASCII letters are the capitals F and B only, as people type floors
//    and basements (5F, B1); f and b are no floor or basement, so that a
//    text of ASCII characters always comes back as written.
//    Every other run is part of a name and stays as written: 四維區, 六合里,
//    五福三路, 崇德十二街, 中山路四十五 (no unit after it), 樓之五 (no number
//    before 樓), 三、五 (a list in no position), 地下一樓 -> 地下1F (地下
//    stays). One exception: a run made only of ASCII and full-width digits,
//    with at least one full-width, becomes ASCII wherever it stands (no
//    place name is written with them), and nothing around it changes: Ａ１
//    -> Ａ1, 路１之２ -> 路1之2.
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
//    number to the rules 2c to 2f and 4, and it breaks its chain there.
//
// 4. Units. A dash between two runs read as numbers, or between the unit
//    of a number and the run read after it (2d), becomes '-': 39號之一 ->
//    39號-1, 190－6號 -> 190-6號, 七○–一五一號 -> 70-151號, 一─五號 ->
//    1-5號, 十號─一 -> 10號-1, 一﹣五號 -> 1-5號. A list joiner stays as
//    written. 樓 Ｆ ｆ F after a run read as a number (spaces
//    between kept) become F: 十樓 -> 10F, 6樓 -> 6F, ５ｆ -> 5F, 五 樓 -> 5 F;
//    Ｂ ｂ B before one become B. Elsewhere the dashes, 樓 Ｆ ｆ and Ｂ ｂ stay:
//    學府之一號 -> 學府之1號, 樓仔厝 and 三民–五福 stay.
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
//    kept and never matched. 〇, ‐ ‑ ‒ ― and − have no Big5 form, so Big5
//    text never holds them; ○ (A1 B3), Ｏ (A2 DD), – (A1 56), — (A1 58),
//    ─ (A2 77) and ﹣ (A1 DF) have, and code page 950's second forms of 十
//    (A2 CC) and 卅 (A2 CE) count as 十 and 卅. Single-byte text has only
//    ASCII digits, so nothing in it is ever a number position and it comes
//    back unchanged.
//    Everything else reads alike in both: a text that Big5 can hold gives
//    in Big5 what it gives in UTF-8.
//
// Time is linear in the text: one scan, in which a character of a chain of
// joined runs is looked at no more than three times, plus one search per
// guard with keep-front.
std::string ReadAddress(std::string_view text, Encoding encoding, TConvertOptions options,
                        TraceSink* trace = nullptr);

// Where `text` may be cut so that reading its two pieces one after the
// other gives the reading of the whole (without keep-front, which needs the
// whole text): just after its last single-byte character that the reading
// knows nothing of, which ends every run and chain before it and decides
// them alike in both pieces; below 0x40 in Big5, where higher bytes may be
// trail bytes. 0 when there is no such character. Digits, joiners (- , ~),
// spaces and the letters F and B are no place to cut.
//   ReadingSplitPoint("五福三路(12號之五", Encoding::kUtf8) is the position
//   just after the "(".
std::size_t ReadingSplitPoint(std::string_view text, Encoding encoding);

}  // namespace addrconv
