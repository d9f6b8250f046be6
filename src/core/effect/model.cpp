/*
 * Turns a screen's surface coordinates into canvas points and keeps the ordered offsets that bend
 * its control grid. Geometry runs through surfacePoint, which deforms the unit square by shape,
 * adds corner and grid offsets, then scales and rotates about the box centre. boundary samples
 * that mapping into a polygon that contains can hit-test, while localDelta undoes rotation and
 * size for displacements. GridOffsets pairs a list with a hash of positions, and its mutators must
 * keep the two in step.
 */
#include "core/effect/model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane {

QString GridOffsets::nodeKey(int column, int row) {
  return QString::number(column) + QLatin1Char(',') + QString::number(row);
}

// The pointer refers into entries_, so don't hold it across set, remove or clear.
const QPointF* GridOffsets::find(const QString& key) const {
  const auto it = index_.constFind(key);
  return it == index_.cend() ? nullptr : &entries_[*it].offset;
}

QPointF GridOffsets::value(const QString& key) const {
  const QPointF* p = find(key);
  return p ? *p : QPointF(0, 0);
}

void GridOffsets::set(const QString& key, QPointF offset) {
  const auto it = index_.constFind(key);
  if (it != index_.cend()) {
    entries_[*it].offset = offset;
    return;
  }
  // The size before the append is the position the new entry will get, so this line must come
  // first.
  index_.insert(key, entries_.size());
  entries_.append(Entry{key, offset});
}

bool GridOffsets::remove(const QString& key) {
  const auto it = index_.constFind(key);
  if (it == index_.cend()) return false;
  // Uses the iterator before the hash is cleared. Later entries move down one place, so every
  // stored position is rebuilt.
  entries_.removeAt(*it);
  index_.clear();
  for (qsizetype i = 0; i < entries_.size(); ++i) index_.insert(entries_[i].key, i);
  return true;
}

// Keys are unique on both sides, so equal sizes plus a one-way lookup prove the same set of nodes.
bool GridOffsets::operator==(const GridOffsets& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  for (const Entry& e : entries_) {
    const QPointF* p = other.find(e.key);
    if (!p || *p != e.offset) return false;
  }
  return true;
}

void GridOffsets::clear() {
  entries_.clear();
  index_.clear();
}

ScreenConfig ScreenConfig::create(int n) {
  ScreenConfig s;
  s.id = n;
  s.name = QStringLiteral("屏体 ") + QString::number(n);
  s.x = 410 + 50.0 * (n - 1);
  s.y = 340 + 35.0 * (n - 1);
  return s;
}

Color colorFromHex(const QString& text) {
  QString hex = text;
  if (const qsizetype hash = hex.indexOf(QLatin1Char('#')); hash >= 0) hex.remove(hash, 1);
  // Eight digits become twelve, and the last eight read below are the original ones.
  hex.prepend(hex.size() == 6 ? QStringLiteral("FF") : QStringLiteral("FF00"));
  // toUInt alone would accept a sign, spaces or a 0x prefix; this check rejects them.
  for (const QChar ch : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(ch.toLatin1())) || ch.unicode() > 0x7F) return 0;
  }
  // Only the low 32 bits count, i.e. the last eight digits.
  bool ok = false;
  const quint32 value = QStringView(hex).right(8).toUInt(&ok, 16);
  return ok ? value : 0;
}

QPointF surfacePoint(const ScreenConfig& screen, double u, double v) {
  constexpr double pi = std::numbers::pi;
  double e = u;
  double d = v;
  const double c = 2 * u - 1;
  // The middle moves down most: bend 0.4 gives 0.14 of the height at u = 0.5 and nothing at the
  // sides. Shapes without a branch keep (u, v) but still take corner and grid offsets.
  if (screen.shape == QLatin1String("curve")) {
    d = v + screen.bend * (1 - c * c) * 0.35;
  } else if (screen.shape == QLatin1String("fold")) {
    d = v + std::abs(c) * screen.bend * 0.45;
  } else if (screen.shape == QLatin1String("cylinder")) {
    const double f = screen.bend * 0.65 + 0.25;
    const double g = (u - 0.5) * pi * f;
    // With bend from 0 to 1, f runs from 0.25 to 0.9, so the divisor stays positive. It pins u = 0
    // and u = 1 to the box sides.
    e = std::sin(g) / std::sin(f * pi / 2) / 2 + 0.5;
    d = (v - 0.5) * (std::cos(g) * 0.4 + 0.6) + 0.5;
  }

  const double w[4] = {(1 - u) * (1 - v), u * (1 - v), u * v, (1 - u) * v};
  for (int i = 0; i < 4; ++i) {
    e += w[i] * screen.corners[i].x();
    d += w[i] * screen.corners[i].y();
  }

  if (!screen.gridOffsets.isEmpty() && screen.cols >= 1 && screen.rows >= 1) {
    // At u = 1 the floor would give a cell past the last; the clamp gives cell 3 of 4 with s = 1,
    // so node column 4 takes full weight.
    const int m = std::min(static_cast<int>(std::floor(u * screen.cols)), screen.cols - 1);
    const int k = std::min(static_cast<int>(std::floor(v * screen.rows)), screen.rows - 1);
    const double s = u * screen.cols - m;
    const double t = v * screen.rows - k;
    const struct {
      int c, r;
      double weight;
    } nodes[4] = {{m, k, (1 - s) * (1 - t)},
                  {m + 1, k, (1 - t) * s},
                  {m + 1, k + 1, s * t},
                  {m, k + 1, (1 - s) * t}};
    for (const auto& node : nodes) {
      if (const QPointF* off = screen.gridOffsets.find(GridOffsets::nodeKey(node.c, node.r))) {
        e += node.weight * off->x();
        d += node.weight * off->y();
      }
    }
  }

  const double ex = (e - 0.5) * screen.sw;
  const double fy = (d - 0.5) * screen.sh;
  const double theta = screen.rotation * pi / 180;
  const double cs = std::cos(theta);
  const double sn = std::sin(theta);
  return {screen.x + screen.sw / 2 + ex * cs - fy * sn, screen.y + screen.sh / 2 + ex * sn + fy * cs};
}

QPolygonF boundary(const ScreenConfig& screen) {
  QPolygonF points;
  points.reserve(72);
  // The four runs add 25 + 12 + 24 + 11 points, and their bounds emit each corner once.
  for (int i = 0; i <= 24; ++i) points.append(surfacePoint(screen, i / 24.0, 0));
  for (int i = 1; i <= 12; ++i) points.append(surfacePoint(screen, 1, i / 12.0));
  for (int i = 23; i >= 0; --i) points.append(surfacePoint(screen, i / 24.0, 1));
  for (int i = 11; i >= 1; --i) points.append(surfacePoint(screen, 0, i / 12.0));
  return points;
}

// Needs non-zero sw and sh. At rotation 90 and sw 1050, a move of (0, 105) gives du = 0.1 and dv =
// 0.
QPointF localDelta(const ScreenConfig& screen, double dx, double dy) {
  const double theta = -screen.rotation * std::numbers::pi / 180;
  const double cs = std::cos(theta);
  const double sn = std::sin(theta);
  return {(dx * cs - dy * sn) / screen.sw, (dx * sn + dy * cs) / screen.sh};
}

bool contains(const QPolygonF& polygon, QPointF point) {
  bool inside = false;
  const qsizetype n = polygon.size();
  for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
    const QPointF& a = polygon[j];
    const QPointF& b = polygon[i];
    // The half-open test counts a shared vertex once and skips horizontal edges, so the division
    // below never has a zero divisor.
    if ((point.y() < a.y()) != (point.y() < b.y()) &&
        point.x() < (b.x() - a.x()) * (point.y() - a.y()) / (b.y() - a.y()) + a.x()) {
      inside = !inside;
    }
  }
  return inside;
}

}  // namespace korvane
