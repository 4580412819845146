#pragma once

// Colours of the technician program's grids, and the rules that choose them.
// A colour is held as the system holds it, 0x00BBGGRR (blue in the high
// byte); the station sends event colours in that form as hexadecimal texts.
// Pure functions; callable from any thread.

#include <cstdint>
#include <string_view>

namespace gate {

using TColor = uint32_t;

constexpr TColor Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | static_cast<TColor>(g) << 8 | static_cast<TColor>(b) << 16;
}
constexpr uint8_t RedOf(TColor c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t GreenOf(TColor c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t BlueOf(TColor c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }

inline constexpr TColor kBlack = Rgb(0, 0, 0);
inline constexpr TColor kWhite = Rgb(255, 255, 255);
inline constexpr TColor kRed = Rgb(255, 0, 0);
inline constexpr TColor kGreen = Rgb(0, 128, 0);
// The selected row of the object, card, request and assignment grids.
inline constexpr TColor kSelectedRow = Rgb(251, 230, 148);
// Header cells of every grid.
inline constexpr TColor kHeaderCell = Rgb(203, 225, 252);
// Panels behind the grids and in the dialogs.
inline constexpr TColor kPanel = Rgb(233, 241, 250);

// An event colour text ("FFFFFF", "000000FF"): hexadecimal digits, at most
// eight; anything else (empty, a sign, other characters) is colour 0.
TColor ColourFromHexText(std::string_view text);

// The background of a selected event row: each of red, green and blue
// becomes three quarters of itself, rounded down, so the row keeps its class
// colour but darker (white becomes RGB(191, 191, 191)).
TColor DarkenSelected(TColor background);

}  // namespace gate
