#pragma once
// The drawing form saved as a small JSON file: the field texts exactly as typed
// (the 19 drawing fields, then the planning fields), the preset key, the
// mounting direction and the view.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace korvane {

// What the drawing form holds besides its view state.
struct DrawingInputs {
  QMap<QString, QString> texts;  // by form key
  QString preset = QStringLiteral("2");
  bool verticalMount = false;
  QString view = QStringLiteral("combined");
  // Unit prices of the bill, by row id, as typed; empty: no price.
  QMap<QString, QString> unitPrices;

  // The form after "恢复默认参数": the default record's texts, preset "2", the combined view.
  static DrawingInputs defaults();
  bool operator==(const DrawingInputs&) const = default;
};

struct ParamsFile {
  DrawingInputs inputs;     // the file's values over the base the reader was given
  QStringList ignoredKeys;  // keys the reader does not know, as written
  // Known keys absent from the file; they keep the base's values. Planning fields
  // are not listed: files from before them are complete without them.
  QStringList missingKeys;
  QString error;            // a malformed file: a complete Chinese sentence, nothing applies
  // How values of an older file were read to keep their meaning, each a Chinese sentence.
  QStringList notes;
  // Planning fields the file leaves empty though its record needs them, by their form names
  // (a custom module without pixel counts).
  QStringList missingPlanning;

  bool ok() const { return error.isEmpty(); }
};

// Reads a parameters file over `base`. Field texts must be strings (any
// text, as the form would accept it); the preset must be a row key or
// "custom", the view a view key and the mounting a boolean. A file with no
// known key at all is refused.
ParamsFile readParamsFile(const QByteArray& json, const DrawingInputs& base = DrawingInputs::defaults());
QByteArray writeParamsFile(const DrawingInputs& inputs);

// The form names of planning fields that are empty though the inputs need them.
QStringList missingPlanningFields(const DrawingInputs& inputs);

// readParamsFile on the file at path; a file that cannot be read gives an error naming it.
ParamsFile loadParamsFile(const QString& path, const DrawingInputs& base = DrawingInputs::defaults());
// Writes atomically (temporary name, then rename). Returns the reason of a
// failure, or an empty string; a failed write leaves an existing file as it was.
QString saveParamsFile(const QString& path, const DrawingInputs& inputs);

}  // namespace korvane
