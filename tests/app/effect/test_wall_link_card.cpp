/*
 * Drives the card that ties the selected screen to the drawing tool's record, and checks the
 * effect state behind it as well as the widgets. The record comes through a callback, so the card
 * needs no drawing state of its own. A screen has to be selected before the card can link, unlink
 * or take pixel counts.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "app/effect/wall_link_card.h"
#include "core/drawing/drawing_page_state.h"
#include "core/effect/effect_page_state.h"

using namespace korvane;

class TestWallLinkCard : public QObject {
  Q_OBJECT

 private slots:
  void linksTheDrawingToolsCurrentRecord() {
    DrawingScreenState drawing;
    drawing.selectPreset(QStringLiteral("5"));
    drawing.fieldEdited(QStringLiteral("cols"), QStringLiteral("22"));
    drawing.fieldEdited(QStringLiteral("rows"), QStringLiteral("24"));
    EffectScreenState state;
    WallLinkCard card(&state);
    card.show();
    // The lambda holds a reference to the drawing state, which is declared before the card and so
    // outlives it. It runs when asked, not here.
    card.setDrawingRecord([&drawing] { return currentDrawingRecord(&drawing); });
    state.selectScreen(state.scene().screens[0].id);
    QVERIFY(!card.unlinkButton()->isEnabled());
    QVERIFY(!card.pixelTrueCheck()->isEnabled());

    // The form was edited: the record is generated first, then taken.
    card.linkCurrentDrawing();
    const ScreenConfig* s = state.selectedScreen();
    QVERIFY(s->wallLink);
    // The 2.5 mm pitch gives the counts: 7040 / 2.5 = 2816 and 3840 / 2.5 = 1536.
    QCOMPARE(s->pixelW, 2816);
    QCOMPARE(card.summaryLabel()->text(), QStringLiteral("P2.5 · 7.04 × 3.84 m · 2816 × 1536 px"));
    QCOMPARE(state.undoName(), QStringLiteral("关联结构参数"));
    // Pixels are the wall's now; the pixel-true look may be switched on.
    QVERIFY(!card.pixelWField()->lineEdit()->isEnabled());
    QCOMPARE(card.pixelWField()->text(), QStringLiteral("2816"));
    QVERIFY(card.pixelTrueCheck()->isEnabled());
    QVERIFY(card.playoutButton()->isEnabled());

    card.unlink();
    QVERIFY(!state.selectedScreen()->wallLink);
    QVERIFY(card.pixelWField()->lineEdit()->isEnabled());
    // One undo brings the link back, so unlinking has to be a single step in the history.
    state.undo();
    QVERIFY(state.selectedScreen()->wallLink);
  }

  void anInvalidDrawingIsRefusedWithItsReason() {
    DrawingScreenState drawing;
    drawing.fieldEdited(QStringLiteral("cols"), QStringLiteral("abc"));
    EffectScreenState state;
    WallLinkCard card(&state);
    card.show();
    card.setDrawingRecord([&drawing] { return currentDrawingRecord(&drawing); });
    state.selectScreen(state.scene().screens[0].id);
    // A full copy, so that a refused link which altered anything in the compared scene is noticed.
    const Scene before = state.scene();
    card.linkCurrentDrawing();
    QCOMPARE(state.scene(), before);
    QVERIFY(state.messageIsError());
    QVERIFY2(state.message()->startsWith(QStringLiteral("无法关联：绘图工具当前参数无效")), qPrintable(*state.message()));
  }

  void pixelsByHandForAScreenWithoutAWall() {
    EffectScreenState state;
    WallLinkCard card(&state);
    card.show();
    state.selectScreen(state.scene().screens[0].id);
    // Keys arrive one at a time: the field passes through "1" and "19" before "192", and "10x"
    // passes through "10", which is the value that stays.
    QTest::keyClicks(card.pixelWField()->lineEdit(), QStringLiteral("192"));
    QTest::keyClicks(card.pixelHField()->lineEdit(), QStringLiteral("10x"));
    QCOMPARE(state.selectedScreen()->pixelW, 192);
    QCOMPARE(state.selectedScreen()->pixelH, 10);  // "10x" is no pixel count: the last good one stays
    QVERIFY(card.pixelTrueCheck()->isEnabled());
    QTest::mouseClick(card.pixelTrueCheck(), Qt::LeftButton);
    QVERIFY(state.selectedScreen()->pixelTrue);
  }
};

QTEST_MAIN(TestWallLinkCard)
#include "test_wall_link_card.moc"
