#pragma once
class QWidget;

namespace korvane {

// A full-width 1-px line in the line colour between groups of a card.
QWidget* divider();

}  // namespace korvane
