/*
 * Holds the scene being edited and turns field input, pointer gestures, keys and panel actions
 * into undoable changes. A scene change first goes through checkpoint, which puts a snapshot on
 * the undo stack and clears the redo stack, and then writes scene_; syncControls brings the field
 * texts into line and signals tell the views. Coroutines load media into resources_, where
 * unplacedMedia_ protects them until a change uses them; after that they stay while the scene, the
 * history or the clipboard names them. A gesture lives in drag_ from press to release and makes at
 * most one undo step. A timer drives the preview clock while the state is active.
 */
#include "core/effect/effect_page_state.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <string_view>

#include "core/effect/preview_clock.h"
#include "core/effect/text_layout.h"
#include "core/effect/prepare_video.h"
#include "core/services/desktop.h"

namespace korvane {

namespace {

// A clip's preview frame that was still decoding when the canvas asked for it
// repaints the canvas once it is in.
void repaintOnFrames(EffectScreenState* state, const MediaResource& resource) {
  // Media without a clip, such as pictures, have no frames to wait for.
  if (!resource.clip) return;
  // The same clip can come through here again when a scene is replaced; the unique connection
  // keeps one frame from causing several repaints.
  QObject::connect(resource.clip->notifier(), &ClipNotifier::frameArrived, state,
                   &EffectScreenState::canvasChanged, Qt::UniqueConnection);
}

constexpr int kMessageMs = 4000;
// About 60 ticks a second.
constexpr int kTickerIntervalMs = 16;

// Fills the annotation field when it is empty, and labels an annotation drawn while that field
// holds no text.
const QString kAnnotationText = QStringLiteral("尺寸标注");

// The step name of an edit run of a text field: "修改" and what it holds.
QString fieldStepName(const QString& key) {
  // Built once, on the first call. A key without an entry still gets a usable name, its own text
  // after 修改.
  static const QHash<QString, QString> names{
      {QStringLiteral("name"), QStringLiteral("修改名称")},
      {QStringLiteral("x"), QStringLiteral("修改 X 坐标")},
      {QStringLiteral("y"), QStringLiteral("修改 Y 坐标")},
      {QStringLiteral("sw"), QStringLiteral("修改宽度")},
      {QStringLiteral("sh"), QStringLiteral("修改高度")},
      {QStringLiteral("rotation"), QStringLiteral("修改旋转角度")},
      {QStringLiteral("cols"), QStringLiteral("修改网格列数")},
      {QStringLiteral("rows"), QStringLiteral("修改网格行数")},
      {QStringLiteral("textSpeed"), QStringLiteral("修改滚动速度")},
      {QStringLiteral("border"), QStringLiteral("修改包边")},
      {QStringLiteral("physicalW"), QStringLiteral("修改实际宽")},
      {QStringLiteral("physicalH"), QStringLiteral("修改实际高")},
      {QStringLiteral("annotationSize"), QStringLiteral("修改标注字号")},
      {QStringLiteral("text"), QStringLiteral("修改显示文字")}};
  return names.value(key, QStringLiteral("修改") + key);
}

// Whole number with the fraction cut off (toward zero).
QString truncated(double v) {
  // NaN and infinity would make the integer cast undefined, so they show as 0. The clamp to 9e15
  // stays inside qint64 and below 2^53, where a double still holds whole numbers exactly. 12.9
  // gives 12 and -12.9 gives -12.
  if (!std::isfinite(v)) return QStringLiteral("0");
  return QString::number(static_cast<qint64>(std::trunc(std::clamp(v, -9e15, 9e15))));
}

// Nearest whole number, halves away from zero.
QString rounded(double v) {
  // Used for position and size, which gestures leave fractional: 99.6 shows as 100, where
  // truncated would show 99. The guards are the same as in truncated.
  if (!std::isfinite(v)) return QStringLiteral("0");
  return QString::number(static_cast<qint64>(std::round(std::clamp(v, -9e15, 9e15))));
}

// The result can be the minimum itself, which a range with openMin does not admit. Use it for
// ranges that include both ends.
double clampTo(double v, std::string_view key) {
  const FieldRange& r = fieldRange(key);
  return std::clamp(v, r.min, r.max);
}

QPointF clampTo(QPointF p, std::string_view xKey, std::string_view yKey) {
  return {clampTo(p.x(), xKey), clampTo(p.y(), yKey)};
}

// A gesture on a tiny screen or a larger canvas can carry a value past what a
// scene file may hold, and the saved scene would then refuse to open.
void keepInRanges(ScreenConfig& s) {
  // Position is held at both ends of its range, since a drag can leave the canvas on either side.
  s.x = clampTo(s.x, "x");
  s.y = clampTo(s.y, "y");
  // Width and height get the upper limit alone, because clampTo could return a minimum that an
  // open range excludes.
  s.sw = std::min(s.sw, fieldRange("sw").max);
  s.sh = std::min(s.sh, fieldRange("sh").max);
  for (QPointF& c : s.corners) c = clampTo(c, "offset", "offset");
  // The loop runs over its own list of entries, so calling set on the offsets does not disturb the
  // iteration.
  const QList<GridOffsets::Entry> entries = s.gridOffsets.entries();
  for (const GridOffsets::Entry& e : entries) {
    const QPointF kept = clampTo(e.offset, "offset", "offset");
    // Offsets already in range are not written again.
    if (kept != e.offset) s.gridOffsets.set(e.key, kept);
  }
}

}  // namespace

// The fields that have a text in controllers_. setController and setControllerText ignore a key
// not listed here, so a new field needs an entry in this list as well as a line in syncControls.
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

// The keys go in before syncControls, which could not fill a field that does not exist yet. The
// ticker is only prepared here; setActive starts it.
EffectScreenState::EffectScreenState(QObject* parent) : QObject(parent) {
  for (const QString& key : controllerKeys()) controllers_.insert(key, QString());
  syncControls();
  ticker_ = new QTimer(this);
  ticker_->setTimerType(Qt::PreciseTimer);
  ticker_->setInterval(kTickerIntervalMs);
  // The tick gets the milliseconds since startTicker, not the time since the last tick, so late
  // timer events do not add up to a drift.
  connect(ticker_, &QTimer::timeout, this, [this] { tick(static_cast<double>(tickerClock_.elapsed())); });
  messageTimer_ = new QTimer(this);
  messageTimer_->setSingleShot(true);
  // Never early: the box stays its full 4 seconds.
  messageTimer_->setTimerType(Qt::PreciseTimer);
  // Runs once per message, when its time is up; notify restarts the timer for a newer one.
  connect(messageTimer_, &QTimer::timeout, this, [this] {
    message_.reset();
    emit messageChanged();
  });
}

// The timers are children, so the QObject base deletes them after this class's own members are
// gone. They are stopped while those members still exist.
EffectScreenState::~EffectScreenState() {
  ticker_->stop();
  messageTimer_->stop();
}

// ------------------------------------------------------------ selection, fields, history

const ScreenConfig* EffectScreenState::selectedScreen() const {
  // The search goes by id, so the selection survives a change of layer order. The pointer leads
  // into scene_.screens and must be fetched again after that list changes. Null means that no
  // screen has the selected id, as with the 0 set for an empty scene.
  for (const ScreenConfig& s : scene_.screens) {
    if (s.id == selectedId_) return &s;
  }
  return nullptr;
}

// Call this after checkpoint, not before. The loop over the non-const list detaches it from the
// snapshot; a pointer taken earlier would lead into the list the snapshot shares, and writing
// through it would change the history too.
ScreenConfig* EffectScreenState::selectedMutable() {
  for (ScreenConfig& s : scene_.screens) {
    if (s.id == selectedId_) return &s;
  }
  return nullptr;
}

// Empty when there is nothing to undo.
QString EffectScreenState::undoName() const { return undoStack_.isEmpty() ? QString() : undoStack_.last().name; }

QString EffectScreenState::redoName() const { return redoStack_.isEmpty() ? QString() : redoStack_.last().name; }

// The field being typed in is skipped, so a sync does not rewrite the text under the cursor. An
// unchanged text sends no signal.
void EffectScreenState::setController(const QString& key, const QString& text) {
  if (editingKey_ == key) return;
  auto it = controllers_.find(key);
  if (it == controllers_.end() || *it == text) return;
  *it = text;
  emit controllerChanged(key);
}

// Call this after the scene or the selection changes. The canvas fields are filled even without a
// selected screen; the screen's fields then keep their last texts. A field in an edit run is
// passed over by setController, so code that moves the screen by other means resets editingKey_
// first.
void EffectScreenState::syncControls() {
  setController(QStringLiteral("canvasW"), truncated(scene_.canvasW));
  setController(QStringLiteral("canvasH"), truncated(scene_.canvasH));
  // This text is not part of the scene, so it gets a default only when empty and is otherwise left
  // as typed.
  if (controllers_.value(QStringLiteral("annotationText")).isEmpty())
    setController(QStringLiteral("annotationText"), kAnnotationText);
  const ScreenConfig* s = selectedScreen();
  if (!s) return;
  setController(QStringLiteral("name"), s->name);
  setController(QStringLiteral("x"), rounded(s->x));
  setController(QStringLiteral("y"), rounded(s->y));
  setController(QStringLiteral("sw"), rounded(s->sw));
  setController(QStringLiteral("sh"), rounded(s->sh));
  setController(QStringLiteral("rotation"), truncated(s->rotation));
  setController(QStringLiteral("cols"), QString::number(s->cols));
  setController(QStringLiteral("rows"), QString::number(s->rows));
  setController(QStringLiteral("physicalW"), truncated(s->physicalW));
  setController(QStringLiteral("physicalH"), truncated(s->physicalH));
  setController(QStringLiteral("border"), truncated(s->border));
  setController(QStringLiteral("annotationSize"), truncated(s->annotationSize));
  setController(QStringLiteral("textSpeed"), truncated(s->textSpeed));
  setController(QStringLiteral("text"), s->text);
  // Other content types have no text area to prepare.
  if (s->contentType == QLatin1String("text")) precomputeArea(*s);
}

// Starts computing the text area in the background, unless the text is warped or its area is
// already cached.
void EffectScreenState::precomputeArea(const ScreenConfig& screen) {
  if (screen.textWarp || cachedTextArea(screen)) return;
  // The pointer and the screen go in as parameters, not captures. Parameters are copied into the
  // coroutine frame, while the temporary lambda and its captures would be gone after the first
  // suspension.
  QPointer<EffectScreenState> self(this);
  // Fire and forget: the area lands in the shared cache; the canvas repaints.
  [](QPointer<EffectScreenState> self, ScreenConfig copy) -> QCoro::Task<> {
    try {
      auto computing = computeTextArea(std::move(copy));
      co_await std::move(computing);
    } catch (...) {
      // A failed computation ends quietly, without a repaint or a message.
      co_return;
    }
    if (self) emit self->canvasChanged();
  }(self, screen);
}

// Must run before the change it names, as it stores the scene as it is now. The step is appended
// ahead of touched(), so it pairs the old scene with the old revision_, and restore brings both
// back together. Beyond kMaxUndoSteps the oldest steps go. A new change also ends the redo line,
// since those scenes no longer follow from this one.
void EffectScreenState::checkpoint(const QString& stepName) {
  undoStack_.append({stepName, scene_.copy(), revision_});
  while (undoStack_.size() > kMaxUndoSteps) undoStack_.removeFirst();
  redoStack_.clear();
  touched();
  // Safe before the change: the new snapshot keeps what the scene shows now.
  releaseUnusedMedia();
  emit historyChanged();
}

// Collects the ids still named somewhere, then removes the other entries of resources_. A new
// place that can hold a media id must be added here, or its medium disappears from under it.
void EffectScreenState::releaseUnusedMedia() {
  // Starts with the media that are loaded but not yet written into a scene; nothing else names
  // them so far.
  QSet<int> shown = unplacedMedia_;
  auto collect = [&shown](const Scene& scene) {
    if (scene.backgroundId) shown.insert(*scene.backgroundId);
    for (const ScreenConfig& s : scene.screens) {
      if (s.mediaId) shown.insert(*s.mediaId);
    }
  };
  collect(scene_);
  // A copied screen may be pasted into the next scene: its medium stays.
  if (clipboard_ && clipboard_->mediaId) shown.insert(*clipboard_->mediaId);
  for (const HistoryStep& step : std::as_const(undoStack_)) collect(step.scene);
  for (const HistoryStep& step : std::as_const(redoStack_)) collect(step.scene);
  // The ids are gathered first because removing an entry inside the loop would invalidate its
  // iterator.
  QList<int> unused;
  for (auto it = resources_.cbegin(); it != resources_.cend(); ++it) {
    if (!shown.contains(it.key())) unused << it.key();
  }
  // Copies held by an export or a preview frame keep theirs until they end.
  for (const int id : std::as_const(unused)) resources_.remove(id);
}

// Ends the protection of a freshly loaded medium. Call it after the scene names the id, or when it
// will not be used; called earlier, the sweep would drop the medium just before its use. An id
// that is not waiting causes no sweep.
void EffectScreenState::mediaPlaced(int id) {
  if (!unplacedMedia_.remove(id)) return;
  releaseUnusedMedia();
}

// Sends no sceneChanged, so a caller can first settle the selection and the fields and then emit
// it. edit is the variant that emits at once.
void EffectScreenState::record(const QString& stepName, const std::function<void(Scene&)>& change) {
  checkpoint(stepName);
  // The snapshot shares the scene's lists until this write detaches them:
  // only a reference taken now, after the checkpoint, writes the live scene.
  change(scene_);
}

// For changes that need no new selection and no field sync.
void EffectScreenState::edit(const QString& stepName, const std::function<void(Scene&)>& change) {
  record(stepName, change);
  emit sceneChanged();
}

// Without a selected screen it leaves before the checkpoint, so no empty step enters the history.
void EffectScreenState::editSelected(const QString& stepName, const std::function<void(ScreenConfig&)>& change) {
  if (!selectedScreen()) return;
  checkpoint(stepName);
  change(*selectedMutable());
  emit sceneChanged();
}

// Keystrokes in one field form a single step. If x is 50 and 1, 12 and 120 arrive in turn, the
// first call snapshots the scene with 50, the next two join that run, and one undo returns to 50.
void EffectScreenState::editSelectedField(const QString& key, const std::function<void(ScreenConfig&)>& change) {
  if (!selectedScreen()) return;
  if (editingKey_ == key) {
    touched();  // joins the run's step, and is a change all the same
  } else {
    beginEdit(key);
  }
  change(*selectedMutable());
  emit sceneChanged();
}

// Undo and redo are the same move between two stacks. After a change from A to B, undo puts B on
// the redo stack and shows A; redo puts A back on the undo stack and shows B. checkpoint is not
// used here because it would clear the redo stack.
void EffectScreenState::restore(bool undo) {
  QList<HistoryStep>& source = undo ? undoStack_ : redoStack_;
  QList<HistoryStep>& target = undo ? redoStack_ : undoStack_;
  if (source.isEmpty()) return;
  HistoryStep step = source.takeLast();
  // The other list gets the scene of this side under the same step name.
  target.append({step.name, scene_.copy(), revision_});
  scene_ = std::move(step.scene);
  revision_ = step.revision;
  // The run's step went to the other list: the next keystroke is a new step,
  // and every field shows the restored scene.
  editingKey_.reset();
  // The restored scene may lack the selected screen, for instance after undoing its creation. The
  // last screen in the list then takes over, or 0 if there is none.
  const bool kept = std::any_of(scene_.screens.cbegin(), scene_.screens.cend(),
                                [this](const ScreenConfig& s) { return s.id == selectedId_; });
  if (!kept) setSelected(scene_.screens.isEmpty() ? 0 : scene_.screens.last().id);
  // Annotations are known by index, so one past the end of the restored list has to be dropped.
  if (selectedAnnotation_ && *selectedAnnotation_ >= scene_.annotations.size()) setSelectedAnnotation(std::nullopt);
  syncControls();
  emit historyChanged();
  emit sceneChanged();
}

void EffectScreenState::undo() { restore(true); }

void EffectScreenState::redo() { restore(false); }

// Opens the edit run of a field. The snapshot is taken once, and further calls for the same key do
// nothing until the run ends.
void EffectScreenState::beginEdit(const QString& key) {
  if (editingKey_ == key) return;
  checkpoint(fieldStepName(key));
  editingKey_ = key;
}

// The next change to the same field then gets an undo step of its own.
void EffectScreenState::endEdit() { editingKey_.reset(); }

// Stopping and restarting the timer gives each message its full time: one that replaces another
// after 3 seconds stays until second 7.
void EffectScreenState::notify(const QString& text, bool isError) {
  messageTimer_->stop();
  message_ = text;
  messageIsError_ = isError;
  emit messageChanged();
  messageTimer_->start(kMessageMs);
}

// Unlike setController, this stores the text even for the field being edited and sends no signal,
// so a field that reports its own typing gets no echo.
void EffectScreenState::setControllerText(const QString& key, const QString& text) {
  auto it = controllers_.find(key);
  if (it == controllers_.end() || *it == text) return;
  *it = text;
}

// Puts another scene in place of the current one and starts a new history. The clipboard is kept,
// so a screen can be copied from one scene to the next.
void EffectScreenState::replaceScene(const Scene& newScene, const MediaMap& media) {
  // The drag, the guides, the edit run and the annotation index all refer to the old scene and
  // would act on the wrong objects in the new one.
  drag_.reset();
  annotationMode_.reset();
  editingKey_.reset();
  setSelectedAnnotation(std::nullopt);
  guideX_.reset();
  guideY_.reset();
  scene_ = newScene.copy();
  for (auto it = media.cbegin(); it != media.cend(); ++it) {
    repaintOnFrames(this, it.value());
    resources_.insert(it.key(), it.value());
  }
  int maxScreen = 0;
  for (const ScreenConfig& s : scene_.screens) maxScreen = std::max(maxScreen, s.id);
  // Past every id in use, never back.
  nextScreenId_ = std::max(nextScreenId_, maxScreen + 1);
  // The map is ordered by id, so its last key is the highest. With ids 3 and 9 present and the
  // counter at 5, the next id is 10.
  if (!resources_.isEmpty()) nextResourceId_ = std::max(nextResourceId_, resources_.lastKey() + 1);
  undoStack_.clear();
  redoStack_.clear();
  // Comes after the new scene is in place and both stacks are empty. Earlier, the old steps would
  // still hold the old scene's media.
  releaseUnusedMedia();
  touched();
  // If the new screen has the same id as the old one, setSelected returns at once; the edit run
  // was therefore already reset above.
  setSelected(scene_.screens.isEmpty() ? 0 : scene_.screens.last().id);
  syncControls();
  emit historyChanged();
  emit optionsChanged();
  emit sceneChanged();
}

// An id is used up even if the load that took it fails.
int EffectScreenState::allocateMediaId() { return nextResourceId_++; }

// Reads a scene file and returns the result without touching the current scene. The caller gets
// the exception if reading fails.
QCoro::Task<LoadedScene> EffectScreenState::readScene(QString path) {
  QPointer<EffectScreenState> self(this);
  beginLoading();
  SceneLoadOptions options;
  // Each medium takes its id from here as it starts loading, so a picture
  // loaded meanwhile can never get the same one.
  options.allocateId = [self] { return self ? self->allocateMediaId() : 0; };
  auto loading = loadScene(std::move(path), std::move(options));
  LoadedScene loaded;
  // The exception is held until endLoading has run, so the loading count comes down on failure as
  // well.
  std::exception_ptr failure;
  try {
    LoadedScene read = co_await std::move(loading);
    loaded = std::move(read);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) endLoading();
  // Uses local values alone, so it also works when the state is gone.
  if (failure) std::rethrow_exception(failure);
  co_return loaded;
}

// Returns true when opening is refused, with the user already told why; the caller then has to
// stop.
bool EffectScreenState::refuseOpenWhileExporting() {
  if (exporting_) {
    notify(QStringLiteral("视频导出中，请稍后再打开场景。"));
  } else if (exportingPng_) {
    notify(QStringLiteral("图片导出中，请稍后再打开场景。"));
  } else {
    return false;
  }
  return true;
}

// The fields are not refreshed here; callers follow up with syncControls. Selecting the same
// screen again leaves a running edit alone.
void EffectScreenState::setSelected(int id) {
  if (selectedId_ == id) return;
  // What was typed belongs to the screen it was typed for: another screen
  // gets its own values in every field and its own undo step.
  editingKey_.reset();
  selectedId_ = id;
  emit selectionChanged();
}

// Pair each call with one endLoading. A count rather than a flag lets loads overlap: with two
// running, the first to finish leaves the state loading.
void EffectScreenState::beginLoading() {
  ++loadingCount_;
  emit loadingChanged();
}

void EffectScreenState::endLoading() {
  // The text is cleared with the last load, not with the first that ends.
  if (--loadingCount_ == 0) loadingText_.clear();
  emit loadingChanged();
}

// ------------------------------------------------------------ life cycle and clock

void EffectScreenState::setActive(bool on) {
  // A repeated call must not restart a running clock.
  if (active_ == on) return;
  active_ = on;
  if (on) {
    if (!ticker_->isActive()) startTicker();
  } else {
    ticker_->stop();
  }
}

// The clock and lastTickMs_ go back to zero together; an old value compared with a restarted clock
// would give a false time step. previewTime_ is kept, so the preview goes on from where it
// stopped.
void EffectScreenState::startTicker() {
  lastTickMs_ = 0;
  tickerClock_.start();
  ticker_->start();
}

bool EffectScreenState::tickerRunning() const { return ticker_->isActive(); }

// tickClock works out the new time from the old one and the active, playing and exporting states.
// The results are stored before the signal, so a listener reads the new time. It is sent when a
// repaint is asked for or the time moved.
void EffectScreenState::tick(double elapsedMs) {
  const ClockStep step = tickClock({previewTime_, lastTickMs_}, elapsedMs, active_, playing_, exporting_);
  const bool moved = step.clock.previewTime != previewTime_;
  previewTime_ = step.clock.previewTime;
  lastTickMs_ = step.clock.lastTickMs;
  if (step.repaint || moved) emit previewTimeChanged();
}

// The ticker itself keeps running while paused; playing_ is passed to tickClock with the next
// tick.
void EffectScreenState::togglePlaying() {
  playing_ = !playing_;
  notify(playing_ ? QStringLiteral("已恢复预览") : QStringLiteral("已暂停预览"));
  emit optionsChanged();
}

// Leaves lastTickMs_ alone, because a seek moves the preview and not the ticker's clock.
void EffectScreenState::seekPreview(double seconds) {
  if (previewTime_ == seconds) return;
  previewTime_ = seconds;
  emit previewTimeChanged();
}

// ------------------------------------------------------------ canvas

QList<Handle> EffectScreenState::handles() const {
  const ScreenConfig* s = selectedScreen();
  // A locked screen offers nothing to pull.
  if (s && s->locked) return {};
  // With no selection s is null here, and computeHandles is given that null.
  return computeHandles(s, showHandles_, showGrid_);
}

// The index is a position in scene_.annotations, so it must be cleared or checked when that list
// changes.
void EffectScreenState::setSelectedAnnotation(std::optional<qsizetype> index) {
  if (selectedAnnotation_ == index) return;
  selectedAnnotation_ = index;
  emit selectionChanged();
  emit canvasChanged();
}

// Decides what a press takes hold of, in this order: an end of the selected annotation, a handle
// of the selected screen, an annotation line, a screen. With an annotation mode set, none of these
// is tried and a new line begins. The press itself records no undo step; that waits until
// something really changes.
void EffectScreenState::pointerDown(QPointF p, double scale, Qt::MouseButtons buttons) {
  if (exporting_ || buttons != Qt::LeftButton) return;
  if (!annotationMode_) {
    // The selected annotation's ends lie above everything else.
    if (selectedAnnotation_ && *selectedAnnotation_ < scene_.annotations.size()) {
      const SceneAnnotation& a = scene_.annotations[*selectedAnnotation_];
      // The order matters: index 0 is the start and 1 the end, and pointerMove chooses the point
      // by that number.
      const QList<Handle> ends{{a.start, std::nullopt, {}}, {a.end, std::nullopt, {}}};
      if (const auto end = grabHandle(ends, p, scale)) {
        drag_ = DragState{p, ScreenConfig{}, std::nullopt, std::nullopt, scale, static_cast<int>(*end),
                          QStringLiteral("调整标注"), false};
        emit canvasChanged();
        return;
      }
    }
    const QList<Handle> shown = handles();
    std::optional<Handle> grabbed;
    if (const auto index = grabHandle(shown, p, scale)) grabbed = shown[*index];
    if (!grabbed) {
      // Selecting an annotation is not an edit: no step, no drag.
      if (const auto line = annotationAt(scene_.annotations, p, scale)) {
        setSelectedAnnotation(*line);
        return;
      }
    }
    setSelectedAnnotation(std::nullopt);
    if (!grabbed) {
      // A press that hits no screen keeps the current selection, and the drag below then applies
      // to that screen.
      if (const auto hit = screenAt(scene_, p)) setSelected(*hit);
    }
    syncControls();
    const ScreenConfig* s = selectedScreen();
    // A locked screen can be selected and its values read, but no drag begins.
    if (!s || s->locked) {
      emit canvasChanged();
      return;
    }
    // pointerMove applies the whole offset to this starting state each time, so rounding and
    // snapping do not pile up from step to step.
    ScreenConfig start = s->copy();
    drag_ = DragState{p, std::move(start), grabbed, std::nullopt, scale, std::nullopt,
                      grabbed ? QStringLiteral("调整形状") : QStringLiteral("移动屏体"), false};
    emit canvasChanged();
    return;
  }
  // The new line lives in drag_ until pointerUp adds it to the scene. It takes colour and size
  // from the selected screen, with fixed values when there is none.
  const ScreenConfig* s = selectedScreen();
  SceneAnnotation a;
  a.start = a.end = p;
  const QString label = controllers_.value(QStringLiteral("annotationText"));
  a.text = label.isEmpty() ? kAnnotationText : label;
  a.color = s ? s->annotationColor : colorFromHex(QStringLiteral("#ff5f5f"));
  a.size = s ? s->annotationSize : 24;
  // The step name stays empty because pointerUp names the step itself.
  drag_ = DragState{p, ScreenConfig{}, std::nullopt, a, scale, std::nullopt, {}, false};
  emit canvasChanged();
}

// Handles one of three drags: a line being drawn, an end of an existing annotation, or a screen.
// The first leaves the scene untouched; the other two take a checkpoint at their first real
// change.
void EffectScreenState::pointerMove(QPointF p, Qt::KeyboardModifiers modifiers) {
  if (!drag_) return;
  if (drag_->annotation) {
    drag_->annotation->end = annotationEnd(annotationMode_.value_or(QStringLiteral("free")), drag_->startPoint, p);
    emit canvasChanged();
    return;
  }
  if (drag_->annotationEnd) {
    // The annotation may have gone since the press, for example through an undo from the keyboard.
    if (!selectedAnnotation_ || *selectedAnnotation_ >= scene_.annotations.size()) return;
    QPointF& point = *drag_->annotationEnd == 0 ? scene_.annotations[*selectedAnnotation_].start
                                                : scene_.annotations[*selectedAnnotation_].end;
    // A press without movement leaves no undo step.
    if (point == p) return;
    // The first change snapshots the scene and later ones join it, so one undo takes back the
    // whole gesture.
    if (drag_->recorded) {
      touched();
    } else {
      checkpoint(drag_->stepName);
      drag_->recorded = true;
    }
    // The element is fetched again because the checkpoint now shares the list with the snapshot.
    // Writing through the earlier reference would change the snapshot as well.
    SceneAnnotation& a = scene_.annotations[*selectedAnnotation_];
    (*drag_->annotationEnd == 0 ? a.start : a.end) = p;
    emit canvasChanged();
    return;
  }
  const ScreenConfig* current = selectedScreen();
  if (!current) return;
  // Measured from the press, not from the previous move, to match the screen state saved there.
  double dx = p.x() - drag_->startPoint.x();
  double dy = p.y() - drag_->startPoint.y();
  // Cleared on each move, so a guide disappears when nothing snaps any more or Alt is held to turn
  // snapping off.
  guideX_.reset();
  guideY_.reset();
  if (!(modifiers & Qt::AltModifier)) {
    const SnapTargets targets = snapTargets(scene_, current->id);
    // At scale 0.5 the reach is twice kSnapDistance in scene units and at scale 2 half of it,
    // which keeps it even on the display at different zooms.
    const double tolerance = kSnapDistance / drag_->scale;
    const ScreenConfig& start = drag_->startScreen;
    // When a handle is pulled, that one point snaps; when the screen is moved, the snap positions
    // of its starting state do.
    const Snap snap = drag_->handle
                          ? snapDrag({drag_->handle->point.x()}, {drag_->handle->point.y()}, dx, dy, targets, tolerance)
                          : snapDrag(snapXs(start), snapYs(start), dx, dy, targets, tolerance);
    dx = snap.dx;
    dy = snap.dy;
    guideX_ = snap.guideX;
    guideY_ = snap.guideY;
  }
  // The change is tried on a copy, so it can be limited and compared with the live screen before a
  // step is recorded.
  ScreenConfig moved = current->copy();
  applyDrag(moved, drag_->startScreen, drag_->handle ? &*drag_->handle : nullptr, dx, dy);
  keepInRanges(moved);
  // The comparison comes after keepInRanges: a screen already held at its limit counts as unmoved
  // and adds no step.
  if (moved == *current) {
    emit canvasChanged();  // the guides may have changed
    return;
  }
  if (drag_->recorded) {
    touched();
  } else {
    checkpoint(drag_->stepName);
    drag_->recorded = true;
  }
  // Only a reference taken after the checkpoint writes the live scene.
  *selectedMutable() = std::move(moved);
  emit canvasChanged();
}

void EffectScreenState::pointerUp() {
  if (!drag_) return;
  // Panels hear of a gesture's changes once, at its end, rather than per step.
  const bool moved = drag_->recorded;
  bool changed = moved;
  // A line that keepsAnnotation rejects is dropped without a step.
  if (drag_->annotation && keepsAnnotation(*drag_->annotation)) {
    const SceneAnnotation drawn = *drag_->annotation;
    checkpoint(QStringLiteral("添加标注"));
    scene_.annotations.append(drawn);
    changed = true;
  }
  // Read before the reset below. The mode ends with the drag, so each further annotation needs it
  // to be set again.
  const bool hadMode = annotationMode_.has_value();
  drag_.reset();
  annotationMode_.reset();
  guideX_.reset();
  guideY_.reset();
  if (hadMode) emit optionsChanged();
  if (moved) {
    // The gesture was its own step: every field shows where the screen went.
    editingKey_.reset();
    syncControls();
  }
  // A plain click changes no scene data, so the panels are not notified and only the canvas
  // repaints.
  if (changed) emit sceneChanged();
  emit canvasChanged();
}

// Returns true when the key was used, so the caller can pass other keys on. keyCommand gets
// exporting_ and takes it into account in choosing the command.
bool EffectScreenState::onKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat) {
  const KeyCommand command = keyCommand(key, modifiers, autoRepeat, exporting_);
  switch (command.kind) {
    case KeyCommand::Undo:
      undo();
      return true;
    case KeyCommand::Redo:
      redo();
      return true;
    case KeyCommand::Delete:
      // A selected annotation comes first, so Delete removes it and leaves the selected screen in
      // place.
      if (selectedAnnotation_) {
        deleteAnnotation();
      } else {
        deleteScreen();
      }
      return true;
    case KeyCommand::Copy:
      copyScreen();
      return true;
    case KeyCommand::Paste:
      pasteScreen();
      return true;
    case KeyCommand::Duplicate:
      duplicateScreen();
      return true;
    // A line still being drawn exists in drag_ alone, so it vanishes with the reset.
    case KeyCommand::Cancel: {
      const bool hadMode = annotationMode_.has_value();
      drag_.reset();
      annotationMode_.reset();
      setSelectedAnnotation(std::nullopt);
      guideX_.reset();
      guideY_.reset();
      if (hadMode) emit optionsChanged();
      emit canvasChanged();
      return true;
    }
    case KeyCommand::Nudge: {
      // With nothing to move, the key is left for others to use.
      if (!selectedScreen()) return false;
      // The key still counts as used here, since it was answered with a message.
      if (selectedScreen()->locked) {
        notify(QStringLiteral("屏体已锁定，解锁后才能移动"));
        return true;
      }
      // Each nudge is a step of its own, and the writable pointer is fetched after the checkpoint.
      checkpoint(QStringLiteral("微调位置"));
      ScreenConfig* s = selectedMutable();
      s->x += command.dx;
      s->y += command.dy;
      keepInRanges(*s);
      // Without this reset, a position field still being edited would be skipped by the sync and
      // keep showing the old place.
      editingKey_.reset();
      syncControls();
      emit sceneChanged();
      return true;
    }
    case KeyCommand::None:
      break;
  }
  return false;
}

// Stored as text, with "fit" standing in for an empty value. It belongs to the view, so undo does
// not affect it.
void EffectScreenState::setZoom(const QString& value) {
  const QString z = value.isEmpty() ? QStringLiteral("fit") : value;
  if (zoom_ == z) return;
  zoom_ = z;
  emit optionsChanged();
}

// No value leaves the mode. The next left press in pointerDown looks at it to choose between
// drawing and selecting.
void EffectScreenState::setAnnotationMode(std::optional<QString> mode) {
  annotationMode_ = std::move(mode);
  emit optionsChanged();
}

// The first case that applies wins: loading, then a selected annotation, then the lack of a
// screen, then the selected screen.
QString EffectScreenState::statusText() const {
  if (loadingCount_ >= 1) return loadingText_.isEmpty() ? QStringLiteral("正在读取素材…") : loadingText_;
  if (selectedAnnotation_) return QStringLiteral("已选中标注 · 拖动两端调整 · Delete 删除 · Esc 取消选择");
  const ScreenConfig* s = selectedScreen();
  if (!s) return QStringLiteral("暂无屏体，点击右侧添加");
  return s->name + QStringLiteral(" · ") + shapeLabel(s->shape) + QStringLiteral(" · ") +
         (showGrid_ ? QStringLiteral("拖动网格点局部变形") : QStringLiteral("拖动四角调整形状"));
}

// ------------------------------------------------------------ scene panel and screen list

QCoro::Task<MediaResource> EffectScreenState::loadResource(QString path, QString kind) {
  // Loads a file into resources_ and returns it; a failure is thrown to the caller after the state
  // is tidied up. On success the medium waits in unplacedMedia_, so the caller has to call
  // mediaPlaced once it is used or given up.
  QPointer<EffectScreenState> self(this);
  beginLoading();
  // Taken before the first suspension, so loads running side by side have different ids.
  const int id = allocateMediaId();
  MediaResource resource(id, kind, QFileInfo(path).fileName(), path);
  std::exception_ptr failure;
  QString reason;
  try {
    // Anything other than "image" is prepared as a video.
    if (kind == QLatin1String("image")) {
      QCoro::Task<MediaResource> decoding = loadImageResource(resource);
      MediaResource decoded = co_await std::move(decoding);
      resource = std::move(decoded);
    } else {
      QCoro::Task<MediaResource> preparing = prepareVideo(resource);
      MediaResource prepared = co_await std::move(preparing);
      resource = std::move(prepared);
    }
  } catch (const MediaError& e) {
    failure = std::current_exception();
    reason = e.message();
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    if (!failure) {
      repaintOnFrames(this, resource);
      resources_.insert(id, resource);
      // Without this entry, a checkpoint made before the caller places the medium would sweep it
      // away as unused.
      unplacedMedia_.insert(id);
    }
    endLoading();
    // A rejected video takes seconds to fail; say why instead of doing nothing.
    if (failure && kind != QLatin1String("image"))
      notify(QStringLiteral("视频读取失败：") + (reason.isEmpty() ? QStringLiteral("无法读取该视频") : reason),
             true);
  }
  // Runs whether or not the state still exists, so an awaiting caller learns of the failure either
  // way.
  if (failure) std::rethrow_exception(failure);
  co_return resource;
}

// A cancelled dialog and a failed one both end here without a change.
QCoro::Task<> EffectScreenState::pickBackground() {
  QPointer<EffectScreenState> self(this);
  std::optional<QString> path;
  try {
    auto dialog = openMediaDialog(false);
    std::optional<QString> chosen = co_await std::move(dialog);
    path = std::move(chosen);
  } catch (...) {
    co_return;
  }
  if (!self || !path) co_return;
  co_await loadBackground(*path);
}

// Reads the picture first and records a step after that, so a failed load leaves no trace in the
// history.
QCoro::Task<> EffectScreenState::loadBackground(QString path) {
  QPointer<EffectScreenState> self(this);
  int id = 0;
  try {
    auto loading = loadResource(std::move(path), QStringLiteral("image"));
    const MediaResource resource = co_await std::move(loading);
    id = resource.id;
  } catch (...) {
    co_return;  // a picture that cannot be read changes nothing
  }
  if (!self) co_return;
  record(QStringLiteral("更换背景"), [id](Scene& scene) { scene.backgroundId = id; });
  // The scene names the picture from here on, so its protection can end. The previous background
  // stays loaded as long as an undo step refers to it.
  mediaPlaced(id);
  syncControls();
  emit sceneChanged();
}

// The picture is not unloaded at once, since the new undo step still names it.
void EffectScreenState::removeBackground() {
  edit(QStringLiteral("删除背景"), [](Scene& scene) { scene.backgroundId.reset(); });
}

void EffectScreenState::setBackgroundColor(Color color) {
  edit(QStringLiteral("背景颜色"), [color](Scene& scene) { scene.backgroundColor = color; });
}

void EffectScreenState::setBackgroundFit(const QString& fit) {
  // An empty choice is ignored before a step is recorded.
  if (fit.isEmpty()) return;
  edit(QStringLiteral("背景填充"), [&fit](Scene& scene) { scene.backgroundFit = fit; });
}

// Each call records its own step; there is no joining into a run as in editSelectedField.
void EffectScreenState::setBackgroundZoom(double value) {
  edit(QStringLiteral("背景缩放"), [value](Scene& scene) { scene.backgroundZoom = value; });
}

void EffectScreenState::setBackgroundBrightness(double value) {
  edit(QStringLiteral("背景亮度"), [value](Scene& scene) { scene.backgroundBrightness = value; });
}

// Takes the size from the two text fields and scales screens and annotations with the canvas. A
// size out of range changes nothing, and the fields keep what was typed.
void EffectScreenState::applyCanvasSize() {
  const int w = wholeNumberOr0(controllers_.value(QStringLiteral("canvasW")));
  const int h = wholeNumberOr0(controllers_.value(QStringLiteral("canvasH")));
  if (w < 320 || w > 3840 || h < 240 || h > 3840) {
    notify(QStringLiteral("画布宽度应为 320–3840，高度为 240–3840 的整数。"), true);
    return;
  }
  record(QStringLiteral("画布尺寸"), [w, h](Scene& scene) {
    // The factors need the old size, so canvasW and canvasH are written at the end. Going from
    // 1000 to 2000 wide gives sx 2: a screen at x 100 with width 300 moves to 200 and becomes 600
    // wide.
    const double sx = w / scene.canvasW;
    const double sy = h / scene.canvasH;
    for (ScreenConfig& s : scene.screens) {
      s.x *= sx;
      s.sw *= sx;
      s.y *= sy;
      s.sh *= sy;
      keepInRanges(s);
    }
    for (SceneAnnotation& a : scene.annotations) {
      // Annotation ends are held to the same x and y ranges as screen positions.
      a.start = clampTo(QPointF(a.start.x() * sx, a.start.y() * sy), "x", "y");
      a.end = clampTo(QPointF(a.end.x() * sx, a.end.y() * sy), "x", "y");
    }
    scene.canvasW = w;
    scene.canvasH = h;
  });
  syncControls();
  emit sceneChanged();
}

// A view option outside the undo history. It also decides which handles are offered and which hint
// statusText gives.
void EffectScreenState::setShowGrid(bool on) {
  if (showGrid_ == on) return;
  showGrid_ = on;
  emit optionsChanged();
}

void EffectScreenState::setShowHandles(bool on) {
  if (showHandles_ == on) return;
  showHandles_ = on;
  emit optionsChanged();
}

// Clears grid offsets, corner shifts, rotation and shape in one step; position, size and content
// stay.
void EffectScreenState::resetShape() {
  if (!selectedScreen() || exporting_) return;
  checkpoint(QStringLiteral("重置形状"));
  ScreenConfig& s = *selectedMutable();
  s.gridOffsets.clear();
  s.corners = {};
  s.rotation = 0;
  s.shape = QStringLiteral("plane");
  syncControls();
  emit sceneChanged();
}

// The order counts: setSelected ends the old edit run, and the sync can then fill every field from
// the new screen.
void EffectScreenState::selectScreen(int id) {
  setSelected(id);
  syncControls();
}

// The new screen is centred at 45% of the canvas width and 25% of its height. On a 1920 by 1080
// canvas that is 864 by 270 at x 528, y 405.
void EffectScreenState::addScreen() {
  if (scene_.screens.size() >= kMaxScreens) return;
  ScreenConfig s = ScreenConfig::create(nextScreenId_++);
  s.sw = 0.45 * scene_.canvasW;
  s.sh = 0.25 * scene_.canvasH;
  s.x = (scene_.canvasW - s.sw) / 2;
  s.y = (scene_.canvasH - s.sh) / 2;
  // Kept apart because the screen is moved into the scene by the next statement.
  const int id = s.id;
  record(QStringLiteral("添加屏体"), [&s](Scene& scene) { scene.screens.append(std::move(s)); });
  setSelected(id);
  syncControls();
  emit sceneChanged();
}

// The copy gets a new id and sits 40 units right and down, so it does not hide the original. It
// names the same medium, which is not loaded twice.
void EffectScreenState::duplicateScreen() {
  const ScreenConfig* current = selectedScreen();
  if (!current || scene_.screens.size() >= kMaxScreens) return;
  ScreenConfig s = current->copy();
  s.id = nextScreenId_++;
  s.name += QStringLiteral(" 副本");
  s.x += 40;
  s.y += 40;
  const int id = s.id;
  record(QStringLiteral("复制屏体"), [&s](Scene& scene) { scene.screens.append(std::move(s)); });
  setSelected(id);
  syncControls();
  emit sceneChanged();
}

void EffectScreenState::deleteScreen() {
  if (!selectedScreen()) return;
  // The record lambda compares against this copy of the id, while selectedId_ changes right after.
  const int id = selectedId_;
  record(QStringLiteral("删除屏体"),
         [id](Scene& scene) { scene.screens.removeIf([id](const ScreenConfig& s) { return s.id == id; }); });
  // Moves the selection off the deleted id, to the last remaining screen or to 0.
  setSelected(scene_.screens.isEmpty() ? 0 : scene_.screens.last().id);
  syncControls();
  emit sceneChanged();
}

// Later edits to the original do not reach the clipboard, which holds its own copy. Setting the
// count to 0 makes the next paste start again at the smallest offset.
void EffectScreenState::copyScreen() {
  const ScreenConfig* current = selectedScreen();
  if (!current) return;
  clipboard_ = current->copy();
  pasteCount_ = 0;
  notify(QStringLiteral("已复制：") + current->name);
}

void EffectScreenState::pasteScreen() {
  if (!clipboard_) return;
  if (scene_.screens.size() >= kMaxScreens) {
    notify(QStringLiteral("屏体已达上限（%1 个）").arg(kMaxScreens), true);
    return;
  }
  ScreenConfig s = clipboard_->copy();
  s.id = nextScreenId_++;
  s.name += QStringLiteral(" 副本");
  // Each paste lands beside the last, never exactly on top of it.
  ++pasteCount_;
  // Offsets count from the copied screen: one at x 100 is pasted at 120, then 140, then 160.
  s.x += 20.0 * pasteCount_;
  s.y += 20.0 * pasteCount_;
  // An id without an entry in resources_ would point at nothing, so the pasted screen goes without
  // a medium.
  if (s.mediaId && !resources_.contains(*s.mediaId)) s.mediaId.reset();
  const int id = s.id;
  record(QStringLiteral("粘贴屏体"), [&s](Scene& scene) { scene.screens.append(std::move(s)); });
  setSelected(id);
  syncControls();
  emit sceneChanged();
}

// Shared by locking and hiding, with the member pointer choosing the flag. It works on any screen
// by id, selected or not, and records no step if the flag already has the wanted value.
void EffectScreenState::setScreenFlag(int id, bool ScreenConfig::*flag, bool on, const QString& stepName) {
  const auto it = std::find_if(scene_.screens.cbegin(), scene_.screens.cend(),
                               [id](const ScreenConfig& s) { return s.id == id; });
  if (it == scene_.screens.cend() || (*it).*flag == on) return;
  edit(stepName, [id, flag, on](Scene& scene) {
    // Searched again by id, because the iterator above belongs to the list as it was before the
    // checkpoint.
    for (ScreenConfig& s : scene.screens) {
      if (s.id == id) s.*flag = on;
    }
  });
}

void EffectScreenState::setScreenLocked(int id, bool locked) {
  setScreenFlag(id, &ScreenConfig::locked, locked, locked ? QStringLiteral("锁定屏体") : QStringLiteral("解锁屏体"));
}

void EffectScreenState::setScreenHidden(int id, bool hidden) {
  setScreenFlag(id, &ScreenConfig::hidden, hidden, hidden ? QStringLiteral("隐藏屏体") : QStringLiteral("显示屏体"));
}

// The selection is cleared before the removal; otherwise the old index would for a moment mean the
// annotation that moves up into its place.
void EffectScreenState::deleteAnnotation() {
  if (!selectedAnnotation_) return;
  const qsizetype index = *selectedAnnotation_;
  setSelectedAnnotation(std::nullopt);
  if (index >= scene_.annotations.size()) return;
  edit(QStringLiteral("删除标注"), [index](Scene& scene) { scene.annotations.removeAt(index); });
}

// The order of scene_.screens is the layer order, so moving a layer swaps two entries. A move past
// either end does nothing.
void EffectScreenState::moveLayer(int delta) {
  qsizetype i = -1;
  for (qsizetype k = 0; k < scene_.screens.size(); ++k) {
    if (scene_.screens[k].id == selectedId_) {
      i = k;
      break;
    }
  }
  const qsizetype j = i + delta;
  // i needs its own test: with no selected screen it is -1, and a delta of 1 would give j the
  // valid value 0.
  if (i < 0 || j < 0 || j >= scene_.screens.size()) return;
  edit(QStringLiteral("调整图层"), [i, j](Scene& scene) { scene.screens.swapItemsAt(i, j); });
}

// Falls back to the general hint also when the background's id has no entry in resources_.
QString EffectScreenState::backgroundHint() const {
  if (scene_.backgroundId) {
    const auto it = resources_.constFind(*scene_.backgroundId);
    if (it != resources_.cend()) return it->name;
  }
  return QStringLiteral("纯色画布 · 请选择现场照片作为背景");
}

}  // namespace korvane
