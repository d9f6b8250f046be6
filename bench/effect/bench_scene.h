// The scene the export benchmarks share: 8 curved screens in a 4 × 2 grid on
// the default 1920 × 1080 canvas, screen 1 playing `videoId`, the others bars
// and text (one of them scrolling).
#pragma once

#include "core/effect/model.h"

namespace korvane::bench {

inline Scene eightCurvedScreens(int videoId, int firstRowY, int rowStep) {
  Scene scene;
  scene.screens.clear();
  for (int i = 0; i < 8; ++i) {
    ScreenConfig s = ScreenConfig::create(i + 1);
    s.sw = 420;
    s.sh = 220;
    s.x = 40 + (i % 4) * 470;
    s.y = firstRowY + (i / 4) * rowStep;
    s.shape = QStringLiteral("curve");
    s.contentType = i == 0 ? QStringLiteral("video") : i % 2 ? QStringLiteral("bars") : QStringLiteral("text");
    if (i == 0) s.mediaId = videoId;
    s.scrollMode = i == 2 ? QStringLiteral("forward") : QStringLiteral("fixed");
    s.text = QStringLiteral("欢迎光临 LED %1").arg(i + 1);
    scene.screens << s;
  }
  return scene;
}

}  // namespace korvane::bench
