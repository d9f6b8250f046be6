#pragma once
// The transient message of a tool page: a rounded box laid over its host near
// the bottom edge, centred, one at a time; a new message replaces the shown one
// and restarts the time.
#include <QLabel>
#include <QRgb>
#include <chrono>
#include <optional>

#include "app/shell/theme.h"

class QTimer;

namespace korvane {

struct MessageBoxLook {
  QRgb infoFill = 0xFF243E55;
  QRgb errorFill = 0xFF56313D;
  std::optional<QRgb> infoBorder;  // 1-px outline when set
  std::optional<QRgb> errorBorder;
  QRgb textColor = palette::text;
  qreal textSize = 12;
  int bottomMargin = 24;  // between the box and the host's bottom edge
  int sideMargin = 40;    // the box keeps at least this far from the host's sides
  int maxWidth = 0;       // 0: only the side margins limit the width
};

class MessageBox : public QLabel {
  Q_OBJECT
 public:
  // Hidden until the first message. A zero duration keeps a message until
  // dismiss() or the next one.
  MessageBox(QWidget* host, std::chrono::milliseconds duration, const MessageBoxLook& look = {});

  void showMessage(const QString& text, bool isError = false);
  void dismiss();

  bool isError() const { return isError_; }
  std::chrono::milliseconds duration() const { return duration_; }
  // Milliseconds until the shown message goes; -1 when none is timed.
  int remainingMs() const;

 signals:
  // The message went away (timed out or dismissed).
  void dismissed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  MessageBoxLook look_;
  std::chrono::milliseconds duration_;
  QTimer* timer_;
  bool isError_ = false;
};

}  // namespace korvane
