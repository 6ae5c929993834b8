// The program's only window: a title line and three buttons, repair,
// compact and exit, on pale yellow. The buttons hand over to the commands.
#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "maintenance/commands.h"
#include "platform/db_engine.h"
#include "platform/file_system.h"
#include "platform/qt_common_dialog.h"
#include "platform/qt_message_box.h"
#include "platform/qt_mouse_pointer.h"

class QLabel;

namespace platform {
class XpButton;
}

namespace window {

class Form1 : public QWidget {
  Q_OBJECT

 public:
  // The engine is made by `engine_factory` at the first engine call;
  // `end_program` is what closing the window does.
  explicit Form1(platform::DbEngineSlot::Factory engine_factory = DefaultEngine(),
                 std::function<void()> end_program = EndApplication);

  static platform::DbEngineSlot::Factory DefaultEngine();
  static void EndApplication();

  QLabel* Label1() const { return label1_; }
  platform::XpButton* Command1() const { return command1_; }
  platform::XpButton* Command2() const { return command2_; }
  platform::XpButton* Command3() const { return command3_; }
  const maintenance::Commands& Commands() const { return commands_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void PlaceInTwips(QWidget* widget, int left, int top, int width, int height);

  std::function<void()> end_program_;
  platform::QtCommonDialog cm_dialog1_;
  platform::QtMessageBox messages_;
  platform::QtMousePointer pointer_;
  std::unique_ptr<platform::FileSystem> files_;
  platform::DbEngineSlot engine_;
  maintenance::Commands commands_;

  QLabel* label1_ = nullptr;
  platform::XpButton* command2_ = nullptr;
  platform::XpButton* command1_ = nullptr;
  platform::XpButton* command3_ = nullptr;
};

}  // namespace window
