/*
 * Builds the main window from a title bar over a stack of two tool screens, and runs closing, file
 * opening and the update flow. Changes of tool or zoom are stored in fields and then pushed out by
 * refresh, which brings the title bar, the stack and the effect screen into line. The update flow
 * spans coroutines: checkUpdate and startDownload share updateBusy_ so that one runs at a time,
 * while the updater's results signal leads through onUpdateResult to the dialogs. Since the window
 * can be destroyed during a wait, the coroutines test a guarded pointer before touching it again.
 */
#include "app/shell/led_app.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <memory>

#include "core/assets.h"
#include "app/drawing/drawing_page.h"
#include "app/effect/scene_file_card.h"
#include "app/effect/effect_page.h"
#include "app/effect/wall_link_card.h"
#include "app/shell/edge_resizer.h"
#include "app/shell/theme.h"
#include "app/shell/update_dialogs.h"
#include "app/widgets/text_label.h"

namespace korvane {

namespace {

const QString kRunningVersion = QStringLiteral(KORVANE_VERSION);
const QString kNoChannelText = QStringLiteral("此版本没有更新渠道");

}  // namespace

LedApp::LedApp(WindowControls& controls, QWidget* parent)
    : LedApp(controls, Updater::instance(), kStartupCheckDelay, parent) {}

LedApp::LedApp(WindowControls& controls, Updater& updater, std::chrono::milliseconds startupCheckDelay,
               QWidget* parent)
    : QWidget(parent), controls_(controls), updater_(updater) {
#if !defined(Q_OS_MACOS)
  // macOS keeps its frame and loses only the title bar (WindowControls);
  // elsewhere the window draws all of its chrome itself.
  setWindowFlag(Qt::FramelessWindowHint, true);
#endif
  setWindowTitle(QStringLiteral("LED 屏工作台"));
  setWindowIcon(QIcon(QString::fromLatin1(kAppIconPath)));
  // The palette's Window colour is painted only with this flag set.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(palette::windowBackground));
  setPalette(pal);
  setMinimumSize(720, 480);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  titleBar_ = new TitleBar(controls_);
  connect(titleBar_, &TitleBar::toolClicked, this, &LedApp::switchTool);
  col->addWidget(titleBar_);
  stack_ = new QStackedWidget;
  stack_->setObjectName(QStringLiteral("toolStack"));
  col->addWidget(stack_, 1);
  createToolScreens();
  setAcceptDrops(true);

  maximizeWatchTimer_ = new QTimer(this);
  maximizeWatchTimer_->setInterval(kZoomPollMs);
  connect(maximizeWatchTimer_, &QTimer::timeout, this, &LedApp::pollZoomState);
  maximizeWatchTimer_->start();

  auto* update = windowButton(TitleIcon::Update, QStringLiteral("检查更新"), [this] { checkUpdate(false); });
  update->setObjectName(QStringLiteral("updateButton"));
  // Kept apart from the title bar's slot so that refreshUpdateButton changes the glyph and tooltip
  // of this button only, not of one put there later.
  updateTitleButton_ = update;
  setUpdateButton(update);

  resultsSubscription_ = connect(&updater_, &Updater::results, this, &LedApp::onUpdateResult);
  startupCheckTimer_ = new QTimer(this);
  startupCheckTimer_->setSingleShot(true);
  // Qt's default coarse timers may be off by about 5 %, some 100 ms on a two-second delay.
  startupCheckTimer_->setTimerType(Qt::PreciseTimer);
  connect(startupCheckTimer_, &QTimer::timeout, this, [this] { checkUpdate(true); });
  // A build without an update channel never reaches for the network.
  if (updater_.hasChannel()) startupCheckTimer_->start(startupCheckDelay);

  // No resize event has arrived yet, so the title bar gets its first layout by hand; refresh then
  // needs the title bar, stack and screens to exist.
  titleBar_->setCompact(width() < kCompactBelow);
  refresh();
}

LedApp::~LedApp() {
  // The timers are children and would go with the window; stopping them
  // first keeps a tick from reaching a half-destroyed window.
  if (maximizeWatchTimer_) maximizeWatchTimer_->stop();
  if (startupCheckTimer_) startupCheckTimer_->stop();
  // Cut before dispose, so that a result sent while the updater shuts down cannot open a dialog on
  // a window being destroyed.
  disconnect(resultsSubscription_);
  updater_.dispose();
}

// ---- The tool screens: each is created here, once, and lives as long as the
// window.
void LedApp::createToolScreens() {
  drawingScreen_ = new DrawingScreen;
  {
    auto* screen = new EffectScreen;
    effectScreen_ = screen;
    // The effect editor takes the drawing tool's current wall without knowing its widgets.
    if (auto* walls = screen->findChild<WallLinkCard*>()) {
      // The callback is held by the other screen, so it guards its pointer: once the drawing
      // screen is gone it passes null instead of reading a dead state.
      QPointer<DrawingScreen> drawing(static_cast<DrawingScreen*>(drawingScreen_));
      walls->setDrawingRecord([drawing] { return currentDrawingRecord(drawing ? &drawing->state() : nullptr); });
    }
    setEffectActive_ = [screen](bool active) { screen->setActive(active); };
    auto* files = new SceneFileCard(screen);
    SceneDocument* document = files->document();
    // These three callbacks are how openDocument and closeEvent reach the scene document. They
    // hold a plain pointer, so they must not be called after the document is gone.
    openScene_ = [document](const QString& path) { document->openPath(path); };
    hasUnsaved_ = [document] { return document->modified(); };
    confirmClose_ = [document] { return document->confirmDiscard(); };
  }
  setEffectActive_(effectActive_);  // starts hidden, so inactive
  drawingScreen_->setObjectName(QStringLiteral("drawingScreen"));
  effectScreen_->setObjectName(QStringLiteral("effectScreen"));
  // The order matters: refresh passes toolIndex_ straight to setCurrentIndex.
  stack_->addWidget(drawingScreen_);  // position 0
  stack_->addWidget(effectScreen_);   // position 1
}

// An event handler cannot wait for an answer, so closing with unsaved changes takes two passes.
// The first ignores the event and asks; a yes sets closeConfirmed_ and calls close() again, and
// that second event passes the test at the top. A no leaves the window open and the flag unset.
void LedApp::closeEvent(QCloseEvent* event) {
  if (closeConfirmed_ || !hasUnsaved_ || !hasUnsaved_()) {
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
  // The window comes in as a parameter, not a capture: parameters are copied into the coroutine's
  // frame, while captures would die with this temporary lambda at the first suspension.
  [](QPointer<LedApp> self) -> QCoro::Task<> {
    auto asking = self->confirmClose_();
    const bool close = co_await std::move(asking);
    if (!self || !close) co_return;
    self->closeConfirmed_ = true;
    // Not from inside the close event that started the question.
    QTimer::singleShot(0, self, [self] {
      if (self) self->close();
    });
  }(this);
}

namespace {
// Gives a path for exactly one local file, otherwise an empty string: two files or a web link are
// refused. A folder also counts as local and is left to openDocument's suffix test.
QString droppedDocument(const QMimeData* mime) {
  if (!mime || !mime->hasUrls() || mime->urls().size() != 1 || !mime->urls().first().isLocalFile()) return {};
  return mime->urls().first().toLocalFile();
}
}  // namespace

void LedApp::dragEnterEvent(QDragEnterEvent* event) {
  if (!droppedDocument(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void LedApp::dropEvent(QDropEvent* event) {
  const QString path = droppedDocument(event->mimeData());
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  openDocument(path);
}

void LedApp::openDocument(const QString& path) {
  // The suffix is what follows the last dot, in lower case, so "Wall.v2.KVDRAW" gives "kvdraw" and
  // opens in tool 0.
  const QString suffix = QFileInfo(path).suffix().toLower();
  auto& drawing = static_cast<DrawingScreen*>(drawingScreen_)->state();
  if (suffix == QLatin1String("kvdraw")) {
    switchTool(0);
    drawing.openParamsFile(path);
  } else if ((suffix == QLatin1String("kvscene") || suffix == QLatin1String("json")) && openScene_) {
    switchTool(1);
    openScene_(path);
  } else {
    drawing.toast(QStringLiteral("无法打开 %1：只能打开场景文件（.kvscene、.json）和绘图参数文件（.kvdraw）")
                       .arg(QFileInfo(path).fileName()),
                   true);
  }
}

TitleButton* LedApp::windowButton(TitleIcon icon, const QString& tooltip, std::function<void()> action) {
  return titleBar_->windowButton(icon, tooltip, std::move(action));
}

void LedApp::setUpdateButton(QWidget* button) { titleBar_->setUpdateButton(button); }
QWidget* LedApp::updateButton() const { return titleBar_->updateButton(); }
bool LedApp::isCompact() const { return titleBar_->isCompact(); }

void LedApp::switchTool(int index) {
  if (index != 0 && index != 1) return;
  toolIndex_ = index;
  refresh();
}

// Runs on each timer tick, so an unchanged state returns before any repainting.
void LedApp::pollZoomState() {
  const bool now = controls_.isMaximized();
  if (now == maximized_) return;
  maximized_ = now;
  refresh();
}

void LedApp::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
#if !defined(Q_OS_MACOS)
  // The native handle may not exist before the window is shown, hence the work here. The flag
  // keeps a later hide and show from stacking a second filter.
  if (!edgeResizeInstalled_ && windowHandle() && (windowFlags() & Qt::FramelessWindowHint)) {
    windowHandle()->installEventFilter(new EdgeResizer(this));
    edgeResizeInstalled_ = true;
  }
#endif
}

void LedApp::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  titleBar_->setCompact(width() < kCompactBelow);
}

void LedApp::refresh() {
  titleBar_->setTool(toolIndex_);
  titleBar_->setMaximized(maximized_);
  stack_->setCurrentIndex(toolIndex_);
  // The effect screen is told only of real changes, so a refresh caused by zooming does not
  // activate it again.
  const bool active = toolIndex_ == 1;
  if (active != effectActive_) {
    effectActive_ = active;
    if (setEffectActive_) setEffectActive_(active);
  }
  refreshUpdateButton();
}

// ------------------------------------------------------------ update flow

bool LedApp::startupCheckPending() const { return startupCheckTimer_ && startupCheckTimer_->isActive(); }

void LedApp::refreshUpdateButton() {
  TitleButton* b = updateTitleButton_;
  if (!b) return;
  b->setGlyph(updateBusy_ ? TitleIcon::Updating : TitleIcon::Update);
  // A missing channel outranks the busy state. The fraction is rounded to whole percents, 0.426
  // giving 43, so many progress calls end at the equal-text test below.
  const QString tip = !updater_.hasChannel() ? kNoChannelText
                     : updateBusy_ ? QStringLiteral("正在检查更新（%1%）").arg(std::lround(downloadProgress_ * 100))
                                   : QStringLiteral("检查更新");
  if (b->toolTip() == tip) return;
  b->setToolTip(tip);
  // A tooltip already open follows the download instead of freezing at the
  // percentage it was opened with.
  if (QToolTip::isVisible() && b->underMouse()) QToolTip::showText(QCursor::pos(), tip, b);
}

QCoro::Task<> LedApp::checkUpdate(bool silent) {
  if (updateBusy_) co_return;
  if (!updater_.hasChannel()) {
    if (!silent) showMessage(QStringLiteral("检查更新"), kNoChannelText + QStringLiteral("，请前往官网获取新版本。"));
    co_return;
  }
  QPointer<LedApp> self(this);
  // Set before the first wait, so a second click or the start-up timer finds it and returns at
  // once.
  updateBusy_ = true;
  refreshUpdateButton();
  auto checking = updater_.check();
  const std::optional<UpdateInfo> info = co_await std::move(checking);
  if (!self) co_return;
  updateBusy_ = false;
  refreshUpdateButton();
  // A newer version and a failure arrive as events, after this point.
  if (!silent && info && updater_.latestInfo() && !isUpdateAvailable(*info))
    showMessage(QStringLiteral("已是最新版本"), QStringLiteral("当前 v" KORVANE_VERSION " 已是最新，无需更新。"));
}

// The dialogs run as coroutines that are started and not awaited, so this slot returns while they
// are still open. They take the path by value, because the result may be gone by the time the user
// answers.
void LedApp::onUpdateResult(const UpdateResult& result) {
  switch (result.status) {
    case UpdateStatus::update:
      if (result.info) showUpdateDialog(*result.info);
      break;
    case UpdateStatus::downloaded:
      // Only the disk image has an installer step; elsewhere the package is
      // shown where it lies.
      if (updater_.platform == QLatin1String("macos"))
        confirmInstall(result.message);
      else
        showDownloadedPackage(result.message);
      break;
    case UpdateStatus::error:
      // While a check or download runs its own outcome is still to come.
      if (!updateBusy_) showMessage(QStringLiteral("更新失败"), result.message);
      break;
    // No dialog from here: checkUpdate reports an up-to-date version and startDownload reports a
    // cancelled download.
    case UpdateStatus::latest:
    case UpdateStatus::started:
    case UpdateStatus::cancelled:
      break;
  }
}

// An equal version compares as 0 and so is not an update.
bool LedApp::isUpdateAvailable(const UpdateInfo& info) { return compareVersion(info.version, kRunningVersion) > 0; }

QDialog* LedApp::showMessage(const QString& title, const QString& text) {
  QDialog* dlg = messageDialog(this, title, text);
  dlg->show();
  return dlg;
}

QDialog* LedApp::showUpdateDialog(const UpdateInfo& info) {
  QDialog* dlg = updateOfferDialog(this, info, kRunningVersion);
  // Without a download address, accepting the dialog just closes it.
  if (!info.downloadUrl.isEmpty()) connect(dlg, &QDialog::accepted, this, [this] { startDownload(); });
  dlg->show();
  return dlg;
}

QCoro::Task<> LedApp::startDownload() {
  // Two update dialogs can be open at once (a manual check and the start-up
  // check); a second "下载并更新" must not report the running download as failed.
  if (updateBusy_) co_return;
  QPointer<LedApp> self(this);
  updateBusy_ = true;
  downloadProgress_ = 0;
  refreshUpdateButton();
  const QPointer<QDialog> progress = downloadProgressDialog(this);
  // Shared by the dialog's handler and this coroutine. It becomes true only if the updater accepts
  // the cancellation, which later separates "cancelled" from "failed".
  auto cancelled = std::make_shared<bool>(false);
  connect(progress, &QDialog::rejected, this, [this, cancelled] { *cancelled = updater_.cancelDownload(); });
  progress->show();
  // The updater keeps this callback after the coroutine ends, so it holds guarded pointers instead
  // of the bare window.
  updater_.onProgress = [self, progress](double fraction) {
    if (!self) return;
    self->downloadProgress_ = fraction;
    self->refreshUpdateButton();
    showDownloadProgress(progress, fraction);
  };
  auto downloading = updater_.download();
  const std::optional<QString> path = co_await std::move(downloading);
  if (!self) co_return;
  if (progress) {
    // Closing a visible QDialog emits rejected, which would call cancelDownload on a download that
    // has already ended; the handler is therefore removed first.
    disconnect(progress, nullptr, this, nullptr);
    progress->close();
  }
  updateBusy_ = false;
  refreshUpdateButton();
  // A finished download goes on through the `downloaded` event.
  if (path) co_return;
  if (*cancelled)
    showMessage(QStringLiteral("已取消下载"), QStringLiteral("安装包下载已取消，可稍后再次检查更新。"));
  else
    showMessage(QStringLiteral("下载失败"), QStringLiteral("安装包下载失败，请稍后重试或前往官网手动下载。"));
}

QCoro::Task<> LedApp::showDownloadedPackage(QString path) {
  QPointer<LedApp> self(this);
  QDialog* dlg = packageReadyDialog(this, QDir::toNativeSeparators(path));
  dlg->show();
  DialogAnswer answer(dlg);
  const int result = co_await answer;
  if (!self || result != QDialog::Accepted) co_return;
  // Opens the folder holding the package: /a/b/app.zip gives /a/b. If that fails, the message
  // names the folder so the user can open it by hand.
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
  if (!(openFolder ? openFolder(folder) : QDesktopServices::openUrl(folder)))
    showMessage(QStringLiteral("无法打开文件夹"), QStringLiteral("请手动打开：") + QDir::toNativeSeparators(folder.toLocalFile()));
}

// Waits twice, first for the user and then for the updater, and checks the window after each wait.
QCoro::Task<> LedApp::confirmInstall(QString path) {
  QPointer<LedApp> self(this);
  QDialog* dlg = installReadyDialog(this);
  dlg->show();
  DialogAnswer answer(dlg);
  const int result = co_await answer;
  // Anything but the main action, closing included, leaves the file alone.
  if (!self || result != QDialog::Accepted) co_return;
  auto installing = updater_.install(path);
  const bool ok = co_await std::move(installing);
  if (!self || !ok) co_return;  // a failure arrives as an `error` event
  showMessage(QStringLiteral("正在安装"), QStringLiteral("磁盘映像已打开，请将应用拖入「应用程序」文件夹完成更新。"));
}

}  // namespace korvane
