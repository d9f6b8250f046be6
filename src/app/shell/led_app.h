#pragma once
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>

#include "core/services/updater.h"
#include "core/services/window_controls.h"
#include "app/shell/title_bar.h"
#include "app/shell/title_button.h"

class QDialog;
class QStackedWidget;
class QTimer;

namespace korvane {

// The main window: a 64-px title bar (icon, title, tool switch, status,
// update button, window buttons) over the tool stack that holds both tool
// screens for the window's whole life. It also runs the update flow: a
// silent check shortly after start, the update button, and the dialogs that
// offer, download and open a newer version.
class LedApp : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTitleBarHeight = TitleBar::kHeight;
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
  bool isCompact() const;

  // Shows tool 0 (structure drawing) or 1 (effect image and video).
  void switchTool(int index);
  // Opens a document given from outside (command line, file manager): a
  // drawing parameter file (.kvdraw) in the drawing tool, a scene (.kvscene,
  // .json) in the effect tool. Other files are refused with a message.
  void openDocument(const QString& path);
  // One tick of the zoom-state poll: follows the window when it is zoomed by
  // other means than the button.
  void pollZoomState();

  // Builds one title-bar icon button; a click calls `action`.
  TitleButton* windowButton(TitleIcon icon, const QString& tooltip, std::function<void()> action);
  // Puts the update button between the status group and the window buttons
  // (replacing any earlier one); the window takes it over.
  void setUpdateButton(QWidget* button);
  QWidget* updateButton() const;
  TitleBar* titleBar() const { return titleBar_; }

  // ---- Update flow
  bool updateBusy() const { return updateBusy_; }
  double downloadProgress() const { return downloadProgress_; }
  bool startupCheckPending() const;

  // A click on the update button runs checkUpdate(false); the start-up
  // timer runs checkUpdate(true). Does nothing while a check or download runs.
  QCoro::Task<> checkUpdate(bool silent = false);
  // Opens a message dialog and returns at once.
  QDialog* showMessage(const QString& title, const QString& text);
  // Offers `info`; taking the offer starts the download.
  QDialog* showUpdateDialog(const UpdateInfo& info);
  // The disk image at `path` is ready: asks, then opens it. Ends once the
  // question is answered and any installer run is over.
  QCoro::Task<> confirmInstall(QString path);
  // Opens a folder in the file manager (QDesktopServices when unset).
  std::function<bool(const QUrl&)> openFolder;

  QStackedWidget* toolStack() const { return stack_; }
  QWidget* drawingScreen() const { return drawingScreen_; }
  QWidget* effectScreen() const { return effectScreen_; }
  bool effectActive() const { return effectActive_; }

 protected:
  // With unsaved scene changes, asks first (保存 / 不保存 / 取消); otherwise closes at once.
  void closeEvent(QCloseEvent* event) override;
  // Scene and drawing parameter files dropped anywhere on the window open in their tool.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void createToolScreens();
  void refresh();
  void refreshUpdateButton();
  void onUpdateResult(const UpdateResult& result);
  static bool isUpdateAvailable(const UpdateInfo& info);
  QCoro::Task<> startDownload();
  // Linux and others: says where the package is and offers to open its folder.
  QCoro::Task<> showDownloadedPackage(QString path);

  WindowControls& controls_;
  int toolIndex_ = 0;
  bool maximized_ = false;
  bool effectActive_ = false;
  QTimer* maximizeWatchTimer_ = nullptr;

  Updater& updater_;
  bool updateBusy_ = false;
  double downloadProgress_ = 0;
  QMetaObject::Connection resultsSubscription_;
  QTimer* startupCheckTimer_ = nullptr;
  QPointer<TitleButton> updateTitleButton_;  // the flow's own button, unless replaced

  TitleBar* titleBar_ = nullptr;

  QStackedWidget* stack_ = nullptr;
  QWidget* drawingScreen_ = nullptr;
  QWidget* effectScreen_ = nullptr;
  std::function<void(bool)> setEffectActive_;
  std::function<void(const QString&)> openScene_;  // asks about unsaved changes first
  std::function<bool()> hasUnsaved_;
  std::function<QCoro::Task<bool>()> confirmClose_;  // true: the window may close
  bool closeConfirmed_ = false;
  bool edgeResizeInstalled_ = false;
};

}  // namespace korvane
