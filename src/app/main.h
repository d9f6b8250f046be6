#pragma once
#include <QAbstractButton>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>

#include "services/updater.h"
#include "services/window_controls.h"

class QBoxLayout;
class QDialog;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QTimer;

namespace korvane {

// Entry of App, called once by the host. Uses the host's QApplication (or
// makes one), themes it, binds the window controls, shows LedApp and runs the
// event loop; returns its exit code.
int appMain(int argc, char** argv);

// Glyphs of the title bar's icon buttons.
enum class TitleIcon {
  Minimize,  // a horizontal bar
  Maximize,  // one square
  Restore,   // two overlapping squares
  Close,     // a cross
  Update,    // an arrow into a tray
  Updating,  // a pair of circular arrows
};

// A 46 × 32 title-bar button with a 15-px glyph in the muted text colour and a
// tooltip. Made by LedApp::windowButton.
class TitleButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit TitleButton(TitleIcon icon, QWidget* parent = nullptr);
  void setGlyph(TitleIcon icon);
  TitleIcon glyph() const { return icon_; }
  QSize sizeHint() const override { return {46, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TitleIcon icon_;
};

// The main window: a 64-px title bar (icon, title, tool switch, status,
// update button, window buttons) over the tool stack that holds both tool
// screens for the window's whole life. It also runs the update flow: a
// silent check shortly after start, the update button, and the dialogs that
// offer, download and open a newer version.
class LedApp : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTitleBarHeight = 64;
  static constexpr int kCompactBelow = 1150;  // narrower views use the compact title bar
  static constexpr int kZoomPollMs = 400;
  static constexpr std::chrono::milliseconds kStartupCheckDelay{2000};

  explicit LedApp(WindowControls& controls = WindowControls::instance(), QWidget* parent = nullptr);
  // The update flow on `updater` (which the window disposes of when it goes),
  // with its silent check `startupCheckDelay` after construction.
  LedApp(WindowControls& controls, Updater& updater, std::chrono::milliseconds startupCheckDelay,
         QWidget* parent = nullptr);
  ~LedApp() override;

  int toolIndex() const { return toolIndex_; }
  bool maximized() const { return maximized_; }
  bool isCompact() const { return compact_; }

  // Shows tool 0 (structure drawing) or 1 (effect image and video).
  void switchTool(int index);
  // One tick of the zoom-state poll: follows the window when it is zoomed by
  // other means than the button.
  void pollZoomState();

  // Builds one title-bar icon button; a click calls `action`.
  TitleButton* windowButton(TitleIcon icon, const QString& tooltip, std::function<void()> action);
  // Puts the update button between the status group and the window buttons
  // (replacing any earlier one); the window takes it over.
  void setUpdateButton(QWidget* button);
  QWidget* updateButton() const { return updateButton_; }

  // ---- Update flow
  bool updateBusy() const { return updateBusy_; }
  double downloadProgress() const { return downloadProgress_; }
  bool startupCheckPending() const;

  // A click on the update button runs _checkUpdate(false); the start-up
  // timer runs _checkUpdate(true). Does nothing while a check or download runs.
  QCoro::Task<> _checkUpdate(bool silent = false);
  void _onUpdateResult(const UpdateResult& result);
  static bool _isUpdateAvailable(const UpdateInfo& info);
  // Opens a message dialog and returns at once.
  QDialog* _showMessage(const QString& title, const QString& text);
  QDialog* _showUpdateDialog(const UpdateInfo& info);
  QCoro::Task<> _startDownload();
  QCoro::Task<> _confirmInstall(QString path);

  QStackedWidget* toolStack() const { return stack_; }
  QWidget* drawingScreen() const { return drawingScreen_; }
  QWidget* effectScreen() const { return effectScreen_; }
  bool effectActive() const { return effectActive_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildTitleBar();
  void createToolScreens();
  void watchGestures(QWidget* widget);
  void setCompact(bool compact);
  void refresh();
  void refreshUpdateButton();
  QDialog* makeDialog(const char* name, const QString& heading, qreal headingSize, QList<QWidget*> body,
                      const QString& mainAction, const QString& secondaryAction = {});

  WindowControls& controls_;
  int toolIndex_ = 0;
  bool maximized_ = false;
  bool compact_ = false;
  bool effectActive_ = false;
  QTimer* maximizeWatchTimer_ = nullptr;

  Updater& updater_;
  bool updateBusy_ = false;
  double downloadProgress_ = 0;
  QMetaObject::Connection resultsSubscription_;
  QTimer* startupCheckTimer_ = nullptr;
  QPointer<TitleButton> updateTitleButton_;  // the flow's own button, unless replaced

  QWidget* titleBar_ = nullptr;
  QHBoxLayout* titleRow_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QWidget* status_ = nullptr;
  QAbstractButton* switchButtons_[2] = {nullptr, nullptr};
  QHBoxLayout* updateSlot_ = nullptr;
  QPointer<QWidget> updateButton_;
  TitleButton* maximizeButton_ = nullptr;

  QStackedWidget* stack_ = nullptr;
  QWidget* drawingScreen_ = nullptr;
  QWidget* effectScreen_ = nullptr;
  std::function<void(bool)> setEffectActive_;

  QPoint pressPos_;
  bool dragArmed_ = false;
  bool swallowPress_ = false;
  bool edgeResizeInstalled_ = false;  // a drag began on a button: keep the rest of the press from it
};

}  // namespace korvane
