/*
 * Builds the maintenance window: a pale yellow, fixed-size tool window with a title label and
 * three buttons, laid out in twips and turned into pixels at the screen's DPI. Repair and compact
 * hand over to Commands, which is given the dialog, message box, pointer, file system and engine
 * slot that the form owns.
 */
#include "window/form1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>

#include "platform/real_seams.h"
#include "platform/xp_button.h"
#include "resources/version_info.h"
#include "window/twips.h"

namespace window {
namespace {

const QColor kPaleYellow(255, 255, 128);

QFont SansSerif(qreal points, bool bold, bool italic) {
  // Where the face is missing, prefer faces of about its width over the
  // wide default, so the bold captions still fit their buttons.
  static const bool substituted = [] {
    // The lambda runs once, on the first call, so the substitutions are registered once per
    // process.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Arial"), QStringLiteral("Helvetica")});
    return true;
  }();
  Q_UNUSED(substituted);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSizeF(points);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

// Auto-fill makes the widget paint its palette's Window colour as its background; without it, the
// yellow would not show.
void PaintYellow(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, kPaleYellow);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

}  // namespace

platform::DbEngineSlot::Factory Form1::DefaultEngine() {
  return platform::RealDbEngine;
}

void Form1::EndApplication() { QCoreApplication::quit(); }

// Members are built in their declaration order, so the dialog, message box, pointer, file system
// and engine slot exist before commands_ is handed references to them.
Form1::Form1(platform::DbEngineSlot::Factory engine_factory, std::function<void()> end_program)
    : QWidget(nullptr,
              // Fixed dialog frame with only the close box; a tool window
              // gets no taskbar button.
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                  Qt::MSWindowsFixedSizeDialogHint),
      end_program_(std::move(end_program)),
      cm_dialog1_(this),
      messages_(this),
      files_(platform::RealFileSystem()),
      engine_(std::move(engine_factory)),
      commands_({cm_dialog1_, messages_, pointer_, *files_, engine_}) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Datenbank bearbeiten"));
  setWindowIcon(QIcon(resources::IconResource()));
  PaintYellow(this);

  label1_ = new QLabel(QStringLiteral("Quendalor 1.02"), this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label1_->setFont(SansSerif(9.75, true, false));
  PaintYellow(label1_);
  // In twips: full width, 120 down, 375 high; at 96 dpi that is x 0, y 8, 177 by 25 pixels.
  PlaceInTwips(label1_, 0, 120, 2655, 375);

  auto make_button = [this](const char* name, const QString& caption, int top) {
    auto* button = new platform::XpButton(caption, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setNormalFont(SansSerif(8.25, false, false));
    button->setMouseOverFont(SansSerif(8.25, true, false));
    button->setDownFont(SansSerif(8.25, false, true));
    PlaceInTwips(button, 120, top, 2415, 375);
    return button;
  };
  // The tops step by 480 twips (32 pixels at 96 dpi), leaving 105 twips between the 375-high
  // buttons; repair comes first and holds the focus.
  command2_ = make_button("Command2", QStringLiteral("Datenbank &reparieren"), 600);
  command1_ = make_button("Command1", QStringLiteral("Datenbank &komprimieren"), 1080);
  command3_ = make_button("Command3", QStringLiteral("&Beenden"), 1560);
  setTabOrder(command2_, command1_);
  setTabOrder(command1_, command3_);
  command2_->setFocus();

  // One handled event per button, and it only hands over.
  connect(command1_, &QAbstractButton::clicked, this, [this] { commands_.Komprimieren(); });
  connect(command2_, &QAbstractButton::clicked, this, [this] { commands_.Reparieren(); });
  // Exit goes through close(), so closeEvent and end_program run just as they do for the close
  // box.
  connect(command3_, &QAbstractButton::clicked, this, [this] { close(); });

  // The client area, placed on the screen; the frame goes around it.
  const QRect client = TwipsToPixels(6810, 4365, 2670, 2115, logicalDpiX(), logicalDpiY());
  setFixedSize(client.size());
  setGeometry(client);
}

void Form1::PlaceInTwips(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(TwipsToPixels(left, top, width, height, logicalDpiX(), logicalDpiY()));
}

void Form1::closeEvent(QCloseEvent* event) {
  event->accept();
  // An empty end_program only closes the window and does not end the program.
  if (end_program_) end_program_();
}

}  // namespace window
