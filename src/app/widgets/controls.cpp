/*
 * Builds labelled form controls around Qt widgets: cards, number, choice, slider, check, button
 * and colour inputs. Values set by code stay silent, while user input leaves through the changed
 * signals; signal blockers or Qt signals that fire for user input alone keep the two apart. That
 * way a caller can write its model back into a control without starting a loop. The colour input
 * opens a popup holding a ColorPicker, which edits its own copy of the colour and hands it back
 * when its button confirms. Number fields pass on plain text and do not parse or check it.
 */
#include "app/widgets/controls.h"

#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QtMath>
#include <cmath>
#include <functional>

#include "app/shell/theme.h"
#include "app/widgets/text_label.h"

namespace korvane {

namespace {

// Ignores wheel turns while the control has no focus, so that they go on to
// what holds it.
class WheelNeedsFocus : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Wheel) {
      const auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && !widget->hasFocus()) {
        event->ignore();  // propagates to the parent, e.g. a scrolling panel
        // Returning true keeps the control from also reacting to the turn.
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

// Qt labels have no line height; a fixed height gives the same line box.
void setLineHeight(QLabel* label, qreal size, qreal lineHeight) {
  // Rounded up to whole pixels: 11 at 1.7 gives 18.7, so 19.
  label->setFixedHeight(qCeil(size * lineHeight));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Shortest decimal text that reads back as the same double, with at least one
// digit after the point ("1.0", "0.2", "3840.0").
QString shortestDecimal(double v) {
  if (!std::isfinite(v)) return QString::number(v);
  // Below 1e21 numbers are written out in full; from there on an exponent avoids long rows of
  // digits.
  QString s = std::fabs(v) < 1e21 ? QString::number(v, 'f', QLocale::FloatingPointShortest)
                                  : QString::number(v, 'g', QLocale::FloatingPointShortest);
  // 3840 becomes "3840.0"; text that has a point or an exponent stays as it is.
  if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
  return s;
}

}  // namespace

void takeWheelOnlyWithFocus(QWidget* control) {
  // The wheel must not give the focus either (Qt::WheelFocus would).
  control->setFocusPolicy(Qt::StrongFocus);
  control->installEventFilter(new WheelNeedsFocus(control));
}

// ---------------------------------------------------------------- PanelCard

PanelCard::PanelCard(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  // The 13 px below the card are part of the card so that stacked cards keep
  // their distance in any layout.
  outer->setContentsMargins(15, 15, 15, 15 + 13);
  outer->setSpacing(13);
  heading_ = new QHBoxLayout;
  heading_->setContentsMargins(0, 0, 0, 0);
  heading_->setSpacing(8);
  title_ = textLabel(title, 12, palette::softText, QFont::DemiBold);
  // The title takes the spare width and pushes a trailing widget to the right edge.
  title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  heading_->addWidget(title_, 1);
  outer->addLayout(heading_);
  body_ = new QVBoxLayout;
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(0);
  outer->addLayout(body_);
}

void PanelCard::setTitle(const QString& title) { title_->setText(title); }
QString PanelCard::title() const { return title_->text(); }

// The card owns the trailing widget and null removes it. Deletion is deferred, so a widget can be
// replaced from one of its own signal handlers.
void PanelCard::setTrailing(QWidget* trailing) {
  // Without this check, passing the current widget again would delete it.
  if (trailing_ == trailing) return;
  if (trailing_) trailing_->deleteLater();
  trailing_ = trailing;
  if (trailing_) heading_->addWidget(trailing_, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void PanelCard::setLeading(QWidget* leading) {
  // Nothing is replaced here: a second leading widget goes in front of the first.
  if (leading) heading_->insertWidget(0, leading, 0, Qt::AlignVCenter);
}

void PanelCard::addWidget(QWidget* child) { body_->addWidget(child); }

void PanelCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Leaves out the 13 px gap that the constructor adds to the bottom margin; the two must change
  // together. The half-pixel inset lets the 1 px outline fall on whole pixels.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - 13);
  p.setPen(QPen(QColor::fromRgba(palette::panelBorder), 1));
  p.setBrush(QColor::fromRgba(palette::panel));
  p.drawRoundedRect(card, 12, 12);
}

// --------------------------------------------------------------- FieldLabel

FieldLabel::FieldLabel(const QString& label, QWidget* child, const QString& hint, QWidget* parent)
    : QWidget(parent), child_(child) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 12, 0, 0);
  col->setSpacing(0);
  label_ = textLabel(label, 11, palette::mutedText);
  setLineHeight(label_, 11, 1.7);
  col->addWidget(label_);
  col->addSpacing(5);
  col->addWidget(child_);
  hint_ = textLabel(hint, 10, palette::dimText);
  hint_->setWordWrap(true);
  hint_->setMinimumHeight(qCeil(10 * 1.8));
  hint_->setContentsMargins(0, 5, 0, 0);
  // A hidden widget takes no room in the layout, so a field without a hint ends at its input.
  hint_->setVisible(!hint.isEmpty());
  col->addWidget(hint_);
}

void FieldLabel::setLabel(const QString& label) { label_->setText(label); }
QString FieldLabel::label() const { return label_->text(); }

void FieldLabel::setHint(const QString& hint) {
  hint_->setText(hint);
  hint_->setVisible(!hint.isEmpty());
}
QString FieldLabel::hint() const { return hint_->text(); }

// -------------------------------------------------------------- NumberField

NumberField::NumberField(const QString& label, const Options& options, QWidget* parent) : QWidget(parent) {
  edit_ = new QLineEdit;
  edit_->setFont(appFont(12));
  // A hint for on-screen keyboards only; QLineEdit filters nothing for it.
  edit_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  // Starts with an empty label, since setLabel below joins label and unit.
  frame_ = new FieldLabel(QString(), edit_, options.hint);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(frame_);
  setLabel(label, options.unit);
  setRange(options.min, options.max);
  setEnabled(options.enabled);
  // textEdited fires for typing, not for setText, and receivers get the raw text.
  connect(edit_, &QLineEdit::textEdited, this, &NumberField::changed);
}

QString NumberField::text() const { return edit_->text(); }

void NumberField::setText(const QString& text) {
  // Writing equal text would still move the cursor to the end, disturbing someone who is typing.
  if (edit_->text() == text) return;
  const QSignalBlocker block(edit_);
  edit_->setText(text);
}

bool NumberField::isEditing() const { return edit_->hasFocus(); }

void NumberField::setLabel(const QString& label, const QString& unit) {
  frame_->setLabel(unit.isEmpty() ? label : label + QStringLiteral("  ") + unit);
}
QString NumberField::labelText() const { return frame_->label(); }
void NumberField::setHint(const QString& hint) { frame_->setHint(hint); }

void NumberField::setRange(std::optional<double> min, std::optional<double> max) {
  // The range appears only as a hint in the empty field; typed text is neither clamped nor
  // refused.
  edit_->setPlaceholderText(placeholderFor(min, max));
}
QString NumberField::placeholder() const { return edit_->placeholderText(); }

QString NumberField::placeholderFor(std::optional<double> min, std::optional<double> max) {
  // A range with one open end shows nothing; 0.2 and 1 show as "0.2 – 1.0".
  if (!min || !max) return {};
  return shortestDecimal(*min) + QStringLiteral(" – ") + shortestDecimal(*max);
}

// -------------------------------------------------------------- SelectField

namespace {

// The theme's flat combo box has no arrow of its own; this one draws a chevron.
class ArrowComboBox : public QComboBox {
 protected:
  void paintEvent(QPaintEvent* e) override {
    QComboBox::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(isEnabled() ? palette::mutedText : palette::dimText), 1.4, Qt::SolidLine,
                  Qt::RoundCap, Qt::RoundJoin));
    const QPointF c(width() - 14, height() / 2.0);
    const QPointF pts[3] = {c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)};
    p.drawPolyline(pts, 3);
  }
};

}  // namespace

SelectField::SelectField(const QString& label, const QList<Item>& items, QWidget* parent) : QWidget(parent) {
  combo_ = new ArrowComboBox;
  takeWheelOnlyWithFocus(combo_);
  combo_->setFont(appFont(12));
  // Bases the width on four characters instead of the longest caption, so long items do not widen
  // the panel.
  combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo_->setMinimumContentsLength(4);
  frame_ = new FieldLabel(label, combo_);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(frame_);
  setItems(items);
  // `activated` is the user's choice only; programmatic changes stay silent.
  connect(combo_, &QComboBox::activated, this, [this](int index) { emit changed(combo_->itemData(index)); });
}

void SelectField::setItems(const QList<Item>& items) {
  const QSignalBlocker block(combo_);
  // Read before clear() drops the selection.
  const QVariant current = value();
  combo_->clear();
  for (const auto& [value, caption] : items) combo_->addItem(caption, value);
  // Adding to an empty combo box selects its first item; this restores the previous value, or
  // selects nothing when no item holds it.
  setValue(current);
}

void SelectField::setValue(const QVariant& value) {
  const QSignalBlocker block(combo_);
  int found = -1;
  for (int i = 0; i < combo_->count(); ++i) {
    if (combo_->itemData(i) == value) {
      found = i;
      break;
    }
  }
  // With duplicate values the first match wins; an unknown value clears the selection, and value()
  // then returns an invalid QVariant.
  combo_->setCurrentIndex(found);
}

QVariant SelectField::value() const { return combo_->currentIndex() < 0 ? QVariant() : combo_->currentData(); }
void SelectField::setLabel(const QString& label) { frame_->setLabel(label); }

// ---------------------------------------------------------------- SliderRow

SliderRow::SliderRow(const QString& label, double min, double max, double step, QWidget* parent)
    : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 10, 0, 0);
  col->setSpacing(2);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  label_ = textLabel(label, 11, palette::mutedText);
  label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  valueText_ = textLabel(QString(), 10, palette::accent);
  valueText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(label_, 1);
  row->addWidget(valueText_);
  col->addLayout(row);
  slider_ = new QSlider(Qt::Horizontal);
  takeWheelOnlyWithFocus(slider_);
  slider_->setMinimumHeight(22);
  col->addWidget(slider_);
  setRange(min, max, step);
  // valueChanged also fires for changes made by code, which is why setRange and setValue block the
  // slider's signals.
  connect(slider_, &QSlider::valueChanged, this, [this](int position) { emit changed(valueAt(position)); });
}

void SliderRow::setRange(double min, double max, double step) {
  min_ = min;
  // A maximum below the minimum collapses to an empty range, which disables the slider below;
  // positionOf relies on min_ <= max_ for its clamp.
  max_ = std::max(min, max);
  const double span = max_ - min_;
  if (span <= 0) {
    divisions_ = 0;
  } else if (step > 0 && std::isfinite(span / step)) {
    // 0 to 1 in steps of 0.05 gives 20 divisions. A step that does not fit is stretched: 0.3 gives
    // 3 divisions of a third each, so that the last one ends on the maximum.
    divisions_ = std::max(1, static_cast<int>(std::lround(span / step)));
  } else {
    divisions_ = 1000;  // no usable step: effectively continuous
  }
  // A smaller range may move the slider's position, and that must not look like user input. The
  // position is kept where it fits, not the value, so callers that need the old value set it
  // again.
  const QSignalBlocker block(slider_);
  slider_->setRange(0, divisions_);
  slider_->setSingleStep(1);
  slider_->setPageStep(std::max(1, divisions_ / 10));
  slider_->setEnabled(divisions_ > 0);
}

void SliderRow::setValue(double value) {
  const QSignalBlocker block(slider_);
  // The value snaps to the nearest division: on 0 to 1 in 20 divisions, 0.07 lands on position 1,
  // and value() then gives 0.05.
  slider_->setValue(positionOf(value));
}

double SliderRow::value() const { return valueAt(slider_->value()); }
void SliderRow::setValueText(const QString& text) { valueText_->setText(text); }
QString SliderRow::valueText() const { return valueText_->text(); }
void SliderRow::setLabel(const QString& label) { label_->setText(label); }

double SliderRow::valueAt(int position) const {
  // Also guards the division below against zero.
  if (divisions_ <= 0) return min_;
  // Returns the exact maximum, free of the rounding the formula may add.
  if (position >= divisions_) return max_;
  return min_ + position * (max_ - min_) / divisions_;
}

int SliderRow::positionOf(double value) const {
  // NaN would pass through clamp, and lround has no usable result for it.
  if (divisions_ <= 0 || std::isnan(value)) return 0;
  const double clamped = std::clamp(value, min_, max_);
  return static_cast<int>(std::lround((clamped - min_) / (max_ - min_) * divisions_));
}

// ----------------------------------------------------------------- CheckRow

CheckRow::CheckRow(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  setCheckable(true);
  setFont(appFont(11));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // clicked comes after the state has flipped and carries the new one; setChecked does not emit
  // it.
  connect(this, &QAbstractButton::clicked, this, &CheckRow::changed);
}

void CheckRow::setValue(bool value) {
  // Silences toggled as well, for anything connected to the base class signal.
  const QSignalBlocker block(this);
  setChecked(value);
}

QSize CheckRow::sizeHint() const {
  // Box, gap, text and 2 px of slack; paintEvent starts the text at the same 18 + 8 = 26.
  return {18 + 8 + fontMetrics().horizontalAdvance(text()) + 2, 6 + 18 + 6};
}
QSize CheckRow::minimumSizeHint() const { return {18, 30}; }

// The whole row is the click target, not only the box.
bool CheckRow::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void CheckRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.5);
  const QRectF box(1, (height() - 18) / 2.0 + 1, 16, 16);  // 18 × 18 with the stroke
  if (isChecked()) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(palette::accent));
    // Grown by 1 px per side to match the empty box, whose 2 px stroke reaches just as far out.
    p.drawRoundedRect(box.adjusted(-1, -1, 1, 1), 3, 3);
    QPainterPath tick;
    tick.moveTo(box.left() + 3.5, box.center().y());
    tick.lineTo(box.left() + 6.8, box.bottom() - 4);
    tick.lineTo(box.right() - 3, box.top() + 4);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  } else {
    p.setPen(QPen(QColor::fromRgba(hasFocus() ? palette::accent : palette::mutedText), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 2.5, 2.5);
  }
  p.setPen(QColor::fromRgba(palette::softText));
  const QRect textRect(26, 0, width() - 26, height());
  p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
             fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

// --------------------------------------------------------------- SideButton

SideButton::SideButton(const QString& label, const Style& style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
  setText(label);
  setFont(appFont(11));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
}

void SideButton::setStyle(const Style& style) {
  style_ = style;
  update();
}

QRgb SideButton::fillColor() const { return style_.color.value_or(palette::field); }
QRgb SideButton::textColor() const { return style_.foreground.value_or(palette::softText); }

QSize SideButton::sizeHint() const {
  const QFontMetrics fm = fontMetrics();
  // The 8 px per side match the inset of the text in paintEvent; 16 more leave it some air.
  return {fm.horizontalAdvance(text()) + 2 * 8 + 16, fm.height() + 2 * 8};
}
QSize SideButton::minimumSizeHint() const { return {32, fontMetrics().height() + 2 * 8}; }

void SideButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.38);
  QColor fill = QColor::fromRgba(fillColor());
  // Pressed wins over hover. A dark fill needs the stronger lightening, because 12 % of a small
  // brightness would hardly show.
  if (isDown()) fill = fill.darker(125);
  else if (underMouse() && isEnabled()) fill = fill.lighter(fill.lightness() < 60 ? 160 : 112);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setBrush(fill);
  p.setPen(style_.primary ? QPen(Qt::NoPen) : QPen(QColor::fromRgba(palette::panelBorder), 1));
  p.drawRoundedRect(r, 7, 7);
  p.setPen(QColor::fromRgba(textColor()));
  const QRect textRect = rect().adjusted(8, 0, -8, 0);
  p.drawText(textRect, Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

// --------------------------------------------------------------- ColorField

namespace {

// The clickable box of a ColorField: swatch and hex text.
class ColorBox : public QWidget {
 public:
  ColorBox(ColorField* owner) : owner_(owner) {
    setFixedHeight(34);
    setMinimumWidth(40);
    setCursor(Qt::PointingHandCursor);
    setFont(appFont(11));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(hasFocus() ? palette::accent : palette::line), 1));
    p.setBrush(QColor::fromRgba(palette::field));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const QRectF swatch(4, 4, 26, 26);
    p.setPen(QPen(QColor::fromRgba(palette::line), 1));
    // Asked from the owner at each paint, so a repaint is all that setColor needs.
    p.setBrush(QColor::fromRgba(owner_->color()));
    p.drawRoundedRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(QColor::fromRgba(palette::text));
    const QRect textRect(38, 0, width() - 38 - 6, height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(owner_->colorText(), Qt::ElideRight, textRect.width()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A press that is dragged out of the box before release opens nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) owner_->openPicker();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
      owner_->openPicker();
    else
      QWidget::keyPressEvent(e);
  }

 private:
  ColorField* owner_;
};

}  // namespace

ColorField::ColorField(const QString& label, QRgb color, QWidget* parent)
    : QWidget(parent), label_(label), color_(color) {
  // The box is added to the frame's layout and so belongs to this field; its pointer to the owner
  // stays valid.
  box_ = new ColorBox(this);
  frame_ = new FieldLabel(label, box_);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(frame_);
}

// Silent, and an open picker keeps the copy it started with.
void ColorField::setColor(QRgb color) {
  color_ = color;
  box_->update();
}

void ColorField::setLabel(const QString& label) {
  label_ = label;
  frame_->setLabel(label);
}
QString ColorField::labelText() const { return label_; }
QString ColorField::colorText() const { return hexText(color_); }

QString ColorField::hexText(QRgb color) {
  // Drops alpha and pads to six digits: 0xFF050505 gives #050505.
  return QStringLiteral("#%1").arg(color & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

QDialog* ColorField::pickerDialog() const { return dialog_; }

QDialog* ColorField::openPicker() {
  // At most one popup per field: a second call returns the existing one.
  if (dialog_) return dialog_;
  // A popup closes on a click outside it and on Escape, both as a rejection.
  auto* dlg = new QDialog(window(), Qt::Popup);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setObjectName(QStringLiteral("colorDialog"));
  dlg->setAutoFillBackground(true);
  QPalette pal = dlg->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(palette::dialog));
  dlg->setPalette(pal);
  dlg->setStyleSheet(QStringLiteral("QDialog#colorDialog { background: %1; border: 1px solid %2; }")
                         .arg(cssColor(palette::dialog), cssColor(palette::panelBorder)));

  auto* col = new QVBoxLayout(dlg);
  col->setContentsMargins(22, 20, 22, 18);
  col->setSpacing(14);
  col->addWidget(textLabel(label_, 13, palette::text));

  // The picker edits a copy; the popup changes color_ only through picked, so dismissing it keeps
  // the old colour.
  auto* picker = new ColorPicker(color_);
  auto* area = new QScrollArea;
  area->setWidget(picker);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->viewport()->setAutoFillBackground(false);
  picker->setAutoFillBackground(false);
  // 320 × 320, smaller (and scrolling) when the window is smaller.
  const QSize avail = window()->size() - QSize(2 * 22 + 24, 20 + 18 + 14 + 30 + 24);
  area->setFixedSize(std::clamp(avail.width(), 120, 320), std::clamp(avail.height(), 120, 320));
  col->addWidget(area);

  connect(picker, &ColorPicker::picked, dlg, [this, dlg](QRgb picked) {
    // Closes the popup first, so receivers of changed run with it out of the way. Its deletion is
    // deferred, so the picker survives this handler.
    dlg->accept();
    color_ = picked;
    box_->update();
    emit changed(picked);
  });
  // Lets the next openPicker build a fresh dialog; with this as context the connection ends if the
  // field goes first.
  connect(dlg, &QObject::destroyed, this, [this] { dialog_ = nullptr; });
  dialog_ = dlg;

  dlg->adjustSize();
  // A window's geometry and a popup's move() both use screen coordinates.
  const QRect host = window()->geometry();
  QRect r(QPoint(), dlg->sizeHint());
  r.moveCenter(host.center());
  dlg->move(r.topLeft());
  dlg->open();
  return dlg;
}

// -------------------------------------------------------------- ColorPicker

namespace {

// The swatch row of the picker: 34 × 34 squares, 8 px apart, wrapping.
class SwatchGrid : public QWidget {
 public:
  static constexpr int kSize = 34, kGap = 8;

  SwatchGrid(std::function<QRgb()> current, std::function<void(QRgb)> onPick)
      : current_(std::move(current)), onPick_(std::move(onPick)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setMinimumWidth(kSize);
    // First guess for four columns, 4 × 42 - 8 = 160 px wide; resizeEvent corrects it.
    setFixedHeight(heightFor(4 * (kSize + kGap) - kGap));
  }

  // The last column has no gap after it, hence the added kGap: 160 px fit 4 columns, 159 only 3.
  // At least 1, as rectAt and heightFor divide by it.
  int columns(int width) const { return std::max(1, (width + kGap) / (kSize + kGap)); }
  QRect rectAt(int index) const {
    // At four columns index 5 is column 1 of row 1, at (42, 42).
    const int cols = columns(width());
    return {(index % cols) * (kSize + kGap), (index / cols) * (kSize + kGap), kSize, kSize};
  }
  int heightFor(int w) const {
    const int n = static_cast<int>(ColorPicker::swatchColors().size());
    // Division rounded up: 16 colours in 5 columns need 4 rows.
    const int rows = (n + columns(w) - 1) / columns(w);
    return rows * (kSize + kGap) - kGap;
  }
  QSize sizeHint() const override { return {4 * (kSize + kGap) - kGap, height()}; }

 protected:
  // The rows follow the width; a fixed height keeps scroll areas and layouts
  // simple (no height-for-width negotiation).
  void resizeEvent(QResizeEvent*) override {
    const int h = heightFor(width());
    // setFixedHeight causes another resize; at an unchanged width the height then matches and the
    // chain ends.
    if (h != height()) setFixedHeight(h);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& colors = ColorPicker::swatchColors();
    for (int i = 0; i < colors.size(); ++i) {
      const bool selected = colors[i] == current_();
      p.setBrush(QColor::fromRgba(colors[i]));
      p.setPen(QPen(QColor::fromRgba(selected ? palette::accent : palette::line), selected ? 2 : 1));
      p.drawRoundedRect(QRectF(rectAt(i)).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    const auto& colors = ColorPicker::swatchColors();
    for (int i = 0; i < colors.size(); ++i) {
      // A click in a gap hits no swatch.
      if (rectAt(i).contains(e->position().toPoint())) {
        onPick_(colors[i]);
        update();
        return;
      }
    }
  }

 private:
  std::function<QRgb()> current_;
  std::function<void(QRgb)> onPick_;
};

}  // namespace

const QList<QRgb>& ColorPicker::swatchColors() {
  static const QList<QRgb> colors = {
      0xFFFFFFFF, 0xFF050505, 0xFFFF3B3B, 0xFFFFE636, 0xFF36E5ED, 0xFF4CDE72, 0xFFEF4BCA, 0xFFED4856,
      0xFF3D61E9, 0xFF228822, 0xFF253248, 0xFF141A24, 0xFFFF5F5F, 0xFF969696, 0xFFCC2222, 0xFF666666,
  };
  return colors;
}

ColorPicker::ColorPicker(QRgb initial, QWidget* parent) : QWidget(parent), argb_(initial) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 4, 0);
  col->setSpacing(0);
  // The grid holds no colour of its own: it asks for argb_ when painting and reports clicks to
  // setArgb. It is a child of the picker, so the captured this stays valid for it.
  swatches_ = new SwatchGrid([this] { return argb_; }, [this](QRgb c) { setArgb(c); });
  col->addWidget(swatches_);
  col->addSpacing(14);
  static const char* const kNames[3] = {"red", "green", "blue"};
  for (int i = 0; i < 3; ++i) {
    // Bit position of the channel: 16 for red, 8 for green, 0 for blue.
    const int shift = 16 - 8 * i;
    auto* s = new QSlider(Qt::Horizontal);
    takeWheelOnlyWithFocus(s);
    s->setObjectName(QString::fromLatin1(kNames[i]));
    s->setRange(0, 255);
    s->setMinimumHeight(26);
    connect(s, &QSlider::valueChanged, this, [this, shift](int v) { setChannel(shift, v); });
    sliders_[i] = s;
    col->addWidget(s);
  }
  col->addStretch(1);
  col->addSpacing(12);
  ok_ = new SideButton(QStringLiteral("确定"), SideButton::Style{.color = palette::selection,
                                                                .foreground = palette::raisedButtonText,
                                                                .primary = true});
  // The single place that reports a colour; swatches and sliders change argb_ alone until then.
  connect(ok_, &QAbstractButton::clicked, this, [this] { emit picked(argb_); });
  col->addWidget(ok_);
  // Needs all three sliders in place; moves them to the initial colour.
  syncSliders();
}

QRect ColorPicker::swatchRect(int index) const { return static_cast<SwatchGrid*>(swatches_)->rectAt(index); }

void ColorPicker::setArgb(QRgb argb) {
  // Set first, because the sliders and the grid both read it.
  argb_ = argb;
  syncSliders();
  swatches_->update();
}

void ColorPicker::setChannel(int shift, double value) {
  const quint32 c = static_cast<quint32>(std::clamp<long>(std::lround(value), 0, 255));
  // Clears the channel's byte, then fills it, leaving alpha and the others: 0xFF3D61E9 with shift
  // 8 and value 128 becomes 0xFF3D80E9.
  argb_ = (argb_ & ~(0xFFu << shift)) | (c << shift);
  swatches_->update();
}

void ColorPicker::syncSliders() {
  for (int i = 0; i < 3; ++i) {
    // Otherwise each move would come back through setChannel.
    const QSignalBlocker block(sliders_[i]);
    // 0xFF3D61E9 gives 61, 97 and 233.
    sliders_[i]->setValue(static_cast<int>((argb_ >> (16 - 8 * i)) & 0xFF));
  }
}

}  // namespace korvane
