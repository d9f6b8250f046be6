#pragma once
// The "结构数据" card: one tile per figure of the drawing and its plans, and
// the steel's total weight.
#include <QList>
#include <QString>
#include <memory>

#include "app/widgets/controls.h"

class QLabel;

namespace korvane {

class DrawingScreenState;
class FlowLayout;
struct DrawDoc;

class StatsCard : public PanelCard {
 public:
  StatsCard();
  void refresh(const DrawingScreenState& s);

 private:
  // Tiles are made once and refilled: a styled tile costs far more to build than to relabel.
  struct StatTile {
    QWidget* box;
    QLabel* label;
    QLabel* value;
    QLabel* unit;
  };
  QList<StatTile> statTiles_;
  QWidget* tiles_;
  FlowLayout* tileLayout_;
  QWidget* totals_;
  QLabel* totalWeight_ = nullptr;
  QLabel* tonnage_ = nullptr;
  QLabel* statsMessage_;
  std::shared_ptr<const DrawDoc> statsDoc_;
  bool statsHadModel_ = false;
  QString statsView_;
};

}  // namespace korvane
