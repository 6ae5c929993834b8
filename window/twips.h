// Window measures are given in twips (1/1440 inch) and turned into pixels at
// the screen's logical DPI: 15 twips make one pixel at 96 dpi.
#pragma once

#include <QRect>
#include <QtGlobal>

namespace window {

inline int TwipsToPixels(int twips, qreal dpi) { return qRound(twips * dpi / 1440.0); }

inline QRect TwipsToPixels(int left, int top, int width, int height, qreal dpi_x, qreal dpi_y) {
  return {TwipsToPixels(left, dpi_x), TwipsToPixels(top, dpi_y), TwipsToPixels(width, dpi_x),
          TwipsToPixels(height, dpi_y)};
}

}  // namespace window
