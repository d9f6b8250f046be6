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
  explicit BomCard(DrawingScreenState* state);
  void refresh(const DrawingScreenState& s);

 private:
  void refreshTable(const DrawingScreenState& s);

  CollapsibleSection* bomSection_;
  QTableView* bomTable_;
  QLabel* bomSummary_;
  QList<SideButton*> bomButtons_;
  std::shared_ptr<const DrawingScreenState::Planning> bomPlanning_;
  bool bomShown_ = false;
};

}  // namespace korvane
