#pragma once
// The effect tool's state and logic: the scene being edited, selection, undo
// history, the text fields' mirror of the selected screen, the preview clock
// and the canvas gestures. No widgets: tests drive it directly, and the page's
// widgets are a thin layer that listens to its narrow signals.
//
// Readers use the const accessors; every change goes through a method, which
// emits the signal that says what changed.
#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <Qt>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/effect/canvas_gestures.h"
#include "core/effect/model.h"
#include "core/effect/resources.h"
#include "core/effect/scene_loader.h"

class QTimer;

namespace korvane {

class FfmpegCancel;

// "LED效果-<w>x<h>-<UTC time>": the ISO 8601 time with ':' and '.' as '-',
// milliseconds always, microseconds only when they are not 0.
QString exportName(double canvasW, double canvasH, std::chrono::system_clock::time_point now);

class EffectScreenState : public QObject {
  Q_OBJECT
 public:
  // The gesture in progress on the canvas.
  struct DragState {
    QPointF startPoint;
    ScreenConfig startScreen;  // copy of the selected screen at the press
    std::optional<Handle> handle;
    std::optional<SceneAnnotation> annotation;
    // Screen px per canvas px at the press: the snap distance follows the view.
    double scale = 1;
    // An end (0 start, 1 end) of the selected annotation being pulled.
    std::optional<int> annotationEnd;
    // The gesture's undo step, taken at its first move that changes the
    // screen: a click that only selects is no edit.
    QString stepName;
    bool recorded = false;
  };

  // One undo or redo entry: the scene on the other side of a step, the
  // step's short name for the toolbar, and that scene's revision.
  struct HistoryStep {
    QString name;
    Scene scene;
    quint64 revision = 0;
  };

  // Builds the initial state, the 17 text fields and the (stopped) ticker.
  explicit EffectScreenState(QObject* parent = nullptr);
  ~EffectScreenState() override;

  // The keys of the text fields, in creation order.
  static const QStringList& controllerKeys();

  // ---- reading
  const Scene& scene() const { return scene_; }
  // The pictures and videos, by id, that the scene or a step of its history
  // shows, and those just loaded for a screen. The others are let go: their
  // memory and frame files go once no running export or preview holds a copy.
  const MediaMap& resources() const { return resources_; }
  const QMap<QString, QString>& controllers() const { return controllers_; }
  QString controller(const QString& key) const { return controllers_.value(key); }
  int selectedId() const { return selectedId_; }
  // The selected screen, or none; never detaches the scene from its snapshots.
  const ScreenConfig* selectedScreen() const;
  // The ids the next added screen and the next loaded medium get.
  int nextScreenId() const { return nextScreenId_; }
  int nextResourceId() const { return nextResourceId_; }
  int loadingCount() const { return loadingCount_; }
  // How far the running video load is, for the status bar; empty otherwise.
  const QString& loadingText() const { return loadingText_; }
  bool playing() const { return playing_; }
  bool showGrid() const { return showGrid_; }
  bool showHandles() const { return showHandles_; }
  // A video export runs.
  bool exporting() const { return exporting_; }
  bool cancelRequested() const { return cancelRequested_; }
  bool exportingPng() const { return exportingPng_; }
  const QString& zoom() const { return zoom_; }
  double previewTime() const { return previewTime_; }
  double lastTickMs() const { return lastTickMs_; }
  double exportProgress() const { return exportProgress_; }
  const std::optional<DragState>& drag() const { return drag_; }
  const std::optional<QString>& annotationMode() const { return annotationMode_; }
  // Index into scene().annotations of the selected custom annotation.
  const std::optional<qsizetype>& selectedAnnotation() const { return selectedAnnotation_; }
  // The lines the running drag snapped to (canvas px), for the guides.
  const std::optional<double>& guideX() const { return guideX_; }
  const std::optional<double>& guideY() const { return guideY_; }
  // A screen was copied in this session (Ctrl+C).
  bool canPaste() const { return clipboard_.has_value(); }
  // Oldest first; at most 60 undo steps.
  const QList<HistoryStep>& undoStack() const { return undoStack_; }
  // Most recently undone last.
  const QList<HistoryStep>& redoStack() const { return redoStack_; }
  bool canUndo() const { return !undoStack_.isEmpty(); }
  bool canRedo() const { return !redoStack_.isEmpty(); }
  // The name of the step undo or redo would take back or redo; empty when none.
  QString undoName() const;
  QString redoName() const;
  const std::optional<QString>& editingKey() const { return editingKey_; }
  const QString& exportResolution() const { return exportResolution_; }
  const QString& videoSeconds() const { return videoSeconds_; }
  const QString& videoFormat() const { return videoFormat_; }
  const std::optional<QString>& message() const { return message_; }
  bool messageIsError() const { return messageIsError_; }
  bool active() const { return active_; }
  // Names the scene's content: every change of scene data gives a number
  // never used before, and undo or redo bring back the number of the scene
  // they restore. Equal readings: the same point of the history.
  quint64 revision() const { return revision_; }

  // ---- editing: each call is one undo step named `stepName`
  // The checkpoint is taken, then `change` runs on the live scene. Hold no
  // reference into the scene beyond the call.
  void edit(const QString& stepName, const std::function<void(Scene&)>& change);
  // The same on the selected screen; no screen selected: nothing.
  void editSelected(const QString& stepName, const std::function<void(ScreenConfig&)>& change);
  // A text field's edit: the first change of an edit run of `key` takes the
  // step, later ones join it. No screen selected: nothing.
  void editSelectedField(const QString& key, const std::function<void(ScreenConfig&)>& change);
  void undo();
  void redo();
  // The name or text field's edit run is over: the next change is a new step.
  void endEdit();

  // ---- selection, text fields, messages
  void selectScreen(int id);
  // Copies the scene's values into the text fields (never the one being typed in).
  void syncControls();
  // Starts computing the flat-text area of `screen`; the canvas repaints when it is in.
  void precomputeArea(const ScreenConfig& screen);
  // The user typed into a field: store the text only (no scene change).
  void setControllerText(const QString& key, const QString& text);
  // The status message box shows `message` for 4 seconds.
  void notify(const QString& message, bool isError = false);

  // ---- whole scenes and ids
  // A whole new scene (opened from a file): history cleared, ids continued past
  // those in use, the last screen selected. `media` is merged into resources,
  // and media only the old scene showed are let go.
  void replaceScene(const Scene& newScene, const MediaMap& media = {});
  // A media id no one else gets in this session.
  int allocateMediaId();
  // Reads the scene file at `path` with its media, for replaceScene: counts
  // as a load in progress, and its media ids come from this state.
  QCoro::Task<LoadedScene> readScene(QString path);
  // When an export runs, says so and returns true: a scene must not be
  // replaced under it.
  bool refuseOpenWhileExporting();

  // ---- life cycle and the preview clock
  void setActive(bool active);
  bool tickerRunning() const;
  void togglePlaying();
  // Moves the preview clock to `seconds`.
  void seekPreview(double seconds);

  // ---- canvas
  QList<Handle> handles() const;
  // Pointer handlers in canvas px; scale is screen px per canvas px.
  void pointerDown(QPointF p, double scale, Qt::MouseButtons buttons = Qt::LeftButton);
  // Alt held: no snapping for this step.
  void pointerMove(QPointF p, Qt::KeyboardModifiers modifiers = {});
  void pointerUp();
  // True when the key was handled.
  bool onKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat = false);
  void setZoom(const QString& zoom);
  void setAnnotationMode(std::optional<QString> mode);
  // The status bar's left text.
  QString statusText() const;

  // ---- scene panel and screen list
  // Loads a picture ("image") or video ("video") under a new id. Fails with
  // the loader's error; a video that fails also says why in the message box.
  QCoro::Task<MediaResource> loadResource(QString path, QString kind);
  QCoro::Task<> pickBackground();
  // The picture at `path` becomes the background (what picking one does).
  QCoro::Task<> loadBackground(QString path);
  void removeBackground();
  void setBackgroundColor(Color color);
  void setBackgroundFit(const QString& fit);
  void setBackgroundZoom(double zoom);
  void setBackgroundBrightness(double brightness);
  void applyCanvasSize();
  void setShowGrid(bool on);
  void setShowHandles(bool on);
  void resetShape();
  void addScreen();
  void duplicateScreen();
  void deleteScreen();
  // The selected screen goes to the session's clipboard; it outlives the scene.
  void copyScreen();
  // A copy of the clipboard's screen, offset further with each paste.
  void pasteScreen();
  // The screen `id` takes no canvas gestures / leaves the preview and exports (undoable).
  void setScreenLocked(int id, bool locked);
  void setScreenHidden(int id, bool hidden);
  // Removes the selected custom annotation (undoable).
  void deleteAnnotation();
  void moveLayer(int delta);
  QString backgroundHint() const;

  // ---- right panel: the selected screen's properties (effect_page_props.cpp)
  // A numeric field of the panel ("x", "y", "sw", "sh", "rotation", "cols",
  // "rows", "textSpeed", "border", "physicalW", "physicalH", "annotationSize"):
  // one checkpoint per edit run; text that is no finite number changes nothing.
  void setNum(const QString& key, const QString& text, bool integer = false);
  void fontStep(double delta);
  QCoro::Task<> pickMedia();
  // What picking does once the dialog gave `path`.
  QCoro::Task<> loadScreenMedia(QString path);
  // The loaded medium `mediaId` of `kind` becomes the content of the screen
  // `screenId` (one undo step). False when that screen is gone.
  bool setScreenMedia(int screenId, int mediaId, const QString& kind);
  void setContentType(const QString& type);
  void clearAnnotations();
  // The loaded resource's name, "文件缺失：" and its name when the file could
  // not be read, or "尚未上传".
  QString mediaHint() const;
  // The file name of the selected screen's medium when it could not be
  // read; empty otherwise.
  QString missingMediaName() const;
  // "重新定位…": asks for the file that replaces the selected screen's missing one.
  QCoro::Task<> relinkMedia();
  // The file at `path` replaces the selected screen's missing medium on every
  // screen that names the same missing file, as one undo step. A file that
  // cannot be read changes nothing.
  QCoro::Task<> relinkMediaTo(QString path);
  // The user left a numeric field: its edit run ends and it shows the
  // screen's value again (a refused or unfinished text goes).
  void leaveField(const QString& key);

  // ---- export settings and the exports (effect_page_export.cpp)
  void setExportResolution(const QString& value);
  void setVideoSeconds(const QString& value);
  void setVideoFormat(const QString& value);
  // What the video export gets from the export settings.
  ExportSettings exportSettings() const;
  // The suggested file name without extension.
  QString exportName() const;
  // PNG bytes of the scene at previewTime; empty when encoding gave nothing.
  QCoro::Task<QByteArray> scenePngBytes();
  QCoro::Task<> exportPng();
  QCoro::Task<> exportVideo();
  void cancelExport();
  // The selected screen's content alone at its wall's pixels
  // (effect_page_playout.cpp): "png" at the preview moment, "video" in the
  // export settings' format and duration, or "sequence" (PNG files in a new
  // folder). Shares the video export's progress box and cancel.
  QCoro::Task<> exportScreenContent(QString kind);

 signals:
  // Scene data changed (anything a panel may show).
  void sceneChanged();
  // Only the canvas needs repainting: a drag step, the annotation being drawn,
  // the overlay, a text area that finished computing.
  void canvasChanged();
  void selectionChanged();
  // undoStack or redoStack changed.
  void historyChanged();
  void controllerChanged(const QString& key);
  void messageChanged();
  void previewTimeChanged();
  // zoom, showGrid, showHandles, playing, annotationMode.
  void optionsChanged();
  void loadingChanged();
  // exporting, exportingPng or the export settings.
  void exportChanged();
  // exportProgress alone: many times a second while a video exports, so only
  // the progress box listens.
  void exportProgressChanged();

 private:
  ScreenConfig* selectedMutable();
  void setController(const QString& key, const QString& text);
  void checkpoint(const QString& stepName);
  // The scene changed without a new undo step (an edit run, a drag).
  void touched() { revision_ = ++lastRevision_; }
  // edit() without the signal, for methods that select or sync before saying so.
  void record(const QString& stepName, const std::function<void(Scene&)>& change);
  void restore(bool undo);
  void beginEdit(const QString& key);
  void setSelected(int id);
  void setSelectedAnnotation(std::optional<qsizetype> index);
  void setScreenFlag(int id, bool ScreenConfig::*flag, bool on, const QString& stepName);
  void startTicker();
  void tick(double elapsedMs);
  void beginLoading();
  void endLoading();
  // Drops from resources_ what no scene of the editor can show any more.
  void releaseUnusedMedia();
  // `id` was placed into the scene, or has nowhere to go.
  void mediaPlaced(int id);

  Scene scene_;
  MediaMap resources_;
  // Loaded, and not yet in the scene: kept until placed.
  QSet<int> unplacedMedia_;
  QMap<QString, QString> controllers_;
  int selectedId_ = 1;
  int nextScreenId_ = 2;
  int nextResourceId_ = 1;
  int loadingCount_ = 0;
  QString loadingText_;
  bool playing_ = true;
  bool showGrid_ = false;
  bool showHandles_ = true;
  bool exporting_ = false;
  bool cancelRequested_ = false;
  // Stops the running video export's encoder, and nothing else.
  std::shared_ptr<FfmpegCancel> exportCancel_;
  bool exportingPng_ = false;
  QString zoom_ = QStringLiteral("fit");
  double previewTime_ = 0;
  double lastTickMs_ = 0;
  double exportProgress_ = 0;
  std::optional<DragState> drag_;
  std::optional<QString> annotationMode_;
  std::optional<qsizetype> selectedAnnotation_;
  std::optional<double> guideX_;
  std::optional<double> guideY_;
  std::optional<ScreenConfig> clipboard_;
  int pasteCount_ = 0;
  QList<HistoryStep> undoStack_;
  QList<HistoryStep> redoStack_;
  std::optional<QString> editingKey_;
  QString exportResolution_ = QStringLiteral("1920");
  QString videoSeconds_ = QStringLiteral("15");
  QString videoFormat_ = QStringLiteral("mp4");
  std::optional<QString> message_;
  bool messageIsError_ = false;
  bool active_ = false;
  quint64 revision_ = 0;
  quint64 lastRevision_ = 0;

  QTimer* ticker_ = nullptr;
  QElapsedTimer tickerClock_;
  QTimer* messageTimer_ = nullptr;
};

}  // namespace korvane
