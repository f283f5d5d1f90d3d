// What the sample address converts to, for the tests of every shell: with
// coReplaceAll, and with coAfterLastNonConversion added.
#pragma once

#include <string>
#include <vector>

namespace addrconv::testing {

inline const std::string kSampleResult = "台北市4維區6合里23鄰5福三路4段4弄15巷39號-1 6F";
inline const std::string kSampleKeptFrontResult =
    "台北市四維區六合里２３鄰五福三路4段4弄15巷39號-1 6F";

// The trace after its header (the input and an empty line), with coReplaceAll.
inline const std::vector<std::string> kSampleTrace = {
    "２->３鄰五福三路四段四弄十五巷３９號之一 六樓",
    "３->鄰五福三路四段四弄十五巷３９號之一 六樓",
    "３->９號之一 六樓",
    "９->號之一 六樓",
    "一-> 六樓",
    "四->維區六合里23鄰五福三路四段四弄十五巷39號之1 六樓",
    "四->段四弄十五巷39號之1 六樓",
    "四->弄十五巷39號之1 六樓",
    "五->福三路4段4弄十五巷39號之1 六樓",
    "五->巷39號之1 六樓",
    "六->合里23鄰5福三路4段4弄十5巷39號之1 六樓",
    "六->樓",
    "十->5巷39號之1 6樓",
    "之->1 6樓",
    "樓->",
};

// With the front kept, the lines of kSampleTrace (counting from 1) that
// remain: those about the front are gone.
inline const std::vector<int> kSampleKeptFrontTraceLines = {3, 4, 5, 7, 8, 10, 12, 13, 14, 15};

}  // namespace addrconv::testing
