/*
 * Draws the link indicator pixel by pixel into a white 16 x 16 image, with a frame and five
 * strokes in the link colour.
 */
#include "gatesvc/window/link_indicator.h"

namespace gate {

QColor LinkIndicatorColor(bool connected) {
  return connected ? QColor(0, 128, 0) : QColor(255, 0, 0);
}

QImage DrawLinkIndicator(int phase, bool connected) {
  QImage image(kIndicatorSize, kIndicatorSize, QImage::Format_RGB32);
  image.fill(Qt::white);
  const QRgb pen = LinkIndicatorColor(connected).rgb();

  // Frame: rectangle (0, 3)-(15, 16), pen width 2 inside it.
  constexpr int kLeft = 0, kTop = 3, kRight = 15, kBottom = 16, kWidth = 2;
  for (int y = kTop; y < kBottom; ++y) {
    for (int x = kLeft; x < kRight; ++x) {
      // A pixel belongs to the frame when it lies within two pixels of any side of the rectangle.
      const bool edge = x < kLeft + kWidth || x >= kRight - kWidth || y < kTop + kWidth ||
                        y >= kBottom - kWidth;
      if (edge && y < kIndicatorSize) image.setPixel(x, y, pen);
    }
  }

  // Strokes.
  for (int i = 0; i < 5; ++i) {
    int column = phase + i;
    // Example: phase 14 gives columns 14, 15, 16, 17 and 18; 16 is skipped below, and 17 and 18
    // become 1 and 2.
    if (column > 16) column -= 16;
    // Negative columns, which come from a phase below 0, and column 16 are not drawn.
    if (column < 0 || column >= kIndicatorSize) continue;
    for (int y = 5; y <= 12; ++y) image.setPixel(column, y, pen);
  }
  return image;
}

}  // namespace gate
