/*
 * Converts between the text fields of the drawing form and a DrawParams, in both directions. Texts
 * travel in a map keyed by the names listed here, and paramsFromForm parses them without judging
 * them: unreadable numbers become marker values such as kMissingInt or NaN, unknown words become
 * Invalid, and validation elsewhere refuses them. formTexts and planningFormTexts go the other way
 * and write back the same keys, while presetPlanningTexts yields just the few entries that depend
 * on the chosen preset. The functions share no mutable state, but the key strings must agree
 * between the lists, the reader and the writers.
 */
#include "core/drawing/form.h"

#include <QRegularExpression>
#include <climits>
#include <cmath>

namespace korvane {

// The keys that paramsFromForm reads unconditionally. A new key here also needs a line there and
// one in formTexts, as nothing ties the three together at compile time.
const QStringList& formKeys() {
  static const QStringList keys = {
      QStringLiteral("cols"),        QStringLiteral("rows"),           QStringLiteral("gap"),
      QStringLiteral("moduleWatts"), QStringLiteral("supplyWatts"),    QStringLiteral("voltage"),
      QStringLiteral("loadPercent"), QStringLiteral("modulesPerSupply"), QStringLiteral("powerGroupColumns"),
      QStringLiteral("mw"),          QStringLiteral("mh"),             QStringLiteral("tubeW"),
      QStringLiteral("tubeH"),       QStringLiteral("wt"),             QStringLiteral("htubes"),
      QStringLiteral("vtubes"),      QStringLiteral("frameW"),         QStringLiteral("frameH"),
      QStringLiteral("wtFrame")};
  return keys;
}

// These keys are optional on input: paramsFromForm leaves the DrawParams default in place when one
// is absent from the map. planningFormTexts writes the full set.
const QStringList& planningFormKeys() {
  static const QStringList keys = {
      QStringLiteral("moduleWeight"),     QStringLiteral("customPixelCols"), QStringLiteral("customPixelRows"),
      QStringLiteral("mainsVoltage"),     QStringLiteral("phases"),          QStringLiteral("supplyEfficiency"),
      QStringLiteral("powerFactor"),      QStringLiteral("breakerAmps"),     QStringLiteral("cardPixelsX"),
      QStringLiteral("cardPixelsY"),      QStringLiteral("portPixels"),
      // Mains circuits
      QStringLiteral("suppliesPerCircuit"),
      // Data routing and rigging.
      QStringLiteral("cardPixels"),       QStringLiteral("dataFill"),        QStringLiteral("dataStart"),
      QStringLiteral("dataDirection"),    QStringLiteral("dataBackup"),      QStringLiteral("portsPerProcessor"),
      QStringLiteral("supplyWeight"),     QStringLiteral("cardWeight"),      QStringLiteral("hangingPoints")};
  return keys;
}

// Surrounding blanks are ignored, and empty or malformed text gives nullopt, so callers can tell
// "no number" from zero. "12." and ".5" are accepted, "1,5" is not.
std::optional<double> parseFormNumber(const QString& text) {
  static const QRegularExpression number(
      QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
  const QString t = text.trimmed();
  if (!number.match(t).hasMatch()) return std::nullopt;
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (ok) return v;
  // The text is a number, so QString::toDouble refused it for its range: overflow
  // (it gives infinity, which validation rejects) or underflow, which is 0.
  if (std::isinf(v)) return v;
  // For example "1e-400" matches the pattern but is too small for a double, so it counts as zero,
  // whereas "1e400" has already returned as infinity above.
  return 0.0;
}

namespace {

// Rounded half away from zero; values beyond int stay out of every valid range.
int roundedInt(double v) {
  // NaN has to be caught first: it compares false with both limits below and would reach the cast.
  if (std::isnan(v)) return kMissingInt;
  const double r = std::round(v);
  // Converting a double outside the int range is undefined behaviour, so the limits are applied
  // before the cast. Infinity ends up here as INT_MAX; within range, 2.5 gives 3 and -2.5 gives
  // -3.
  if (r >= double(INT_MAX)) return INT_MAX;
  if (r <= double(INT_MIN)) return INT_MIN;
  return int(r);
}

}  // namespace

// Builds the parameters in two passes. The drawing fields are always taken from the map, so a
// missing key reads like an empty field; the planning fields overwrite their defaults only when
// their key is present. The result may hold marker values and has to be validated before it is
// used for calculations.
DrawParams paramsFromForm(const QMap<QString, QString>& texts, const QString& preset, bool verticalMount) {
  auto value = [&](const char* key) { return parseFormNumber(texts.value(QString::fromLatin1(key))); };
  // Fractions are rounded rather than refused, so "12.6" columns become 13. Text without a number
  // becomes kMissingInt, not 0, which keeps it distinct from a typed zero.
  auto integer = [&](const char* key) {
    const auto v = value(key);
    return v ? roundedInt(*v) : kMissingInt;
  };
  // NaN plays the part for real fields that kMissingInt plays for whole ones.
  auto real = [&](const char* key) { return value(key).value_or(std::nan("")); };

  DrawParams p;
  p.preset = preset;
  p.verticalMount = verticalMount;
  p.cols = integer("cols");
  p.rows = integer("rows");
  p.gap = real("gap");
  p.moduleWatts = real("moduleWatts");
  p.supplyWatts = real("supplyWatts");
  p.voltage = real("voltage");
  p.loadPercent = real("loadPercent");
  p.modulesPerSupply = integer("modulesPerSupply");
  p.powerGroupColumns = integer("powerGroupColumns");
  p.mw = real("mw");
  p.mh = real("mh");
  p.tubeW = real("tubeW");
  p.tubeH = real("tubeH");
  p.wt = real("wt");
  p.htubes = integer("htubes");
  // Unlike the other tube counts, this one may be left open: text that yields no number clears it
  // instead of storing kMissingInt.
  if (const auto v = value("vtubes")) p.vtubes = roundedInt(*v);
  else p.vtubes.reset();
  p.frameW = real("frameW");
  p.frameH = real("frameH");
  p.wtFrame = real("wtFrame");

  // Tests for the key, not for its text. A map without the key keeps the default, while a key with
  // empty text is an answer in itself: it clears an optional field and makes a plain number
  // invalid.
  auto given = [&](const char* key) { return texts.contains(QString::fromLatin1(key)); };
  if (given("moduleWeight")) {
    if (texts.value(QStringLiteral("moduleWeight")).trimmed().isEmpty()) p.moduleWeight.reset();
    else p.moduleWeight = real("moduleWeight");  // letters give NaN, which validation names
  }
  // Empty pixel counts mean "not given"; anything else unreadable is refused by validation.
  auto optionalInt = [&](const char* key) -> std::optional<int> {
    if (texts.value(QString::fromLatin1(key)).trimmed().isEmpty()) return std::nullopt;
    return integer(key);
  };
  if (given("customPixelCols")) p.customPixelCols = optionalInt("customPixelCols");
  if (given("customPixelRows")) p.customPixelRows = optionalInt("customPixelRows");
  if (given("mainsVoltage")) p.mainsVoltage = real("mainsVoltage");
  if (given("phases")) p.phases = integer("phases");
  if (given("supplyEfficiency")) p.supplyEfficiency = real("supplyEfficiency");
  if (given("powerFactor")) p.powerFactor = real("powerFactor");
  if (given("breakerAmps")) p.breakerAmps = real("breakerAmps");
  if (given("cardPixelsX")) p.cardPixelsX = integer("cardPixelsX");
  if (given("cardPixelsY")) p.cardPixelsY = integer("cardPixelsY");
  if (given("portPixels")) p.portPixels = integer("portPixels");
  if (given("suppliesPerCircuit")) p.suppliesPerCircuit = integer("suppliesPerCircuit");

  // The key and the member differ in name here: "cardPixels" fills cardPixelsTotal, next to the
  // separate per-axis limits cardPixelsX and cardPixelsY.
  if (given("cardPixels")) p.cardPixelsTotal = optionalInt("cardPixels");
  auto word = [&](const char* key) { return texts.value(QString::fromLatin1(key)).trimmed(); };
  // The words are matched exactly, case included, after trimming. Anything else, even empty text,
  // becomes Invalid rather than silently falling back to a default routing.
  if (given("dataFill")) {
    const QString w = word("dataFill");
    p.dataFill = w == QLatin1String("rows")      ? DrawParams::DataFill::Rows
                 : w == QLatin1String("columns") ? DrawParams::DataFill::Columns
                                                 : DrawParams::DataFill::Invalid;
  }
  if (given("dataStart")) {
    const QString w = word("dataStart");
    p.dataStart = w == QLatin1String("top-left")       ? DrawParams::DataStart::TopLeft
                  : w == QLatin1String("top-right")    ? DrawParams::DataStart::TopRight
                  : w == QLatin1String("bottom-left")  ? DrawParams::DataStart::BottomLeft
                  : w == QLatin1String("bottom-right") ? DrawParams::DataStart::BottomRight
                                                       : DrawParams::DataStart::Invalid;
  }
  if (given("dataDirection")) {
    const QString w = word("dataDirection");
    p.dataDirection = w == QLatin1String("horizontal") ? DrawParams::DataDirection::Horizontal
                      : w == QLatin1String("vertical") ? DrawParams::DataDirection::Vertical
                                                       : DrawParams::DataDirection::Invalid;
  }
  if (given("dataBackup")) p.dataBackup = integer("dataBackup");
  if (given("portsPerProcessor")) p.portsPerProcessor = integer("portsPerProcessor");
  if (given("supplyWeight")) p.supplyWeight = real("supplyWeight");
  if (given("cardWeight")) p.cardWeight = real("cardWeight");
  if (given("hangingPoints")) p.hangingPoints = integer("hangingPoints");
  return p;
}

QString formDouble(double v) { return shortestDouble(v); }

// Returns just the six entries that a preset determines, from both key lists, so it is meant to be
// laid over existing texts and not to replace them. For a row that is no cabinet the DrawParams
// defaults are written out, which undoes the figures of a cabinet chosen earlier.
QMap<QString, QString> presetPlanningTexts(const Preset& row, bool verticalMount) {
  DrawParams p;  // a module's figures: the defaults
  if (row.cabinet) {
    // A cabinet turned on its side swaps its pixel axes: 128 columns by 256 rows mounted
    // vertically give X = 256 and Y = 128. The watts do not depend on the mounting.
    p.cardPixelsX = verticalMount ? row.pixelRows : row.pixelCols;
    p.cardPixelsY = verticalMount ? row.pixelCols : row.pixelRows;
    p.moduleWatts = row.cabinetWatts;
    p.supplyWatts = row.cabinetSupplyWatts;
    // The cabinet stands in the module's place and its supply figure is per cabinet, so each
    // supply feeds exactly one.
    p.modulesPerSupply = 1;
  }
  QMap<QString, QString> t;
  t[QStringLiteral("cardPixelsX")] = QString::number(p.cardPixelsX);
  t[QStringLiteral("cardPixelsY")] = QString::number(p.cardPixelsY);
  // The entry is present but empty on purpose: paramsFromForm then clears cardPixelsTotal, whereas
  // a left-out key would let an old total stand.
  t[QStringLiteral("cardPixels")] = QString();  // a total set for another card would cut the cabinet's
  t[QStringLiteral("moduleWatts")] = formDouble(p.moduleWatts);
  t[QStringLiteral("supplyWatts")] = formDouble(p.supplyWatts);
  t[QStringLiteral("modulesPerSupply")] = QString::number(p.modulesPerSupply);
  return t;
}

// The reverse of the unconditional part of paramsFromForm. The preset and the mounting are not in
// the map and must be carried separately. Parameters should hold real values here, since a
// kMissingInt would be written out as its digits.
QMap<QString, QString> formTexts(const DrawParams& p) {
  QMap<QString, QString> t;
  t[QStringLiteral("cols")] = QString::number(p.cols);
  t[QStringLiteral("rows")] = QString::number(p.rows);
  t[QStringLiteral("gap")] = formDouble(p.gap);
  t[QStringLiteral("moduleWatts")] = formDouble(p.moduleWatts);
  t[QStringLiteral("supplyWatts")] = formDouble(p.supplyWatts);
  t[QStringLiteral("voltage")] = formDouble(p.voltage);
  t[QStringLiteral("loadPercent")] = formDouble(p.loadPercent);
  t[QStringLiteral("modulesPerSupply")] = QString::number(p.modulesPerSupply);
  t[QStringLiteral("powerGroupColumns")] = QString::number(p.powerGroupColumns);
  t[QStringLiteral("mw")] = formDouble(p.mw);
  t[QStringLiteral("mh")] = formDouble(p.mh);
  t[QStringLiteral("tubeW")] = formDouble(p.tubeW);
  t[QStringLiteral("tubeH")] = formDouble(p.tubeH);
  t[QStringLiteral("wt")] = formDouble(p.wt);
  t[QStringLiteral("htubes")] = QString::number(p.htubes);
  // An open count becomes empty text, which paramsFromForm reads back as unset.
  t[QStringLiteral("vtubes")] = p.vtubes ? QString::number(*p.vtubes) : QString();
  t[QStringLiteral("frameW")] = formDouble(p.frameW);
  t[QStringLiteral("frameH")] = formDouble(p.frameH);
  t[QStringLiteral("wtFrame")] = formDouble(p.wtFrame);
  return t;
}

// Every planning key is written, even for unset values. Their empty text makes a later
// paramsFromForm clear the field instead of keeping its default.
QMap<QString, QString> planningFormTexts(const DrawParams& p) {
  QMap<QString, QString> t;
  t[QStringLiteral("moduleWeight")] = p.moduleWeight ? formDouble(*p.moduleWeight) : QString();
  auto optionalInt = [](std::optional<int> v) { return v ? QString::number(*v) : QString(); };
  t[QStringLiteral("customPixelCols")] = optionalInt(p.customPixelCols);
  t[QStringLiteral("customPixelRows")] = optionalInt(p.customPixelRows);
  t[QStringLiteral("mainsVoltage")] = formDouble(p.mainsVoltage);
  t[QStringLiteral("phases")] = QString::number(p.phases);
  t[QStringLiteral("supplyEfficiency")] = formDouble(p.supplyEfficiency);
  t[QStringLiteral("powerFactor")] = formDouble(p.powerFactor);
  t[QStringLiteral("breakerAmps")] = formDouble(p.breakerAmps);
  t[QStringLiteral("cardPixelsX")] = QString::number(p.cardPixelsX);
  t[QStringLiteral("cardPixelsY")] = QString::number(p.cardPixelsY);
  t[QStringLiteral("portPixels")] = QString::number(p.portPixels);
  t[QStringLiteral("suppliesPerCircuit")] = QString::number(p.suppliesPerCircuit);
  t[QStringLiteral("cardPixels")] = optionalInt(p.cardPixelsTotal);
  t[QStringLiteral("dataFill")] = dataFillKey(p.dataFill);
  t[QStringLiteral("dataStart")] = dataStartKey(p.dataStart);
  t[QStringLiteral("dataDirection")] = dataDirectionKey(p.dataDirection);
  t[QStringLiteral("dataBackup")] = QString::number(p.dataBackup);
  t[QStringLiteral("portsPerProcessor")] = QString::number(p.portsPerProcessor);
  t[QStringLiteral("supplyWeight")] = formDouble(p.supplyWeight);
  t[QStringLiteral("cardWeight")] = formDouble(p.cardWeight);
  t[QStringLiteral("hangingPoints")] = QString::number(p.hangingPoints);
  return t;
}

// Must use the same words that paramsFromForm compares with. Invalid has no word of its own and
// comes out as "rows", so it does not survive a round trip.
QString dataFillKey(DrawParams::DataFill v) {
  return v == DrawParams::DataFill::Columns ? QStringLiteral("columns") : QStringLiteral("rows");
}

// Invalid shares the default branch with TopLeft. A newly added corner would also land there
// without a compiler error, so it needs its own case here and a comparison in paramsFromForm.
QString dataStartKey(DrawParams::DataStart v) {
  switch (v) {
    case DrawParams::DataStart::TopRight: return QStringLiteral("top-right");
    case DrawParams::DataStart::BottomLeft: return QStringLiteral("bottom-left");
    case DrawParams::DataStart::BottomRight: return QStringLiteral("bottom-right");
    default: return QStringLiteral("top-left");
  }
}

// Everything but Vertical, Invalid included, is written as "horizontal".
QString dataDirectionKey(DrawParams::DataDirection v) {
  return v == DrawParams::DataDirection::Vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal");
}

}  // namespace korvane
