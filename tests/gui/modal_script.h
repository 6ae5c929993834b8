// Answers the modal dialogs and message boxes a command opens, one scripted
// step per modal window, in the order they appear. Each step looks at the
// window (recording what it shows) and then closes it as a user would.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace gui_test {

class ModalScript {
 public:
  using Step = std::function<void(QWidget*)>;

  ModalScript() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  void Then(Step step) { steps_.push_back(std::move(step)); }
  bool Done() const { return steps_.empty(); }
  // Modal windows that appeared without a step left to answer them.
  int unexpected() const { return unexpected_; }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == current_) return;
    current_ = modal;
    if (steps_.empty()) {
      ++unexpected_;
      modal->close();
      return;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step(modal);
  }

  QTimer timer_;
  std::deque<Step> steps_;
  QPointer<QWidget> current_;
  int unexpected_ = 0;
};

// What a message box showed, and how the pointer looked meanwhile.
struct SeenMessage {
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
  std::map<QMessageBox::StandardButton, QString> button_texts;  // as drawn, access key marks included
  bool hourglass = false;
};

inline ModalScript::Step AnswerMessage(std::vector<SeenMessage>& seen, QMessageBox::StandardButton answer) {
  return [&seen, answer](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
      SeenMessage wrong;
      wrong.text = QStringLiteral("<not a message box: %1>").arg(modal->metaObject()->className());
      seen.push_back(wrong);
      modal->close();
      return;
    }
    const QCursor* cursor = QGuiApplication::overrideCursor();
    SeenMessage m;
    m.text = box->text();
    m.title = box->windowTitle();
    m.icon = box->icon();
    m.buttons = box->standardButtons();
    if (QAbstractButton* button = box->defaultButton()) m.default_button = box->standardButton(button);
    for (QAbstractButton* button : box->buttons()) m.button_texts[box->standardButton(button)] = button->text();
    m.hourglass = cursor && cursor->shape() == Qt::WaitCursor;
    seen.push_back(m);
    if (QAbstractButton* button = box->button(answer))
      button->click();
    else
      box->close();
  };
}

// What a file dialog offered.
struct SeenFileDialog {
  QString directory;
  QStringList name_filters;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  QStringList listed;  // files shown in the start folder
};

// Chooses `file` (a name in the dialog's folder, or a full name), or cancels
// when it is empty. The files listed are recorded once `rows` are shown (the
// folder is read in the background) or the wait gives up.
inline ModalScript::Step AnswerFileDialog(std::vector<SeenFileDialog>& seen, QString file, int rows = 0) {
  return [&seen, file, rows](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) {
      SeenFileDialog wrong;
      wrong.directory = QStringLiteral("<not a file dialog: %1>").arg(modal->metaObject()->className());
      seen.push_back(wrong);
      modal->close();
      return;
    }
    SeenFileDialog s;
    s.directory = dialog->directory().absolutePath();
    s.name_filters = dialog->nameFilters();
    s.mode = dialog->fileMode();
    if (auto* view = dialog->findChild<QListView*>(QStringLiteral("listView")); view && rows > 0) {
      for (int i = 0; i < 400 && view->model()->rowCount(view->rootIndex()) < rows; ++i) QTest::qWait(5);
      for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
        s.listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
      s.listed.sort();
    }
    seen.push_back(s);
    if (file.isEmpty()) {
      dialog->reject();
    } else {
      // Typed into the name field, as a user would (selectFile() leaves a
      // focused field alone); accepting checks the name as "Open" does.
      if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(file);
      QMetaObject::invokeMethod(dialog, "accept");
      if (dialog->isVisible()) {
        seen.back().directory += QStringLiteral(" <choice refused>");
        dialog->reject();
      }
    }
  };
}

}  // namespace gui_test
