#pragma once
// The dialogs of the update flow: frameless, application-modal, in the dialog
// colours, a heading over plain-text body labels and one or two actions
// (main action accepts, the secondary one rejects). Each deletes itself when
// closed; the caller shows it.
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <coroutine>

#include "core/services/updater.h"

namespace korvane {

QDialog* makeUpdateFlowDialog(QWidget* parent, const char* name, const QString& heading, qreal headingSize,
                              QList<QWidget*> body, const QString& mainAction, const QString& secondaryAction = {});

// "messageDialog": a heading, a text and "知道了".
QDialog* messageDialog(QWidget* parent, const QString& title, const QString& text);
// "updateDialog": offers `info` over the running version: "下载并更新" / "暂不更新";
// without a package for this platform only the notes and "知道了". Long notes
// scroll, so that the dialog never outgrows the screen.
QDialog* updateOfferDialog(QWidget* parent, const UpdateInfo& info, const QString& runningVersion);
// "installDialog": the downloaded disk image is ready: "打开磁盘映像" / "稍后再说".
QDialog* installReadyDialog(QWidget* parent);
// "downloadedDialog": where a downloaded package is: "打开所在文件夹" / "稍后再说".
QDialog* packageReadyDialog(QWidget* parent, const QString& path);
// "downloadDialog": a running download, not modal: "后台下载" closes it and the
// download goes on; "取消下载" (or Escape) rejects it, which the caller turns
// into a cancel.
QDialog* downloadProgressDialog(QWidget* parent);
// Shows `fraction` (0..1) of the download in a dialog made by downloadProgressDialog.
void showDownloadProgress(QDialog* dialog, double fraction);

// Suspends until a dialog is answered: its result code, or Rejected when it
// goes away unanswered. Resumes from the event loop, never from inside the
// dialog's own signals.
class DialogAnswer {
 public:
  explicit DialogAnswer(QDialog* dialog) : dialog_(dialog) {}
  bool await_ready() const noexcept { return !dialog_; }
  void await_suspend(std::coroutine_handle<> handle);
  int await_resume() const noexcept { return result_; }

 private:
  QPointer<QDialog> dialog_;
  int result_ = QDialog::Rejected;
};

}  // namespace korvane
