#pragma once
// The number fields of the drawing form, by form key, each writing its text
// into the state as the user types.
#include <QMap>
#include <QString>
#include <optional>

namespace korvane {

class DrawingScreenState;
class NumberField;

class FormFields {
 public:
  explicit FormFields(DrawingScreenState* state) : state_(state) {}

  // A new field for `key`; the caller places it.
  NumberField* field(const QString& key, const QString& label, const QString& hint = {},
                     std::optional<double> max = std::nullopt, std::optional<double> min = std::nullopt,
                     const QString& unit = {});
  // Every field shows the state's text for its key.
  void refresh(const DrawingScreenState& s);

 private:
  DrawingScreenState* state_;
  QMap<QString, NumberField*> fields_;
};

}  // namespace korvane
