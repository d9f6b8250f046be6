/*
 * Converts a Scene and its media paths to indented JSON and back, in memory or on disk. Reading
 * goes from loadSceneFile() to readSceneFile(), which puts an ObjectReader over each JSON object;
 * they share one error string, and the first problem ends the read with that error as the only
 * result. Absent optional keys keep the record's defaults, while unknown keys and values out of
 * range are refused. Writing goes from saveSceneFile() to writeSceneFile(), which drives an
 * Emitter. Media paths are absolute in memory and, where they lie inside the scene's folder,
 * relative in the file.
 */
#include "core/effect/scene_file.h"

#include "core/json_errors.h"
#include "core/effect/resources.h"
#include "core/services/file_output.h"
#include "core/drawing/params_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {
namespace {

// Far above any scene the editor writes; the file is read whole.
constexpr qint64 kMaxSceneFileBytes = qint64(16) << 20;

QString quoted(const QString& s) { return QStringLiteral("“") + s + QStringLiteral("”"); }

// "path：message", the form of every problem found in a scene file.
QString problem(const QString& path, const QString& message) {
  return path + QStringLiteral("：") + message;
}

// Whole numbers in full ("100000", not "1e+05"): these are read by people.
QString numText(double v) {
  // The bound of 1e15 keeps the cast within qint64; infinity equals its own trunc() and is stopped
  // only by this second test. Fractions and larger values take the shortest form, such as "0.5".
  if (v == std::trunc(v) && std::abs(v) < 1e15) return QString::number(static_cast<qint64>(v));
  return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// openMin means that the minimum itself is not allowed, and the wording follows: a range from 0 to
// 10 reads "应大于 0，且不超过 10" when open and "应在 0 到 10 之间" otherwise.
QString outOfRange(const FieldRange& range) {
  if (range.openMin) return QStringLiteral("应大于 %1，且不超过 %2").arg(numText(range.min), numText(range.max));
  return QStringLiteral("应在 %1 到 %2 之间").arg(numText(range.min), numText(range.max));
}

// Reads the fields of one JSON object; the first failure is kept in *error
// and every later call fails at once.
class ObjectReader {
 public:
  // The object is kept by value, so a temporary such as value.toObject() may be passed. The error
  // string is borrowed: it must outlive the reader and be empty at the start, or the first message
  // is lost.
  ObjectReader(const QJsonObject& obj, QString path, QString* error)
      : obj_(obj), path_(std::move(path)), error_(error) {}

  // Gives the full place for messages: "name" in the reader of "screens[2]" becomes
  // "screens[2].name", and at the top level it stays "name".
  QString path(const QString& key) const {
    return path_.isEmpty() ? key : path_ + QLatin1Char('.') + key;
  }

  // Returns false in each case, so that callers can write "return fail(...)" or "test ||
  // fail(...)". Callers stop at the first false; the message already there wins over later ones.
  bool fail(const QString& key, const QString& message) const {
    if (error_->isEmpty()) *error_ = problem(path(key), message);
    return false;
  }

  // Refusing unknown keys makes a misspelt key an error instead of a silently used default. The
  // object iterates in key order, so of several unknown keys the first in that order is named.
  bool onlyKeys(std::initializer_list<const char*> known) const {
    for (auto it = obj_.begin(); it != obj_.end(); ++it) {
      const bool found = std::any_of(known.begin(), known.end(),
                                     [&](const char* k) { return it.key() == QLatin1String(k); });
      if (!found) return fail(it.key(), QStringLiteral("未知的键"));
    }
    return true;
  }

  bool has(const char* key) const { return obj_.contains(QLatin1String(key)); }
  QString* errorSink() const { return error_; }
  QJsonValue value(const char* key) const { return obj_.value(QLatin1String(key)); }

  // An absent key succeeds and leaves `out` alone, which is how defaults survive; integer(),
  // text(), flag(), color() and choice() do the same. A JSON null counts as present and is refused
  // as not a number.
  bool number(const char* key, double& out) const {
    if (!has(key)) return true;
    return toNumber(value(key), QLatin1String(key), out);
  }

  // A number within the field's range; `range` names it when the key differs.
  bool bounded(const char* key, double& out, const char* range = nullptr) const {
    // `out` is already overwritten when the range test fails, so a record is usable only after
    // success. With an absent key the value already in `out` is tested, so a default must lie
    // within its range too.
    if (!number(key, out)) return false;
    const FieldRange& r = fieldRange(range ? range : key);
    return r.contains(out) || fail(QLatin1String(key), outOfRange(r));
  }

  // Works on a local copy, so `out` changes only on success. 3.0 is accepted as 3, 2.5 is refused.
  // The limits are tested before the cast and must themselves fit an int, or the cast could
  // overflow.
  bool integer(const char* key, int& out, double lo, double hi) const {
    if (!has(key)) return true;
    double d = 0;
    if (!toNumber(value(key), QLatin1String(key), d)) return false;
    if (d != std::floor(d)) return fail(QLatin1String(key), QStringLiteral("应为整数"));
    if (d < lo || d > hi) {
      return fail(QLatin1String(key), QStringLiteral("应在 %1 到 %2 之间").arg(numText(lo), numText(hi)));
    }
    out = static_cast<int>(d);
    return true;
  }

  // Both ends of the range are allowed here; openMin is not consulted.
  bool boundedInteger(const char* key, int& out) const {
    const FieldRange& r = fieldRange(key);
    return integer(key, out, r.min, r.max);
  }

  bool text(const char* key, QString& out) const {
    if (!has(key)) return true;
    if (!value(key).isString()) return fail(QLatin1String(key), QStringLiteral("应为文本"));
    out = value(key).toString();
    return true;
  }

  bool flag(const char* key, bool& out) const {
    if (!has(key)) return true;
    if (!value(key).isBool()) return fail(QLatin1String(key), QStringLiteral("应为 true 或 false"));
    out = value(key).toBool();
    return true;
  }

  bool color(const char* key, Color& out) const {
    if (!has(key)) return true;
    static const QRegularExpression pattern(QStringLiteral("^#([0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$"));
    const QJsonValue v = value(key);
    if (!v.isString() || !pattern.match(v.toString()).hasMatch()) {
      return fail(QLatin1String(key), QStringLiteral("应为颜色 \"#RRGGBB\" 或 \"#AARRGGBB\""));
    }
    const QString digits = v.toString().mid(1);
    const quint32 parsed = digits.toUInt(nullptr, 16);
    // Six digits carry no alpha and become opaque: "#FF8000" gives 0xFFFF8000. Eight digits are
    // taken as they are, alpha first: "#80FF8000" gives 0x80FF8000.
    out = digits.size() == 6 ? (0xFF000000u | parsed) : parsed;
    return true;
  }

  // Matches the option values exactly, including case, and leaves `out` alone when none fits.
  // `what` is the noun for the message, as UTF-8 text: "形状" gives "未知的形状“…”".
  template <size_t N>
  bool choice(const char* key, QString& out, const std::array<EnumOption, N>& options,
              const char* what) const {
    if (!has(key)) return true;
    const QJsonValue v = value(key);
    if (!v.isString()) return fail(QLatin1String(key), QStringLiteral("应为文本"));
    const QString s = v.toString();
    for (const EnumOption& o : options) {
      if (s == QLatin1String(o.value)) {
        out = s;
        return true;
      }
    }
    return fail(QLatin1String(key), QStringLiteral("未知的%1%2").arg(QString::fromUtf8(what), quoted(s)));
  }

  // A point [x, y] at a sub-path such as "corners[2]", each member within its
  // range; the message names the member ("corners[2][1]").
  bool toPoint(const QJsonValue& v, const QString& key, QPointF& out, const FieldRange& xRange,
               const FieldRange& yRange) const {
    // toArray() gives an empty array for anything that is not one, so converting before the type
    // test is harmless.
    const QJsonArray a = v.toArray();
    if (!v.isArray() || a.size() != 2 || !a[0].isDouble() || !a[1].isDouble()) {
      return fail(key, QStringLiteral("应为坐标点 [x, y]"));
    }
    double x = 0, y = 0;
    // The types are known by now; this call adds the test for finite values. `out` is set only
    // after both members have passed.
    if (!toNumber(a[0], key, x) || !toNumber(a[1], key, y)) return false;
    if (!xRange.contains(x)) return fail(key + QStringLiteral("[0]"), outOfRange(xRange));
    if (!yRange.contains(y)) return fail(key + QStringLiteral("[1]"), outOfRange(yRange));
    out = QPointF(x, y);
    return true;
  }

  // An offset of a corner or grid node, in fractions of the box.
  bool toOffset(const QJsonValue& v, const QString& key, QPointF& out) const {
    const FieldRange& r = fieldRange("offset");
    return toPoint(v, key, out, r, r);
  }

  // A point on the canvas.
  bool point(const char* key, QPointF& out, bool required) const {
    // Without a position an annotation has no place to go, so its end points are required; an
    // absent optional point leaves `out` as it was.
    if (!has(key)) return required ? fail(QLatin1String(key), QStringLiteral("缺少此项")) : true;
    return toPoint(value(key), QLatin1String(key), out, fieldRange("x"), fieldRange("y"));
  }

  // Callers compare the result with ranges or cast it to int, so a value that is not finite is
  // stopped here first.
  bool toNumber(const QJsonValue& v, const QString& key, double& out) const {
    if (!v.isDouble()) return fail(key, QStringLiteral("应为数字"));
    out = v.toDouble();
    if (!std::isfinite(out)) return fail(key, QStringLiteral("应为有限的数字"));
    return true;
  }

 private:
  QJsonObject obj_;
  QString path_;
  QString* error_;
};

// An absolute path ignores baseDir. A relative one is joined to it and ".." is folded:
// "../media/a.png" from "/show/scenes" gives "/show/media/a.png". The file need not exist.
QString resolvePath(const QString& path, const QString& baseDir) {
  return QDir::cleanPath(QFileInfo(QDir(baseDir), path).absoluteFilePath());
}

// An absent key leaves `out` empty, which stands for no media. A blank text is refused instead,
// since an empty path would resolve to the scene's folder itself.
bool mediaPath(const ObjectReader& r, const char* key, const QString& baseDir, QString& out) {
  if (!r.has(key)) return true;
  const QJsonValue v = r.value(key);
  if (!v.isString()) return r.fail(QLatin1String(key), QStringLiteral("应为文件路径"));
  if (v.toString().trimmed().isEmpty()) {
    return r.fail(QLatin1String(key), QStringLiteral("应为文件路径"));
  }
  out = resolvePath(v.toString(), baseDir);
  return true;
}

// The wall a screen is linked to: where its parameter file was and a copy
// of its record, which must itself be a usable parameter file.
bool readWallLink(const ObjectReader& r, const QString& baseDir, ScreenConfig& s) {
  if (!r.has("wallLink")) return true;
  const QJsonValue v = r.value("wallLink");
  if (!v.isObject()) return r.fail(QStringLiteral("wallLink"), QStringLiteral("应为对象"));
  // The nested reader writes to the same error string and extends the path, so a problem inside
  // reads "screens[0].wallLink.params：…".
  const ObjectReader link(v.toObject(), r.path(QStringLiteral("wallLink")), r.errorSink());
  WallLink out;
  // The path may be empty or absent, which leaves a link that has only its copy of the parameters;
  // "params" is required.
  if (!link.onlyKeys({"path", "params"}) || !link.text("path", out.path)) return false;
  if (!out.path.trimmed().isEmpty()) out.path = resolvePath(out.path, baseDir);
  else out.path.clear();
  if (!link.value("params").isObject()) return link.fail(QStringLiteral("params"), QStringLiteral("应为结构参数对象"));
  const ParamsFile params =
      readParamsFile(QJsonDocument(link.value("params").toObject()).toJson(QJsonDocument::Compact));
  if (!params.ok()) return link.fail(QStringLiteral("params"), params.error);
  // Stores the accepted inputs written anew, not the bytes found in the scene, so the copy has the
  // form writeParamsFile() gives.
  out.params = writeParamsFile(params.inputs);
  // Set last, so a link that fails halfway leaves the screen without one.
  s.wallLink = std::move(out);
  return true;
}

// Needs s.cols and s.rows to be final, since each node is tested against them; readScreen() reads
// both before it calls this.
bool readGridOffsets(const ObjectReader& r, ScreenConfig& s) {
  if (!r.has("gridOffsets")) return true;
  const QJsonValue v = r.value("gridOffsets");
  if (!v.isObject()) return r.fail(QStringLiteral("gridOffsets"), QStringLiteral("应为对象"));
  // Leading zeros are refused, so node 1,2 cannot also appear as "01,2" and be set twice. At most
  // six digits per number keep toInt() from overflowing.
  static const QRegularExpression nodeKey(QStringLiteral("^(0|[1-9][0-9]{0,5}),(0|[1-9][0-9]{0,5})$"));
  const QJsonObject grid = v.toObject();
  for (auto it = grid.begin(); it != grid.end(); ++it) {
    const QString sub = QStringLiteral("gridOffsets[\"%1\"]").arg(it.key());
    const auto match = nodeKey.match(it.key());
    if (!match.hasMatch()) return r.fail(sub, QStringLiteral("应为节点键 \"列,行\""));
    const int c = match.captured(1).toInt();
    const int row = match.captured(2).toInt();
    // Greater, not greater or equal: nodes are the grid's lines, one more than its cells each way.
    // In a grid of 4 × 3, "4,3" is the last node and "5,0" is refused.
    if (c > s.cols || row > s.rows) {
      return r.fail(sub, QStringLiteral("节点不在 %1 × %2 的控制网格内").arg(s.cols).arg(s.rows));
    }
    QPointF p;
    if (!r.toOffset(it.value(), sub, p)) return false;
    s.gridOffsets.set(it.key(), p);
  }
  return true;
}

// Fills `s` and `media`, which are meaningful only when it returns true. The media path is handed
// back beside the record, and readSceneFile() files it under the screen's id.
bool readScreen(const QJsonValue& value, const QString& path, int index, const QString& baseDir,
                QString* error, ScreenConfig& s, QString& media) {
  if (!value.isObject()) {
    *error = problem(path, QStringLiteral("应为对象"));
    return false;
  }
  const ObjectReader r(value.toObject(), path, error);
  if (!r.onlyKeys({"id", "name", "x", "y", "sw", "sh", "rotation", "shape", "bend", "cols", "rows",
                   "corners", "gridOffsets", "contentType", "media", "text", "textColor",
                   "fontSizePercent", "textAlign", "verticalAlign", "scrollMode", "textAngle",
                   "textWarp", "backgroundColor", "textSpeed", "fit", "contentZoom", "opacity",
                   "brightness", "border", "borderColor", "shadow", "showDimensions", "physicalW",
                   "physicalH", "annotationColor", "annotationSize", "pixelW", "pixelH", "pitch",
                   "pixelTrue", "wallLink", "locked", "hidden"})) {
    return false;
  }
  // Without an "id" the position decides: the third screen gets 3. That can collide with an id
  // written out elsewhere, which readSceneFile() detects.
  int id = index + 1;
  if (!r.integer("id", id, 1, std::numeric_limits<int>::max())) return false;
  // Replaces the whole record by the defaults for this id, so it must come before any field is
  // read.
  s = ScreenConfig::create(id);

  // The chain stops at the first failure, so its order, not the order in the file, decides which
  // of several problems is reported.
  bool ok = r.text("name", s.name) && r.bounded("x", s.x) && r.bounded("y", s.y) &&
            r.bounded("sw", s.sw) && r.bounded("sh", s.sh) && r.bounded("rotation", s.rotation) &&
            r.choice("shape", s.shape, kShapeOptions, "形状") && r.bounded("bend", s.bend) &&
            r.boundedInteger("cols", s.cols) && r.boundedInteger("rows", s.rows);
  if (!ok) return false;

  if (r.has("corners")) {
    const QJsonValue v = r.value("corners");
    // Corners are given all together or not at all; a shorter list is not filled up with defaults.
    if (!v.isArray() || v.toArray().size() != 4) {
      return r.fail(QStringLiteral("corners"), QStringLiteral("应为四个坐标点"));
    }
    const QJsonArray a = v.toArray();
    for (int i = 0; i < 4; ++i) {
      if (!r.toOffset(a[i], QStringLiteral("corners[%1]").arg(i), s.corners[static_cast<size_t>(i)])) {
        return false;
      }
    }
  }

  // The grid offsets come first here, now that cols and rows are known. The other fields are
  // tested one by one and not against each other: a media path is accepted whatever contentType
  // says.
  return readGridOffsets(r, s) &&
         r.choice("contentType", s.contentType, kContentTypeOptions, "内容类型") &&
         mediaPath(r, "media", baseDir, media) && r.text("text", s.text) &&
         r.color("textColor", s.textColor) &&
         r.bounded("fontSizePercent", s.fontSizePercent) &&
         r.choice("textAlign", s.textAlign, kTextAlignOptions, "对齐方式") &&
         r.choice("verticalAlign", s.verticalAlign, kVerticalAlignOptions, "垂直对齐方式") &&
         r.choice("scrollMode", s.scrollMode, kScrollModeOptions, "滚动模式") &&
         r.bounded("textAngle", s.textAngle) && r.flag("textWarp", s.textWarp) &&
         r.color("backgroundColor", s.backgroundColor) && r.bounded("textSpeed", s.textSpeed) &&
         r.choice("fit", s.fit, kScreenFitOptions, "填充方式") &&
         r.bounded("contentZoom", s.contentZoom) && r.bounded("opacity", s.opacity) &&
         r.bounded("brightness", s.brightness) && r.bounded("border", s.border) &&
         r.color("borderColor", s.borderColor) && r.flag("shadow", s.shadow) &&
         r.flag("showDimensions", s.showDimensions) && r.bounded("physicalW", s.physicalW) &&
         r.bounded("physicalH", s.physicalH) && r.color("annotationColor", s.annotationColor) &&
         r.bounded("annotationSize", s.annotationSize) && r.boundedInteger("pixelW", s.pixelW) &&
         r.boundedInteger("pixelH", s.pixelH) && r.bounded("pitch", s.pitch) &&
         r.flag("pixelTrue", s.pixelTrue) && readWallLink(r, baseDir, s) &&
         r.flag("locked", s.locked) && r.flag("hidden", s.hidden);
}

bool readAnnotation(const QJsonValue& value, const QString& path, QString* error, SceneAnnotation& a) {
  if (!value.isObject()) {
    *error = problem(path, QStringLiteral("应为对象"));
    return false;
  }
  const ObjectReader r(value.toObject(), path, error);
  // Start and end are required, while text, colour and size keep their defaults when absent.
  // "size" is checked against the range named "annotationSize", because a range is otherwise
  // looked up by the key.
  return r.onlyKeys({"start", "end", "text", "color", "size"}) && r.point("start", a.start, true) &&
         r.point("end", a.end, true) && r.text("text", a.text) && r.color("color", a.color) &&
         r.bounded("size", a.size, "annotationSize");
}

// Writes pretty JSON with the keys in the order of the records' fields.
class Emitter {
 public:
  // Moves the buffer out, so it is called once, after the outermost object has been closed.
  QByteArray take() {
    out_ += '\n';
    return std::move(out_);
  }

  // Each begin needs its matching end, as the pairs keep the stack that commas and indentation
  // depend on.
  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginList() { open('['); }
  void endList() { close(']'); }

  // Comes before each value in an object, as item() does before each member of a list. These two
  // place the comma and the line break; the value calls write nothing but the value.
  void key(const QString& k) {
    separate();
    out_ += escape(k);
    out_ += ": ";
  }
  void item() { separate(); }

  void str(const QString& s) { out_ += escape(s); }
  // Compact JSON written as it is.
  void raw(const QByteArray& json) { out_ += json; }
  // The shortest text that reads back as the same double, so saving and opening does not shift a
  // value: 0.1 stays "0.1". The value must be finite, as JSON has no form for others.
  void num(double d) { out_ += QByteArray::number(d, 'g', QLocale::FloatingPointShortest); }
  void integer(qint64 i) { out_ += QByteArray::number(i); }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void point(QPointF p) {
    out_ += '[';
    num(p.x());
    out_ += ", ";
    num(p.y());
    out_ += ']';
  }

  void field(const char* k, double d) {
    key(QLatin1String(k));
    num(d);
  }
  // Has its own name because an int passed to field() would be ambiguous between the double and
  // the bool overload; the same holds for colours and fieldColor().
  void fieldInt(const char* k, qint64 i) {
    key(QLatin1String(k));
    integer(i);
  }
  void field(const char* k, const QString& s) {
    key(QLatin1String(k));
    str(s);
  }
  void field(const char* k, bool b) {
    key(QLatin1String(k));
    boolean(b);
  }
  void fieldColor(const char* k, Color c) {
    key(QLatin1String(k));
    str(colorToHex(c));
  }
  void field(const QString& k, QPointF p) {
    key(k);
    point(p);
  }

 private:
  // Leaves quoting to Qt: the text is written as the only member of a compact array, such as
  // ["a"], and the two brackets are cut off, which leaves "a" with its quotes.
  static QByteArray escape(const QString& s) {
    const QByteArray wrapped = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
  }
  void open(char c) {
    out_ += c;
    empty_.append(true);
  }
  // The flag is taken off first, so newline() indents by the parent's depth: a list directly in
  // the root closes after two spaces. A container without members closes on the same line, as "[]"
  // or "{}".
  void close(char c) {
    const bool wasEmpty = empty_.takeLast();
    if (!wasEmpty) newline();
    out_ += c;
  }
  // Writes the comma before a member rather than after it, so the last member never leaves a
  // trailing one, which JSON forbids. The first member only clears the flag.
  void separate() {
    if (!empty_.isEmpty()) {
      if (!empty_.last()) out_ += ',';
      empty_.last() = false;
    }
    newline();
  }
  void newline() {
    if (empty_.isEmpty()) return;
    out_ += '\n';
    // Two spaces per open container: a screen's fields sit inside the root, the list and the
    // screen, so they get six.
    out_ += QByteArray(2 * empty_.size(), ' ');
  }

  QByteArray out_;
  // One entry for each open container, true until it has a member; the size is the nesting depth.
  QList<bool> empty_;
};

// Inside the folder the path becomes relative, so scene and media can move together:
// "/show/media/a.png" from "/show" gives "media/a.png". Anything outside stays absolute.
QString relativeIfInside(const QString& path, const QString& baseDir) {
  const QString absolute = resolvePath(path, baseDir);
  const QString rel = QDir(QFileInfo(baseDir).absoluteFilePath()).relativeFilePath(absolute);
  // ".." is tested alone or with its slash, so a file inside the folder named "..a.png" still
  // counts as inside. relativeFilePath() can return an absolute path, for instance for another
  // drive on Windows.
  if (rel.isEmpty() || rel == QLatin1String("..") || rel.startsWith(QLatin1String("../")) ||
      QDir::isAbsolutePath(rel)) {
    return absolute;
  }
  return rel;
}


// The message with line and column (both from 1, columns in characters) of
// the offending character.
QString jsonSyntaxError(const QByteArray& json, const QJsonParseError& error) {
  // True for the second and later bytes of a UTF-8 character, which have the form 10xxxxxx. The
  // size test allows a position at the very end of the text.
  auto continuation = [&](qsizetype i) {
    return i < json.size() && (static_cast<unsigned char>(json[i]) & 0xC0) == 0x80;
  };
  // Qt's offset lies just after the offending character, except for these,
  // where it is that character.
  const bool atOffset = error.error == QJsonParseError::GarbageAtEnd ||
                        error.error == QJsonParseError::IllegalUTF8String ||
                        error.error == QJsonParseError::IllegalEscapeSequence;
  qsizetype pos = atOffset ? error.offset : error.offset - 1;
  // The offset less one can be negative and an error can lie at the end of the input, so the
  // position is held within the text before it is used. Stepping back over continuation bytes then
  // puts it on the start of a character.
  pos = std::clamp<qsizetype>(pos, 0, json.size());
  while (pos > 0 && continuation(pos)) --pos;
  int line = 1;
  qsizetype lineStart = 0;
  for (qsizetype i = 0; i < pos; ++i) {
    if (json[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  int column = 1;
  for (qsizetype i = lineStart; i < pos; ++i) {
    // Continuation bytes are skipped, so a Chinese character of three bytes moves the column by
    // one.
    if (!continuation(i)) ++column;
  }
  return QStringLiteral("不是有效的 JSON：第 %1 行第 %2 列，%3")
      .arg(line)
      .arg(column)
      .arg(jsonParseErrorText(error.error));
}

}  // namespace

// The counterpart of ObjectReader::color(): opaque colours drop the alpha, so 0xFFFF8000 gives
// "#FF8000" and 0x80FF8000 gives "#80FF8000". Zero padding keeps the length at six or eight
// digits, which the reader insists on.
QString colorToHex(Color color) {
  if ((color >> 24) == 0xFF) {
    return QStringLiteral("#%1").arg(color & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
  }
  return QStringLiteral("#%1").arg(color, 8, 16, QLatin1Char('0')).toUpper();
}

// Works on bytes alone; baseDir must be the folder that relative paths in the text refer to. On
// failure only `error` is filled and the scene in the result stays at its default.
SceneFile readSceneFile(const QByteArray& json, const QString& baseDir) {
  SceneFile file;
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    file.error = jsonSyntaxError(json, parseError);
    return file;
  }
  if (!doc.isObject()) {
    file.error = QStringLiteral("应为一个 JSON 对象");
    return file;
  }

  Scene scene;
  SceneMedia media;
  QString error;
  const ObjectReader r(doc.object(), QString(), &error);
  // Unknown keys are looked for before any value, so a misspelt key is reported ahead of a bad
  // number.
  bool ok = r.onlyKeys({"canvasW", "canvasH", "background", "backgroundColor", "backgroundFit",
                        "backgroundZoom", "backgroundBrightness", "screens", "annotations"}) &&
            r.bounded("canvasW", scene.canvasW) && r.bounded("canvasH", scene.canvasH) &&
            mediaPath(r, "background", baseDir, media.background) &&
            r.color("backgroundColor", scene.backgroundColor) &&
            r.choice("backgroundFit", scene.backgroundFit, kBackgroundFitOptions, "填充方式") &&
            r.bounded("backgroundZoom", scene.backgroundZoom) &&
            r.bounded("backgroundBrightness", scene.backgroundBrightness);

  if (ok && r.has("screens")) {
    const QJsonValue v = r.value("screens");
    if (!v.isArray()) {
      ok = r.fail(QStringLiteral("screens"), QStringLiteral("应为列表"));
    } else if (v.toArray().size() > kMaxScreens) {
      ok = r.fail(QStringLiteral("screens"), QStringLiteral("最多 %1 个屏体，实际有 %2 个")
                                                 .arg(kMaxScreens)
                                                 .arg(v.toArray().size()));
    } else {
      // A list in the file replaces the default screens instead of adding to them: without the key
      // the defaults stay, while an empty list gives a scene with no screens.
      scene.screens.clear();
      const QJsonArray list = v.toArray();
      QSet<int> ids;
      for (qsizetype i = 0; ok && i < list.size(); ++i) {
        const QString path = QStringLiteral("screens[%1]").arg(i);
        ScreenConfig s;
        QString mediaFile;
        ok = readScreen(list[i], path, static_cast<int>(i), baseDir, &error, s, mediaFile);
        // Ids are the keys of media.screens, so two screens with one id would share a media entry.
        // It also catches ids given by position: a first screen with id 2 and a second without one
        // both get 2, reported at "screens[1].id".
        if (ok && ids.contains(s.id)) {
          error = problem(path + QStringLiteral(".id"), QStringLiteral("编号 %1 重复").arg(s.id));
          ok = false;
        }
        if (!ok) break;
        ids.insert(s.id);
        // Only screens that name a file get an entry, so a lookup that gives an empty path means
        // no media, as writeSceneFile() relies on.
        if (!mediaFile.isEmpty()) media.screens.insert(s.id, mediaFile);
        scene.screens.append(s);
      }
    }
  }

  if (ok && r.has("annotations")) {
    const QJsonValue v = r.value("annotations");
    if (!v.isArray()) {
      ok = r.fail(QStringLiteral("annotations"), QStringLiteral("应为列表"));
    } else {
      const QJsonArray list = v.toArray();
      for (qsizetype i = 0; ok && i < list.size(); ++i) {
        SceneAnnotation a;
        ok = readAnnotation(list[i], QStringLiteral("annotations[%1]").arg(i), &error, a);
        if (ok) scene.annotations.append(a);
      }
    }
  }

  if (!ok) {
    file.error = error;
    return file;
  }
  // Handed over only after the last key was accepted, so a half-read scene never reaches the
  // caller.
  file.scene = std::move(scene);
  file.media = std::move(media);
  return file;
}

// Must stay in step with the readers: a key written here but absent from their onlyKeys() lists
// would make the saved file unreadable. baseDir is the folder the file will lie in, since paths
// are written relative to it.
QByteArray writeSceneFile(const Scene& scene, const SceneMedia& media, const QString& baseDir) {
  Emitter e;
  e.beginObject();
  e.field("canvasW", scene.canvasW);
  e.field("canvasH", scene.canvasH);
  // Left out when empty, because mediaPath() refuses a blank path; the same holds for "media"
  // below.
  if (!media.background.isEmpty()) e.field("background", relativeIfInside(media.background, baseDir));
  e.fieldColor("backgroundColor", scene.backgroundColor);
  e.field("backgroundFit", scene.backgroundFit);
  e.field("backgroundZoom", scene.backgroundZoom);
  e.field("backgroundBrightness", scene.backgroundBrightness);

  e.key(QStringLiteral("screens"));
  e.beginList();
  for (const ScreenConfig& s : scene.screens) {
    e.item();
    e.beginObject();
    e.fieldInt("id", s.id);
    e.field("name", s.name);
    e.field("x", s.x);
    e.field("y", s.y);
    e.field("sw", s.sw);
    e.field("sh", s.sh);
    e.field("rotation", s.rotation);
    e.field("shape", s.shape);
    e.field("bend", s.bend);
    e.fieldInt("cols", s.cols);
    e.fieldInt("rows", s.rows);
    e.key(QStringLiteral("corners"));
    e.beginList();
    for (const QPointF& c : s.corners) {
      e.item();
      e.point(c);
    }
    e.endList();
    e.key(QStringLiteral("gridOffsets"));
    e.beginObject();
    // Sorted as a reader sees them, so that reading and writing again is stable.
    QList<GridOffsets::Entry> nodes = s.gridOffsets.entries();
    // Keys compare as text, so "10,0" comes before "2,0".
    std::sort(nodes.begin(), nodes.end(), [](const auto& l, const auto& r) { return l.key < r.key; });
    for (const auto& entry : nodes) e.field(entry.key, entry.offset);
    e.endObject();
    e.field("contentType", s.contentType);
    if (const QString path = media.screens.value(s.id); !path.isEmpty()) {
      e.field("media", relativeIfInside(path, baseDir));
    }
    e.field("text", s.text);
    e.fieldColor("textColor", s.textColor);
    e.field("fontSizePercent", s.fontSizePercent);
    e.field("textAlign", s.textAlign);
    e.field("verticalAlign", s.verticalAlign);
    e.field("scrollMode", s.scrollMode);
    e.field("textAngle", s.textAngle);
    e.field("textWarp", s.textWarp);
    e.fieldColor("backgroundColor", s.backgroundColor);
    e.field("textSpeed", s.textSpeed);
    e.field("fit", s.fit);
    e.field("contentZoom", s.contentZoom);
    e.field("opacity", s.opacity);
    e.field("brightness", s.brightness);
    e.field("border", s.border);
    e.fieldColor("borderColor", s.borderColor);
    e.field("shadow", s.shadow);
    e.field("showDimensions", s.showDimensions);
    e.field("physicalW", s.physicalW);
    e.field("physicalH", s.physicalH);
    e.fieldColor("annotationColor", s.annotationColor);
    e.field("annotationSize", s.annotationSize);
    // Written only when set, so scenes without them read as before everywhere.
    if (s.pixelW > 0 || s.pixelH > 0) {
      // One of the two being set writes both, so a width of 1920 with no height is stored with an
      // explicit 0.
      e.fieldInt("pixelW", s.pixelW);
      e.fieldInt("pixelH", s.pixelH);
    }
    if (s.pitch > 0) e.field("pitch", s.pitch);
    if (s.pixelTrue) e.field("pixelTrue", true);
    if (s.wallLink) {
      e.key(QStringLiteral("wallLink"));
      e.beginObject();
      // Relative also outside the scene's folder: a scene moved together with its walls finds them.
      if (!s.wallLink->path.isEmpty())
        e.field("path", QDir(QFileInfo(baseDir).absoluteFilePath()).relativeFilePath(s.wallLink->path));
      e.key(QStringLiteral("params"));
      // Parsed and written again in compact form, so the record takes one line whatever breaks its
      // bytes contain. It goes in unescaped, as an object and not as text, which is what
      // readWallLink() expects.
      e.raw(QJsonDocument::fromJson(s.wallLink->params).toJson(QJsonDocument::Compact));
      e.endObject();
    }
    // Only when set, so that files of screens without them stay as they were.
    if (s.locked) e.field("locked", s.locked);
    if (s.hidden) e.field("hidden", s.hidden);
    e.endObject();
  }
  e.endList();

  e.key(QStringLiteral("annotations"));
  e.beginList();
  for (const SceneAnnotation& a : scene.annotations) {
    e.item();
    e.beginObject();
    e.field(QStringLiteral("start"), a.start);
    e.field(QStringLiteral("end"), a.end);
    e.field("text", a.text);
    e.fieldColor("color", a.color);
    e.field("size", a.size);
    e.endObject();
  }
  e.endList();
  e.endObject();
  return e.take();
}

QString undecodableNameError(const QString& path) {
  // The replacement character appears where a name's bytes could not be decoded, so the path no
  // longer leads to the file. A name that really contains it does exist under that path and
  // passes. Empty means no objection.
  if (!path.contains(QChar::ReplacementCharacter) || QFileInfo::exists(path)) return {};
  return QStringLiteral("无法读取文件 %1：文件名不是有效的 UTF-8 文本，请将文件（或其所在文件夹）重命名后再试")
      .arg(path);
}

SceneFile loadSceneFile(const QString& path) {
  // Tested first, so that the user is told to rename the file rather than that it cannot be found.
  if (QString error = undecodableNameError(path); !error.isEmpty()) {
    SceneFile file;
    file.error = std::move(error);
    return file;
  }
  try {
    checkMediaFile(path, kMaxSceneFileBytes);
  } catch (const MediaError& e) {
    // The exception ends here and becomes the result's error, so this failure reaches callers the
    // same way as a syntax error.
    SceneFile file;
    file.error = e.message();
    return file;
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    SceneFile file;
    file.error = QStringLiteral("无法读取文件 %1：%2").arg(path, f.errorString());
    return file;
  }
  // The file's own folder is the base, so relative media are found wherever the scene has been
  // moved together with them.
  return readSceneFile(f.readAll(), QFileInfo(path).absolutePath());
}

// Returns an empty text on success, otherwise the message to show. The JSON is complete in memory
// before the file is touched. Paths follow the target folder: "/show/a.png" is stored as "a.png"
// when saving into "/show" and in full when saving into "/other".
QString saveSceneFile(const QString& path, const Scene& scene, const SceneMedia& media) {
  const QByteArray bytes = writeSceneFile(scene, media, QFileInfo(path).absolutePath());
  const QString reason = writeFileChecked(path, bytes);
  return reason.isEmpty() ? QString() : QStringLiteral("无法写入文件 %1：%2").arg(path, reason);
}

}  // namespace korvane
