#pragma once
#include <QString>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace korvane {

// A section of a form that opens and closes from its header button
// ("▸ title    subtitle"); closed at first.
class CollapsibleSection : public QWidget {
  Q_OBJECT
 public:
  CollapsibleSection(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
  QVBoxLayout* body() const { return bodyLayout_; }
  void setOpen(bool open);  // silent
  bool isOpen() const { return open_; }
  QPushButton* header() const { return header_; }

 signals:
  // The user opened or closed the section.
  void toggled(bool open);

 private:
  QPushButton* header_;
  QWidget* bodyWidget_;
  QVBoxLayout* bodyLayout_;
  QString title_, subtitle_;
  bool open_ = false;
};

}  // namespace korvane
