/*
 * Builds the scene file card, puts it into the page's scene panel and routes its buttons,
 * shortcuts, recent menu and dropped files to one SceneDocument. The document's changed signal
 * comes back to refresh(), which updates the label, the window title and the recent list. The
 * document and the autosave ask their questions through callbacks set here, coroutines that open a
 * window-modal box and resume when it closes, so the event loop keeps running meanwhile. The
 * autosave is built on the document, so it is created after it and deleted before it.
 */
#include "app/effect/scene_file_card.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "app/effect/effect_canvas.h"
#include "app/effect/effect_page.h"
#include "core/effect/effect_page_state.h"
#include "core/effect/scene_loader.h"
#include "core/signal_wait.h"
#include "app/effect/scene_panel.h"
#include "app/effect/side_panel.h"
#include "app/widgets/controls.h"

namespace korvane {

namespace {
// The one local file a drag carries, or an empty string.
QString droppedFile(const QMimeData* mime) {
  // Several files, a web link or plain text all give the empty string, on which eventFilter()
  // leaves the event to the page.
  if (!mime || !mime->hasUrls() || mime->urls().size() != 1 || !mime->urls().first().isLocalFile()) return {};
  return mime->urls().first().toLocalFile();
}
}  // namespace

// Left to QObject, the children would be deleted in the order they were added, document_ before
// autosave_.
SceneFileCard::~SceneFileCard() { delete autosave_; }

SceneFileCard::SceneFileCard(EffectScreen* screen)
    : QObject(screen),
      screen_(screen),
      document_(new SceneDocument(*screen->state(), this)),
      recentScenes_(defaultEditorPlaces().settingsFile) {
  auto* card = new PanelCard(QStringLiteral("场景文件"));
  card->setObjectName(QStringLiteral("sceneFileCard"));
  card_ = card;
  fileLabel_ = sideHint(QString());
  fileLabel_->setObjectName(QStringLiteral("sceneFileLabel"));
  card->addWidget(fileLabel_);
  open_ = new SideButton(QStringLiteral("打开场景…"));
  save_ = new SideButton(QStringLiteral("保存场景"));
  saveAs_ = new SideButton(QStringLiteral("另存为…"));
  recent_ = new SideButton(QStringLiteral("最近打开 ▾"));
  recent_->setObjectName(QStringLiteral("recentScenes"));
  recentMenu_ = new QMenu(recent_);
  recentMenu_->setObjectName(QStringLiteral("recentScenesMenu"));
  auto* openRow = new QWidget;
  auto* ol = new QHBoxLayout(openRow);
  ol->setContentsMargins(0, 0, 0, 0);
  ol->setSpacing(8);
  ol->addWidget(open_, 3);
  ol->addWidget(recent_, 2);
  card->addWidget(openRow);
  auto* row = new QWidget;
  auto* rl = new QHBoxLayout(row);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(8);
  rl->addWidget(save_);
  rl->addWidget(saveAs_);
  card->addWidget(row);
  // First card under the panel heading.
  screen->scenePanel()->column()->insertWidget(1, card);

  open_->setToolTip(withShortcut(QStringLiteral("打开场景"), QKeySequence(Qt::CTRL | Qt::Key_O)));
  save_->setToolTip(withShortcut(QStringLiteral("保存场景"), QKeySequence(Qt::CTRL | Qt::Key_S)));
  saveAs_->setToolTip(withShortcut(QStringLiteral("另存为"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)));
  connect(open_, &SideButton::clicked, document_, [this] { document_->open(); });
  connect(save_, &SideButton::clicked, document_, [this] { document_->save(); });
  connect(saveAs_, &SideButton::clicked, document_, [this] { document_->saveAs(); });
  // The menu is rebuilt at each click; popup() is skipped when the list has turned out empty.
  connect(recent_, &SideButton::clicked, this, [this] {
    refreshRecent();
    if (!recentMenu_->isEmpty()) recentMenu_->popup(recent_->mapToGlobal(QPoint(0, recent_->height())));
  });
  // Ctrl on Linux and Windows, Cmd on macOS; only while the effect tool is shown.
  const std::pair<QKeySequence, std::function<void()>> keys[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_O), [this] { document_->open(); }},
      {QKeySequence(Qt::CTRL | Qt::Key_S), [this] { document_->save(); }},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { document_->saveAs(); }},
  };
  for (const auto& [sequence, action] : keys) {
    // A window shortcut fires whenever its window is active, even if another page is in front,
    // hence the visibility test in the handler.
    auto* shortcut = new QShortcut(sequence, screen, nullptr, nullptr, Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, action] {
      if (screen_->isVisible()) action();
    });
  }

  QPointer<EffectScreen> page(screen);
  // The name comes by value so that it lives in the coroutine frame. After the co_await only
  // locals may be read, not captures. If the page is already gone there is no window to ask in,
  // and the answer is Cancel.
  document_->askUnsaved = [this, page](QString name) -> QCoro::Task<SceneDocument::Answer> {
    if (!page) co_return SceneDocument::Answer::Cancel;
    // Copied into the frame: the closure may be gone when the answer comes.
    QPointer<SceneAutosave> autosave(autosave_);
    auto asking = askUnsavedDialog(page->window(), name);
    const SceneDocument::Answer answer = co_await std::move(asking);
    // Dropped on purpose: nothing to offer back at the next start.
    if (answer == SceneDocument::Answer::Discard && autosave) autosave->changesDropped();
    co_return answer;
  };

  autosave_ = new SceneAutosave(*screen->state(), *document_, defaultEditorPlaces().autosaveFolder, this);
  autosave_->askRecover = [page](QString question) -> QCoro::Task<bool> {
    if (!page) co_return false;
    // The captured page is read only before the wait, so nothing of the closure is needed once the
    // answer arrives.
    auto asking = askRecoverDialog(page->window(), question);
    co_return co_await std::move(asking);
  };

  screen->setAcceptDrops(true);
  // Installed after autosave_ is set, because eventFilter() reads that pointer on the first Show.
  screen->installEventFilter(this);
  connect(document_, &SceneDocument::changed, this, &SceneFileCard::refresh);
  refresh();
  refreshRecent();
}

// Runs on each document change and again when the page is shown or reparented, so it must stay
// harmless to repeat.
void SceneFileCard::refresh() {
  const bool modified = document_->modified();
  fileLabel_->setText(document_->displayName() +
                      (modified ? QStringLiteral(" · 有未保存的修改") : QStringLiteral(" · 已保存")));
  fileLabel_->setToolTip(document_->path());
  // Until the page is placed in a main window, window() returns the page itself and no title is
  // set. The ParentChange event brings the call back here afterwards.
  if (QWidget* w = screen_->window(); w && w != screen_)
    w->setWindowTitle(document_->titleText() + QStringLiteral(" — LED 屏工作台"));
  // A scene just opened or saved heads the recent list.
  if (!document_->path().isEmpty() && !modified && document_->path() != lastRecorded_) {
    // lastRecorded_ keeps repeated signals from recording one path again. Opening a file records
    // it, editing it fails the modified test, and saving it under the same path finds it equal to
    // lastRecorded_. Opening B and then going back to A does record A again, which moves on from
    // B.
    lastRecorded_ = document_->path();
    recentScenes_.add(lastRecorded_);
    refreshRecent();
  }
}

void SceneFileCard::refreshRecent() {
  // Clearing also deletes the actions the menu owns, and their connections with them, so old
  // entries do not pile up.
  recentMenu_->clear();
  const QStringList paths = recentScenes_.paths();
  for (const QString& path : paths) {
    const QFileInfo info(path);
    // The file name leads and the folder follows, so two scenes of the same name can be told
    // apart: /work/a/hall.json reads as hall.json with /work/a behind it.
    QAction* action = recentMenu_->addAction(info.fileName() + QStringLiteral("  —  ") + info.absolutePath());
    action->setToolTip(path);
    connect(action, &QAction::triggered, this, [this, path] { openRecent(path); });
  }
  recent_->setEnabled(!paths.isEmpty());
  recent_->setToolTip(paths.isEmpty() ? QStringLiteral("还没有打开过场景") : QStringLiteral("最近打开的场景"));
}

void SceneFileCard::openRecent(const QString& path) {
  // Entries can go stale between sessions, so the file is checked at the click; a missing one is
  // reported and dropped from the list instead of reaching the document.
  if (!QFileInfo::exists(path)) {
    screen_->state()->notify(QStringLiteral("文件不存在，已从最近打开中移除：") + path, true);
    recentScenes_.remove(path);
    refreshRecent();
    return;
  }
  document_->openPath(path);
}

// Returning true ends the event here; returning false lets the page handle it as usual. Only drags
// and drops that carry a single local file are consumed.
bool SceneFileCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched != screen_) return false;
  if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
    // The enter and move events both derive from QDropEvent, so one cast serves the two. Without
    // acceptance here Qt would not deliver the drop.
    auto* drag = static_cast<QDropEvent*>(event);
    if (droppedFile(drag->mimeData()).isEmpty()) return false;
    drag->acceptProposedAction();
    return true;
  }
  if (event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    const QString path = droppedFile(drop->mimeData());
    if (path.isEmpty()) return false;
    drop->acceptProposedAction();
    EffectCanvas* canvas = screen_->canvas();
    const QPoint local = canvas->mapFrom(screen_, drop->position().toPoint());
    std::optional<QPointF> canvasPoint;
    // From page to canvas widget pixels, then to canvas units: at scale 0.5 a drop at (100, 60) in
    // the widget becomes (200, 120). A drop beside the canvas, or a scale of 0, leaves the point
    // empty, and the file is still handed over.
    if (canvas->rect().contains(local) && canvas->scale() > 0) canvasPoint = QPointF(local) / canvas->scale();
    document_->dropFile(path, canvasPoint);
    return true;
  }
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) refresh();
  // A scene left unsaved by a crash is offered the first time the tool shows.
  if (event->type() == QEvent::Show && !recoveryOffered_ && autosave_->hasRecovery()) {
    // Set before the timer fires, so a second Show in between cannot queue a second offer.
    recoveryOffered_ = true;
    // Delayed until the Show event has been handled. With autosave_ as context, the call is
    // dropped if the autosave is deleted first.
    QTimer::singleShot(0, autosave_, [autosave = autosave_] { autosave->offerRecovery(); });
  }
  return false;
}

QCoro::Task<SceneDocument::Answer> SceneFileCard::askUnsavedDialog(QWidget* parent, QString sceneName) {
  QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QStringLiteral("未保存的修改"),
                                              QStringLiteral("场景“%1”有未保存的修改，是否保存？").arg(sceneName),
                                              QMessageBox::NoButton, parent);
  box->setObjectName(QStringLiteral("unsavedQuestion"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  QPushButton* save = box->addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
  QPushButton* discard = box->addButton(QStringLiteral("不保存"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box->setDefaultButton(save);
  // Escape and the window's close button count as Cancel.
  box->setEscapeButton(cancel);
  // The answer is taken at the click: the box deletes itself on close, buttons and all.
  auto answer = std::make_shared<SceneDocument::Answer>(SceneDocument::Answer::Cancel);
  // The handler and the coroutine share ownership of the answer, so it can still be read below
  // when the box and its buttons no longer exist.
  QObject::connect(box, &QMessageBox::buttonClicked, box, [answer, save, discard](QAbstractButton* b) {
    *answer = b == save      ? SceneDocument::Answer::Save
              : b == discard ? SceneDocument::Answer::Discard
                             : SceneDocument::Answer::Cancel;
  });
  // Closed any way, or destroyed with its window: resumed once, Cancel unless a button said otherwise.
  auto closing = nextEmission(box, &QDialog::finished);
  // Opened only after the wait is set up, so the finished signal cannot be missed.
  box->open();
  co_await std::move(closing);
  co_return *answer;
}

}  // namespace korvane

namespace korvane {

// Works like askUnsavedDialog() with two outcomes: true only for a click on the restore button,
// while Escape, closing the box or losing its window leaves the initial false.
QCoro::Task<bool> SceneFileCard::askRecoverDialog(QWidget* parent, QString question) {
  QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QStringLiteral("恢复场景"), question,
                                              QMessageBox::NoButton, parent);
  box->setObjectName(QStringLiteral("recoverQuestion"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  QPushButton* restore = box->addButton(QStringLiteral("恢复"), QMessageBox::AcceptRole);
  QPushButton* drop = box->addButton(QStringLiteral("不恢复"), QMessageBox::RejectRole);
  box->setDefaultButton(restore);
  box->setEscapeButton(drop);
  auto answer = std::make_shared<bool>(false);
  QObject::connect(box, &QMessageBox::buttonClicked, box,
                   [answer, restore](QAbstractButton* b) { *answer = b == restore; });
  auto closing = nextEmission(box, &QDialog::finished);
  box->open();
  co_await std::move(closing);
  co_return *answer;
}

}  // namespace korvane
