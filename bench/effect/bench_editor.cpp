// The effect editor in use, with 8 curved picture screens over a background
// photo in a 1400 × 900 page at fit zoom:
//  - pointer move to painted canvas frame during a drag (median, p90), with
//    snapping to the canvas and the 7 other screens on, and off (Alt held);
//  - playback: frames shown per second with two screens playing videos, and
//    the longest gap between event-loop turns;
//  - 60 checkpoints: time per checkpoint and heap growth.
//   bench_editor [--runs N] [--seconds S]
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <malloc.h>

#include "app/effect/effect_canvas.h"
#include "app/effect/effect_page.h"
#include "core/effect/effect_page_state.h"
#include "core/effect/preview_renderer.h"
#include "app/shell/theme.h"
#include "bench_common.h"

using namespace korvane;
using korvane::bench::median;
using korvane::bench::photoLike;

namespace {

double percentile(QList<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.isEmpty() ? 0 : v.at(std::min<qsizetype>(v.size() - 1, static_cast<qsizetype>(v.size() * p)));
}

struct Media {
  MediaMap map;
};

Media makeMedia() {
  Media m;
  MediaResource bg(100, QStringLiteral("image"), QStringLiteral("site.jpg"), QString());
  bg.image = photoLike(1920, 1080, 100);
  m.map.insert(100, bg);
  for (int i = 1; i <= 8; ++i) {
    MediaResource r(i, QStringLiteral("image"), QStringLiteral("p.jpg"), QString());
    r.image = photoLike(1280, 720, i);
    m.map.insert(i, r);
  }
  for (int v = 0; v < 2; ++v) {
    MediaResource r(20 + v, QStringLiteral("video"), QStringLiteral("v.mp4"), QString());
    for (int f = 0; f < 30; ++f) r.frames << photoLike(960, 540, 1000 + v * 100 + f);
    r.fps = 10;
    m.map.insert(20 + v, r);
  }
  return m;
}

Scene makeScene(bool videos) {
  Scene scene;
  scene.backgroundId = 100;
  scene.screens.clear();
  for (int i = 0; i < 8; ++i) {
    ScreenConfig s = ScreenConfig::create(i + 1);
    s.x = 40 + (i % 4) * 470;
    s.y = 120 + (i / 4) * 460;
    s.sw = 420;
    s.sh = 300;
    s.shape = QStringLiteral("curve");
    s.contentType = QStringLiteral("image");
    s.mediaId = i + 1;
    if (videos && i < 2) {
      s.contentType = QStringLiteral("video");
      s.mediaId = 20 + i;
    }
    scene.screens << s;
  }
  return scene;
}

void waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                buttons, modifiers);
  QApplication::sendEvent(w, &e);
}

// Milliseconds from each pointer move to the paint that shows a frame rendered after it.
QList<double> dragLatencies(EffectScreen& page, int moves, Qt::KeyboardModifiers modifiers) {
  EffectCanvas* canvas = page.canvas();
  const double scale = canvas->scale();
  const QPointF start = QPointF(40 + 210, 120 + 150) * scale;  // centre of screen 1
  sendMouse(canvas, QEvent::MouseButtonPress, start, Qt::LeftButton);
  QList<double> latencies;
  QElapsedTimer clock;
  for (int i = 1; i <= moves; ++i) {
    clock.start();
    // Far enough to pass the neighbours' edges, so that snaps happen along the way.
    sendMouse(canvas, QEvent::MouseMove, start + QPointF((i * 3) % 120, (i / 2) % 20), Qt::LeftButton, modifiers);
    QCoreApplication::processEvents();  // the queued frame request goes out
    const int wanted = canvas->requestedFrameId();
    waitFor([&] { return canvas->paintedFrameId() >= wanted; });
    latencies << clock.nsecsElapsed() / 1e6;
    // The next move arrives a little later, as from a hand.
    QElapsedTimer gap;
    gap.start();
    while (gap.elapsed() < 8) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  sendMouse(canvas, QEvent::MouseButtonRelease, start, Qt::NoButton);
  return latencies;
}

struct Playback {
  double fps = 0;
  double longestGapMs = 0;
};

Playback playback(EffectScreen& page, double seconds) {
  EffectCanvas* canvas = page.canvas();
  // Longest time between two turns of the event loop, seen by a 1-ms timer.
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  QElapsedTimer turn;
  double longest = 0;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    longest = std::max(longest, turn.nsecsElapsed() / 1e6);
    turn.restart();
  });
  // Let the clock settle, then count the frames shown.
  waitFor([] { return false; }, 500);
  const int firstFrame = canvas->paintedFrameId();
  const int firstRendered = canvas->renderer()->rendered();
  QElapsedTimer clock;
  clock.start();
  turn.start();
  probe.start();
  waitFor([&] { return clock.elapsed() >= seconds * 1000; }, static_cast<int>(seconds * 1000) + 1000);
  probe.stop();
  Q_UNUSED(firstFrame);
  Playback result;
  result.fps = (canvas->renderer()->rendered() - firstRendered) / (clock.nsecsElapsed() / 1e9);
  result.longestGapMs = longest;
  return result;
}

size_t heapBytes() { return mallinfo2().uordblks; }

struct Checkpoints {
  double usPerCheckpoint = 0;
  double heapMb = 0;
};

Checkpoints checkpoints(const Scene& scene) {
  EffectScreenState st;
  st.replaceScene(scene);
  const size_t before = heapBytes();
  QElapsedTimer clock;
  double total = 0;
  for (int i = 0; i < 60; ++i) {
    clock.start();
    // The checkpoint and a small change, so every snapshot holds a scene of its own.
    st.edit(QStringLiteral("调整形状"), [i](Scene& scene) {
      scene.screens[i % 8].x += 1;
      scene.screens[i % 8].corners[1].rx() += 0.01;
    });
    total += clock.nsecsElapsed() / 1e3;
  }
  return {total / 60, (heapBytes() - before) / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  applyAppTheme();
  int runs = 5;
  double seconds = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (QByteArray(argv[i]) == "--runs") runs = std::max(1, atoi(argv[i + 1]));
    if (QByteArray(argv[i]) == "--seconds") seconds = std::max(1.0, atof(argv[i + 1]));
  }
  const Media media = makeMedia();

  QList<double> latencyMedians, latencyP90s, freeMedians, freeP90s, fpsList, gapList, cpUs, cpMb;
  for (int run = 0; run < runs; ++run) {
    {
      EffectScreen page;
      page.resize(1400, 900);
      page.show();
      page.state()->replaceScene(makeScene(false), media.map);
      page.setActive(true);
      waitFor([&] { return page.canvas()->paintedFrameId() > 0; });
      const QList<double> l = dragLatencies(page, 60, Qt::NoModifier);
      latencyMedians << median(l);
      latencyP90s << percentile(l, 0.9);
      const QList<double> free = dragLatencies(page, 60, Qt::AltModifier);
      freeMedians << median(free);
      freeP90s << percentile(free, 0.9);
    }
    {
      EffectScreen page;
      page.resize(1400, 900);
      page.show();
      page.state()->replaceScene(makeScene(true), media.map);
      page.setActive(true);
      waitFor([&] { return page.canvas()->paintedFrameId() > 0; });
      const Playback p = playback(page, seconds);
      fpsList << p.fps;
      gapList << p.longestGapMs;
    }
    const Checkpoints c = checkpoints(makeScene(false));
    cpUs << c.usPerCheckpoint;
    cpMb << c.heapMb;
  }
  std::printf("runs %d, 8 curved picture screens over a photo, 1400 x 900 page, fit zoom\n", runs);
  std::printf("pointer move -> painted frame, snapping on: median %.1f ms (p90 %.1f ms), target < 50 ms\n",
              median(latencyMedians), median(latencyP90s));
  std::printf("pointer move -> painted frame, Alt (no snapping): median %.1f ms (p90 %.1f ms); on/off %.2f\n",
              median(freeMedians), median(freeP90s), median(latencyMedians) / median(freeMedians));
  std::printf("playback, 2 videos: %.1f frames/s (target >= 25), longest event-loop gap %.1f ms (target <= 16)\n",
              median(fpsList), median(gapList));
  std::printf("60 checkpoints: %.1f us each (target < 1000), heap +%.2f MB (target < 5)\n", median(cpUs),
              median(cpMb));
  return 0;
}
