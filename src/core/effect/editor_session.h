#pragma once
// What the effect editor keeps between sessions: the recently opened scenes,
// the export settings, and the autosave of a scene with unsaved changes that
// is offered back after a crash.
#include <QCoroTask>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace korvane {

class EffectScreenState;
class SceneDocument;

// Where the settings file and the autosave folder live; tests point both
// into a temporary folder.
struct EditorPlaces {
  QString settingsFile;
  QString autosaveFolder;
};

// The user's configuration and data folders of the program.
EditorPlaces defaultEditorPlaces();

inline constexpr int kMaxRecentScenes = 8;

// The last scenes opened or saved, newest first, without repeats.
class RecentScenes {
 public:
  explicit RecentScenes(QString settingsFile);
  QStringList paths() const;
  // `path` moves to the front; the ninth drops off.
  void add(const QString& path);
  void remove(const QString& path);

 private:
  void write(const QStringList& paths);
  QString file_;
};

// The export settings the state starts with; values no version offered are ignored.
void restoreExportSettings(const QString& settingsFile, EffectScreenState& state);
void rememberExportSettings(const QString& settingsFile, const EffectScreenState& state);

inline constexpr std::chrono::milliseconds kAutosaveInterval = std::chrono::minutes(2);

// Writes the scene to the autosave folder while it has unsaved changes, and
// removes the copy once they are saved or dropped on purpose. A program that
// ends with changes neither saved nor dropped (ended by the system, or
// crashed) leaves its copy: the next start offers it back.
class SceneAutosave : public QObject {
  Q_OBJECT
 public:
  // Asks "恢复未保存的场景？"; true restores.
  using AskRecover = std::function<QCoro::Task<bool>(QString question)>;

  // Only one running program autosaves into a folder: a second one neither
  // writes nor offers the first one's copy.
  SceneAutosave(EffectScreenState& state, SceneDocument& document, QString folder, QObject* parent = nullptr);
  ~SceneAutosave() override;

  AskRecover askRecover;

  QString filePath() const;
  bool active() const { return lock_ != nullptr; }
  // The periodic write runs.
  bool timerRunning() const;
  int intervalMs() const;
  // A copy from an earlier session waits to be offered.
  bool hasRecovery() const { return recoverable_; }

  // Writes the scene if it changed since it was last saved or autosaved;
  // true when a copy was written.
  bool saveNow();
  // The copy is no longer needed (the scene was saved or its changes dropped).
  void discard();
  // The user chose to drop the unsaved changes ("不保存"): the copy goes and
  // is not written again until the scene changes.
  void changesDropped();
  // Asks about the copy of an earlier session: restores it as an unsaved,
  // untitled scene, or removes it. True when restored.
  QCoro::Task<bool> offerRecovery();

 private:
  void documentChanged();

  EffectScreenState& state_;
  SceneDocument& document_;
  QString folder_;
  std::unique_ptr<QLockFile> lock_;
  QTimer* timer_ = nullptr;
  quint64 writtenRevision_ = 0;
  bool written_ = false;
  std::optional<quint64> droppedRevision_;
  bool recoverable_ = false;
};

}  // namespace korvane
