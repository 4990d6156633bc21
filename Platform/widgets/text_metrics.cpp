/*
 * Measures UTF-8 text by adding up fixed advances in font units and scaling the sum to a point
 * size. textUnits decodes one code point at a time, skips those that join the previous character,
 * and looks up the rest in the ASCII tables or the short list of extras. textWidth is that sum
 * passed through unitsToWidth. Each decoded code point also raises a counter kept per thread,
 * which tests read to bound the work of a layout.
 */
#include "Platform/widgets/text_metrics.h"

#include <array>
#include <cstdint>

namespace platform::widgets {
namespace {

constexpr double kUnitsPerEm = 2048;
constexpr int kMonospacedAdvance = 1233;

// Advances of U+0020 to U+007E in font units.
constexpr std::array<std::uint16_t, 95> kRegular = {
    651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,  651,  690,  1303, 1303, 1303,
    1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,  1716, 1716, 1716, 1087, 2048, 1401, 1405, 1430, 1577, 1294,
    1178, 1587, 1540, 604,  604,  1343, 1141, 1767, 1532, 1612, 1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025, 1403,
    1251, 1403, 799,  690,  799,  1716, 1024, 1024, 1255, 1300, 1126, 1300, 1260, 721,  1300, 1298, 569,  569,  1186,
    569,  1995, 1298, 1253, 1300, 1300, 842,  1067, 803,  1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716};
// Same order as the regular table: entry 0 is the space, so "M" (0x4D) is entry 45, 2038 units.
constexpr std::array<std::uint16_t, 95> kBold = {
    713,  934,  1067, 1716, 1425, 2052, 1786, 627,  936,  936,  1071, 1716, 778,  850,  778,  748,  1425, 1425, 1425,
    1425, 1425, 1425, 1425, 1425, 1425, 1425, 819,  819,  1716, 1716, 1716, 1188, 2048, 1585, 1561, 1503, 1700, 1399,
    1399, 1681, 1714, 762,  762,  1587, 1305, 2038, 1714, 1741, 1501, 1741, 1577, 1475, 1397, 1663, 1585, 2259, 1579,
    1483, 1485, 936,  748,  936,  1716, 1024, 1024, 1382, 1466, 1214, 1466, 1389, 891,  1466, 1458, 702,  702,  1362,
    702,  2134, 1458, 1407, 1466, 1466, 1010, 1219, 979,  1458, 1335, 1892, 1321, 1335, 1192, 1458, 748,  1458, 1716};

struct Extra {
  char32_t codePoint;
  std::uint16_t regular, bold;
};
// Searched from end to end for a character outside printable ASCII, so the order does not matter
// but the list should stay short.
constexpr std::array<Extra, 10> kExtras = {{{0x00A0, 651, 713},
                                            {0x00B7, 651, 778},
                                            {0x2013, 1024, 1024},
                                            {0x2014, 2048, 2048},
                                            {0x2019, 651, 778},
                                            {0x201C, 1061, 1346},
                                            {0x201D, 1061, 1346},
                                            {0x2026, 2048, 2048},
                                            {0x202F, 409, 409},
                                            {0x2212, 1716, 1716}}};

// The next code point of `text` at `i`, advancing `i`; an ill-formed byte counts as one character.
char32_t next(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  // The high bits of the lead byte give the length; a stray continuation byte falls through to 1.
  int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is read as a single byte, which keeps the loop below
  // within bounds.
  if (i + static_cast<std::size_t>(length) > text.size()) length = 1;
  // Keeps the payload bits of the lead byte. For E2 80 A6, 0xE2 & 0x0F is 2, and the two steps
  // below give 0x80 and then 0x2026.
  char32_t c = length == 1 ? byte : byte & (0x7F >> length);
  for (int k = 1; k < length; ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
  i += static_cast<std::size_t>(length);
  return c;
}

thread_local std::size_t measured = 0;

}  // namespace

double textWidth(std::string_view utf8, double size, bool bold, bool monospaced) {
  return unitsToWidth(textUnits(utf8, bold, monospaced), size);
}

// For example, a regular "M" at 10 points is 1767 / 2048 * 10, about 8.63.
double unitsToWidth(double units, double size) { return units / kUnitsPerEm * size; }

std::size_t testing::measuredCharacters() { return measured; }

double textUnits(std::string_view utf8, bool bold, bool monospaced) {
  double units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = next(utf8, i);
    // Counted before the skip below, so combining marks add to the measured work although they add
    // no width.
    ++measured;
    // Tested before the monospaced case, so joining marks, the zero width joiner and variation
    // selectors take no room in that face either.
    if ((c >= 0x0300 && c < 0x0370) || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F)) continue;  // joins the previous
    if (monospaced) {
      units += kMonospacedAdvance;
    } else if (c >= 0x20 && c < 0x7F) {
      units += (bold ? kBold : kRegular)[c - 0x20];
    } else {
      // Stays in force when no extra matches, which also covers control characters such as a
      // newline.
      int advance = kMonospacedAdvance;
      for (const Extra& e : kExtras) {
        if (e.codePoint == c) advance = bold ? e.bold : e.regular;
      }
      units += advance;
    }
  }
  return units;
}

}  // namespace platform::widgets
