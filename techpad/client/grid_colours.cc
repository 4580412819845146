/*
 * Parses event colour texts into colour values and darkens the background of a selected row.
 */
#include "techpad/client/grid_colours.h"

namespace gate {

TColor ColourFromHexText(std::string_view text) {
  // Nine or more digits would not fit 32 bits, so such text is colour 0.
  if (text.empty() || text.size() > 8) return 0;
  TColor value = 0;
  for (const char ch : text) {
    int digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      digit = ch - 'A' + 10;
    } else {
      return 0;
    }
    // "1F" gives 0x1, then 0x1F.
    value = value << 4 | static_cast<TColor>(digit);
  }
  return value;
}

TColor DarkenSelected(TColor background) {
  // c * 3 is computed as int, so 255 gives 765 / 4 = 191 without wrapping.
  const auto three_quarters = [](uint8_t c) { return static_cast<uint8_t>(c * 3 / 4); };
  return Rgb(three_quarters(RedOf(background)), three_quarters(GreenOf(background)),
             three_quarters(BlueOf(background)));
}

}  // namespace gate
