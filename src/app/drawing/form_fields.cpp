/*
 * Creates number fields that report each edit to the state under their form key, and keeps them by
 * key so that one refresh() can write the state's texts back into them.
 */
#include "app/drawing/form_fields.h"

#include "app/widgets/controls.h"
#include "core/drawing/drawing_page_state.h"

namespace korvane {

NumberField* FormFields::field(const QString& key, const QString& text, const QString& hint,
                               std::optional<double> max, std::optional<double> min, const QString& unit) {
  NumberField::Options options;
  options.hint = hint;
  options.unit = unit;
  options.min = min;
  options.max = max;
  auto* f = new NumberField(text, options);
  f->setObjectName(key);
  // A second field with the same key would replace the first here, and refresh() would no longer
  // reach the first.
  fields_.insert(key, f);
  DrawingScreenState* state = state_;
  QObject::connect(f, &NumberField::changed, f, [state, key](const QString& value) { state->fieldEdited(key, value); });
  return f;
}

void FormFields::refresh(const DrawingScreenState& s) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    // setText leaves equal text alone, so a user typing keeps the cursor.
    it.value()->setText(s.controllers().value(it.key()));
  }
}

}  // namespace korvane
