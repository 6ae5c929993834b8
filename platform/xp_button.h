// A push button drawn in the style of the old XP buttons, with one font for
// each state: the normal font, a font while the mouse is over it and a font
// while it is pressed. An "&" in the caption marks its access key (Alt+key).
#pragma once

#include <QAbstractButton>
#include <QFont>

namespace platform {

class XpButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit XpButton(const QString& caption, QWidget* parent = nullptr);

  void setNormalFont(const QFont& font);
  void setMouseOverFont(const QFont& font);
  void setDownFont(const QFont& font);
  const QFont& normalFont() const { return normal_font_; }
  const QFont& mouseOverFont() const { return mouse_over_font_; }
  const QFont& downFont() const { return down_font_; }

  // The font the caption is drawn in right now.
  const QFont& shownFont() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QFont normal_font_;
  QFont mouse_over_font_;
  QFont down_font_;
};

}  // namespace platform
