/*
 * Runs the scene loader on real temporary folders and checks the parsed scene, the media
 * resources, the list of missing media and the error text it returns. Tests that need a complete
 * scene build a Site, while the others write a small file of their own or only pass a name.
 * Loading goes through load(), which waits for the coroutine to finish and plugs in a fake video
 * loader unless the test brings its own, so no real video is decoded. The loaded scene and its
 * resources belong together, since screens refer to media by resource id; some tests pass the pair
 * on to saving or rendering.
 */
#include "core/effect/scene_loader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/effect/render.h"
#include "core/task_wait.h"

using namespace korvane;

namespace {

// A copy of the fixture scene in a fresh folder, with the pictures it names
// (the video is left out unless asked for).
struct Site {
  QTemporaryDir dir;
  QString scene;

  // The folders are made before the copy because QFile::copy does not create parent directories.
  // The two pictures differ in size, 64x36 against 20x10, so a test can tell by the size which one
  // was loaded.
  explicit Site(bool withVideo = false) {
    scene = dir.filePath("展厅/showroom.kvscene");
    QDir().mkpath(dir.filePath("展厅/media"));
    QFile::copy(QStringLiteral(KORVANE_TEST_DATA "/showroom.kvscene"), scene);
    QImage site(64, 36, QImage::Format_RGB32);
    site.fill(Qt::darkGreen);
    site.save(dir.filePath("展厅/media/site.png"));
    QImage logo(20, 10, QImage::Format_RGB32);
    logo.fill(Qt::yellow);
    logo.save(dir.filePath("展厅/media/logo.png"));
    if (withVideo) {
      QDir().mkpath(dir.filePath("展厅/clips"));
      QFile clip(dir.filePath("展厅/clips/intro.mp4"));
      clip.open(QIODevice::WriteOnly);
      clip.write("not decoded by the fake loader");
    }
  }
};

// Stands in for FFmpeg: one red frame per video.
QCoro::Task<MediaResource> fakeVideo(MediaResource r) {
  // The resource is taken by value, so it lives in the coroutine frame, and its id, kind and path
  // come back unchanged with only the frames filled in.
  QImage frame(8, 8, QImage::Format_RGB32);
  frame.fill(Qt::red);
  r.frames = {frame};
  co_return r;
}

// The options are a copy, so filling in the fake loader does not alter the caller's object.
LoadedScene load(const QString& path, SceneLoadOptions options = {}) {
  if (!options.loadVideo) options.loadVideo = fakeVideo;
  return waitForTask(loadScene(path, options));
}

}  // namespace

// Qt Test runs the private slots as tests; one ending in _data only supplies the rows for the slot
// it is named after. QVERIFY and QCOMPARE return from the slot on failure, so later lines can rely
// on earlier checks.
class TestSceneLoader : public QObject {
  Q_OBJECT
 private slots:
  void loadsFixtureWithItsMedia();
  void missingMediaDoNotStopTheOpening();
  void movedFolderStillFindsItsMedia();
  void notASceneLoadsNothing_data();
  void notASceneLoadsNothing();
  void onlyShownMediaForBatchRendering();
  void savedPathsAreRelativeAgain();
  void namesThatAreNotUtf8();
  void mediaKinds_data();
  void mediaKinds();
};

void TestSceneLoader::loadsFixtureWithItsMedia() {
  Site site(true);
  SceneLoadOptions options;
  options.firstResourceId = 40;
  const LoadedScene loaded = load(site.scene, options);
  QVERIFY2(loaded.ok(), qPrintable(loaded.error));
  QVERIFY(loaded.missing.isEmpty());
  const Scene& s = loaded.scene;
  QCOMPARE(s.canvasW, 1280.0);
  QCOMPARE(s.backgroundFit, QStringLiteral("contain"));
  QCOMPARE(s.screens.size(), 3);
  QCOMPARE(s.screens[0].corners[2], QPointF(0, 0.1));
  QCOMPARE(s.screens[0].gridOffsets.value("2,1"), QPointF(0, 0.08));
  QCOMPARE(s.screens[2].text, QStringLiteral("欢迎光临\n东区展厅"));
  QCOMPARE(s.annotations.size(), 1);

  // One resource per distinct file, numbered from the first id given.
  QCOMPARE(loaded.resources.size(), 3);
  // Four references (the background, two screens with the same logo, one video) come down to three
  // files, which take ids 40, 41 and 42 and leave 43 as the next free one.
  QCOMPARE(loaded.nextResourceId, 43);
  const MediaResource& bg = loaded.resources.value(*s.backgroundId);
  QCOMPARE(bg.kind, QStringLiteral("image"));
  QCOMPARE(bg.name, QStringLiteral("site.png"));
  QCOMPARE(bg.image.size(), QSize(64, 36));
  QCOMPARE(s.screens[0].mediaId, s.screens[2].mediaId);  // the text screen keeps its picture
  const MediaResource& clip = loaded.resources.value(*s.screens[1].mediaId);
  QCOMPARE(clip.kind, QStringLiteral("video"));
  QCOMPARE(clip.id, *s.screens[1].mediaId);
  QCOMPARE(clip.frames.size(), 1);
}

namespace {
// Takes the path as raw bytes, so no QString conversion can change the name. The file is closed
// even after a short write, because close() stands first in the return expression.
bool writeRaw(const QByteArray& path, const QByteArray& bytes) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
  return ::close(fd) == 0 && ok;
}
}  // namespace

// A name made of bytes that are not UTF-8 reaches the program with U+FFFD in
// their place: the file is there but cannot be opened by that name, and the
// message says so instead of "文件不存在".
void TestSceneLoader::namesThatAreNotUtf8() {
  QTemporaryDir dir;
  const QByteArray folder = QFile::encodeName(dir.path()) + "/\xd5\xb9\xcc\xfc";  // "展厅" in GBK
  QVERIFY(::mkdir(folder.constData(), 0700) == 0);
  QByteArray png;
  {
    // The PNG is encoded in memory because QImage::save takes a QString name, which cannot express
    // this folder.
    QBuffer buffer(&png);
    QImage pic(8, 8, QImage::Format_RGB32);
    pic.fill(Qt::yellow);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && pic.save(&buffer, "PNG"));
  }
  QVERIFY(writeRaw(folder + "/pic.png", png));
  QVERIFY(writeRaw(folder + "/scene.kvscene",
                   R"({"screens": [{"id": 1, "contentType": "image", "media": "pic.png"}]})"));

  // The scene file itself, named by its full path.
  const QString named = QFile::decodeName(folder + "/scene.kvscene");
  // Confirms the premise of the test: if the name survived decoding intact, the checks below would
  // prove nothing.
  QVERIFY(named.contains(QChar::ReplacementCharacter));
  const LoadedScene byName = load(named);
  QVERIFY(!byName.ok());
  QVERIFY2(byName.error.startsWith(QStringLiteral("无法读取文件 ") + named + QStringLiteral("：")), qPrintable(byName.error));
  QVERIFY2(byName.error.contains(QStringLiteral("UTF-8")), qPrintable(byName.error));
  QVERIFY2(!byName.error.contains(QStringLiteral("文件不存在")), qPrintable(byName.error));

  // Opened from inside that folder, the scene reads, but its media resolve
  // against the folder's undecodable name.
  const QString before = QDir::currentPath();
  // The folder is entered by its bytes, after which the plain relative name is enough to open the
  // scene.
  QVERIFY(::chdir(folder.constData()) == 0);
  const LoadedScene inside = load(QStringLiteral("scene.kvscene"));
  // The old directory is restored before the result is checked, since a failing check returns at
  // once and would leave later tests running in this folder.
  QVERIFY(QDir::setCurrent(before));
  QVERIFY2(inside.ok(), qPrintable(inside.error));
  QCOMPARE(inside.missing.size(), 1);
  const QString reason = inside.missing[0].reason;
  QVERIFY2(reason.startsWith(QStringLiteral("无法读取文件 ") + inside.missing[0].path), qPrintable(reason));
  QVERIFY2(reason.contains(QStringLiteral("UTF-8")) && !reason.contains(QStringLiteral("文件不存在")),
           qPrintable(reason));
}

void TestSceneLoader::missingMediaDoNotStopTheOpening() {
  Site site;  // no video file
  QFile::remove(site.dir.filePath("展厅/media/logo.png"));
  const LoadedScene loaded = load(site.scene);
  QVERIFY2(loaded.ok(), qPrintable(loaded.error));
  // The logo is used by two screens but is listed once: there is one entry per file, not one per
  // reference.
  QCOMPARE(loaded.missing.size(), 2);
  QCOMPARE(QFileInfo(loaded.missing[0].path).fileName(), QStringLiteral("logo.png"));
  QCOMPARE(QFileInfo(loaded.missing[1].path).fileName(), QStringLiteral("intro.mp4"));
  QVERIFY(loaded.missing[1].reason.contains(loaded.missing[1].path));

  // A missing medium keeps its place: the screen shows its background colour
  // and saving writes the path back.
  const ScreenConfig& side = loaded.scene.screens[1];
  QVERIFY(side.mediaId);
  const MediaResource& placeholder = loaded.resources.value(*side.mediaId);
  QCOMPARE(placeholder.path, loaded.missing[1].path);
  QVERIFY(placeholder.frameAt(0).isNull());
  // The key is not the position in the list: the screen at index 1 is found under 3.
  QCOMPARE(sceneMedia(loaded.scene, loaded.resources).screens.value(3), loaded.missing[1].path);

  // An unreadable picture (not a picture at all) is reported by the decoder.
  QFile broken(site.dir.filePath("展厅/media/logo.png"));
  QVERIFY(broken.open(QIODevice::WriteOnly));
  broken.write("GIF89a but not really");
  broken.close();
  const LoadedScene again = load(site.scene);
  QCOMPARE(again.missing.size(), 2);
  QVERIFY2(again.missing[0].reason.contains(QStringLiteral("无法解码图片")), qPrintable(again.missing[0].reason));

  // Shadows, borders, the background and annotations are removed so that nothing but the screen's
  // own colour should reach the sampled pixel.
  Scene flat = again.scene;
  for (ScreenConfig& screen : flat.screens) screen.shadow = false, screen.border = 0;
  flat.backgroundId.reset();
  flat.annotations.clear();
  const MediaMap resources = again.resources;
  // The context is created and destroyed on the worker thread. Capturing by reference works
  // because result() blocks until the lambda is done, and copy() gives the image its own pixels
  // before the context goes away.
  const QImage frame = QtConcurrent::run([&] {
                         RenderContext context;
                         return renderSceneImage(context, flat, resources, 0, QSize(1280, 720)).copy();
                       }).result();
  // The frame is 1280 pixels wide, like the fixture's canvas, so the surface point is used as a
  // pixel position without scaling.
  const QPointF centre = surfacePoint(flat.screens[1], 0.5, 0.1);  // above the text screen
  QCOMPARE(frame.pixelColor(centre.toPoint()), QColor(QRgb(flat.screens[1].backgroundColor)));
}

void TestSceneLoader::movedFolderStillFindsItsMedia() {
  Site site;
  QTemporaryDir elsewhere;
  const QString moved = elsewhere.filePath("归档");
  QVERIFY(QDir().rename(site.dir.filePath("展厅"), moved));
  // site.scene still holds the path from before the rename, so the new one is built from the moved
  // folder.
  const LoadedScene loaded = load(moved + "/showroom.kvscene");
  QVERIFY2(loaded.ok(), qPrintable(loaded.error));
  QCOMPARE(loaded.missing.size(), 1);  // only the video, which was never there
  QCOMPARE(loaded.resources.value(*loaded.scene.backgroundId).path, moved + "/media/site.png");
  QVERIFY(!loaded.resources.value(*loaded.scene.backgroundId).image.isNull());
}

// An empty path means that no error location is checked; empty content means that the file is not
// created at all.
void TestSceneLoader::notASceneLoadsNothing_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("path");
  QTest::newRow("bad JSON") << QByteArray("{\"canvasW\": ") << QString();
  QTest::newRow("wrong type") << QByteArray(R"({"screens": [{"sw": "wide"}]})") << "screens[0].sw";
  // The empty first screen pushes the bad value to index 1, so the row also checks the index in
  // the message.
  QTest::newRow("out of range") << QByteArray(R"({"screens": [{}, {"opacity": 2}]})") << "screens[1].opacity";
  QTest::newRow("no file") << QByteArray() << QString();
}

void TestSceneLoader::notASceneLoadsNothing() {
  QFETCH(QByteArray, content);
  QFETCH(QString, path);
  QTemporaryDir dir;
  const QString file = dir.filePath("x.kvscene");
  if (!content.isEmpty()) {
    // The inner scope closes the file, which flushes it to disk before load() reads it.
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  const LoadedScene loaded = load(file);
  QVERIFY(!loaded.ok());
  if (!path.isEmpty()) QVERIFY2(loaded.error.startsWith(path), qPrintable(loaded.error));
  if (content.isEmpty()) QVERIFY2(loaded.error.contains(file), qPrintable(loaded.error));
  QVERIFY(loaded.resources.isEmpty());
  QVERIFY(loaded.missing.isEmpty());
}

void TestSceneLoader::onlyShownMediaForBatchRendering() {
  Site site;
  int videos = 0;
  SceneLoadOptions options;
  options.onlyShownMedia = true;
  // The counter is captured by reference and outlives the loader because load() returns only when
  // loading has finished.
  options.loadVideo = [&videos](MediaResource r) {
    ++videos;
    return fakeVideo(std::move(r));
  };
  // The text screen's picture is the same file as the image screen's: loaded for that one.
  QFile::copy(site.dir.filePath("展厅/media/site.png"), site.dir.filePath("展厅/media/other.png"));
  QFile f(site.scene);
  QVERIFY(f.open(QIODevice::ReadOnly));
  QByteArray json = f.readAll();
  f.close();
  // The match includes the line break and the six spaces of the fixture, so its layout and this
  // text must change together.
  json.replace("\"contentType\": \"text\",\n      \"media\": \"media/logo.png\"",
               "\"contentType\": \"text\",\n      \"media\": \"media/other.png\"");
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(json);
  f.close();

  const LoadedScene loaded = load(site.scene, options);
  QVERIFY(loaded.ok());
  QVERIFY(!loaded.scene.screens[2].mediaId);
  QCOMPARE(loaded.resources.size(), 3);  // background, picture, video placeholder
  QCOMPARE(videos, 0);                   // the video file does not exist: never handed to FFmpeg
}

void TestSceneLoader::savedPathsAreRelativeAgain() {
  Site site;
  const LoadedScene loaded = load(site.scene);
  const QString copy = site.dir.filePath("展厅/copy.kvscene");
  // The copy is saved beside the original, so the absolute paths held by the resources shorten to
  // the same relative ones. An empty string means success. The absent video is written back as
  // well, through its placeholder.
  QCOMPARE(saveSceneFile(copy, loaded.scene, sceneMedia(loaded.scene, loaded.resources)), QString());
  QFile f(copy);
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QByteArray json = f.readAll();
  QVERIFY(json.contains("\"background\": \"media/site.png\""));
  QVERIFY(json.contains("\"media\": \"clips/intro.mp4\""));
  QCOMPARE(json.count("\"media\": \"media/logo.png\""), 2);
}

void TestSceneLoader::mediaKinds_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("kind");
  QTest::newRow("jpeg upper case") << "/a/B.JPEG" << "image";
  QTest::newRow("webp") << "x.webp" << "image";
  QTest::newRow("mkv") << "/v/clip.mkv" << "video";
  QTest::newRow("m4v") << "c.m4v" << "video";
  QTest::newRow("scene") << "s.kvscene" << "";
  // The last part of the path has no dot, so "png" is a whole file name here and not a suffix.
  QTest::newRow("no suffix") << "/tmp/png" << "";
  QTest::newRow("tiff") << "scan.tiff" << "";
}

void TestSceneLoader::mediaKinds() {
  QFETCH(QString, path);
  QFETCH(QString, kind);
  QCOMPARE(mediaKindOf(path), kind);
}

// The Q_OBJECT class is defined in this source file, so its moc output has to be included here for
// the meta-object to be linked.
QTEST_MAIN(TestSceneLoader)
#include "test_scene_loader.moc"
