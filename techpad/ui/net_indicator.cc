/*
 * Draws the status bar's network indicator pixel by pixel: a frame, then, when the network is
 * enabled, a coloured frame and five strokes whose columns depend on the animation step.
 */
#include "techpad/ui/net_indicator.h"

namespace gate {

std::array<int, 5> NetIndicatorColumns(int step) {
  std::array<int, 5> columns{};
  int p = step;
  for (int& c : columns) {
    c = p;
    // The position wraps from 16 back to 1: step 15 gives 15, 16, 1, 2, 3, and step 0 gives 0, 1,
    // 2, 3, 4.
    p = p % 16 + 1;
  }
  return columns;
}

QImage DrawNetIndicator(int step, bool enabled, bool connected, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(kButtonFace);
  auto frame = [&](QRgb pen) {
    for (int y = 3; y <= height - 2; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool edge = x <= 1 || x >= width - 2 || y <= 4 || y >= height - 3;
        if (edge) image.setPixel(x, y, pen);
      }
    }
  };
  frame(qRgb(0, 0, 0));
  if (!enabled) return image;
  const QRgb pen = connected ? qRgb(0, 128, 0) : qRgb(255, 0, 0);
  frame(pen);
  for (const int x : NetIndicatorColumns(step)) {
    // Columns outside the image are skipped, so a narrow image simply drops strokes.
    if (x < 0 || x >= width) continue;
    for (int y = 5; y <= height - 5; ++y) image.setPixel(x, y, pen);
  }
  return image;
}

}  // namespace gate
