// The right panel's handlers of EffectScreenState: numeric fields, font size
// steps, content type, media picking and the custom annotations.
#include <QByteArray>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "core/effect/effect_page_state.h"
#include "core/effect/wall_link.h"
#include "core/services/desktop.h"

#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace korvane {

namespace {

// A larger grid costs the renderer seconds per frame; scene files refuse the
// same numbers.
constexpr int kMaxGrid = 100;

// Text as a finite number: optional sign, digits with an optional point, an
// optional exponent, spaces around allowed. A number too small to represent
// reads as 0; one too large is not finite and is refused.
std::optional<double> fieldNumber(const QString& text) {
  static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
  const QString t = text.trimmed();
  if (!number.match(t).hasMatch()) return std::nullopt;
  // strtod_l: locale-independent, and it gives ±HUGE_VAL on overflow and the
  // nearest tiny value or 0 on underflow (std::from_chars reports both alike).
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
  const QByteArray latin = t.toLatin1();
  const double v = strtod_l(latin.constData(), nullptr, c);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// The screen field a numeric key edits.
bool applyNumber(ScreenConfig& s, const QString& key, double v) {
  static const QHash<QString, double ScreenConfig::*> reals{
      {QStringLiteral("x"), &ScreenConfig::x},
      {QStringLiteral("y"), &ScreenConfig::y},
      {QStringLiteral("sw"), &ScreenConfig::sw},
      {QStringLiteral("sh"), &ScreenConfig::sh},
      {QStringLiteral("rotation"), &ScreenConfig::rotation},
      {QStringLiteral("textSpeed"), &ScreenConfig::textSpeed},
      {QStringLiteral("border"), &ScreenConfig::border},
      {QStringLiteral("physicalW"), &ScreenConfig::physicalW},
      {QStringLiteral("physicalH"), &ScreenConfig::physicalH},
      {QStringLiteral("annotationSize"), &ScreenConfig::annotationSize}};
  if (const auto it = reals.constFind(key); it != reals.cend()) {
    s.*(*it) = v;
    return true;
  }
  if (key == QLatin1String("cols") || key == QLatin1String("rows")) {
    (key == QLatin1String("cols") ? s.cols : s.rows) = static_cast<int>(v);
    s.gridOffsets.clear();  // the grid changed shape
    return true;
  }
  return false;
}

}  // namespace

void EffectScreenState::setNum(const QString& key, const QString& text, bool integer) {
  std::optional<double> parsed = fieldNumber(text);
  if (!parsed || !selectedScreen()) return;
  const double v = integer ? std::round(*parsed) : *parsed;
  // Outside the model: the field keeps the text, the scene stays valid.
  if ((key == QLatin1String("cols") || key == QLatin1String("rows")) && (v < 1 || v > kMaxGrid)) return;
  // A linked screen's real size and pixels are the wall's; its box keeps the wall's aspect.
  if (wallDecides(*selectedScreen(), key)) return;
  if (selectedScreen()->wallLink && (key == QLatin1String("sw") || key == QLatin1String("sh"))) {
    editSelectedField(key, [&](ScreenConfig& s) { resizeKeepingAspect(s, key == QLatin1String("sw"), v); });
    return;
  }
  editSelectedField(key, [&](ScreenConfig& s) { applyNumber(s, key, v); });
}

void EffectScreenState::fontStep(double delta) {
  if (!selectedScreen() || exporting_) return;
  editSelected(QStringLiteral("调整字号"), [delta](ScreenConfig& s) {
    s.fontSizePercent = std::max(1.0, std::min(200.0, s.fontSizePercent + delta));
  });
}

void EffectScreenState::setContentType(const QString& type) {
  editSelected(QStringLiteral("修改内容类型"), [this, &type](ScreenConfig& s) {
    s.contentType = type;
    if (s.mediaId) {
      const auto it = resources_.constFind(*s.mediaId);
      if (it != resources_.cend() && it->kind != type) s.mediaId.reset();
    }
  });
}

QCoro::Task<> EffectScreenState::pickMedia() {
  const ScreenConfig* s = selectedScreen();
  if (!s || (s->contentType != QLatin1String("image") && s->contentType != QLatin1String("video"))) co_return;
  const bool video = s->contentType == QLatin1String("video");
  QPointer<EffectScreenState> self(this);
  std::optional<QString> path;
  try {
    auto dialog = openMediaDialog(video);
    std::optional<QString> chosen = co_await std::move(dialog);
    path = std::move(chosen);
  } catch (...) {
    co_return;
  }
  if (!self || !path) co_return;
  co_await loadScreenMedia(*path);
}

QCoro::Task<> EffectScreenState::loadScreenMedia(QString path) {
  const ScreenConfig* s = selectedScreen();
  if (!s || (s->contentType != QLatin1String("image") && s->contentType != QLatin1String("video"))) co_return;
  const QString kind = s->contentType;
  const int screenId = s->id;
  QPointer<EffectScreenState> self(this);
  int mediaId = 0;
  try {
    auto loading = loadResource(std::move(path), kind);
    const MediaResource resource = co_await std::move(loading);
    mediaId = resource.id;
  } catch (...) {
    co_return;  // a file that cannot be read changes nothing
  }
  if (!self) co_return;
  // The screen may have been deleted meanwhile: then nothing shows the medium.
  setScreenMedia(screenId, mediaId, kind);
}

bool EffectScreenState::setScreenMedia(int screenId, int mediaId, const QString& kind) {
  const auto at = std::find_if(scene_.screens.cbegin(), scene_.screens.cend(),
                               [screenId](const ScreenConfig& c) { return c.id == screenId; });
  if (at == scene_.screens.cend()) {
    mediaPlaced(mediaId);
    return false;
  }
  const qsizetype index = at - scene_.screens.cbegin();
  record(QStringLiteral("更换内容"), [&](Scene& scene) {
    ScreenConfig& screen = scene.screens[index];
    screen.mediaId = mediaId;
    screen.contentType = kind;
  });
  mediaPlaced(mediaId);
  syncControls();
  emit sceneChanged();
  return true;
}

void EffectScreenState::clearAnnotations() {
  setSelectedAnnotation(std::nullopt);
  edit(QStringLiteral("清空标注"), [](Scene& scene) { scene.annotations.clear(); });
}

QString EffectScreenState::mediaHint() const {
  const ScreenConfig* s = selectedScreen();
  if (s && s->mediaId) {
    const auto it = resources_.constFind(*s->mediaId);
    if (it != resources_.cend()) return it->name;
  }
  return QStringLiteral("尚未上传");
}

}  // namespace korvane
