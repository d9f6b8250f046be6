/*
 * Checks the text form of a scene and its way to and from disk. writeSceneFile turns a scene and
 * its media paths into JSON and readSceneFile turns that back, both with a base folder for
 * relative paths; saveSceneFile and loadSceneFile do the same for a real path. Reading reports
 * trouble through the error text of the returned SceneFile, so the tables of bad input compare
 * whole messages, including the place in the JSON. Most tests work on strings alone, and the last
 * two use a temporary folder. The tests share no changing state and can run in any order.
 */
#include "core/effect/scene_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace korvane;

namespace {

// These tests never create this folder; relative paths are worked out from its name alone.
const QString kBase = QStringLiteral("/data/projects/lobby");

// Fills the fields with values that are hard to write or lie at the edge of their range, so a
// field that is dropped, rounded or swapped shows up in the comparison.
Scene richScene() {
  Scene scene;
  scene.canvasW = 2560;
  scene.canvasH = 1440;
  // An alpha other than FF forces the long colour form with eight digits.
  scene.backgroundColor = 0x80112233;
  scene.backgroundFit = QStringLiteral("contain");
  scene.backgroundZoom = 1.37;
  scene.backgroundBrightness = 0.1 + 0.2;  // not exactly 0.3
  scene.backgroundId = 7;                  // ids never reach the file

  ScreenConfig& a = scene.screens[0];
  // Quote, line break, tab and backslash all need escaping in a JSON string.
  a.name = QStringLiteral("主屏 \"A\"\n第二行\t\\");
  a.x = -12.5;
  // One third has no finite binary or decimal form, so the writer has to spend enough digits to
  // get the same double back.
  a.y = 1.0 / 3;
  a.sw = 777.25;
  a.sh = 1e-3;
  a.rotation = -179.5;
  a.shape = QStringLiteral("cylinder");
  a.bend = 0.01;
  // Set together with the rows because they decide which nodes are valid: columns run from 0 to 10
  // and rows from 0 to 5, so \"10,5\" below is the last corner of the grid.
  a.cols = 10;
  a.rows = 5;
  a.corners = {QPointF(0.1, -0.2), QPointF(0, 0), QPointF(1e-17, 3), QPointF(-0.25, 0.5)};
  a.gridOffsets.set(QStringLiteral("10,5"), QPointF(0.01, -0.02));
  // A node that is present with a zero offset is different from an absent one; roundTrip expects
  // three nodes back.
  a.gridOffsets.set(QStringLiteral("2,1"), QPointF(0, 0));
  a.gridOffsets.set(QStringLiteral("0,3"), QPointF(-1.5, 2.25));
  a.contentType = QStringLiteral("video");
  // This screen has an id for its media, but writtenForm passes no path for it and expects neither
  // key in the output.
  a.mediaId = 3;
  // Holds an empty line and an emoji that takes two UTF-16 units, to be carried through UTF-8
  // unharmed.
  a.text = QStringLiteral("欢迎\n\nWelcome 🙂");
  a.textColor = 0x00FFFFFF;
  a.fontSizePercent = 199.5;
  a.textAlign = QStringLiteral("justify");
  a.verticalAlign = QStringLiteral("bottom");
  a.scrollMode = QStringLiteral("backward");
  // Exactly on a bound of -180 to 180. Text speed 600, opacity 0 and brightness 2 below are bounds
  // as well, and all of them must be accepted.
  a.textAngle = 180;
  a.textWarp = false;
  a.backgroundColor = 0xFF000000;
  a.textSpeed = 600;
  a.fit = QStringLiteral("stretch");
  a.contentZoom = 0.2;
  a.opacity = 0;
  a.brightness = 2;
  a.border = -3;
  a.borderColor = 0x01020304;
  a.shadow = false;
  a.showDimensions = true;
  a.physicalW = 3840.5;
  a.physicalH = 0;
  // Fully opaque, so this colour is written in the short form without alpha.
  a.annotationColor = 0xFFABCDEF;
  a.annotationSize = 9.75;

  // Id 4 stands before id 2 in the list. A reader or writer that sorted by id, or took the
  // position for the id, would change the scene.
  ScreenConfig b = ScreenConfig::create(4);
  b.contentType = QStringLiteral("image");
  b.mediaId = 9;
  scene.screens.append(b);
  ScreenConfig c = ScreenConfig::create(2);
  c.contentType = QStringLiteral("bars");
  scene.screens.append(c);

  scene.annotations.append({QPointF(10, 20), QPointF(300.5, 20), QStringLiteral("3000 mm"), 0xFFFF5F5F, 24});
  // An empty label, a coordinate on the upper bound of 1000000 and a size below 1 are all valid.
  scene.annotations.append({QPointF(0, 0), QPointF(-5, 1e6), QString(), 0x7F00FF00, 0.5});
  return scene;
}

// Reading yields paths and leaves the ids unset, so the ids of the original are cleared before it
// is compared.
Scene withoutIds(Scene scene) {
  scene.backgroundId.reset();
  for (ScreenConfig& s : scene.screens) s.mediaId.reset();
  return scene;
}

}  // namespace

class TestSceneFile : public QObject {
  Q_OBJECT
 private slots:
  void roundTrip();
  void writtenForm();
  void missingKeysTakeDefaults();
  // QtTest runs a slot ending in _data before the test of the same name and then calls the test
  // once for each row. Renaming one of the pair means renaming the other.
  void mediaPaths_data();
  void mediaPaths();
  void badFiles_data();
  void badFiles();
  void notJson_data();
  void notJson();
  void hugeNumber();
  void rangeBoundsAreAccepted();
  void saveAndLoad();
  void specialFilesAreRefused();
};

void TestSceneFile::roundTrip() {
  const Scene scene = richScene();
  SceneMedia media;
  media.background = kBase + QStringLiteral("/photos/site plan.jpg");
  // Lies outside the base folder, so it is written as an absolute path and does not move with the
  // scene.
  media.screens.insert(1, QStringLiteral("/srv/media/clip 'one'.mp4"));
  media.screens.insert(4, kBase + QStringLiteral("/pic.png"));
  media.screens.insert(99, QStringLiteral("/nowhere/ignored.png"));  // no such screen

  const QByteArray json = writeSceneFile(scene, media, kBase);
  const SceneFile file = readSceneFile(json, kBase);
  QVERIFY2(file.ok(), qPrintable(file.error));
  QVERIFY(file.scene == withoutIds(scene));
  // Doubles come back bit for bit, not just fuzzily equal.
  QCOMPARE(file.scene.backgroundBrightness, 0.1 + 0.2);
  QCOMPARE(file.scene.screens[0].y, 1.0 / 3);
  QCOMPARE(file.scene.screens[0].corners[2].x(), 1e-17);
  QCOMPARE(file.scene.screens[0].gridOffsets.size(), 3);
  QCOMPARE(file.scene.screens[0].gridOffsets.value(QStringLiteral("0,3")), QPointF(-1.5, 2.25));
  QCOMPARE(file.scene.screens[0].name, scene.screens[0].name);
  QCOMPARE(file.scene.screens[0].text, scene.screens[0].text);

  // The writer goes by the screens of the scene, so the path given for id 99 finds no owner and is
  // missing after reading.
  SceneMedia expected = media;
  expected.screens.remove(99);
  QCOMPARE(file.media, expected);

  // Writing again gives the same text.
  QCOMPARE(writeSceneFile(file.scene, file.media, kBase), json);

  // Moving the folder moves the media written relative to it.
  const SceneFile moved = readSceneFile(json, QStringLiteral("/elsewhere"));
  QVERIFY(moved.ok());
  QCOMPARE(moved.media.background, QStringLiteral("/elsewhere/photos/site plan.jpg"));
  QCOMPARE(moved.media.screens.value(1), QStringLiteral("/srv/media/clip 'one'.mp4"));

  // An empty scene survives too.
  Scene empty;
  // A new Scene already holds one screen, so it has to be emptied. The empty list must be written
  // as such, since a file without the key would bring the default screen back.
  empty.screens.clear();
  const SceneFile back = readSceneFile(writeSceneFile(empty, {}, kBase), kBase);
  QVERIFY(back.ok());
  QVERIFY(back.scene.screens.isEmpty());
  QVERIFY(back.media == SceneMedia());
}

void TestSceneFile::writtenForm() {
  SceneMedia media;
  media.background = kBase + QStringLiteral("/bg.png");
  media.screens.insert(4, QStringLiteral("/srv/x.png"));
  // The media list covers the background and screen 4 but not screen 1, so both the written and
  // the omitted key can be seen in one output.
  const QByteArray json = writeSceneFile(richScene(), media, kBase);
  QJsonParseError error;
  // Parsed with Qt's own JSON reader instead of readSceneFile, so a mistake shared by writer and
  // reader cannot hide.
  const QJsonObject root = QJsonDocument::fromJson(json, &error).object();
  QCOMPARE(error.error, QJsonParseError::NoError);
  QCOMPARE(root.value("background").toString(), QStringLiteral("bg.png"));
  QCOMPARE(root.value("backgroundColor").toString(), QStringLiteral("#80112233"));
  QVERIFY(!root.contains("backgroundId"));
  const QJsonArray screens = root.value("screens").toArray();
  QCOMPARE(screens.size(), 3);
  const QJsonObject a = screens[0].toObject();
  const QJsonObject b = screens[1].toObject();
  // The scene gives this screen a media id of 3. The id is an editor matter and there is no path
  // for it, so nothing is written.
  QVERIFY(!a.contains("mediaId") && !a.contains("media"));
  QCOMPARE(b.value("media").toString(), QStringLiteral("/srv/x.png"));
  // Transparent white keeps its alpha as #00FFFFFF, or it would come back opaque. 0xFFABCDEF in
  // the next check drops the FF and becomes #ABCDEF.
  QCOMPARE(a.value("textColor").toString(), QStringLiteral("#00FFFFFF"));
  QCOMPARE(a.value("annotationColor").toString(), QStringLiteral("#ABCDEF"));
  QCOMPARE(a.value("corners").toArray().size(), 4);
  QCOMPARE(a.value("corners").toArray()[0].toArray(), (QJsonArray{0.1, -0.2}));
  QCOMPARE(a.value("gridOffsets").toObject().value("0,3").toArray(), (QJsonArray{-1.5, 2.25}));
  QCOMPARE(a.value("cols").toInt(), 10);
  // Keys follow the order of the record's fields.
  QVERIFY(json.indexOf("\"canvasW\"") < json.indexOf("\"canvasH\""));
  QVERIFY(json.indexOf("\"id\"") < json.indexOf("\"name\""));
}

void TestSceneFile::missingKeysTakeDefaults() {
  // An empty object is a complete file and gives the same scene as a new one, its default screen
  // included.
  SceneFile file = readSceneFile("{}", kBase);
  QVERIFY(file.ok());
  QVERIFY(file.scene == Scene());
  QVERIFY(file.media == SceneMedia());

  // A screen's defaults are those of its own id.
  file = readSceneFile(R"({"screens": [{"id": 5, "text": "A"}, {}, {"sw": 20}]})", kBase);
  QVERIFY2(file.ok(), qPrintable(file.error));
  QCOMPARE(file.scene.screens.size(), 3);
  ScreenConfig five = ScreenConfig::create(5);
  five.text = QStringLiteral("A");
  QVERIFY(file.scene.screens[0] == five);
  QVERIFY(file.scene.screens[1] == ScreenConfig::create(2));  // no id: its position
  ScreenConfig third = ScreenConfig::create(3);
  third.sw = 20;
  QVERIFY(file.scene.screens[2] == third);

  file = readSceneFile(R"({"screens": [], "annotations": [{"start": [1, 2], "end": [3, 4]}]})", kBase);
  QVERIFY(file.ok());
  QVERIFY(file.scene.screens.isEmpty());
  QCOMPARE(file.scene.annotations.size(), 1);
  // Only the two points are given, so the empty text, the colour and the size of 24 are the
  // defaults.
  QVERIFY(file.scene.annotations[0] == (SceneAnnotation{QPointF(1, 2), QPointF(3, 4), QString(), 0xFFFF5F5F, 24}));
}

void TestSceneFile::mediaPaths_data() {
  QTest::addColumn<QString>("written");
  QTest::addColumn<QString>("resolved");
  QTest::newRow("bare name") << "a.png" << kBase + "/a.png";
  QTest::newRow("sub-folder") << "clips/b c.mp4" << kBase + "/clips/b c.mp4";
  // Segments are resolved, not just appended: x and the .. after it cancel out, which leaves y.png
  // in the base folder.
  QTest::newRow("dot segments") << "./x/../y.png" << kBase + "/y.png";
  // One step up from /data/projects/lobby gives /data/projects, and shared/z.jpg follows. Paths
  // may leave the base folder.
  QTest::newRow("parent folder") << "../shared/z.jpg" << "/data/projects/shared/z.jpg";
  QTest::newRow("absolute") << "/srv/media/q.webm" << "/srv/media/q.webm";
  QTest::newRow("quotes and semicolons") << "it's; \"x\".mov" << kBase + "/it's; \"x\".mov";
}

void TestSceneFile::mediaPaths() {
  QFETCH(QString, written);
  QFETCH(QString, resolved);
  // The same text is used as background and as screen media, so both places have to resolve paths
  // by the same rule.
  QJsonObject screen{{"id", 1}, {"contentType", "image"}, {"media", written}};
  QJsonObject root{{"background", written}, {"screens", QJsonArray{screen}}};
  const SceneFile file = readSceneFile(QJsonDocument(root).toJson(), kBase);
  QVERIFY2(file.ok(), qPrintable(file.error));
  QCOMPARE(file.media.background, resolved);
  QCOMPARE(file.media.screens.value(1), resolved);
  // Ids are left unset by the reader; the paths in file.media are what the caller has to load
  // from.
  QVERIFY(!file.scene.backgroundId);
  QVERIFY(!file.scene.screens[0].mediaId);
}

// Each row holds a single piece of JSON and the full message expected for it. The part before the
// colon is the path to the offending value, with list positions counted from 0.
void TestSceneFile::badFiles_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("message");
  // The end shared by all messages about colours; the rows put the path of their field in front.
  const QString colour = QStringLiteral("应为颜色 \"#RRGGBB\" 或 \"#AARRGGBB\"");

  QTest::newRow("not an object") << QByteArray("[1, 2]") << "应为一个 JSON 对象";
  // An unknown key is an error and not skipped, so a misspelt field cannot silently fall back to
  // its default.
  QTest::newRow("unknown top key") << QByteArray(R"({"backgroundId": 3})") << "backgroundId：未知的键";
  QTest::newRow("canvas as text") << QByteArray(R"({"canvasW": "1920"})") << "canvasW：应为数字";
  QTest::newRow("canvas too small") << QByteArray(R"({"canvasH": 100})") << "canvasH：应在 240 到 3840 之间";
  QTest::newRow("short colour") << QByteArray(R"({"backgroundColor": "#12345"})") << "backgroundColor：" + colour;
  QTest::newRow("colour without hash") << QByteArray(R"({"backgroundColor": "123456"})") << "backgroundColor：" + colour;
  QTest::newRow("colour as number") << QByteArray(R"({"backgroundColor": 255})") << "backgroundColor：" + colour;
  QTest::newRow("background fit") << QByteArray(R"({"backgroundFit": "fill"})") << "backgroundFit：未知的填充方式“fill”";
  QTest::newRow("background zoom") << QByteArray(R"({"backgroundZoom": 0})") << "backgroundZoom：应在 0.2 到 3 之间";
  QTest::newRow("background path") << QByteArray(R"({"background": ""})") << "background：应为文件路径";
  QTest::newRow("screens not a list") << QByteArray(R"({"screens": {}})") << "screens：应为列表";
  // One more than the limit of 8. The screens are empty objects, each valid by itself, so the
  // number is the only problem.
  QTest::newRow("nine screens") << QByteArray(R"({"screens": [{},{},{},{},{},{},{},{},{}]})")
                                << "screens：最多 8 个屏体，实际有 9 个";
  QTest::newRow("screen not an object") << QByteArray(R"({"screens": [{}, 5]})") << "screens[1]：应为对象";
  QTest::newRow("unknown shape") << QByteArray(R"({"screens": [{}, {}, {"shape": "wave"}]})")
                                 << "screens[2].shape：未知的形状“wave”";
  QTest::newRow("unknown screen key") << QByteArray(R"({"screens": [{"mediaId": 2}]})") << "screens[0].mediaId：未知的键";
  QTest::newRow("id zero") << QByteArray(R"({"screens": [{"id": 0}]})") << "screens[0].id：应在 1 到 2147483647 之间";
  QTest::newRow("duplicate id") << QByteArray(R"({"screens": [{"id": 2}, {"id": 2}]})") << "screens[1].id：编号 2 重复";
  // The second screen has no id and takes its position, 2, which the first one has claimed
  // explicitly. The duplicate check therefore has to run on the final ids.
  QTest::newRow("implicit duplicate id") << QByteArray(R"({"screens": [{"id": 2}, {}]})") << "screens[1].id：编号 2 重复";
  // A key with null is not treated like a missing key: it has the wrong type and is refused.
  QTest::newRow("name not text") << QByteArray(R"({"screens": [{"name": null}]})") << "screens[0].name：应为文本";
  // The lower bound of a width is excluded: 0 fails, while richScene uses a height of 0.001.
  QTest::newRow("zero width") << QByteArray(R"({"screens": [{"sw": 0}]})") << "screens[0].sw：应大于 0，且不超过 100000";
  QTest::newRow("width 1e6") << QByteArray(R"({"screens": [{"sw": 1e6}]})") << "screens[0].sw：应大于 0，且不超过 100000";
  QTest::newRow("far off") << QByteArray(R"({"screens": [{"y": -1e7}]})") << "screens[0].y：应在 -1000000 到 1000000 之间";
  // 1e308 is still a finite double, so a check for infinity would let it pass and the range has to
  // stop it.
  QTest::newRow("rotation 1e308") << QByteArray(R"({"screens": [{"rotation": 1e308}]})")
                                  << "screens[0].rotation：应在 -3600 到 3600 之间";
  QTest::newRow("border 1e308") << QByteArray(R"({"screens": [{}, {"border": 1e308}]})")
                                << "screens[1].border：应在 -1000 到 1000 之间";
  QTest::newRow("text speed") << QByteArray(R"({"screens": [{"textSpeed": 601}]})")
                              << "screens[0].textSpeed：应在 0 到 600 之间";
  QTest::newRow("negative physical width") << QByteArray(R"({"screens": [{"physicalW": -1}]})")
                                           << "screens[0].physicalW：应在 0 到 1000000 之间";
  // The path goes down to the single number: [2] is the third corner and [1] its y.
  QTest::newRow("corner far off") << QByteArray(R"({"screens": [{"corners": [[0,0],[0,0],[0,1e300],[0,0]]}]})")
                                  << "screens[0].corners[2][1]：应在 -1000 到 1000 之间";
  QTest::newRow("grid node far off") << QByteArray(R"({"screens": [{"gridOffsets": {"1,1": [-1001, 0]}}]})")
                                     << "screens[0].gridOffsets[\"1,1\"][0]：应在 -1000 到 1000 之间";
  QTest::newRow("annotation far off") << QByteArray(R"({"annotations": [{"start": [0, 0], "end": [0, 2e6]}]})")
                                      << "annotations[0].end[1]：应在 -1000000 到 1000000 之间";
  QTest::newRow("annotation text size") << QByteArray(R"({"annotations": [{"start": [0, 0], "end": [1, 1], "size": 1e9}]})")
                                        << "annotations[0].size：应大于 0，且不超过 1000";
  QTest::newRow("bend above 1") << QByteArray(R"({"screens": [{"bend": 1.01}]})") << "screens[0].bend：应在 0 到 1 之间";
  QTest::newRow("no columns") << QByteArray(R"({"screens": [{"cols": 0}]})") << "screens[0].cols：应在 1 到 100 之间";
  QTest::newRow("101 columns") << QByteArray(R"({"screens": [{"cols": 101}]})") << "screens[0].cols：应在 1 到 100 之间";
  QTest::newRow("1000 rows") << QByteArray(R"({"screens": [{}, {"rows": 1000}]})") << "screens[1].rows：应在 1 到 100 之间";
  QTest::newRow("fractional rows") << QByteArray(R"({"screens": [{"rows": 2.5}]})") << "screens[0].rows：应为整数";
  QTest::newRow("rows as text") << QByteArray(R"({"screens": [{"rows": "2"}]})") << "screens[0].rows：应为数字";
  QTest::newRow("three corners") << QByteArray(R"({"screens": [{"corners": [[0,0],[0,0],[0,0]]}]})")
                                 << "screens[0].corners：应为四个坐标点";
  QTest::newRow("bad corner") << QByteArray(R"({"screens": [{"corners": [[0,0],[0],[0,0],[0,0]]}]})")
                              << "screens[0].corners[1]：应为坐标点 [x, y]";
  QTest::newRow("grid not an object") << QByteArray(R"({"screens": [{"gridOffsets": []}]})")
                                      << "screens[0].gridOffsets：应为对象";
  QTest::newRow("bad node key") << QByteArray(R"({"screens": [{"gridOffsets": {"1;1": [0, 0]}}]})")
                                << "screens[0].gridOffsets[\"1;1\"]：应为节点键 \"列,行\"";
  // Without cols and rows the grid is 4 × 2, with node columns 0 to 4 and rows 0 to 2. Column 5 is
  // one too far.
  QTest::newRow("node outside the grid") << QByteArray(R"({"screens": [{"gridOffsets": {"5,0": [0, 0]}}]})")
                                         << "screens[0].gridOffsets[\"5,0\"]：节点不在 4 × 2 的控制网格内";
  // Here cols is 5, so column 5 is allowed, but rows is still 2 and row 3 is outside. Nodes are
  // checked against the grid size of their own screen.
  QTest::newRow("node inside a wider grid") << QByteArray(R"({"screens": [{"cols": 5, "gridOffsets": {"5,3": [0, 0]}}]})")
                                            << "screens[0].gridOffsets[\"5,3\"]：节点不在 5 × 2 的控制网格内";
  QTest::newRow("bad node offset") << QByteArray(R"({"screens": [{"gridOffsets": {"1,1": [0, "x"]}}]})")
                                   << "screens[0].gridOffsets[\"1,1\"]：应为坐标点 [x, y]";
  QTest::newRow("content type") << QByteArray(R"({"screens": [{"contentType": "gif"}]})")
                                << "screens[0].contentType：未知的内容类型“gif”";
  QTest::newRow("media not a path") << QByteArray(R"({"screens": [{"media": 3}]})") << "screens[0].media：应为文件路径";
  QTest::newRow("text colour") << QByteArray(R"({"screens": [{"textColor": "red"}]})") << "screens[0].textColor：" + colour;
  QTest::newRow("font size") << QByteArray(R"({"screens": [{"fontSizePercent": 0}]})")
                             << "screens[0].fontSizePercent：应在 1 到 200 之间";
  QTest::newRow("alignment") << QByteArray(R"({"screens": [{"textAlign": "middle"}]})")
                             << "screens[0].textAlign：未知的对齐方式“middle”";
  QTest::newRow("vertical alignment") << QByteArray(R"({"screens": [{"verticalAlign": "center"}]})")
                                      << "screens[0].verticalAlign：未知的垂直对齐方式“center”";
  // Spelled with a capital letter: the names of modes are compared exactly.
  QTest::newRow("scroll mode") << QByteArray(R"({"screens": [{"scrollMode": "Forward"}]})")
                               << "screens[0].scrollMode：未知的滚动模式“Forward”";
  QTest::newRow("text angle") << QByteArray(R"({"screens": [{"textAngle": 270}]})")
                              << "screens[0].textAngle：应在 -180 到 180 之间";
  QTest::newRow("warp as text") << QByteArray(R"({"screens": [{"textWarp": "yes"}]})")
                                << "screens[0].textWarp：应为 true 或 false";
  QTest::newRow("fit") << QByteArray(R"({"screens": [{"fit": "fill"}]})") << "screens[0].fit：未知的填充方式“fill”";
  QTest::newRow("opacity") << QByteArray(R"({"screens": [{"opacity": 1.5}]})") << "screens[0].opacity：应在 0 到 1 之间";
  QTest::newRow("brightness") << QByteArray(R"({"screens": [{"brightness": 0}]})") << "screens[0].brightness：应在 0.1 到 2 之间";
  QTest::newRow("annotation size") << QByteArray(R"({"screens": [{"annotationSize": -1}]})")
                                   << "screens[0].annotationSize：应大于 0，且不超过 1000";
  // Three values are wrong here: x and sw in the first screen and shape in the second. Reading
  // reports a single problem, x of screen 0.
  QTest::newRow("first problem wins") << QByteArray(R"({"screens": [{"x": "a", "sw": -1}, {"shape": "x"}]})")
                                      << "screens[0].x：应为数字";
  QTest::newRow("annotations not a list") << QByteArray(R"({"annotations": 1})") << "annotations：应为列表";
  // Start and end have no default, unlike the text, colour and size of an annotation, so leaving
  // one out is an error.
  QTest::newRow("annotation without end") << QByteArray(R"({"annotations": [{"start": [0, 0]}]})")
                                          << "annotations[0].end：缺少此项";
  QTest::newRow("annotation point") << QByteArray(R"({"annotations": [{"start": [0, 0, 0], "end": [1, 1]}]})")
                                    << "annotations[0].start：应为坐标点 [x, y]";
  // Has the right length and the hash but no hex digits, so counting characters is not enough.
  QTest::newRow("annotation colour") << QByteArray(R"({"annotations": [{"start": [0, 0], "end": [1, 1], "color": "#GGGGGG"}]})")
                                     << "annotations[0].color：" + colour;
  QTest::newRow("annotation key") << QByteArray(R"({"annotations": [{"start": [0, 0], "end": [1, 1], "label": "x"}]})")
                                  << "annotations[0].label：未知的键";
}

// Every bound of the ranges table is itself a value a file may hold (except
// an excluded minimum), and lands in the field it names.
void TestSceneFile::rangeBoundsAreAccepted() {
  // The keys that stand at the top of the file. The other keys are tried inside a screen.
  const QStringList top{"canvasW", "canvasH", "backgroundZoom", "backgroundBrightness"};
  for (const FieldRange& range : kFieldRanges) {
    // The key is passed with its length, so nothing depends on a terminating zero after it.
    const QString key = QString::fromLatin1(range.key.data(), qsizetype(range.key.size()));
    for (double v : {range.min, range.max}) {
      // An excluded minimum is the one bound a file may not hold; badFiles covers it with the
      // width of 0.
      if (v == range.min && range.openMin) continue;
      // Seventeen significant digits are enough to get any double back exactly, so bounds such as
      // 0.1 survive the trip through text.
      const QString number = QString::number(v, 'g', 17);
      QString json;
      // \"offset\" is no key of the file: it names the range for the coordinates of corners and
      // nodes, so its value is put into the first corner.
      if (top.contains(key)) json = QStringLiteral(R"({"%1": %2})").arg(key, number);
      else if (key == QLatin1String("offset"))
        json = QStringLiteral(R"({"screens": [{"corners": [[%1, %1], [0, 0], [0, 0], [0, 0]]}]})").arg(number);
      else json = QStringLiteral(R"({"screens": [{"%1": %2}]})").arg(key, number);
      const SceneFile file = readSceneFile(json.toUtf8(), kBase);
      QVERIFY2(file.ok(), qPrintable(json + QStringLiteral(" → ") + file.error));
      const Scene& scene = file.scene;
      // Exists for the top-level keys too, since a file without a screens key gets the default
      // screen.
      const ScreenConfig& s = scene.screens[0];
      // Maps each key of the table to the field it should have reached, so a value stored in the
      // wrong field is caught by the comparison below.
      const QHash<QString, double> read{
          {"canvasW", scene.canvasW}, {"canvasH", scene.canvasH}, {"backgroundZoom", scene.backgroundZoom},
          {"backgroundBrightness", scene.backgroundBrightness}, {"x", s.x}, {"y", s.y}, {"sw", s.sw},
          {"sh", s.sh}, {"rotation", s.rotation}, {"bend", s.bend}, {"cols", double(s.cols)},
          {"rows", double(s.rows)}, {"offset", s.corners[0].y()}, {"fontSizePercent", s.fontSizePercent},
          {"textAngle", s.textAngle}, {"textSpeed", s.textSpeed}, {"contentZoom", s.contentZoom},
          {"opacity", s.opacity}, {"brightness", s.brightness}, {"border", s.border},
          {"physicalW", s.physicalW}, {"physicalH", s.physicalH}, {"annotationSize", s.annotationSize},
          {"pixelW", double(s.pixelW)}, {"pixelH", double(s.pixelH)}, {"pitch", s.pitch}};
      // A range added to the table without an entry in this map fails here with its name, before a
      // missing entry could be read as 0.
      QVERIFY2(read.contains(key), qPrintable(key));
      QCOMPARE(read.value(key), v);
    }
  }
}

void TestSceneFile::badFiles() {
  QFETCH(QByteArray, json);
  QFETCH(QString, message);
  const SceneFile file = readSceneFile(json, kBase);
  QVERIFY(!file.ok());
  // The full text is compared, so a change to the wording or to the path in a message has to be
  // made in the table as well.
  QCOMPARE(file.error, message);
}

void TestSceneFile::notJson_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("message");
  // Even without any input a position is given, and it counts from 1.
  QTest::newRow("empty") << QByteArray() << "不是有效的 JSON：第 1 行第 1 列，无效的值";
  QTest::newRow("unterminated at the end of line 2") << QByteArray("{\n  \"canvasW\": 1920\n")
                                                     << "不是有效的 JSON：第 2 行第 18 列，对象缺少结尾的 }";
  // Two spaces, the quoted key of nine, colon and space take up 13 columns, so the comma standing
  // where a value should be is column 14.
  QTest::newRow("missing value on line 3") << QByteArray("{\n  \"canvasW\": 1920,\n  \"canvasH\": ,\n}")
                                           << "不是有效的 JSON：第 3 行第 14 列，无效的值";
  // Columns count characters, not the bytes of UTF-8.
  QTest::newRow("after Chinese text") << QByteArray("{\"screens\": [{\"name\": \"屏体一\", \"x\": }]}")
                                      << "不是有效的 JSON：第 1 行第 35 列，缺少值";
  QTest::newRow("text after the end") << QByteArray("{}\n\n  x") << "不是有效的 JSON：第 3 行第 3 列，结尾有多余的内容";
  // Ten valid characters come before the byte ff, so the error is in column 11.
  QTest::newRow("not UTF-8") << QByteArray("{\"name\": \"\xff\xfe\"}") << "不是有效的 JSON：第 1 行第 11 列，不是有效的 UTF-8 文本";
}

void TestSceneFile::notJson() {
  QFETCH(QByteArray, json);
  QFETCH(QString, message);
  const SceneFile file = readSceneFile(json, kBase);
  QVERIFY(!file.ok());
  QCOMPARE(file.error, message);
}

void TestSceneFile::hugeNumber() {
  // A number too large for a double is not a finite number.
  const SceneFile huge = readSceneFile(R"({"screens": [{"x": 1e999}]})", kBase);
  QVERIFY(!huge.ok());
  // Two outcomes are accepted: the JSON parser may refuse the number itself, or hand it on as
  // infinite, and then the field check has to name it.
  QVERIFY2(huge.error == QStringLiteral("screens[0].x：应为有限的数字") ||
               huge.error.startsWith(QStringLiteral("不是有效的 JSON")),
           qPrintable(huge.error));
}

void TestSceneFile::saveAndLoad() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // A space and non-ASCII characters in the name test the conversion to the file system's
  // encoding.
  const QString path = dir.filePath(QStringLiteral("场景 1.json"));
  SceneMedia media;
  // The picture itself does not exist. Saving and loading handle its path and do not open it.
  media.screens.insert(1, dir.filePath(QStringLiteral("media/a.png")));
  // An empty string means success; otherwise the result is the error text. No base folder is
  // passed, it follows from the path of the file.
  QCOMPARE(saveSceneFile(path, richScene(), media), QString());
  const SceneFile loaded = loadSceneFile(path);
  QVERIFY2(loaded.ok(), qPrintable(loaded.error));
  QVERIFY(loaded.scene == withoutIds(richScene()));
  QCOMPARE(loaded.media, media);
  QFile written(path);
  QVERIFY(written.open(QIODevice::ReadOnly));
  // Written relative to the folder of the saved file, as with an explicit base.
  QVERIFY(written.readAll().contains("\"media\": \"media/a.png\""));

  const QString missing = dir.filePath(QStringLiteral("none.json"));
  const SceneFile none = loadSceneFile(missing);
  QVERIFY(!none.ok());
  // Only the beginning is compared, up to the colon after the path, so the test does not depend on
  // the wording of the reason.
  QVERIFY2(none.error.startsWith(QStringLiteral("无法读取文件 ") + missing + QStringLiteral("：")), qPrintable(none.error));

  // A folder that does not exist: an error, and nothing is written.
  const QString nowhere = dir.filePath(QStringLiteral("no/such/folder/s.json"));
  QVERIFY(saveSceneFile(nowhere, Scene(), {}).startsWith(QStringLiteral("无法写入文件 ") + nowhere));
  QVERIFY(!QFile::exists(nowhere));
}

// A FIFO blocks its reader and a device never ends: both are refused before
// anything is read.
void TestSceneFile::specialFilesAreRefused() {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("scene.json"));
  QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // A reader stuck on the FIFO gets its end of file after a while instead of
  // hanging the test.
  std::atomic<bool> done{false};
  // Waits up to 100 × 100 ms, about ten seconds, and steps in only if loadSceneFile is still stuck
  // by then.
  std::thread unblock([&] {
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done) return;
    // With a reader waiting, opening and closing the write end delivers the end of file. Without
    // one, O_NONBLOCK makes the open fail at once, so this thread cannot get stuck itself.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  const SceneFile fromFifo = loadSceneFile(fifo);
  // Set before the join, so the thread ends at its next look at the flag instead of using up its
  // ten seconds.
  done = true;
  // Has to come before the first QCOMPARE. A failed check returns from the function, and
  // destroying a thread that is still joinable ends the whole program.
  unblock.join();
  QCOMPARE(fromFifo.error, QStringLiteral("无法读取文件 %1：不是普通文件").arg(fifo));

  // /dev/zero opens without trouble and delivers bytes forever, so reading it to the end would
  // never finish. No helper thread is used here.
  const SceneFile fromDevice = loadSceneFile(QStringLiteral("/dev/zero"));
  QCOMPARE(fromDevice.error, QStringLiteral("无法读取文件 /dev/zero：不是普通文件"));
}

// Runs with a core application only, as nothing in these tests needs a window or a picture.
QTEST_GUILESS_MAIN(TestSceneFile)
#include "test_scene_file.moc"
