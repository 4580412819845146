/*
 * Draws each toolbar picture into a transparent pixmap of the requested size. Every coordinate is
 * a fraction of the width or height, so the shapes scale with the button. All pictures share one
 * dark ink pen, a white fill and an orange accent; only the assignments tick uses a thicker green
 * pen with round caps.
 */
#include "techpad/ui/toolbar_pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace gate {

QPixmap DrawToolbarPicture(ToolbarPicture picture, int width, int height) {
  QPixmap pixmap(width, height);
  // A new QPixmap's contents are undefined, so the pixmap is cleared to transparent before any
  // drawing.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(31, 78, 121);
  const QColor fill(255, 255, 255);
  const QColor accent(230, 126, 34);
  p.setPen(QPen(ink, 2));
  const qreal w = width, h = height;
  // A value outside the five cases leaves the pixmap fully transparent.
  switch (picture) {
    case ToolbarPicture::kEvents: {
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(w * 0.15, h * 0.12, w * 0.55, h * 0.76), 3, 3);
      // The four lines fall at 0.28, 0.44, 0.60 and 0.76 of the height, inside the sheet, which
      // spans 0.12 to 0.88.
      for (int i = 0; i < 4; ++i) {
        const qreal y = h * (0.28 + 0.16 * i);
        p.drawLine(QPointF(w * 0.24, y), QPointF(w * 0.6, y));
      }
      p.setBrush(accent);
      QPainterPath bell;
      bell.moveTo(w * 0.62, h * 0.62);
      bell.quadTo(w * 0.66, h * 0.3, w * 0.76, h * 0.3);
      bell.quadTo(w * 0.86, h * 0.3, w * 0.9, h * 0.62);
      bell.closeSubpath();
      p.drawPath(bell);
      // Both radii come from the width, so the clapper stays round even on a pixmap that is not
      // square.
      p.drawEllipse(QPointF(w * 0.76, h * 0.68), w * 0.03, w * 0.03);
      break;
    }
    case ToolbarPicture::kCard: {
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(w * 0.25, h * 0.14, w * 0.5, h * 0.76), 3, 3);
      p.setBrush(accent);
      p.drawRect(QRectF(w * 0.4, h * 0.08, w * 0.2, h * 0.12));
      // The rows fall at 0.38, 0.54 and 0.70 of the height. Each row has a small accent box and a
      // line to its right.
      for (int i = 0; i < 3; ++i) {
        const qreal y = h * (0.38 + 0.16 * i);
        p.drawRect(QRectF(w * 0.32, y - h * 0.04, w * 0.06, h * 0.08));
        p.drawLine(QPointF(w * 0.44, y), QPointF(w * 0.68, y));
      }
      break;
    }
    case ToolbarPicture::kRequests: {
      p.setBrush(fill);
      const QRectF r(w * 0.15, h * 0.25, w * 0.7, h * 0.5);
      p.drawRect(r);
      // The flap lines run from the top corners to a point 0.05 of the height below the centre.
      p.drawLine(r.topLeft(), QPointF(r.center().x(), r.center().y() + h * 0.05));
      p.drawLine(r.topRight(), QPointF(r.center().x(), r.center().y() + h * 0.05));
      p.setBrush(accent);
      p.drawEllipse(QPointF(w * 0.8, h * 0.25), w * 0.08, w * 0.08);
      break;
    }
    case ToolbarPicture::kAssignments: {
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(w * 0.22, h * 0.1, w * 0.56, h * 0.8), 3, 3);
      p.setPen(QPen(QColor(0, 128, 0), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      QPainterPath tick;
      tick.moveTo(w * 0.34, h * 0.5);
      tick.lineTo(w * 0.46, h * 0.66);
      tick.lineTo(w * 0.68, h * 0.32);
      // With no brush, the open tick path is stroked only and not filled.
      p.setBrush(Qt::NoBrush);
      p.drawPath(tick);
      break;
    }
    case ToolbarPicture::kSettings: {
      // The slider lines fall at 0.28, 0.50 and 0.72 of the height. The knobs step right along
      // them, from 0.35 to 0.50 to 0.65 of the width, and the middle knob takes the accent colour.
      for (int i = 0; i < 3; ++i) {
        const qreal y = h * (0.28 + 0.22 * i);
        p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(w * 0.2, y), QPointF(w * 0.8, y));
        p.setPen(QPen(ink, 2));
        p.setBrush(i == 1 ? accent : fill);
        p.drawEllipse(QPointF(w * (0.35 + 0.15 * i), y), w * 0.07, w * 0.07);
      }
      break;
    }
  }
  return pixmap;
}

}  // namespace gate
