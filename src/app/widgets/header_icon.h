#pragma once
#include <QWidget>

namespace korvane {

// A 16 × 16 line icon in the accent colour before a card's title.
class HeaderIcon : public QWidget {
 public:
  enum Kind {
    Grid,  // four small squares
    Map,   // a folded map
  };
  explicit HeaderIcon(Kind kind, QWidget* parent = nullptr);
  Kind kind() const { return kind_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind kind_;
};

}  // namespace korvane
