#pragma once
// The shared form controls of both tool screens.
//
// Conventions for every control here:
//  - Build a control once and keep it; push values from the screen's state with
//    the set...() methods. Setters never emit the change signals, so a refresh
//    cannot loop back into the state.
//  - Change signals (changed, picked, clicked) fire only for user actions.
//  - Colours are 32-bit ARGB (QRgb), as in the palette of theme.h.
//  - Looks (colours, sizes) come from the application theme (applyAppTheme)
//    and from the controls' own painting.
//
// Typical use in a screen:
//   auto* width = new NumberField(QStringLiteral("模组宽度"), {.unit = QStringLiteral("mm"), .min = 1, .max = 2000});
//   card->addWidget(width);
//   connect(width, &NumberField::changed, this, [this](const QString& text) { state_.setWidth(text); });
//   ...
//   void Screen::refresh() { width_->setText(state_.width()); ... }  // silent, keeps the cursor
#include <QAbstractButton>
#include <QFrame>
#include <QList>
#include <QRgb>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <optional>
#include <utility>

class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QSlider;
class QVBoxLayout;
class QHBoxLayout;

namespace korvane {

// A rounded card (panel colour, 12-px corners, 15-px padding, 13 px of space
// below it) with a heading row: the title, and an optional trailing widget at
// the right end; the card's controls are stacked below at full width.
class PanelCard : public QWidget {
  Q_OBJECT
 public:
  explicit PanelCard(const QString& title, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QString title() const;
  // Puts `trailing` at the right end of the heading row (the card takes it
  // over); nullptr removes the current one.
  void setTrailing(QWidget* trailing);
  QWidget* trailing() const { return trailing_; }
  // Puts a small widget (an icon) before the title; the card takes it over.
  void setLeading(QWidget* leading);
  // Appends a control below the previous ones.
  void addWidget(QWidget* child);
  // The column of the card's controls, for spacing or nested layouts.
  QVBoxLayout* body() const { return body_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
  QHBoxLayout* heading_;
  QVBoxLayout* body_;
  QWidget* trailing_ = nullptr;
};

// A caption above a control, with an optional hint below it.
class FieldLabel : public QWidget {
  Q_OBJECT
 public:
  // Takes over `child` and shows it at full width.
  FieldLabel(const QString& label, QWidget* child, const QString& hint = {}, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString label() const;
  // An empty hint hides the hint line.
  void setHint(const QString& hint);
  QString hint() const;
  QWidget* child() const { return child_; }

 private:
  QLabel* label_;
  QLabel* hint_;
  QWidget* child_;
};

struct NumberFieldOptions {
  QString hint;               // dim line below the field
  QString unit;               // appended to the label after two spaces
  std::optional<double> min;  // placeholder only, never enforced
  std::optional<double> max;
  bool enabled = true;
};

// A labelled single-line field for a number. It filters nothing: every user
// edit reports the whole text, letters included; parsing and range checks
// belong to the caller. With both min and max given, the empty field shows
// the range as placeholder ("1.0 – 200.0").
class NumberField : public QWidget {
  Q_OBJECT
 public:
  using Options = NumberFieldOptions;
  explicit NumberField(const QString& label, const Options& options = {}, QWidget* parent = nullptr);
  NumberField(const QString& label, QWidget* parent) : NumberField(label, Options{}, parent) {}

  QString text() const;
  // Replaces the text without emitting `changed`. Equal text is left alone, so
  // the cursor of a user who is typing does not jump.
  void setText(const QString& text);
  // True while the field has keyboard focus: the user may be typing.
  bool isEditing() const;

  void setLabel(const QString& label, const QString& unit = {});
  QString labelText() const;  // label as shown, unit included
  void setHint(const QString& hint);
  void setRange(std::optional<double> min, std::optional<double> max);
  QString placeholder() const;

  QLineEdit* lineEdit() const { return edit_; }
  FieldLabel* fieldLabel() const { return frame_; }

  // "min – max" with each number in its shortest form and at least one
  // decimal; empty unless both are given.
  static QString placeholderFor(std::optional<double> min, std::optional<double> max);

 signals:
  void changed(const QString& text);

 private:
  FieldLabel* frame_;
  QLineEdit* edit_;
};

// A labelled drop-down of (value, caption) entries. Values are compared with
// QVariant equality, so any value type that QVariant compares works
// (QString, int, enums registered with Qt).
class SelectField : public QWidget {
  Q_OBJECT
 public:
  using Item = std::pair<QVariant, QString>;  // value, caption
  explicit SelectField(const QString& label, const QList<Item>& items = {}, QWidget* parent = nullptr);

  // Both setters are silent. A value with no entry leaves the box empty.
  void setItems(const QList<Item>& items);
  void setValue(const QVariant& value);
  QVariant value() const;
  template <typename T>
  T valueAs() const { return value().template value<T>(); }

  void setLabel(const QString& label);
  QComboBox* comboBox() const { return combo_; }

 signals:
  // The user chose an entry (also when it is the shown one).
  void changed(const QVariant& value);

 private:
  FieldLabel* frame_;
  QComboBox* combo_;
};

// Scrolling a panel must not change the controls that pass under the
// pointer: `control` takes wheel turns only while it has the keyboard focus
// (given by a click or Tab, never by the wheel) and otherwise leaves them to
// what holds it. Sliders and drop-downs of this file do this already.
void takeWheelOnlyWithFocus(QWidget* control);

// A caption with a value text at the right and a full-width slider below.
// The slider has round((max − min) / step) divisions and snaps to them; a
// value outside min..max is shown clamped without being reported back.
class SliderRow : public QWidget {
  Q_OBJECT
 public:
  SliderRow(const QString& label, double min, double max, double step, QWidget* parent = nullptr);

  // Silent setters.
  void setRange(double min, double max, double step);
  void setValue(double value);
  void setValueText(const QString& text);  // formatted by the caller
  void setLabel(const QString& label);

  // The value at the slider's position (snapped and clamped).
  double value() const;
  int divisions() const { return divisions_; }
  double minimum() const { return min_; }
  double maximum() const { return max_; }
  QString valueText() const;
  QSlider* slider() const { return slider_; }

 signals:
  // While the user drags or steps the slider.
  void changed(double value);

 private:
  double valueAt(int position) const;
  int positionOf(double value) const;

  QLabel* label_;
  QLabel* valueText_;
  QSlider* slider_;
  double min_ = 0, max_ = 1;
  int divisions_ = 1;
};

// A row with an 18 × 18 check box and a caption; a click anywhere on the row
// toggles it. Space toggles it too when it has focus.
class CheckRow : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CheckRow(const QString& label, QWidget* parent = nullptr);

  void setValue(bool value);  // silent
  bool value() const { return isChecked(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The new value after a user click (the negation of the previous one).
  void changed(bool value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
};

struct SideButtonStyle {
  std::optional<QRgb> color;       // fill; field colour when unset
  std::optional<QRgb> foreground;  // text; soft text when unset
  bool primary = false;            // no outline
};

// A raised button for side panels: caption centred at size 11, the field
// colour and soft text unless told otherwise, a panel-border outline unless
// primary. Stretches to the width it is given. Connect `clicked`; a button
// without an action should be disabled with setEnabled(false).
class SideButton : public QAbstractButton {
  Q_OBJECT
 public:
  using Style = SideButtonStyle;
  explicit SideButton(const QString& label, const Style& style = {}, QWidget* parent = nullptr);
  SideButton(const QString& label, QWidget* parent) : SideButton(label, Style{}, parent) {}

  void setStyle(const Style& style);
  Style buttonStyle() const { return style_; }
  QRgb fillColor() const;
  QRgb textColor() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Style style_;
};

// A labelled colour box: a swatch and "#RRGGBB" (alpha not shown). A click
// opens a modal colour dialog with a ColorPicker; only "确定" in the picker
// reports a colour. Closing the dialog any other way changes nothing.
class ColorField : public QWidget {
  Q_OBJECT
 public:
  explicit ColorField(const QString& label, QRgb color = 0xFFFFFFFF, QWidget* parent = nullptr);

  void setColor(QRgb color);  // silent
  QRgb color() const { return color_; }
  void setLabel(const QString& label);
  QString labelText() const;
  QString colorText() const;

  // Opens the colour dialog (what a click does) and returns it; it deletes
  // itself when closed.
  QDialog* openPicker();
  // The open colour dialog, if any.
  QDialog* pickerDialog() const;

  static QString hexText(QRgb color);  // "#RRGGBB", upper case

 signals:
  void changed(QRgb color);

 private:
  FieldLabel* frame_;
  QWidget* box_;
  QString label_;
  QRgb color_;
  QDialog* dialog_ = nullptr;
};

// Colour editor of the colour dialog: sixteen swatches, red/green/blue
// sliders and "确定". Edits one ARGB value; sliders keep the alpha byte, a
// swatch sets it to 255.
class ColorPicker : public QWidget {
  Q_OBJECT
 public:
  explicit ColorPicker(QRgb initial, QWidget* parent = nullptr);

  QRgb argb() const { return argb_; }
  static const QList<QRgb>& swatchColors();

  // Test and layout helpers.
  QWidget* swatches() const { return swatches_; }
  QRect swatchRect(int index) const;  // in swatches() coordinates
  QSlider* channelSlider(int index) const { return sliders_[index]; }  // 0 red, 1 green, 2 blue
  SideButton* okButton() const { return ok_; }

 signals:
  void picked(QRgb color);

 private:
  void setArgb(QRgb argb);
  void setChannel(int shift, double value);
  void syncSliders();

  QRgb argb_;
  QWidget* swatches_;
  QSlider* sliders_[3];
  SideButton* ok_;
};

}  // namespace korvane
