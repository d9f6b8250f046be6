/*
 * Shows a timed message over a host widget. Each showMessage restyles, measures and places the
 * label before showing it, then restarts or stops the single-shot timer, whose timeout takes the
 * same path as a manual dismiss. An event filter on the host repeats the placement when the host
 * resizes under a visible box.
 */
#include "app/widgets/message_box.h"

#include <QEvent>
#include <QTimer>
#include <algorithm>

namespace korvane {

MessageBox::MessageBox(QWidget* host, std::chrono::milliseconds duration, const MessageBoxLook& look)
    : QLabel(host), look_(look), duration_(duration), timer_(new QTimer(this)) {
  setFont(appFont(look_.textSize));
  setWordWrap(true);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &MessageBox::dismiss);
  if (host) host->installEventFilter(this);
  hide();
}

void MessageBox::showMessage(const QString& text, bool isError) {
  isError_ = isError;
  const QRgb fill = isError ? look_.errorFill : look_.infoFill;
  const std::optional<QRgb> border = isError ? look_.errorBorder : look_.infoBorder;
  setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border-radius:8px;padding:10px 16px;%3}")
                    .arg(cssColor(fill), cssColor(look_.textColor),
                         border ? QStringLiteral("border:1px solid %1;").arg(cssColor(*border)) : QString()));
  setText(text);
  place();
  show();
  raise();
  if (duration_.count() > 0)
    timer_->start(duration_);
  else
    timer_->stop();
}

void MessageBox::dismiss() {
  timer_->stop();
  // Keeps dismissed() to one emission per shown message. isHidden() is false for a shown box
  // inside a hidden host, so that one is still dismissed.
  if (isHidden()) return;
  hide();
  emit dismissed();
}

int MessageBox::remainingMs() const { return timer_->isActive() ? timer_->remainingTime() : -1; }

void MessageBox::place() {
  QWidget* host = parentWidget();
  if (!host) return;
  // A 600-pixel host with margins of 40 allows 520; a 240-pixel host would give 160, so the floor
  // of 200 applies. maxWidth can still lower either.
  int widest = std::max(200, host->width() - 2 * look_.sideMargin);
  if (look_.maxWidth > 0) widest = std::min(widest, look_.maxWidth);
  // A wrapping label's own size hint settles on a narrow column whatever the
  // room: take the text's one-line width, wrap only beyond the widest allowed.
  setWordWrap(false);
  const int w = std::min(widest, sizeHint().width());
  setWordWrap(true);
  setFixedWidth(w);
  setFixedHeight(heightForWidth(w));
  move((host->width() - width()) / 2, host->height() - height() - look_.bottomMargin);
}

bool MessageBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
  return QLabel::eventFilter(watched, event);
}

}  // namespace korvane
