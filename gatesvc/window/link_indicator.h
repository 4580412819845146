#pragma once

// The main window's picture of the link to the message server, 16 x 16:
// filled white; a frame of pen width 2 along the rectangle from (0, 3) to
// (15, 16), green (0, 128, 0) while the link is connected and red (255, 0, 0)
// otherwise; then, in the same colour and pen width 1, five vertical strokes
// from y = 5 to y = 12 at the columns phase, phase + 1, ..., phase + 4. A
// column up to 16 is drawn where it is (16 lies just outside the picture); a
// column above 16 is drawn 16 columns further left (17 at 1, 18 at 2, 19 at 3).
//
// Pixel rules (the picture is set pixel by pixel, so it is the same on every
// platform and style):
// - the rectangle covers columns 0..14 and rows 3..15 (right and bottom edges
//   excluded, as a rectangle's are); the wide pen lies inside it: columns 0,
//   1, 13, 14 of rows 3..15 and rows 3, 4, 14, 15 of columns 0..14;
// - a stroke covers rows 5..12 of its column, both ends included.
// Pure function; callable from any thread.

#include <QColor>
#include <QImage>

namespace gate {

inline constexpr int kIndicatorSize = 16;

QColor LinkIndicatorColor(bool connected);
QImage DrawLinkIndicator(int phase, bool connected);

}  // namespace gate
