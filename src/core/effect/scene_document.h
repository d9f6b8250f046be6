#pragma once
// The effect tool's scene as a file: open, save, save as, the unsaved-changes
// flag, the question before unsaved changes are dropped, and files dropped on
// the window. Widgets call it; tests drive it with a fake question.
#include <QCoroTask>
#include <QObject>
#include <QPointF>
#include <QString>
#include <functional>
#include <optional>

#include "core/services/plugins.h"

namespace korvane {

class EffectScreenState;

class SceneDocument : public QObject {
  Q_OBJECT
 public:
  enum class Answer { Save, Discard, Cancel };
  // Asks "保存 / 不保存 / 取消" about the unsaved changes of the named scene.
  using AskUnsaved = std::function<QCoro::Task<Answer>(QString sceneName)>;

  explicit SceneDocument(EffectScreenState& state, QObject* parent = nullptr);

  // The page sets a dialog; without one unsaved changes are kept (Cancel).
  AskUnsaved askUnsaved;

  const QString& path() const { return path_; }
  // Any scene change since the last save or open.
  bool modified() const;
  // The file name, or "未命名场景".
  QString displayName() const;
  // "场景.kvscene" or "场景.kvscene *" when modified.
  QString titleText() const;
  static FileTypeGroup fileTypes();  // kvscene, json

  QCoro::Task<bool> open();  // "打开场景…": question, then dialog
  QCoro::Task<bool> openPath(QString path);  // question, then the file
  QCoro::Task<bool> save();                  // "保存场景"; "另存为…" when there is no file yet
  QCoro::Task<bool> saveAs();                // "另存为…"
  // Writes atomically; "保存失败：" and the reason on failure (the old file stays).
  bool saveTo(const QString& path);
  // Before the scene is dropped (another scene, quitting): true to go on.
  QCoro::Task<bool> confirmDiscard();

  // A file dropped at `canvasPoint` (none: outside the canvas). A scene file
  // opens; a picture or video on a screen becomes its content (one undo
  // step); a picture elsewhere on the canvas becomes the background. Anything
  // else is refused with a message.
  QCoro::Task<> dropFile(QString path, std::optional<QPointF> canvasPoint);
  static bool isSceneFile(const QString& path);

 signals:
  // The path or the modified flag may have changed.
  void changed();

 private:
  QCoro::Task<bool> load(QString path);

  EffectScreenState& state_;
  QString path_;
  quint64 savedRevision_ = 0;
  bool asking_ = false;
};

}  // namespace korvane
