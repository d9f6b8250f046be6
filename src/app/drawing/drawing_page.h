#pragma once
// The structure drawing tool: parameter form, preview, statistics and export.
#include <QPointer>
#include <QWidget>

#include "app/drawing/doc_view.h"
#include "core/drawing/drawing_page_state.h"

class QBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace korvane {

class BomCard;
class MessageBox;
class ParameterForm;
class PreviewCard;
class StatsCard;

class DrawingScreen : public QWidget {
  Q_OBJECT
 public:
  explicit DrawingScreen(QWidget* parent = nullptr);
  ~DrawingScreen() override;

  DrawingScreenState& state() { return *state_; }
  DocView* preview() const;
  QWidget* formPanel() const;
  // Pushes the whole state into the widgets.
  void refresh();
  // True when the window is too narrow for the form beside the preview and the
  // form stands above it.
  bool isStacked() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showToast(const QString& message, bool isError);
  void reflow();

  static constexpr int kPageMargin = 36;
  static constexpr int kFormWidth = 340;
  static constexpr int kColumnGap = 22;

  DrawingScreenState* state_;
  QScrollArea* scroll_ = nullptr;
  QBoxLayout* columns_ = nullptr;
  QVBoxLayout* rightColumn_ = nullptr;
  ParameterForm* form_ = nullptr;
  PreviewCard* preview_ = nullptr;
  StatsCard* stats_ = nullptr;
  BomCard* bom_ = nullptr;
  QPointer<MessageBox> toast_;
};

}  // namespace korvane
