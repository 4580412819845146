#pragma once

// The technician program's status bar: four panels, 22, 100, 100 and 50
// pixels wide; the first shows the network indicator (net_indicator.h), the
// others stay empty. A mouse press anywhere on the bar is reported with its
// x coordinate; the window decides what it means. Window thread only.

#include <functional>

#include <QImage>
#include <QWidget>

namespace gate {

class TStatusBar : public QWidget {
 public:
  static constexpr int kHeight = 20;
  static constexpr int kIndicatorWidth = 22;

  explicit TStatusBar(QWidget* parent = nullptr);

  void SetOnPress(std::function<void(int x)> on_press) { on_press_ = std::move(on_press); }
  // The indicator's picture; repaints the bar.
  void SetIndicator(QImage image);
  const QImage& indicator() const { return indicator_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void(int)> on_press_;
  QImage indicator_;
};

}  // namespace gate
