/*
 * Paints the status bar by hand, with the indicator image at the top left and three empty sunken
 * panels after it. Mouse presses are passed on as x coordinates.
 */
#include "techpad/ui/status_bar.h"

#include <QMouseEvent>
#include <QPainter>

#include "techpad/ui/net_indicator.h"

namespace gate {

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  // paintEvent fills the whole rectangle, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TStatusBar::SetIndicator(QImage image) {
  indicator_ = std::move(image);
  update();
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kButtonFace);
  if (!indicator_.isNull()) p.drawImage(0, 0, indicator_);
  // The empty panels: a thin sunken frame each, two pixels apart.
  int x = kIndicatorWidth + 2;
  // The panels start at x 24, 126 and 228. Grey top and left edges with white bottom and right
  // edges make each one look sunken.
  for (const int w : {100, 100, 50}) {
    p.setPen(QColor(160, 160, 160));
    p.drawLine(x, 1, x + w - 1, 1);
    p.drawLine(x, 1, x, height() - 2);
    p.setPen(Qt::white);
    p.drawLine(x, height() - 1, x + w - 1, height() - 1);
    p.drawLine(x + w - 1, 1, x + w - 1, height() - 1);
    x += w + 2;
  }
}

void TStatusBar::mousePressEvent(QMouseEvent* event) {
  if (on_press_) on_press_(event->position().toPoint().x());
  QWidget::mousePressEvent(event);
}

}  // namespace gate
