/*
 * Keeps the editor's recent scenes and export choices in an ini file, and a copy of the unsaved
 * scene on disk. SceneAutosave takes a lock on its folder when constructed and stays idle without
 * it. A timer then writes the scene whenever its revision is neither the last written nor the last
 * dropped one, and the copy goes once the document is no longer modified. A copy found at the
 * start blocks writing until offerRecovery has dealt with it, so that call must come before
 * autosaving can begin.
 */
#include "core/effect/editor_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include "core/effect/effect_page_state.h"
#include "core/effect/scene_document.h"
#include "core/effect/scene_file.h"
#include "core/effect/scene_loader.h"

namespace korvane {

namespace {

const QString kRecentKey = QStringLiteral("effect/recentScenes");
const QString kResolutionKey = QStringLiteral("effect/exportResolution");
const QString kSecondsKey = QStringLiteral("effect/videoSeconds");
const QString kFormatKey = QStringLiteral("effect/videoFormat");

// The choices the export card offers; anything else in the file is stale or edited by hand.
bool offered(const QString& key, const QString& value) {
  static const QStringList resolutions{QStringLiteral("scene"), QStringLiteral("1280"), QStringLiteral("1920"),
                                       QStringLiteral("2560")};
  static const QStringList seconds{QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("15"),
                                   QStringLiteral("30")};
  static const QStringList formats{QStringLiteral("mp4"), QStringLiteral("webm")};
  if (key == kResolutionKey) return resolutions.contains(value);
  if (key == kSecondsKey) return seconds.contains(value);
  // Any key other than the two above is judged as a format, so a further setting needs its own
  // branch.
  return formats.contains(value);
}

}  // namespace

EditorPlaces defaultEditorPlaces() {
  return {QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/effect.ini"),
          QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/autosave")};
}

// ------------------------------------------------------------ recent scenes

RecentScenes::RecentScenes(QString settingsFile) : file_(std::move(settingsFile)) {}

QStringList RecentScenes::paths() const {
  QSettings settings(file_, QSettings::IniFormat);
  QStringList paths = settings.value(kRecentKey).toStringList();
  // Cleaned on each read, since the file can be edited outside the program. Of repeated entries
  // the first, which is the newest, stays.
  paths.removeAll(QString());
  paths.removeDuplicates();
  return paths.mid(0, kMaxRecentScenes);
}

void RecentScenes::add(const QString& path) {
  if (path.isEmpty()) return;
  // An absolute path still works from another working directory and lets a relative path match the
  // entry already stored for that file.
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QStringList list = paths();
  list.removeAll(absolute);
  list.prepend(absolute);
  write(list.mid(0, kMaxRecentScenes));
}

void RecentScenes::remove(const QString& path) {
  QStringList list = paths();
  // Compares the stored text exactly, so pass an entry as paths() returns it. The file is not
  // rewritten when nothing matched.
  if (list.removeAll(path) == 0) return;
  write(list);
}

void RecentScenes::write(const QStringList& paths) {
  QSettings settings(file_, QSettings::IniFormat);
  settings.setValue(kRecentKey, paths);
}

// ------------------------------------------------------------ export settings

void restoreExportSettings(const QString& settingsFile, EffectScreenState& state) {
  const QSettings settings(settingsFile, QSettings::IniFormat);
  const auto read = [&settings](const QString& key) {
    const QString value = settings.value(key).toString();
    // A value that is not offered reads as empty, and the setter is then skipped, leaving the
    // state as it was.
    return offered(key, value) ? value : QString();
  };
  if (const QString v = read(kResolutionKey); !v.isEmpty()) state.setExportResolution(v);
  if (const QString v = read(kSecondsKey); !v.isEmpty()) state.setVideoSeconds(v);
  if (const QString v = read(kFormatKey); !v.isEmpty()) state.setVideoFormat(v);
}

void rememberExportSettings(const QString& settingsFile, const EffectScreenState& state) {
  QSettings settings(settingsFile, QSettings::IniFormat);
  settings.setValue(kResolutionKey, state.exportResolution());
  settings.setValue(kSecondsKey, state.videoSeconds());
  settings.setValue(kFormatKey, state.videoFormat());
}

// ------------------------------------------------------------ autosave

SceneAutosave::SceneAutosave(EffectScreenState& state, SceneDocument& document, QString folder, QObject* parent)
    : QObject(parent), state_(state), document_(document), folder_(std::move(folder)) {
  // Each early return here leaves `lock_` null: no timer runs, no signal is connected, and saveNow
  // and discard do nothing.
  if (folder_.isEmpty() || !QDir().mkpath(folder_)) return;
  auto lock = std::make_unique<QLockFile>(folder_ + QStringLiteral("/session.lock"));
  // A lock left by a crashed program is taken over; a running one keeps its own.
  if (!lock->tryLock(0)) return;
  lock_ = std::move(lock);
  // Looked up after the lock is held; before that, the file could be the working copy of another
  // running program.
  recoverable_ = QFileInfo::exists(filePath());
  timer_ = new QTimer(this);
  timer_->setInterval(kAutosaveInterval);
  connect(timer_, &QTimer::timeout, this, &SceneAutosave::saveNow);
  timer_->start();
  connect(&document_, &SceneDocument::changed, this, &SceneAutosave::documentChanged);
}

SceneAutosave::~SceneAutosave() {
  // A copy the user has not answered about stays for the next start.
  if (!active() || recoverable_) return;
  // Ended with changes the user never decided about (a logout, a termination
  // signal): they stay on disk for the next start.
  if (document_.modified() && droppedRevision_ != state_.revision()) {
    // Writes nothing when this revision is on disk already; returning without discard keeps that
    // copy.
    saveNow();
    return;
  }
  discard();
}

QString SceneAutosave::filePath() const { return folder_ + QStringLiteral("/unsaved-scene.kvscene"); }

bool SceneAutosave::timerRunning() const { return timer_ && timer_->isActive(); }

int SceneAutosave::intervalMs() const { return timer_ ? timer_->interval() : 0; }

bool SceneAutosave::saveNow() {
  // The earlier session's copy stays untouched until the user answered about it.
  if (!active() || recoverable_ || !document_.modified()) return false;
  // Changes dropped at revision 7 are not written while the scene stays at 7; at 8 writing
  // resumes.
  if (droppedRevision_ == state_.revision()) return false;
  // `written_` is needed beside the number because discard removes the file but leaves
  // `writtenRevision_` as it was.
  if (written_ && writtenRevision_ == state_.revision()) return false;
  const QString reason =
      saveSceneFile(filePath(), state_.scene(), sceneMedia(state_.scene(), state_.resources()));
  if (!reason.isEmpty()) return false;  // the next round tries again; the user's file is not at stake
  written_ = true;
  writtenRevision_ = state_.revision();
  return true;
}

void SceneAutosave::discard() {
  if (!active()) return;
  QFile::remove(filePath());
  written_ = false;
}

void SceneAutosave::changesDropped() {
  // Noted so that the timer and the destructor skip this revision even while the document still
  // counts as modified.
  droppedRevision_ = state_.revision();
  discard();
}

void SceneAutosave::documentChanged() {
  // Removes the copy after a save. While a recovery is pending the file belongs to the earlier
  // session and must stay.
  if (!recoverable_ && !document_.modified()) discard();
}

QCoro::Task<bool> SceneAutosave::offerRecovery() {
  if (!recoverable_) co_return false;
  // This object can be destroyed while the question or the read is pending, so `self` is tested
  // after each await before a member is touched.
  QPointer<SceneAutosave> self(this);
  // Without an askRecover callback this stays false and the copy is removed as if refused, so set
  // the callback before calling.
  bool restore = false;
  if (askRecover) {
    auto asking = askRecover(QStringLiteral("恢复未保存的场景？\n上次程序意外退出时，场景有未保存的修改。"));
    restore = co_await std::move(asking);
  }
  if (!self) co_return false;
  recoverable_ = false;
  if (!restore) {
    discard();
    co_return false;
  }
  auto reading = state_.readScene(filePath());
  const LoadedScene loaded = co_await std::move(reading);
  if (!self) co_return false;
  if (!loaded.ok()) {
    state_.notify(QStringLiteral("无法恢复场景：") + loaded.error, true);
    // A copy that cannot be read is removed after the message, or each start would offer it again.
    discard();
    co_return false;
  }
  state_.replaceScene(loaded.scene, loaded.resources);
  // Kept until saved: it is the only copy on disk.
  written_ = true;
  // Taken after replaceScene so that it names the restored scene's revision; the timer then does
  // not rewrite a copy that is already there.
  writtenRevision_ = state_.revision();
  state_.notify(QStringLiteral("已恢复未保存的场景，请保存"));
  co_return true;
}

}  // namespace korvane
