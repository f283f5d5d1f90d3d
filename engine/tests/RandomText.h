// Seeded random texts and tables for comparing conversions: addresses built
// from the table strings, with the traps that the rules have to get right
// (numerals before and after non-conversion strings, 二十 beside 二 and 十,
// Big5 trail-byte look-alikes, malformed bytes, ASCII letters of both cases).
#pragma once

#include <random>
#include <string>

#include "addrconv/encoding.h"
#include "addrconv/tables.h"

namespace addrconv::testing {

// A text of up to `max_pieces` pieces in `encoding`.
std::string RandomText(std::mt19937& random, Encoding encoding, int max_pieces);

// Small tables of random strings, some of them empty, some only part of a
// character, some sharing prefixes.
ConversionTables RandomTables(std::mt19937& random, Encoding encoding);

}  // namespace addrconv::testing
