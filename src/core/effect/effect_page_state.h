#pragma once
// The effect tool's state and logic: the scene being edited, selection, undo
// history, the text fields' mirror of the selected screen, the preview clock
// and the canvas gestures. No widgets: tests drive it directly, and the page's
// widgets are a thin layer that listens to its narrow signals.
//
// The fields are public to read. Change them only through the methods, which
// emit the signal that says what changed.
#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <Qt>
#include <chrono>
#include <functional>
#include <optional>

#include "core/effect/canvas_gestures.h"
#include "core/effect/model.h"
#include "core/effect/resources.h"

class QTimer;

namespace korvane {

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
  };

  // Builds the initial state, the 17 text fields and the (stopped) ticker.
  explicit EffectScreenState(QObject* parent = nullptr);
  ~EffectScreenState() override;

  // The keys of the text fields, in creation order.
  static const QStringList& controllerKeys();

  Scene scene;
  MediaMap resources;
  QMap<QString, QString> controllers;
  int selectedId = 1;
  int nextScreenId = 2;
  int nextResourceId = 1;
  int loadingCount = 0;
  // How far the running video load is, for the status bar; empty otherwise.
  QString loadingText;
  bool playing = true;
  bool showGrid = false;
  bool showHandles = true;
  bool exporting = false;
  bool cancelRequested = false;
  bool exportingPng = false;
  QString zoom = QStringLiteral("fit");
  double previewTime = 0;
  double lastTickMs = 0;
  double exportProgress = 0;
  std::optional<DragState> drag;
  std::optional<QString> annotationMode;
  QList<Scene> undoStack;
  QList<Scene> redoStack;
  std::optional<QString> editingKey;
  QString exportResolution = QStringLiteral("1920");
  QString videoSeconds = QStringLiteral("15");
  QString videoFormat = QStringLiteral("mp4");
  std::optional<QString> message;
  bool messageIsError = false;
  bool active = false;
  // Grows with every change of scene data (checkpoint, undo, redo, replace):
  // compare two readings to know whether the scene was edited in between.
  quint64 revision = 0;

  // ---- selection, text fields, history
  const ScreenConfig* _current() const;
  ScreenConfig* _current();
  // The selected screen for readers; never detaches the scene from its snapshots.
  const ScreenConfig* selectedScreen() const { return _current(); }
  void _set(const QString& key, const QString& text);
  void _syncControls();
  void _precomputeArea(const ScreenConfig& screen);
  void _checkpoint();
  void _restore(bool undo);
  void _beginEdit(const QString& key);
  void _endEdit();
  void _notify(const QString& message, bool isError = false);
  // The user typed into a field: store the text only (no scene change).
  void setControllerText(const QString& key, const QString& text);
  // A whole new scene (opened from a file): history cleared, ids continued past
  // those in use, the last screen selected. `media` is merged into resources.
  void replaceScene(const Scene& newScene, const MediaMap& media = {});

  // Generic edits of the selected screen for the property panel: `edit` runs
  // on the selected screen after a checkpoint (each call one undo step), or
  // after _beginEdit(key) (one step per edit run). No screen: nothing.
  void changeCurrent(const std::function<void(ScreenConfig&)>& edit);
  void editCurrentField(const QString& key, const std::function<void(ScreenConfig&)>& edit);

  // ---- life cycle and the preview clock
  void setActive(bool active);
  bool tickerRunning() const;
  void _tick(double elapsedMs);
  void togglePlaying();

  // ---- canvas
  QList<Handle> _computeHandles() const;
  // Pointer handlers in canvas px; scale is screen px per canvas px.
  void _pointerDown(QPointF p, double scale, Qt::MouseButtons buttons = Qt::LeftButton);
  void _pointerMove(QPointF p);
  void _pointerUp();
  // True when the key was handled.
  bool _onKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat = false);
  void setZoom(const QString& zoom);
  void setAnnotationMode(std::optional<QString> mode);
  // The status bar's left text.
  QString statusText() const;

  // ---- scene panel and screen list
  QCoro::Task<MediaResource> _loadResource(QString path, QString kind);
  QCoro::Task<> _pickBackground();
  // The picture at `path` becomes the background (what picking one does).
  QCoro::Task<> loadBackground(QString path);
  void removeBackground();
  void setBackgroundColor(Color color);
  void setBackgroundFit(const QString& fit);
  void setBackgroundZoom(double zoom);
  void setBackgroundBrightness(double brightness);
  void _applyCanvasSize();
  void setShowGrid(bool on);
  void setShowHandles(bool on);
  void _resetShape();
  void selectScreen(int id);
  void _addScreen();
  void _duplicate();
  void _delete();
  void _moveLayer(int delta);
  QString backgroundHint() const;

  // ---- right panel: the selected screen's properties (effect_page_props.cpp)
  // A numeric field of the panel ("x", "y", "sw", "sh", "rotation", "cols",
  // "rows", "textSpeed", "border", "physicalW", "physicalH", "annotationSize"):
  // one checkpoint per edit run; text that is no finite number changes nothing.
  void _setNum(const QString& key, const QString& text, bool integer = false);
  void _fontStep(double delta);
  QCoro::Task<> _pickMedia();
  // What picking does once the dialog gave `path`.
  QCoro::Task<> loadScreenMedia(QString path);
  void setContentType(const QString& type);
  void clearAnnotations();
  // The loaded resource's name, or "尚未上传".
  QString mediaHint() const;

  // ---- export settings and the exports (effect_page_export.cpp)
  void setExportResolution(const QString& value);
  void setVideoSeconds(const QString& value);
  void setVideoFormat(const QString& value);
  // What the video export gets from the export settings.
  ExportSettings exportSettings() const;
  // The suggested file name without extension.
  QString _exportName() const;
  // PNG bytes of the scene at previewTime; empty when encoding gave nothing.
  QCoro::Task<QByteArray> _scenePngBytes();
  QCoro::Task<> _exportPng();
  QCoro::Task<> _exportVideo();
  void _cancelExport();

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
  void sceneEdited();
  void setSelected(int id);
  void startTicker();

  QTimer* ticker_ = nullptr;
  QElapsedTimer tickerClock_;
  QTimer* messageTimer_ = nullptr;
};

}  // namespace korvane
