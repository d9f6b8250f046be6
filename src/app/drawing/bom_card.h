#pragma once
// The "材料清单" card: the bill of materials' summary, its table in a
// collapsible section, and the CSV and PDF exports.
#include <QList>
#include <memory>

#include "app/widgets/controls.h"
#include "core/drawing/drawing_page_state.h"

class QLabel;
class QTableView;

namespace korvane {

class CollapsibleSection;

class BomCard : public PanelCard {
 public:
  // The size column never gets narrower than this, nor wider by itself than the cap.
  static constexpr int kMinSizeColumn = 180;
  static constexpr int kMaxSizeColumn = 420;

  explicit BomCard(DrawingScreenState* state);
  void refresh(const DrawingScreenState& s);

 private:
  void refreshTable(const DrawingScreenState& s);

  CollapsibleSection* bomSection_;
  QTableView* bomTable_;
  QLabel* bomSummary_;
  QLabel* bomHeader_;
  QList<SideButton*> bomButtons_;
  std::shared_ptr<const DrawingScreenState::Planning> bomPlanning_;
  bool bomShown_ = false;
};

}  // namespace korvane
