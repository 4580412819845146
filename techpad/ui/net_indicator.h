#pragma once

// The picture of the network switch and the connection in the first panel
// of the technician program's status bar, width x height pixels:
//  1. filled with the button face colour (240, 240, 240);
//  2. a black frame of pen width 2 along the rectangle from (0, 3) to
//     (width, height - 1);
//  3. with the network switched off, nothing more: a black frame alone;
//  4. otherwise the same frame again in green (0, 128, 0) while connected or
//     red (255, 0, 0) while not;
//  5. and five vertical strokes from y = 5 to y = height - 4 at the columns
//     step, then the next four positions of the cycle 1, 2, ..., 16, 1, ...
//     after it (step 13: 13, 14, 15, 16, 1).
// Pixel rules (set pixel by pixel, the same on every platform and style):
// the rectangle covers columns 0..width-1 and rows 3..height-2 (its right and
// bottom edges excluded); the wide pen lies inside it: columns 0, 1,
// width-2, width-1 and rows 3, 4, height-3, height-2; a stroke covers rows
// 5..height-5 of its column (the end point is not drawn).
// Pure functions; callable from any thread.

#include <array>

#include <QColor>
#include <QImage>

namespace gate {

inline constexpr int kNetIndicatorSteps = 17;  // steps 0..16
inline const QColor kButtonFace(240, 240, 240);

// The five columns of the strokes for `step` (0..16).
std::array<int, 5> NetIndicatorColumns(int step);
QImage DrawNetIndicator(int step, bool enabled, bool connected, int width, int height);

}  // namespace gate
