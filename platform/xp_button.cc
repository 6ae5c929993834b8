/*
 * Paints a QAbstractButton as a rounded XP-style button whose caption font follows its state. The
 * constructor seeds all three fonts from the widget font, the setters store a font and repaint,
 * and shownFont() feeds paintEvent, preferring pressed over hovered over normal. Enter and leave
 * events repaint because the rim and font depend on underMouse(), and Return or Enter on the
 * focused button clicks it.
 */
#include "platform/xp_button.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace platform {

XpButton::XpButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
  setText(caption);  // also takes the access key after "&"
  setFocusPolicy(Qt::StrongFocus);
  // Without WA_Hover no enter and leave events arrive for the hover look.
  setAttribute(Qt::WA_Hover);
  // An unset state font therefore draws exactly like the widget's font.
  normal_font_ = mouse_over_font_ = down_font_ = font();
}

void XpButton::setNormalFont(const QFont& font) {
  normal_font_ = font;
  // updateGeometry makes the layout ask for sizeHint again.
  updateGeometry();
  update();
}

void XpButton::setMouseOverFont(const QFont& font) {
  mouse_over_font_ = font;
  update();
}

void XpButton::setDownFont(const QFont& font) {
  down_font_ = font;
  update();
}

const QFont& XpButton::shownFont() const {
  if (isDown()) return down_font_;
  if (underMouse()) return mouse_over_font_;
  return normal_font_;
}

QSize XpButton::sizeHint() const {
  // Measured with the mouse-over font, plus 12 px on each side and 6 px above and below: an 80 x
  // 16 caption gives 104 x 28.
  const QFontMetrics metrics(mouse_over_font_);
  const QSize caption = metrics.size(Qt::TextShowMnemonic, text());
  return {caption.width() + 24, caption.height() + 12};
}

void XpButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  update();
}

void XpButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

void XpButton::keyPressEvent(QKeyEvent* event) {
  // Like the platform's own buttons, the focused button also takes Enter.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Auto-repeat is ignored, so holding Enter clicks only once; animateClick shows the pressed
    // look briefly.
    if (!event->isAutoRepeat()) animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void XpButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);

  // The half-pixel inset puts the 1 px outline on pixel centres, inside the widget.
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(frame, 3, 3);

  // Light face with a soft fall-off; pressed, the light comes from below.
  QLinearGradient face(frame.topLeft(), frame.bottomLeft());
  const QColor top(isEnabled() ? QColor(255, 255, 255) : QColor(245, 244, 234));
  const QColor bottom(isEnabled() ? QColor(214, 208, 197) : QColor(235, 232, 220));
  face.setColorAt(0, isDown() ? bottom : top);
  face.setColorAt(1, isDown() ? top : bottom);
  painter.fillPath(shape, face);

  // Orange rim while the mouse is over it, blue rim while it has the focus.
  if (underMouse() && isEnabled()) {
    painter.setPen(QPen(QColor(248, 179, 48), 2));
    // The 2 px rim sits just inside the dark outline drawn afterwards.
    painter.drawRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
  } else if (hasFocus()) {
    painter.setPen(QPen(QColor(105, 130, 238), 2));
    painter.drawRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
  }
  painter.setPen(QPen(QColor(0, 60, 116), 1));
  painter.drawPath(shape);

  painter.setFont(shownFont());
  painter.setPen(isEnabled() ? QColor(0, 0, 0) : QColor(161, 161, 146));
  QRect caption = rect();
  // While pressed, the caption moves one pixel right and down.
  if (isDown()) caption.translate(1, 1);
  painter.drawText(caption, Qt::AlignCenter | Qt::TextShowMnemonic, text());

  if (hasFocus()) {
    // Antialiasing is turned off so the dotted focus rectangle stays on whole pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(0, 0, 0), 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(3, 3, -4, -4));
  }
}

}  // namespace platform
