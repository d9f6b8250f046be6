#pragma once
// The structure drawing tool: parameter form, preview, statistics and export.
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/drawing/doc_view.h"
#include "core/drawing/drawing_page_state.h"

class QLabel;
class QPushButton;
class QComboBox;
class QBoxLayout;
class QScrollArea;
class QVBoxLayout;
class QTimer;
class QTableView;

namespace korvane {

class NumberField;
class SelectField;
class SideButton;
class FlowLayout;
class CollapsibleSection;
class MessageBox;

class DrawingScreen : public QWidget {
  Q_OBJECT
 public:
  explicit DrawingScreen(QWidget* parent = nullptr);
  ~DrawingScreen() override;

  DrawingScreenState& state() { return *state_; }
  DocView* preview() const { return docView_; }
  QWidget* formPanel() const { return form_; }
  // Pushes the whole state into the widgets.
  void refresh();
  // True when the window is too narrow for the form beside the preview and the
  // form stands above it.
  bool isStacked() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildForm();
  QWidget* buildPreview();
  QWidget* buildStats();
  QWidget* buildBom();
  NumberField* field(const QString& key, const QString& label, const QString& hint = {},
                     std::optional<double> max = std::nullopt, std::optional<double> min = std::nullopt,
                     const QString& unit = {});
  void showToast(const QString& message, bool isError);
  void layoutPreview();
  void reflow();

  static constexpr int kPageMargin = 36;
  static constexpr int kFormWidth = 340;
  static constexpr int kColumnGap = 22;
  void refreshStats();
  void refreshBom();

  DrawingScreenState* state_;
  QScrollArea* scroll_ = nullptr;
  QBoxLayout* columns_ = nullptr;
  QVBoxLayout* rightColumn_ = nullptr;
  QWidget* form_ = nullptr;
  QMap<QString, NumberField*> fields_;
  QPushButton* horizontalButton_ = nullptr;
  QPushButton* verticalButton_ = nullptr;
  SelectField* presetField_ = nullptr;
  CollapsibleSection* powerSection_ = nullptr;
  CollapsibleSection* advancedSection_ = nullptr;
  CollapsibleSection* mainsSection_ = nullptr;
  CollapsibleSection* dataSection_ = nullptr;
  SelectField* phasesField_ = nullptr;
  QWidget* customPixels_ = nullptr;
  QLabel* formError_ = nullptr;
  QLabel* status_ = nullptr;
  QMap<QString, QPushButton*> viewButtons_;
  QPushButton* zoomOut_ = nullptr;
  QPushButton* zoomIn_ = nullptr;
  QLabel* zoomText_ = nullptr;
  QScrollArea* previewArea_ = nullptr;
  DocView* docView_ = nullptr;
  QLabel* legend_ = nullptr;
  QLabel* exportTitle_ = nullptr;
  QComboBox* pngSize_ = nullptr;
  QList<SideButton*> exportButtons_;
  // Tiles are made once and refilled: a styled tile costs far more to build than to relabel.
  struct StatTile {
    QWidget* box;
    QLabel* label;
    QLabel* value;
    QLabel* unit;
  };
  QList<StatTile> statTiles_;
  QWidget* tiles_ = nullptr;
  FlowLayout* tileLayout_ = nullptr;
  QWidget* totals_ = nullptr;
  QLabel* totalWeight_ = nullptr;
  QLabel* tonnage_ = nullptr;
  QLabel* statsMessage_ = nullptr;
  CollapsibleSection* bomSection_ = nullptr;
  QTableView* bomTable_ = nullptr;
  QLabel* bomSummary_ = nullptr;
  QList<SideButton*> bomButtons_;
  std::shared_ptr<const DrawingScreenState::Planning> bomPlanning_;
  bool bomShown_ = false;
  QPointer<MessageBox> toast_;
  std::shared_ptr<const DrawDoc> statsDoc_;
  bool statsHadModel_ = false;
  int laidOutZoom_ = 0;
  QString styledFor_;
  QString statsView_;
};

}  // namespace korvane
