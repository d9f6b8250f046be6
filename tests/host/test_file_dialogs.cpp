// The file-dialog plug-in offscreen: what the dialogs are given and what
// comes back for an accepted and a cancelled dialog.
#include <QApplication>
#include <QCoroTask>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest>

#include "host/file_dialogs.h"

using namespace korvane;
using Answer = std::optional<QString>;

namespace {

// Null while no file dialog is visible, so callers can poll it both for a dialog to appear and for
// it to go away.
QFileDialog* openDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  }
  return nullptr;
}

}  // namespace

// The dialog tests start a request without waiting for it, let then() store the answer, drive the
// dialog found by openDialog() as a user would, and poll until the answer arrives.
class FileDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void nameFilterOfAGroup() {
    QCOMPARE(QtFileDialogs::nameFilter({QStringLiteral("PNG 图纸"), {"png"}}), QStringLiteral("PNG 图纸 (*.png)"));
    QCOMPARE(QtFileDialogs::nameFilter({QStringLiteral("图片"), {"png", "jpg"}}), QStringLiteral("图片 (*.png *.jpg)"));
  }

  void saveDialog_data() {
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("startIn");  // under the temporary folder
    QTest::newRow("accepted") << true << "";
    QTest::newRow("cancelled") << false << "";
    QTest::newRow("missing Pictures starts in its parent") << true << "Pictures";
  }
  void saveDialog() {
    QFETCH(bool, accept);
    QFETCH(QString, startIn);
    QTemporaryDir dir;
    QtFileDialogs dialogs;
    // Two layers: the outer optional is empty until the task ends, the inner one is empty when the
    // dialog was cancelled.
    std::optional<Answer> answer;
    // "Pictures" is never created, so that row passes a missing folder, yet the directory check
    // below still expects the temporary folder itself.
    const QString start = startIn.isEmpty() ? dir.path() : dir.filePath(startIn);
    dialogs.saveFile(QStringLiteral("屏幕 3x2.svg"), start, {QStringLiteral("SVG 图纸"), {"svg"}})
        .then([&](Answer a) { answer = a; });
    QFileDialog* dialog = nullptr;
    // Polling runs the event loop, which lets the dialog show; the inner parentheses keep the
    // assignment as one condition.
    QTRY_VERIFY((dialog = openDialog()));
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("SVG 图纸 (*.svg)")});
    QVERIFY(!answer);  // waits for the user

    // accept() is protected in QFileDialog but public in QDialog; being virtual, the call through
    // the base still runs the file dialog's own version.
    if (accept) static_cast<QDialog*>(dialog)->accept();  // what the save button does
    else dialog->reject();
    QTRY_VERIFY(answer.has_value());
    if (accept) {
      QVERIFY(answer->has_value());
      QCOMPARE(QFileInfo(**answer).fileName(), QStringLiteral("屏幕 3x2.svg"));
      QCOMPARE(QFileInfo(**answer).dir().canonicalPath(), QDir(dir.path()).canonicalPath());
    } else {
      QVERIFY(!answer->has_value());
    }
    QVERIFY(QDir(dir.path()).isEmpty());  // the dialog writes nothing itself
    // A dialog still visible here could be picked up by openDialog() in the next row.
    QTRY_VERIFY(!openDialog());
  }

  void openDialogReturnsTheChosenFile() {
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.mp4");
    QFile f(clip);
    // The file must exist on disk, since ExistingFile mode does not accept a missing name.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QtFileDialogs dialogs;
    std::optional<Answer> answer;
    dialogs.openFile({QStringLiteral("视频"), {"mp4", "webm"}}).then([&](Answer a) { answer = a; });
    QFileDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog()));
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("视频 (*.mp4 *.webm)")});
    // openFile() takes no start folder, so the test moves the dialog there itself.
    dialog->setDirectory(dir.path());
    dialog->selectFile(clip);
    static_cast<QDialog*>(dialog)->accept();
    QTRY_VERIFY(answer.has_value());
    QVERIFY(answer->has_value());
    QCOMPARE(QFileInfo(**answer).canonicalFilePath(), QFileInfo(clip).canonicalFilePath());
  }
};

QTEST_MAIN(FileDialogsTest)
#include "test_file_dialogs.moc"
