/*
 * Derives a wall's size, pixels and pitch from drawing parameters and applies them to a screen in
 * a scene. Parameters come from a file or from the copy kept in the link; both are parsed and then
 * go through one calculation, which yields either a wall or an error text. Linking stores the
 * record in the screen and reshapes its box, and a refresh repeats this for screens whose file has
 * changed.
 */
#include "core/effect/wall_link.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "core/drawing/form.h"
#include "core/drawing/wall_figures.h"

namespace korvane {

WallRead wallOf(const DrawingInputs& inputs) {
  WallRead read;
  read.inputs = inputs;
  try {
    const DrawModel model = computeModel(paramsFromForm(inputs.texts, inputs.preset, inputs.verticalMount));
    const WallFigures f = wallFigures(model);
    // The limits are checked before the pixel counts are narrowed to int below.
    if (f.pixelsX < 1 || f.pixelsY < 1 || f.pixelsX > fieldRange("pixelW").max || f.pixelsY > fieldRange("pixelH").max)
      throw FormatError(QStringLiteral("屏体像素 %1 × %2 超出可用范围。").arg(f.pixelsX).arg(f.pixelsY));
    WallInfo w;
    w.widthMm = f.widthMm;
    w.heightMm = f.heightMm;
    w.pixelW = int(f.pixelsX);
    w.pixelH = int(f.pixelsY);
    w.pitch = f.pitch;
    w.summary = wallSummary(f);
    // Set last, so a FormatError thrown above leaves `wall` empty while `inputs` stays filled.
    read.wall = w;
  } catch (const FormatError& e) {
    read.error = QStringLiteral("结构参数无效：") + e.message();
  }
  return read;
}

WallRead wallOf(const WallLink& link) {
  const ParamsFile file = readParamsFile(link.params);
  if (!file.ok()) {
    WallRead read;
    read.error = file.error;
    return read;
  }
  return wallOf(file.inputs);
}

WallRead wallOfFile(const QString& path) {
  const ParamsFile file = loadParamsFile(path);
  if (!file.ok()) {
    WallRead read;
    read.error = file.error;
    return read;
  }
  return wallOf(file.inputs);
}

void linkScreen(ScreenConfig& s, const WallLink& link, const WallInfo& wall) {
  s.wallLink = link;
  s.physicalW = wall.widthMm;
  s.physicalH = wall.heightMm;
  s.pixelW = wall.pixelW;
  s.pixelH = wall.pixelH;
  s.pitch = wall.pitch;
  const double aspect = wall.widthMm / wall.heightMm;
  // Written as a negation so that NaN is refused too. The box then keeps its shape, though the
  // link and the wall's figures are already stored.
  if (!(aspect > 0) || !std::isfinite(aspect)) return;
  // Example: a 4000 × 1000 mm wall has aspect 4. A 200 × 200 box at (0, 0) has area 40000 and
  // centre (100, 100), so it becomes 400 × 100 at (-100, 50) if the range allows that width.
  const double area = std::abs(s.sw * s.sh);
  const double cx = s.x + s.sw / 2, cy = s.y + s.sh / 2;
  const FieldRange& range = fieldRange("sw");
  s.sw = std::clamp(std::sqrt(area * aspect), 1.0, range.max);
  s.sh = std::clamp(s.sw / aspect, 1.0, range.max);
  s.x = cx - s.sw / 2;
  s.y = cy - s.sh / 2;
}

void unlinkScreen(ScreenConfig& s) { s.wallLink.reset(); }

void resizeKeepingAspect(ScreenConfig& s, bool width, double value) {
  (width ? s.sw : s.sh) = value;
  if (!s.wallLink || !(s.physicalW > 0) || !(s.physicalH > 0)) return;
  const double aspect = s.physicalW / s.physicalH;
  const double other = width ? value / aspect : value * aspect;
  // With a 4000 × 1000 mm wall, a width of 400 sets the height to 100. A result outside the range
  // leaves the other side as it was.
  if (fieldRange("sw").contains(other)) (width ? s.sh : s.sw) = other;
}

bool wallDecides(const ScreenConfig& s, const QString& key) {
  return s.wallLink && (key == QLatin1String("physicalW") || key == QLatin1String("physicalH") ||
                        key == QLatin1String("pixelW") || key == QLatin1String("pixelH"));
}

QStringList refreshWallLinks(Scene& scene) {
  QStringList moved, changed;
  for (ScreenConfig& s : scene.screens) {
    // A link without a path has no file to compare with, so its kept record stays in force.
    if (!s.wallLink || s.wallLink->path.isEmpty()) continue;
    if (!QFileInfo::exists(s.wallLink->path)) {
      moved << s.name;
      continue;
    }
    const ParamsFile file = loadParamsFile(s.wallLink->path);
    const ParamsFile kept = readParamsFile(s.wallLink->params);
    if (!file.ok()) {
      moved << s.name;
      continue;
    }
    // The view the drawing tool showed is no part of the wall.
    if (kept.ok()) {
      // Taking over the file's view makes a change of view alone compare equal, which leaves the
      // screen's box untouched. A kept record that cannot be read skips this test and is replaced.
      DrawingInputs before = kept.inputs;
      before.view = file.inputs.view;
      if (before == file.inputs) continue;
    }
    const WallRead read = wallOf(file.inputs);
    if (!read.wall) {
      moved << s.name;
      continue;
    }
    // The new link copies the path out of the old one before linkScreen overwrites it.
    linkScreen(s, WallLink{s.wallLink->path, writeParamsFile(file.inputs)}, *read.wall);
    changed << s.name;
  }
  QStringList messages;
  const QString sep = QStringLiteral("、");
  if (!changed.isEmpty())
    messages << QStringLiteral("结构参数文件已更改，已重新读取：") + changed.join(sep);
  if (!moved.isEmpty())
    messages << QStringLiteral("结构参数文件找不到或无法读取，沿用场景中保存的参数：") + moved.join(sep);
  return messages;
}

}  // namespace korvane
