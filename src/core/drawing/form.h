#pragma once
// How the drawing form's texts become a DrawParams; shared by the screen and the CLI.
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/drawing/model.h"

namespace korvane {

// The 19 form keys, in the order the fields are created and read.
const QStringList& formKeys();

// The keys of the planning fields (module weight, mains, data, custom pixels), in form order.
const QStringList& planningFormKeys();

// Integer fields store this for an empty or unreadable text, so validation rejects them.
inline constexpr int kMissingInt = -999999;

// A field's text as a number: white space trimmed; an integer or decimal number with
// optional sign and exponent; anything else (also "nan", "inf") gives no value.
std::optional<double> parseFormNumber(const QString& text);

// Reads the texts of the form keys into a record (missing keys read as empty text).
// Planning keys are read when present and keep their defaults when absent; an empty
// "moduleWeight" means not counted.
DrawParams paramsFromForm(const QMap<QString, QString>& texts, const QString& preset, bool verticalMount);

// The texts the form shows for a record: integers in decimal, doubles in the
// shortest round-trip form with ".0" for whole numbers, an automatic "vtubes" empty.
QMap<QString, QString> formTexts(const DrawParams& p);
// The same for the planning keys (an uncounted module weight is empty).
QMap<QString, QString> planningFormTexts(const DrawParams& p);

// The form texts of the data routing choices (an invalid value writes the default's).
QString dataFillKey(DrawParams::DataFill v);
QString dataStartKey(DrawParams::DataStart v);
QString dataDirectionKey(DrawParams::DataDirection v);

// Double field text of a preset size (320 → "320.0").
QString formDouble(double v);

// The planning texts a preset brings besides its size: a cabinet its own card (its
// pixels as mounted), its power and one supply per cabinet; a module the defaults
// of those fields. Empty for "custom".
QMap<QString, QString> presetPlanningTexts(const Preset& row, bool verticalMount);

}  // namespace korvane
