#pragma once
// The document of the effect tool and the geometry every part of it shares.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace korvane {

// 32-bit ARGB, alpha in bits 24..31 (same layout as QRgb).
using Color = quint32;

// One value of an enumerated setting with the label the editor shows.
struct EnumOption {
  const char* value;
  const char* label;
};

inline constexpr std::array<EnumOption, 5> kShapeOptions{{
    {"plane", "平面"}, {"curve", "弧形"}, {"fold", "折角"},
    {"cylinder", "圆柱"}, {"free", "自由形状"}}};
inline constexpr std::array<EnumOption, 4> kContentTypeOptions{{
    {"image", "图片"}, {"video", "视频"}, {"text", "文字"}, {"bars", "彩条"}}};
inline constexpr std::array<EnumOption, 3> kScreenFitOptions{{
    {"cover", "等比铺满"}, {"contain", "完整显示"}, {"stretch", "拉伸"}}};
inline constexpr std::array<EnumOption, 3> kBackgroundFitOptions{{
    {"cover", "等比铺满"}, {"contain", "完整显示"}, {"stretch", "拉伸填充"}}};
inline constexpr std::array<EnumOption, 4> kTextAlignOptions{{
    {"left", "左对齐"}, {"center", "居中"}, {"right", "右对齐"}, {"justify", "两端对齐"}}};
inline constexpr std::array<EnumOption, 3> kVerticalAlignOptions{{
    {"top", "顶部"}, {"middle", "居中"}, {"bottom", "底部"}}};
inline constexpr std::array<EnumOption, 3> kScrollModeOptions{{
    {"fixed", "固定"}, {"forward", "向前滚动循环"}, {"backward", "向后滚动循环"}}};

// The editor keeps at most this many screens in a scene.
inline constexpr int kMaxScreens = 8;

// The values a numeric field may take: what the editor offers and what a
// scene file may hold. Beyond these nothing looks different any more, while
// the arithmetic of the renderer and the editor starts to overflow.
struct FieldRange {
  std::string_view key;  // the field's name, as in scene files
  double min;
  double max;
  bool openMin = false;  // min itself is excluded (sizes that must be positive)

  constexpr bool contains(double v) const {  // false for NaN
    return (openMin ? v > min : v >= min) && v <= max;
  }
};

// Offsets of corners and grid nodes ("offset") are fractions of the box;
// annotation end points share the range of x and y.
inline constexpr std::array kFieldRanges{
    FieldRange{"canvasW", 320, 3840},
    FieldRange{"canvasH", 240, 3840},
    FieldRange{"backgroundZoom", 0.2, 3},
    FieldRange{"backgroundBrightness", 0.1, 2},
    FieldRange{"x", -1e6, 1e6},
    FieldRange{"y", -1e6, 1e6},
    FieldRange{"sw", 0, 1e5, true},
    FieldRange{"sh", 0, 1e5, true},
    FieldRange{"rotation", -3600, 3600},
    FieldRange{"bend", 0, 1},
    FieldRange{"cols", 1, 100},
    FieldRange{"rows", 1, 100},
    FieldRange{"offset", -1000, 1000},
    FieldRange{"fontSizePercent", 1, 200},
    FieldRange{"textAngle", -180, 180},
    FieldRange{"textSpeed", 0, 600},
    FieldRange{"contentZoom", 0.2, 3},
    FieldRange{"opacity", 0, 1},
    FieldRange{"brightness", 0.1, 2},
    FieldRange{"border", -1000, 1000},
    FieldRange{"physicalW", 0, 1e6},
    FieldRange{"physicalH", 0, 1e6},
    FieldRange{"annotationSize", 0, 1000, true},
    FieldRange{"pixelW", 0, 100000},
    FieldRange{"pixelH", 0, 100000},
    FieldRange{"pitch", 0, 1000},
};

// The range of a field of kFieldRanges; naming an unknown one in a constant
// expression does not compile.
constexpr const FieldRange& fieldRange(std::string_view key) {
  for (const FieldRange& r : kFieldRanges) {
    if (r.key == key) return r;
  }
  throw std::out_of_range("no range for this field");
}

// Offsets of control-grid nodes keyed "c,r". Keeps insertion order, which the
// geometry key of a screen depends on; lookups go through a hash.
class GridOffsets {
 public:
  struct Entry {
    QString key;
    QPointF offset;
    bool operator==(const Entry&) const = default;
  };

  static QString nodeKey(int column, int row);

  bool isEmpty() const { return entries_.isEmpty(); }
  qsizetype size() const { return entries_.size(); }
  bool contains(const QString& key) const { return index_.contains(key); }
  // Null when the node has no entry.
  const QPointF* find(const QString& key) const;
  // The node's offset, (0, 0) when it has none.
  QPointF value(const QString& key) const;
  // Replaces an existing entry in place, or appends a new one.
  void set(const QString& key, QPointF offset);
  bool remove(const QString& key);
  void clear();

  const QList<Entry>& entries() const { return entries_; }
  QList<Entry>::const_iterator begin() const { return entries_.cbegin(); }
  QList<Entry>::const_iterator end() const { return entries_.cend(); }

  // Same nodes with the same offsets, in any order.
  bool operator==(const GridOffsets& other) const;

 private:
  QList<Entry> entries_;
  QHash<QString, qsizetype> index_;
};

// The drawing-tool record a screen takes its size, aspect, pixels and pitch from.
struct WallLink {
  QString path;       // the parameter file, absolute; empty when taken from the drawing tool unsaved
  QByteArray params;  // the record as a parameter file: what the screen keeps when the file is gone

  bool operator==(const WallLink&) const = default;
};

// One LED screen. A default-constructed screen equals ScreenConfig::create(1).
struct ScreenConfig {
  int id = 1;
  QString name = QStringLiteral("屏体 1");
  double x = 410;
  double y = 340;
  double sw = 1050;
  double sh = 340;
  double rotation = 0;
  QString shape = QStringLiteral("plane");
  double bend = 0.4;
  int cols = 4;
  int rows = 2;
  // Fractions of sw and sh: top-left, top-right, bottom-right, bottom-left.
  std::array<QPointF, 4> corners{};
  GridOffsets gridOffsets;
  QString contentType = QStringLiteral("text");
  std::optional<int> mediaId;
  QString text = QStringLiteral("欢迎光临");
  Color textColor = 0xFFFF3B3B;
  double fontSizePercent = 28;
  QString textAlign = QStringLiteral("center");
  QString verticalAlign = QStringLiteral("middle");
  QString scrollMode = QStringLiteral("fixed");
  double textAngle = 0;
  bool textWarp = true;
  Color backgroundColor = 0xFF050505;
  double textSpeed = 60;
  QString fit = QStringLiteral("cover");
  double contentZoom = 1.0;
  double opacity = 1.0;
  double brightness = 1.0;
  double border = 12;
  Color borderColor = 0xFF141A24;
  bool shadow = true;
  bool showDimensions = false;
  double physicalW = 3000;
  double physicalH = 1000;
  Color annotationColor = 0xFFFF5F5F;
  double annotationSize = 24;
  // The wall's pixels and pitch (mm); 0 where unknown.
  int pixelW = 0;
  int pixelH = 0;
  double pitch = 0;
  // The content is shown at the wall's own pixels.
  bool pixelTrue = false;
  std::optional<WallLink> wallLink;
  // Editor flags: a locked screen takes no canvas gestures; a hidden one is
  // left out of the preview and every export.
  bool locked = false;
  bool hidden = false;

  static ScreenConfig create(int n);
  ScreenConfig copy() const { return *this; }
  bool operator==(const ScreenConfig&) const = default;
};

// A free dimension line with a label.
struct SceneAnnotation {
  QPointF start;
  QPointF end;
  QString text;
  Color color = 0xFFFF5F5F;
  double size = 24;

  SceneAnnotation copy() const { return *this; }
  bool operator==(const SceneAnnotation&) const = default;
};

// What the editor hands to the video export; defaults are the editor's.
struct ExportSettings {
  int longSide = 1920;  // 0: the canvas size itself
  int seconds = 15;
  QString format = QStringLiteral("mp4");  // "mp4" or "webm"

  bool operator==(const ExportSettings&) const = default;
};

struct Scene {
  double canvasW = 1920;
  double canvasH = 1080;
  std::optional<int> backgroundId;
  Color backgroundColor = 0xFF253248;
  QString backgroundFit = QStringLiteral("cover");
  double backgroundZoom = 1.0;
  double backgroundBrightness = 1.0;
  QList<ScreenConfig> screens{ScreenConfig::create(1)};
  QList<SceneAnnotation> annotations;

  // All members are values, so a copy shares nothing with its source.
  Scene copy() const { return *this; }
  bool operator==(const Scene&) const = default;
};

// "#RRGGBB" → 0xFFRRGGBB, "#AARRGGBB" → 0xAARRGGBB; "#" is optional.
// Text that is not hexadecimal gives 0.
Color colorFromHex(const QString& text);

// Canvas point of the surface coordinates (u, v) of the screen.
QPointF surfacePoint(const ScreenConfig& screen, double u, double v);

// Outline of the warped screen: 72 canvas points, implicitly closed.
QPolygonF boundary(const ScreenConfig& screen);

// A canvas displacement as fractions (du, dv) of the unrotated box.
QPointF localDelta(const ScreenConfig& screen, double dx, double dy);

// Even-odd point-in-polygon test.
bool contains(const QPolygonF& polygon, QPointF point);

}  // namespace korvane
