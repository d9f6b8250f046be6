// Pixel comparisons with a tolerance: antialiasing and resampling may move a
// channel by a step or two without anything being wrong.
#pragma once

#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdlib>

namespace korvane {

// The largest difference of the three colour channels, 0–255.
inline int channelDiff(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

struct ImageDifference {
  bool sameSize = false;
  int largest = 0;         // largest channelDiff of any pixel
  double mean = 0;         // mean absolute difference per channel
  double withinShare = 0;  // share of pixels whose channelDiff is within the tolerance
  int tolerance = 0;

  QString describe() const {
    if (!sameSize) return QStringLiteral("sizes differ");
    return QStringLiteral("largest channel difference %1, mean %2, %3 % of pixels within %4")
        .arg(largest)
        .arg(mean, 0, 'f', 3)
        .arg(100.0 * withinShare, 0, 'f', 3)
        .arg(tolerance);
  }
};

// Opaque colour only: both pictures are compared as RGB32.
inline ImageDifference compareImages(const QImage& actual, const QImage& expected, int tolerance) {
  ImageDifference d;
  d.tolerance = tolerance;
  if (actual.size() != expected.size() || actual.isNull()) return d;
  d.sameSize = true;
  const QImage a = actual.convertToFormat(QImage::Format_RGB32);
  const QImage b = expected.convertToFormat(QImage::Format_RGB32);
  qint64 within = 0;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int diff = channelDiff(p[x], q[x]);
      d.largest = std::max(d.largest, diff);
      within += diff <= tolerance;
      sum += std::abs(qRed(p[x]) - qRed(q[x])) + std::abs(qGreen(p[x]) - qGreen(q[x])) +
             std::abs(qBlue(p[x]) - qBlue(q[x]));
    }
  }
  const double pixels = double(a.width()) * a.height();
  d.mean = sum / (3 * pixels);
  d.withinShare = within / pixels;
  return d;
}

}  // namespace korvane
