#include <QSignalSpy>
#include <QtTest>

#include "app/shell/theme.h"
#include "app/widgets/message_box.h"

using namespace korvane;

class TestMessageBox : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { applyAppTheme(); }

  // The box takes the width its text needs up to the room it has, and wraps
  // only beyond that; it sits centred, its bottom the margin above the host's.
  void widthFollowsTheTextAndTheRoom_data() {
    QTest::addColumn<int>("hostWidth");
    QTest::addColumn<int>("maxWidth");
    QTest::addColumn<int>("textLength");
    QTest::addColumn<bool>("wraps");
    QTest::newRow("save path in a wide window") << 1400 << 0 << 90 << false;
    QTest::newRow("short text") << 1400 << 0 << 6 << false;
    QTest::newRow("narrow window") << 500 << 0 << 90 << true;
    QTest::newRow("capped at 700") << 1400 << 700 << 110 << true;
  }
  void widthFollowsTheTextAndTheRoom() {
    QFETCH(int, hostWidth);
    QFETCH(int, maxWidth);
    QFETCH(int, textLength);
    QFETCH(bool, wraps);
    QWidget host;
    host.resize(hostWidth, 700);
    host.show();
    MessageBoxLook look;
    look.maxWidth = maxWidth;
    look.bottomMargin = 30;
    MessageBox box(&host, std::chrono::seconds(5), look);
    const QString text = QStringLiteral("图片已保存：/home/user/Pictures/") + QString(textLength, QLatin1Char('x'));
    box.showMessage(text);
    QVERIFY(box.isVisible());
    const int oneLine = box.fontMetrics().horizontalAdvance(text);
    const int limit = maxWidth > 0 ? std::min(maxWidth, hostWidth - 80) : hostWidth - 80;
    QVERIFY(box.width() <= limit);
    const int lineHeight = box.fontMetrics().lineSpacing();
    if (wraps) {
      QCOMPARE(box.width(), limit);
      QVERIFY(box.height() > 2 * lineHeight);
    } else {
      QVERIFY2(box.width() > oneLine, qPrintable(QString::number(box.width())));
      QVERIFY(box.height() < 2 * lineHeight + 24);
    }
    QVERIFY(qAbs(box.geometry().center().x() - hostWidth / 2) <= 1);
    QCOMPARE(box.geometry().bottom() + 1, 700 - 30);
    // It follows the host when the window is resized.
    host.resize(hostWidth + 200, 800);
    QCOMPARE(box.geometry().bottom() + 1, 800 - 30);
  }

  void aNewMessageReplacesTheShownOneAndTimesOut() {
    QWidget host;
    host.resize(800, 600);
    host.show();
    MessageBox box(&host, std::chrono::milliseconds(50));
    QSignalSpy gone(&box, &MessageBox::dismissed);
    box.showMessage(QStringLiteral("第一条"));
    box.showMessage(QStringLiteral("导出失败：磁盘已满"), true);
    QCOMPARE(box.text(), QStringLiteral("导出失败：磁盘已满"));
    QVERIFY(box.isError());
    QVERIFY(box.remainingMs() > 0);
    QCOMPARE(gone.count(), 0);  // replaced, not dismissed
    QVERIFY(gone.wait(2000));
    QVERIFY(!box.isVisible());
    QCOMPARE(box.remainingMs(), -1);
  }

  void zeroDurationStaysUntilDismissed() {
    QWidget host;
    host.resize(800, 600);
    host.show();
    MessageBox box(&host, std::chrono::milliseconds(0));
    box.showMessage(QStringLiteral("正在读取媒体…"));
    QCOMPARE(box.remainingMs(), -1);
    // A timed box shown after it has come and gone: a timer the first one
    // had started would have fired by then.
    MessageBox timed(&host, std::chrono::milliseconds(20));
    QSignalSpy timedOut(&timed, &MessageBox::dismissed);
    timed.showMessage(QStringLiteral("已保存"));
    QVERIFY(timedOut.wait(5000));
    QVERIFY(box.isVisible());
    box.dismiss();
    QVERIFY(!box.isVisible());
  }
};

QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
