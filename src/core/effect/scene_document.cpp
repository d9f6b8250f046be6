/*
 * Ties the scene held by an EffectScreenState to a file and decides when that scene may be
 * replaced. The unsaved flag is a comparison of two revisions: the state's current one and the one
 * noted at the last open or save. Opening runs confirmDiscard(), then the choice of a file, then
 * load(); saving ends in saveTo(). This object can be gone when a wait ends, so confirmDiscard(),
 * open(), openPath(), load() and saveAs() test a QPointer before they touch members again.
 */
#include "core/effect/scene_document.h"

#include <QFileInfo>
#include <QPointer>

#include "core/effect/effect_page_state.h"
#include "core/effect/scene_loader.h"
#include "core/services/desktop.h"

namespace korvane {

// The scene as it stands at construction counts as saved, so a fresh document is unmodified. The
// state is held by reference and not owned.
SceneDocument::SceneDocument(EffectScreenState& state, QObject* parent)
    : QObject(parent), state_(state), savedRevision_(state.revision()) {
  // Every scene change passes a checkpoint, an undo or a replacement.
  connect(&state_, &EffectScreenState::historyChanged, this, &SceneDocument::changed);
  // An edit run's later keystrokes change the scene without a new step.
  connect(&state_, &EffectScreenState::sceneChanged, this, &SceneDocument::changed);
}

// Compares for inequality, not order: with 7 noted at the last save, revision 8 or 6 is modified
// and 7 is not.
bool SceneDocument::modified() const { return state_.revision() != savedRevision_; }

QString SceneDocument::displayName() const {
  return path_.isEmpty() ? QStringLiteral("未命名场景") : QFileInfo(path_).fileName();
}

QString SceneDocument::titleText() const { return displayName() + (modified() ? QStringLiteral(" *") : QString()); }

FileTypeGroup SceneDocument::fileTypes() {
  return {QStringLiteral("场景文件"), {QStringLiteral("kvscene"), QStringLiteral("json")}};
}

bool SceneDocument::isSceneFile(const QString& path) {
  // Only the part after the last dot counts, in any case: "A.KVSCENE" matches, "a.kvscene.bak"
  // does not. The content is not looked at.
  const QString suffix = QFileInfo(path).suffix().toLower();
  return suffix == QLatin1String("kvscene") || suffix == QLatin1String("json");
}

// True when the caller may drop the scene: nothing is unsaved, the user chose to discard, or the
// save succeeded.
QCoro::Task<bool> SceneDocument::confirmDiscard() {
  if (!modified()) co_return true;
  // A second request while the question is still open gets false instead of a second question.
  if (asking_ || !askUnsaved) co_return false;
  QPointer<SceneDocument> self(this);
  asking_ = true;
  auto question = askUnsaved(displayName());
  const Answer answer = co_await std::move(question);
  if (!self) co_return false;
  asking_ = false;
  if (answer == Answer::Cancel) co_return false;
  if (answer == Answer::Discard) co_return true;
  // Only Save is left here. A cancelled file dialog or a failed write gives false, so the caller
  // stops and the unsaved scene stays.
  auto saving = save();
  co_return co_await std::move(saving);
}

QCoro::Task<bool> SceneDocument::open() {
  // Refused before the question: nothing to decide while an export runs.
  if (state_.refuseOpenWhileExporting()) co_return false;
  QPointer<SceneDocument> self(this);
  auto confirming = confirmDiscard();
  if (!co_await std::move(confirming) || !self) co_return false;
  std::optional<QString> chosen;
  try {
    auto dialog = openDocumentDialog(fileTypes());
    std::optional<QString> answer = co_await std::move(dialog);
    chosen = std::move(answer);
  } catch (const std::exception& e) {
    if (self) state_.notify(QStringLiteral("无法打开场景：") + QString::fromUtf8(e.what()), true);
    co_return false;
  }
  if (!self || !chosen) co_return false;
  auto loading = load(*chosen);
  co_return co_await std::move(loading);
}

// The same path as open() without the dialog; dropFile() comes through here too, so a dropped
// scene also asks about unsaved changes.
QCoro::Task<bool> SceneDocument::openPath(QString path) {
  if (state_.refuseOpenWhileExporting()) co_return false;
  QPointer<SceneDocument> self(this);
  auto confirming = confirmDiscard();
  if (!co_await std::move(confirming) || !self) co_return false;
  auto loading = load(std::move(path));
  co_return co_await std::move(loading);
}

// The old scene, path and revision stay untouched until the file has been read and found good.
QCoro::Task<bool> SceneDocument::load(QString path) {
  QPointer<SceneDocument> self(this);
  QPointer<EffectScreenState> state(&state_);
  // An export may have started while the question or the dialog was open.
  if (state_.refuseOpenWhileExporting()) co_return false;
  auto loading = state_.readScene(path);
  const LoadedScene loaded = co_await std::move(loading);
  if (!self || !state) co_return false;
  if (!loaded.ok()) {
    state_.notify(QStringLiteral("无法打开场景：") + loaded.error, true);
    co_return false;
  }
  // Reading was a wait, so an export may have begun since the first test; it is repeated right
  // before the scene is replaced.
  if (state_.refuseOpenWhileExporting()) co_return false;
  state_.replaceScene(loaded.scene, loaded.resources);
  path_ = QFileInfo(path).absoluteFilePath();
  // Read after replaceScene(), so that the revision of the new scene is the one that counts as
  // saved.
  savedRevision_ = state_.revision();
  emit changed();
  // One message: the linked walls' news follows what the open says anyway.
  const QString walls = loaded.notices.isEmpty() ? QString() : QStringLiteral("；") + loaded.notices.join(QStringLiteral("；"));
  if (loaded.missing.isEmpty()) {
    state_.notify(QStringLiteral("已打开场景：") + displayName() + walls);
  } else {
    // Missing media do not fail the open: the scene is already in place and the result is true.
    QStringList names;
    for (const MissingMedia& m : loaded.missing) names << QFileInfo(m.path).fileName();
    state_.notify(QStringLiteral("场景已打开，以下素材缺失或无法读取，以底色显示：") + names.join(QStringLiteral("、")) + walls,
                   true);
  }
  co_return true;
}

// On failure path_ and savedRevision_ keep their values, so the scene stays modified under its
// former name.
bool SceneDocument::saveTo(const QString& path) {
  const QString reason = saveSceneFile(path, state_.scene(), sceneMedia(state_.scene(), state_.resources()));
  if (!reason.isEmpty()) {
    state_.notify(QStringLiteral("保存失败：") + reason, true);
    return false;
  }
  // Kept absolute, so a later save() does not depend on the working directory.
  path_ = QFileInfo(path).absoluteFilePath();
  savedRevision_ = state_.revision();
  emit changed();
  state_.notify(QStringLiteral("场景已保存：") + path_);
  return true;
}

QCoro::Task<bool> SceneDocument::save() {
  if (path_.isEmpty()) {
    auto asking = saveAs();
    co_return co_await std::move(asking);
  }
  co_return saveTo(path_);
}

QCoro::Task<bool> SceneDocument::saveAs() {
  QPointer<SceneDocument> self(this);
  // With "/a/show.kvscene" open the dialog starts in "/a" with that name.
  const QString name = path_.isEmpty() ? QStringLiteral("效果场景.kvscene") : QFileInfo(path_).fileName();
  const QString folder = path_.isEmpty() ? documentsDirectory() : QFileInfo(path_).absolutePath();
  std::optional<QString> chosen;
  try {
    auto dialog = saveDocumentDialog(name, folder, {QStringLiteral("场景文件"), {QStringLiteral("kvscene")}});
    std::optional<QString> answer = co_await std::move(dialog);
    chosen = std::move(answer);
  } catch (const std::exception& e) {
    if (self) state_.notify(QStringLiteral("保存失败：") + QString::fromUtf8(e.what()), true);
    co_return false;
  }
  if (!self) co_return false;
  if (!chosen) {
    state_.notify(QStringLiteral("已取消保存"));
    co_return false;
  }
  co_return saveTo(*chosen);
}

// The order of the tests matters: a scene file needs no canvas point, so it is handled before the
// point is required.
QCoro::Task<> SceneDocument::dropFile(QString path, std::optional<QPointF> canvasPoint) {
  QPointer<SceneDocument> self(this);
  const QString name = QFileInfo(path).fileName();
  if (isSceneFile(path)) {
    auto opening = openPath(path);
    co_await std::move(opening);
    co_return;
  }
  const QString kind = mediaKindOf(path);
  if (kind.isEmpty()) {
    state_.notify(QStringLiteral("不支持的文件：") + name, true);
    co_return;
  }
  if (!canvasPoint) {
    state_.notify(QStringLiteral("请把图片或视频拖到画布上：") + name, true);
    co_return;
  }
  // The topmost screen under the point, as a click would pick it.
  std::optional<int> screenId;
  const QList<ScreenConfig>& screens = state_.scene().screens;
  // Searched from the end, as the last screen in the list is the topmost: with the point inside
  // the first and third, the third is taken.
  for (auto it = screens.crbegin(); it != screens.crend(); ++it) {
    if (contains(boundary(*it), *canvasPoint)) {
      // The id is kept, not the iterator, because the screen list may change while the media
      // loads.
      screenId = it->id;
      break;
    }
  }
  if (!screenId) {
    if (kind != QLatin1String("image")) {
      state_.notify(QStringLiteral("视频只能拖到屏体上作为内容"), true);
      co_return;
    }
    auto loading = state_.loadBackground(path);
    co_await std::move(loading);
    co_return;
  }
  QPointer<EffectScreenState> state(&state_);
  int mediaId = 0;
  try {
    auto loading = state_.loadResource(path, kind);
    const MediaResource resource = co_await std::move(loading);
    mediaId = resource.id;
  } catch (const MediaError& e) {
    // Only a picture's failure is reported from here; a video's ends the drop without a message at
    // this place.
    if (state && kind == QLatin1String("image")) state_.notify(QStringLiteral("图片读取失败：") + e.message(), true);
    co_return;
  } catch (...) {
    co_return;
  }
  if (!state) co_return;
  // Deleted meanwhile: the resource stays loaded, nothing changes.
  if (state_.setScreenMedia(*screenId, mediaId, kind)) state_.selectScreen(*screenId);
}

}  // namespace korvane
