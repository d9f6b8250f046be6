#include "host/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QPointer>

#include "core/signal_wait.h"

namespace korvane {

namespace {

QCoro::Task<std::optional<QString>> runDialog(QFileDialog* dialog) {
  QPointer<QFileDialog> guard(dialog);
  dialog->open();
  // A named awaitable: g++ 12 mishandles temporaries inside co_await.
  auto finishing = nextEmission(dialog, &QFileDialog::finished);
  const std::optional<int> result = co_await std::move(finishing);
  // Gone with its parent window: treated as cancelled.
  if (!guard) co_return std::nullopt;
  std::optional<QString> path;
  const QStringList files = dialog->selectedFiles();
  if (result && *result == QDialog::Accepted && !files.isEmpty()) path = files.first();
  dialog->deleteLater();
  co_return path;
}

}  // namespace

QString QtFileDialogs::nameFilter(const FileTypeGroup& group) {
  QStringList patterns;
  for (const QString& ext : group.extensions) patterns << QStringLiteral("*.") + ext;
  return QStringLiteral("%1 (%2)").arg(group.caption, patterns.join(QLatin1Char(' ')));
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(QString suggestedName, QString startDirectory,
                                                           FileTypeGroup group) {
  auto* dialog = new QFileDialog(QApplication::activeWindow());
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(nameFilter(group));
  // A missing Pictures/Movies folder would leave the dialog in the working
  // directory; its parent (the home folder) is the closer guess.
  QDir start(startDirectory);
  if (!start.exists() && QDir(QFileInfo(startDirectory).absolutePath()).exists())
    start.setPath(QFileInfo(startDirectory).absolutePath());
  dialog->setDirectory(start);
  dialog->selectFile(suggestedName);
  // The caller writes exactly the returned path; nothing is appended here.
  auto answer = runDialog(dialog);
  co_return co_await answer;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::openFile(FileTypeGroup group) {
  auto* dialog = new QFileDialog(QApplication::activeWindow());
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(nameFilter(group));
  auto answer = runDialog(dialog);
  co_return co_await answer;
}

}  // namespace korvane
