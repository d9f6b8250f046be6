#pragma once
// A screen of the effect editor linked to a wall planned in the drawing tool:
// it takes the wall's display size, aspect, pixels and pitch.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/drawing/params_file.h"
#include "core/effect/model.h"

namespace korvane {

struct WallInfo {
  double widthMm = 0;
  double heightMm = 0;
  int pixelW = 0;
  int pixelH = 0;
  double pitch = 0;
  QString summary;  // "P2.5 · 7.04 × 3.84 m · 2816 × 1536 px"
};

// The wall of a drawing record, or the reason it has none (a Chinese sentence).
struct WallRead {
  std::optional<WallInfo> wall;
  DrawingInputs inputs;
  QString error;
};
WallRead wallOf(const DrawingInputs& inputs);
// The same for the record kept in a link.
WallRead wallOf(const WallLink& link);
// The parameter file at `path`; a missing or invalid file gives its reason.
WallRead wallOfFile(const QString& path);

// Links the screen to the wall: physical size, the wall's aspect about the
// box's centre (area kept; corner warps and shape stay), pixels and pitch.
void linkScreen(ScreenConfig& screen, const WallLink& link, const WallInfo& wall);
// The link goes; the size, pixels and pitch it gave stay.
void unlinkScreen(ScreenConfig& screen);

// A new box size for a linked screen whose width (or height) was set to
// `value`: the other side follows the wall's aspect. Unlinked: as given.
void resizeKeepingAspect(ScreenConfig& screen, bool width, double value);
// Whether the field is decided by the wall while the screen is linked.
bool wallDecides(const ScreenConfig& screen, const QString& key);

// Re-reads the parameter file of every linked screen, for a scene just
// opened: a changed file is applied again, a missing or unusable one leaves
// the kept copy. Returns the messages to show, at most one per kind.
QStringList refreshWallLinks(Scene& scene);

}  // namespace korvane
