#include "core/effect/effect_page_state.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>

#include "core/effect/preview_clock.h"
#include "core/effect/text_layout.h"
#include "core/effect/prepare_video.h"
#include "core/services/desktop.h"

namespace korvane {

namespace {

constexpr int kMessageMs = 4000;
constexpr int kTickerIntervalMs = 16;

const QString kAnnotationText = QStringLiteral("尺寸标注");

// Whole number with the fraction cut off (toward zero).
QString truncated(double v) {
  if (!std::isfinite(v)) return QStringLiteral("0");
  return QString::number(static_cast<qint64>(std::trunc(std::clamp(v, -9e15, 9e15))));
}

// Nearest whole number, halves away from zero.
QString rounded(double v) {
  if (!std::isfinite(v)) return QStringLiteral("0");
  return QString::number(static_cast<qint64>(std::round(std::clamp(v, -9e15, 9e15))));
}

}  // namespace

const QStringList& EffectScreenState::controllerKeys() {
  static const QStringList keys{
      QStringLiteral("canvasW"),   QStringLiteral("canvasH"),        QStringLiteral("annotationText"),
      QStringLiteral("name"),      QStringLiteral("x"),              QStringLiteral("y"),
      QStringLiteral("sw"),        QStringLiteral("sh"),             QStringLiteral("rotation"),
      QStringLiteral("cols"),      QStringLiteral("rows"),           QStringLiteral("physicalW"),
      QStringLiteral("physicalH"), QStringLiteral("border"),         QStringLiteral("annotationSize"),
      QStringLiteral("textSpeed"), QStringLiteral("text")};
  return keys;
}

EffectScreenState::EffectScreenState(QObject* parent) : QObject(parent) {
  for (const QString& key : controllerKeys()) controllers.insert(key, QString());
  _syncControls();
  ticker_ = new QTimer(this);
  ticker_->setTimerType(Qt::PreciseTimer);
  ticker_->setInterval(kTickerIntervalMs);
  connect(ticker_, &QTimer::timeout, this, [this] { _tick(static_cast<double>(tickerClock_.elapsed())); });
  messageTimer_ = new QTimer(this);
  messageTimer_->setSingleShot(true);
  connect(messageTimer_, &QTimer::timeout, this, [this] {
    message.reset();
    emit messageChanged();
  });
}

EffectScreenState::~EffectScreenState() {
  ticker_->stop();
  messageTimer_->stop();
}

// ------------------------------------------------------------ selection, fields, history

const ScreenConfig* EffectScreenState::_current() const {
  for (const ScreenConfig& s : scene.screens) {
    if (s.id == selectedId) return &s;
  }
  return nullptr;
}

ScreenConfig* EffectScreenState::_current() {
  for (ScreenConfig& s : scene.screens) {
    if (s.id == selectedId) return &s;
  }
  return nullptr;
}

void EffectScreenState::_set(const QString& key, const QString& text) {
  if (editingKey == key) return;
  auto it = controllers.find(key);
  if (it == controllers.end() || *it == text) return;
  *it = text;
  emit controllerChanged(key);
}

void EffectScreenState::_syncControls() {
  _set(QStringLiteral("canvasW"), truncated(scene.canvasW));
  _set(QStringLiteral("canvasH"), truncated(scene.canvasH));
  if (controllers.value(QStringLiteral("annotationText")).isEmpty())
    _set(QStringLiteral("annotationText"), kAnnotationText);
  const ScreenConfig* s = _current();
  if (!s) return;
  _set(QStringLiteral("name"), s->name);
  _set(QStringLiteral("x"), rounded(s->x));
  _set(QStringLiteral("y"), rounded(s->y));
  _set(QStringLiteral("sw"), rounded(s->sw));
  _set(QStringLiteral("sh"), rounded(s->sh));
  _set(QStringLiteral("rotation"), truncated(s->rotation));
  _set(QStringLiteral("cols"), QString::number(s->cols));
  _set(QStringLiteral("rows"), QString::number(s->rows));
  _set(QStringLiteral("physicalW"), truncated(s->physicalW));
  _set(QStringLiteral("physicalH"), truncated(s->physicalH));
  _set(QStringLiteral("border"), truncated(s->border));
  _set(QStringLiteral("annotationSize"), truncated(s->annotationSize));
  _set(QStringLiteral("textSpeed"), truncated(s->textSpeed));
  _set(QStringLiteral("text"), s->text);
  if (s->contentType == QLatin1String("text")) _precomputeArea(*s);
}

void EffectScreenState::_precomputeArea(const ScreenConfig& screen) {
  if (screen.textWarp || cachedTextArea(screen)) return;
  QPointer<EffectScreenState> self(this);
  // Fire and forget: the area lands in the shared cache; the canvas repaints.
  [](QPointer<EffectScreenState> self, ScreenConfig copy) -> QCoro::Task<> {
    try {
      co_await computeTextArea(std::move(copy));
    } catch (...) {
      co_return;
    }
    if (self) emit self->canvasChanged();
  }(self, screen);
}

void EffectScreenState::_checkpoint() {
  undoStack.append(scene.copy());
  while (undoStack.size() > kMaxUndoSteps) undoStack.removeFirst();
  redoStack.clear();
  ++revision;
  emit historyChanged();
}

void EffectScreenState::_restore(bool undo) {
  QList<Scene>& source = undo ? undoStack : redoStack;
  QList<Scene>& target = undo ? redoStack : undoStack;
  if (source.isEmpty()) return;
  target.append(scene.copy());
  scene = source.takeLast();
  ++revision;
  const bool kept = std::any_of(scene.screens.cbegin(), scene.screens.cend(),
                                [this](const ScreenConfig& s) { return s.id == selectedId; });
  if (!kept) setSelected(scene.screens.isEmpty() ? 0 : scene.screens.last().id);
  _syncControls();
  emit historyChanged();
  emit sceneChanged();
}

void EffectScreenState::_beginEdit(const QString& key) {
  if (editingKey == key) return;
  _checkpoint();
  editingKey = key;
}

void EffectScreenState::_endEdit() { editingKey.reset(); }

void EffectScreenState::_notify(const QString& text, bool isError) {
  messageTimer_->stop();
  message = text;
  messageIsError = isError;
  emit messageChanged();
  messageTimer_->start(kMessageMs);
}

void EffectScreenState::setControllerText(const QString& key, const QString& text) {
  auto it = controllers.find(key);
  if (it == controllers.end() || *it == text) return;
  *it = text;
}

void EffectScreenState::replaceScene(const Scene& newScene, const MediaMap& media) {
  drag.reset();
  annotationMode.reset();
  editingKey.reset();
  scene = newScene.copy();
  for (auto it = media.cbegin(); it != media.cend(); ++it) resources.insert(it.key(), it.value());
  int maxScreen = 0;
  for (const ScreenConfig& s : scene.screens) maxScreen = std::max(maxScreen, s.id);
  nextScreenId = std::max(nextScreenId, maxScreen + 1);
  if (!resources.isEmpty()) nextResourceId = std::max(nextResourceId, resources.lastKey() + 1);
  undoStack.clear();
  redoStack.clear();
  ++revision;
  setSelected(scene.screens.isEmpty() ? 0 : scene.screens.last().id);
  _syncControls();
  emit historyChanged();
  emit optionsChanged();
  emit sceneChanged();
}

void EffectScreenState::changeCurrent(const std::function<void(ScreenConfig&)>& edit) {
  if (!_current()) return;
  _checkpoint();
  edit(*_current());
  sceneEdited();
}

void EffectScreenState::editCurrentField(const QString& key, const std::function<void(ScreenConfig&)>& edit) {
  if (!_current()) return;
  _beginEdit(key);
  edit(*_current());
  sceneEdited();
}

void EffectScreenState::sceneEdited() { emit sceneChanged(); }

void EffectScreenState::setSelected(int id) {
  if (selectedId == id) return;
  // What was typed belongs to the screen it was typed for: another screen
  // gets its own values in every field and its own undo step.
  editingKey.reset();
  selectedId = id;
  emit selectionChanged();
}

// ------------------------------------------------------------ life cycle and clock

void EffectScreenState::setActive(bool on) {
  if (active == on) return;
  active = on;
  if (on) {
    if (!ticker_->isActive()) startTicker();
  } else {
    ticker_->stop();
  }
}

void EffectScreenState::startTicker() {
  lastTickMs = 0;
  tickerClock_.start();
  ticker_->start();
}

bool EffectScreenState::tickerRunning() const { return ticker_->isActive(); }

void EffectScreenState::_tick(double elapsedMs) {
  const ClockStep step = tickClock({previewTime, lastTickMs}, elapsedMs, active, playing, exporting);
  const bool moved = step.clock.previewTime != previewTime;
  previewTime = step.clock.previewTime;
  lastTickMs = step.clock.lastTickMs;
  if (step.repaint || moved) emit previewTimeChanged();
}

void EffectScreenState::togglePlaying() {
  playing = !playing;
  _notify(playing ? QStringLiteral("已恢复预览") : QStringLiteral("已暂停预览"));
  emit optionsChanged();
}

// ------------------------------------------------------------ canvas

QList<Handle> EffectScreenState::_computeHandles() const {
  return computeHandles(_current(), showHandles, showGrid);
}

void EffectScreenState::_pointerDown(QPointF p, double scale, Qt::MouseButtons buttons) {
  if (exporting || buttons != Qt::LeftButton) return;
  if (!annotationMode) {
    const QList<Handle> handles = _computeHandles();
    std::optional<Handle> grabbed;
    if (const auto index = grabHandle(handles, p, scale)) grabbed = handles[*index];
    if (!grabbed) {
      if (const auto hit = screenAt(scene, p)) setSelected(*hit);
    }
    _syncControls();
    const ScreenConfig* s = _current();
    if (!s) {
      emit canvasChanged();
      return;
    }
    _checkpoint();
    drag = DragState{p, s->copy(), grabbed, std::nullopt};
    emit canvasChanged();
    return;
  }
  const ScreenConfig* s = _current();
  SceneAnnotation a;
  a.start = a.end = p;
  const QString label = controllers.value(QStringLiteral("annotationText"));
  a.text = label.isEmpty() ? kAnnotationText : label;
  a.color = s ? s->annotationColor : colorFromHex(QStringLiteral("#ff5f5f"));
  a.size = s ? s->annotationSize : 24;
  drag = DragState{p, ScreenConfig{}, std::nullopt, a};
  emit canvasChanged();
}

void EffectScreenState::_pointerMove(QPointF p) {
  if (!drag) return;
  if (drag->annotation) {
    drag->annotation->end = annotationEnd(annotationMode.value_or(QStringLiteral("free")), drag->startPoint, p);
    emit canvasChanged();
    return;
  }
  ScreenConfig* s = _current();
  if (!s) return;
  applyDrag(*s, drag->startScreen, drag->handle ? &*drag->handle : nullptr, p.x() - drag->startPoint.x(),
            p.y() - drag->startPoint.y());
  emit canvasChanged();
}

void EffectScreenState::_pointerUp() {
  if (!drag) return;
  // Panels hear of a gesture's changes once, at its end, rather than per step.
  bool changed = !drag->annotation;
  if (drag->annotation && keepsAnnotation(*drag->annotation)) {
    _checkpoint();
    scene.annotations.append(*drag->annotation);
    changed = true;
  }
  const bool hadMode = annotationMode.has_value();
  drag.reset();
  annotationMode.reset();
  if (hadMode) emit optionsChanged();
  if (changed) emit sceneChanged();
  emit canvasChanged();
}

bool EffectScreenState::_onKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat) {
  const KeyCommand command = keyCommand(key, modifiers, autoRepeat, exporting);
  switch (command.kind) {
    case KeyCommand::Undo:
      _restore(true);
      return true;
    case KeyCommand::Redo:
      _restore(false);
      return true;
    case KeyCommand::Delete:
      _delete();
      return true;
    case KeyCommand::Cancel: {
      const bool hadMode = annotationMode.has_value();
      drag.reset();
      annotationMode.reset();
      if (hadMode) emit optionsChanged();
      emit canvasChanged();
      return true;
    }
    case KeyCommand::Nudge: {
      ScreenConfig* s = _current();
      if (!s) return false;
      _checkpoint();
      s = _current();
      s->x += command.dx;
      s->y += command.dy;
      _syncControls();
      sceneEdited();
      return true;
    }
    case KeyCommand::None:
      break;
  }
  return false;
}

void EffectScreenState::setZoom(const QString& value) {
  const QString z = value.isEmpty() ? QStringLiteral("fit") : value;
  if (zoom == z) return;
  zoom = z;
  emit optionsChanged();
}

void EffectScreenState::setAnnotationMode(std::optional<QString> mode) {
  annotationMode = std::move(mode);
  emit optionsChanged();
}

QString EffectScreenState::statusText() const {
  if (loadingCount >= 1) return loadingText.isEmpty() ? QStringLiteral("正在读取素材…") : loadingText;
  const ScreenConfig* s = _current();
  if (!s) return QStringLiteral("暂无屏体，点击右侧添加");
  return s->name + QStringLiteral(" · ") + shapeLabel(s->shape) + QStringLiteral(" · ") +
         (showGrid ? QStringLiteral("拖动网格点局部变形") : QStringLiteral("拖动四角调整形状"));
}

// ------------------------------------------------------------ scene panel and screen list

QCoro::Task<MediaResource> EffectScreenState::_loadResource(QString path, QString kind) {
  QPointer<EffectScreenState> self(this);
  ++loadingCount;
  emit loadingChanged();
  const int id = nextResourceId++;
  MediaResource resource(id, kind, QFileInfo(path).fileName(), path);
  std::exception_ptr failure;
  QString reason;
  try {
    if (kind == QLatin1String("image")) {
      resource = co_await loadImageResource(resource);
    } else {
      // The status bar follows the seconds of extraction and decoding.
      auto progress = [self](int extracted, int decoded, int toDecode) {
        if (!self) return;
        self->loadingText = toDecode == 0
                                ? QStringLiteral("正在读取视频：已提取 %1 帧").arg(extracted)
                                : QStringLiteral("正在读取视频：已解码预览帧 %1 / %2").arg(decoded).arg(toDecode);
        emit self->loadingChanged();
      };
      QCoro::Task<MediaResource> preparing = prepareVideo(resource, progress);
      resource = co_await std::move(preparing);
    }
  } catch (const MediaError& e) {
    failure = std::current_exception();
    reason = e.message();
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    if (!failure) resources.insert(id, resource);
    if (--loadingCount == 0) loadingText.clear();
    emit loadingChanged();
    // A rejected video takes seconds to fail; say why instead of doing nothing.
    if (failure && kind != QLatin1String("image"))
      _notify(QStringLiteral("视频读取失败：") + (reason.isEmpty() ? QStringLiteral("无法读取该视频") : reason),
              true);
  }
  if (failure) std::rethrow_exception(failure);
  co_return resource;
}

QCoro::Task<> EffectScreenState::_pickBackground() {
  QPointer<EffectScreenState> self(this);
  std::optional<QString> path;
  try {
    path = co_await openMediaDialog(false);
  } catch (...) {
    co_return;
  }
  if (!self || !path) co_return;
  co_await loadBackground(*path);
}

QCoro::Task<> EffectScreenState::loadBackground(QString path) {
  QPointer<EffectScreenState> self(this);
  MediaResource resource;
  try {
    resource = co_await _loadResource(std::move(path), QStringLiteral("image"));
  } catch (...) {
    co_return;  // a picture that cannot be read changes nothing
  }
  if (!self) co_return;
  _checkpoint();
  scene.backgroundId = resource.id;
  _syncControls();
  sceneEdited();
}

void EffectScreenState::removeBackground() {
  _checkpoint();
  scene.backgroundId.reset();
  sceneEdited();
}

void EffectScreenState::setBackgroundColor(Color color) {
  _checkpoint();
  scene.backgroundColor = color;
  sceneEdited();
}

void EffectScreenState::setBackgroundFit(const QString& fit) {
  if (fit.isEmpty()) return;
  _checkpoint();
  scene.backgroundFit = fit;
  sceneEdited();
}

void EffectScreenState::setBackgroundZoom(double value) {
  _checkpoint();
  scene.backgroundZoom = value;
  sceneEdited();
}

void EffectScreenState::setBackgroundBrightness(double value) {
  _checkpoint();
  scene.backgroundBrightness = value;
  sceneEdited();
}

void EffectScreenState::_applyCanvasSize() {
  const int w = wholeNumberOr0(controllers.value(QStringLiteral("canvasW")));
  const int h = wholeNumberOr0(controllers.value(QStringLiteral("canvasH")));
  if (w < 320 || w > 3840 || h < 240 || h > 3840) {
    _notify(QStringLiteral("画布宽度应为 320–3840，高度为 240–3840 的整数。"), true);
    return;
  }
  _checkpoint();
  const double sx = w / scene.canvasW;
  const double sy = h / scene.canvasH;
  for (ScreenConfig& s : scene.screens) {
    s.x *= sx;
    s.sw *= sx;
    s.y *= sy;
    s.sh *= sy;
  }
  for (SceneAnnotation& a : scene.annotations) {
    a.start = {a.start.x() * sx, a.start.y() * sy};
    a.end = {a.end.x() * sx, a.end.y() * sy};
  }
  scene.canvasW = w;
  scene.canvasH = h;
  _syncControls();
  sceneEdited();
}

void EffectScreenState::setShowGrid(bool on) {
  if (showGrid == on) return;
  showGrid = on;
  emit optionsChanged();
}

void EffectScreenState::setShowHandles(bool on) {
  if (showHandles == on) return;
  showHandles = on;
  emit optionsChanged();
}

void EffectScreenState::_resetShape() {
  if (!_current() || exporting) return;
  _checkpoint();
  ScreenConfig& s = *_current();
  s.gridOffsets.clear();
  s.corners = {};
  s.rotation = 0;
  s.shape = QStringLiteral("plane");
  _syncControls();
  sceneEdited();
}

void EffectScreenState::selectScreen(int id) {
  setSelected(id);
  _syncControls();
}

void EffectScreenState::_addScreen() {
  if (scene.screens.size() >= kMaxScreens) return;
  _checkpoint();
  ScreenConfig s = ScreenConfig::create(nextScreenId++);
  s.sw = 0.45 * scene.canvasW;
  s.sh = 0.25 * scene.canvasH;
  s.x = (scene.canvasW - s.sw) / 2;
  s.y = (scene.canvasH - s.sh) / 2;
  scene.screens.append(s);
  setSelected(s.id);
  _syncControls();
  sceneEdited();
}

void EffectScreenState::_duplicate() {
  const ScreenConfig* current = _current();
  if (!current || scene.screens.size() >= kMaxScreens) return;
  _checkpoint();
  ScreenConfig s = _current()->copy();
  s.id = nextScreenId++;
  s.name += QStringLiteral(" 副本");
  s.x += 40;
  s.y += 40;
  scene.screens.append(s);
  setSelected(s.id);
  _syncControls();
  sceneEdited();
}

void EffectScreenState::_delete() {
  if (!_current()) return;
  _checkpoint();
  const int id = selectedId;
  scene.screens.removeIf([id](const ScreenConfig& s) { return s.id == id; });
  setSelected(scene.screens.isEmpty() ? 0 : scene.screens.last().id);
  _syncControls();
  sceneEdited();
}

void EffectScreenState::_moveLayer(int delta) {
  qsizetype i = -1;
  for (qsizetype k = 0; k < scene.screens.size(); ++k) {
    if (scene.screens[k].id == selectedId) {
      i = k;
      break;
    }
  }
  const qsizetype j = i + delta;
  if (i < 0 || j < 0 || j >= scene.screens.size()) return;
  _checkpoint();
  scene.screens.swapItemsAt(i, j);
  sceneEdited();
}

QString EffectScreenState::backgroundHint() const {
  if (scene.backgroundId) {
    const auto it = resources.constFind(*scene.backgroundId);
    if (it != resources.cend()) return it->name;
  }
  return QStringLiteral("纯色画布 · 请选择现场照片作为背景");
}

}  // namespace korvane
