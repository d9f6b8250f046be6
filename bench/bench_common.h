// What every benchmark needs: medians of timed runs and a picture that costs
// what a photo costs to sample and encode.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace korvane::bench {

// The median (mean of the middle two for an even count); 0 without values.
template <typename Values>
double median(Values v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  if (n == 0) return 0;
  return n % 2 ? double(v[n / 2]) : (double(v[n / 2 - 1]) + double(v[n / 2])) / 2;
}

// The run count of `--runs N`: at least `least`, `fallback` without the option.
inline int runsOption(const QStringList& args, int fallback, int least = 3) {
  const qsizetype at = args.indexOf(QStringLiteral("--runs"));
  return at >= 0 && at + 1 < args.size() ? std::max(least, args.at(at + 1).toInt()) : fallback;
}

// Median wall time of `runs` calls of `work`, in milliseconds.
inline double medianMs(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer t;
    t.start();
    work();
    times.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  return median(times);
}

// Smooth colour fields with fine noise.
inline QImage photoLike(int w, int h, quint32 seed) {
  QImage image(w, h, QImage::Format_RGB32);
  QRandomGenerator rng(seed);
  const double a = rng.bounded(1.0) * 6, b = rng.bounded(1.0) * 6;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      const int n = static_cast<int>(rng.bounded(24u));
      const int r = static_cast<int>(120 + 100 * std::sin(u * 7 + a) * std::cos(v * 5)) + n;
      const int g = static_cast<int>(110 + 90 * std::sin(v * 9 + b)) + n;
      const int bl = static_cast<int>(100 + 80 * std::cos((u + v) * 6)) + n;
      row[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(bl, 0, 255));
    }
  }
  return image;
}

}  // namespace korvane::bench
