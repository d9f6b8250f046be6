// The window-modal question before a scene with unsaved changes is replaced:
// each way of closing it gives one answer, also when the box is gone.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <optional>

#include "app/effect/scene_file_card.h"

using namespace korvane;

// Must stand at global scope: the data table keeps its values in a QVariant, and addColumn and
// QFETCH need the enum known as a meta-type.
Q_DECLARE_METATYPE(SceneDocument::Answer)

namespace {
// Counting the answers as well as storing the last one lets the test tell a single answer from a
// repeated one.
struct Asked {
  int answers = 0;
  std::optional<SceneDocument::Answer> answer;
};

// Takes its record as a parameter: a coroutine must not read a lambda's captures.
QCoro::Task<> ask(QWidget* parent, Asked* asked) {
  auto asking = SceneFileCard::askUnsavedDialog(parent, QStringLiteral("展厅"));
  const SceneDocument::Answer answer = co_await std::move(asking);
  asked->answer = answer;
  ++asked->answers;
}

// Compares the whole text, because the label "不保存" contains "保存" and a partial match could press
// the wrong button.
QPushButton* buttonNamed(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return qobject_cast<QPushButton*>(b);
  return nullptr;
}
}  // namespace

class TestUnsavedQuestion : public QObject {
  Q_OBJECT

 private slots:
  void answers_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<SceneDocument::Answer>("expected");
    QTest::newRow("保存") << QStringLiteral("保存") << SceneDocument::Answer::Save;
    QTest::newRow("不保存") << QStringLiteral("不保存") << SceneDocument::Answer::Discard;
    QTest::newRow("取消") << QStringLiteral("取消") << SceneDocument::Answer::Cancel;
    QTest::newRow("Esc") << QStringLiteral("escape") << SceneDocument::Answer::Cancel;
    QTest::newRow("window closed under it") << QStringLiteral("parent gone") << SceneDocument::Answer::Cancel;
  }

  void answers() {
    QFETCH(QString, action);
    QFETCH(SceneDocument::Answer, expected);
    auto* window = new QWidget;
    window->resize(400, 300);
    window->show();
    Asked asked;
    // The task starts running at once and stops at its first real wait, so the box can already be
    // looked up on the next line.
    auto asking = ask(window, &asked);
    QPointer<QMessageBox> box = window->findChild<QMessageBox*>(QStringLiteral("unsavedQuestion"));
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("未保存的修改"));
    QCOMPARE(box->text(), QStringLiteral("场景“展厅”有未保存的修改，是否保存？"));
    QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 5000);

    if (action == QLatin1String("escape")) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else if (action == QLatin1String("parent gone")) {
      // The box is a child of the window and dies with it, so the coroutine must still resume with
      // Cancel. Clearing the pointer makes the delete at the end a no-op.
      delete window;
      window = nullptr;
    } else {
      QPushButton* button = buttonNamed(box, action);
      QVERIFY(button);
      QTest::mouseClick(button, Qt::LeftButton);
    }
    QTRY_COMPARE_WITH_TIMEOUT(asked.answers, 1, 5000);
    QCOMPARE(asked.answer, std::optional<SceneDocument::Answer>(expected));
    // The box deletes itself once closed.
    QTRY_VERIFY_WITH_TIMEOUT(!box, 5000);
    // Lets events still queued run, so that a late second answer would show in the count.
    QCoreApplication::processEvents();
    QCOMPARE(asked.answers, 1);
    delete window;
  }
};

QTEST_MAIN(TestUnsavedQuestion)
#include "test_unsaved_question.moc"
