/*
 * Checks the drawing parameters, derives the structure's sizes and weights from them, and formats
 * numbers as text. computeModel calls validate first and throws its message, so the geometry below
 * works on accepted values. presetFor links a preset key to a table row, which supplies the pixel
 * counts for the resolution. fixed is the rounding base of fmt, while formatShortest writes
 * round-trip text into a caller's buffer and shortestDouble wraps it.
 */
#include "core/drawing/model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvane {

// The row index is the preset key, so inserting or reordering rows changes what existing keys
// mean; the default key "2" is the P1.86 row. Rows without the last three values are plain
// modules.
const std::array<Preset, 16> presets = {{
    {"P1.25 — 320×160mm", 1.25, 320, 160, 256, 128},
    {"P1.5 — 320×160mm", 1.5, 320, 160, 208, 104},
    {"P1.86 — 320×160mm", 1.86, 320, 160, 172, 86},
    {"P2.0 — 320×160mm", 2.0, 320, 160, 160, 80},
    {"P2.0 — 256×128mm", 2.0, 256, 128, 128, 64},
    {"P2.5 — 320×160mm", 2.5, 320, 160, 128, 64},
    {"P3.0 — 192×192mm", 3.0, 192, 192, 64, 64},
    {"P4.0 — 256×128mm", 4.0, 256, 128, 64, 32},
    {"P4.0 — 256×256mm", 4.0, 256, 256, 64, 64},
    {"P0.9 — 600×337.5mm（箱体）", 0.9, 600, 337.5, 640, 360, true, 120, 200},
    {"P1.25 — 600×337.5mm（箱体）", 1.25, 600, 337.5, 480, 270, true, 120, 200},
    {"P1.56 — 600×337.5mm（箱体）", 1.56, 600, 337.5, 384, 216, true, 120, 200},
    {"P1.8 — 600×337.5mm（箱体）", 1.8, 600, 337.5, 320, 180, true, 120, 200},
    {"P4.75 单双色 — 304×152mm", 4.75, 304, 152, 64, 32},
    {"租赁屏模组 — 250×250mm", 3.91, 250, 250, 64, 64},
    {"压铸铝箱体 — 640×480mm", 2.5, 640, 480, 256, 192, true, 220, 300},
}};

const Preset* presetFor(const QString& key) {
  bool ok = false;
  const int index = key.toInt(&ok);
  // Converting the index back must give the same text, so spellings such as "02" or "+2" are
  // refused and each row has exactly one key.
  if (!ok || index < 0 || index >= int(presets.size()) || QString::number(index) != key) return nullptr;
  return &presets[size_t(index)];
}

namespace {
bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }
bool positiveSize(double v) { return std::isfinite(v) && v > 0 && v <= 10000; }
}  // namespace

// Rules run in order, and later ones rely on earlier ones: sizes are known to be finite and
// positive before they are compared with each other.
QString validate(const DrawParams& p) {
  const double w = p.cols * (p.verticalMount ? p.mh : p.mw);
  const double h = p.rows * (p.verticalMount ? p.mw : p.mh);
  if (!inRange(p.cols, 1, 200) || !inRange(p.rows, 1, 200) || !inRange(p.htubes, 1, 200))
    return QStringLiteral("行数、列数和横管数应为 1–200 的整数。");
  if (p.vtubes && !inRange(*p.vtubes, 1, 200))
    return QStringLiteral("竖管数应为 1–200 的整数，或留空自动计算。");
  for (double v : {p.mw, p.mh, p.tubeW, p.tubeH, p.frameW, p.frameH, p.wt, p.wtFrame})
    if (!positiveSize(v)) return QStringLiteral("尺寸与壁厚须大于 0，且不超过 10000mm。");
  if (!std::isfinite(p.gap) || p.gap < 0 || p.gap > 2000) return QStringLiteral("包边尺寸应为 0–2000mm。");
  // Keeps a hollow core in both profiles, which the cross-section formula in computeModel assumes.
  if (2 * p.wt >= std::min(p.tubeW, p.tubeH) || 2 * p.wtFrame >= std::min(p.frameW, p.frameH))
    return QStringLiteral("壁厚必须小于对应管材短边的一半。");
  if (p.tubeW > std::min(w, h)) return QStringLiteral("内框管宽不能超过屏体宽或高。");
  const int n = p.vtubes ? *p.vtubes : p.cols + 1;
  // Tubes laid side by side may not take more room than the screen has: by default 23 × 40 = 920
  // mm of 7040 mm across the width.
  if (n * p.tubeW > w || p.htubes * p.tubeW > h) return QStringLiteral("管材排列过密，请减少管数或管宽。");
  // Below 50 mm computeModel treats the structure as embedded and gives it no outer frame, so the
  // frame width rule does not apply. Both places must use the same threshold.
  if (p.gap < 50) return {};
  if (2 * p.frameW > std::min(w + 2 * p.gap, h + 2 * p.gap)) return QStringLiteral("外框管宽超过包框可用尺寸。");
  return {};
}

DrawModel computeModel(const DrawParams& p) {
  if (const QString message = validate(p); !message.isEmpty()) throw FormatError(message);
  DrawModel m;
  m.params = p.copy();
  m.moduleWidth = p.verticalMount ? p.mh : p.mw;
  m.moduleHeight = p.verticalMount ? p.mw : p.mh;
  m.width = p.cols * m.moduleWidth;
  m.height = p.rows * m.moduleHeight;
  m.outerWidth = m.width + 2 * p.gap;
  m.outerHeight = 2 * p.gap + m.height;
  m.verticalTubes = p.vtubes ? *p.vtubes : p.cols + 1;
  m.embedded = p.gap < 50;
  const int n = m.verticalTubes;
  // n tubes leave n - 1 spans, so a single tube takes the full width instead of dividing by zero.
  // Default: 7040 / 22 = 320 mm, one module width.
  m.spanWidth = n < 2 ? m.width : m.width / (n - 1);
  m.tubeLength = (n * m.height + p.htubes * m.width) / 1000;
  m.frameLength = m.embedded ? 0 : ((m.width + 2 * p.gap) + (2 * p.gap + m.height)) * 2 / 1000;
  // The first two factors are the hollow section's area: 40×20 with a 1 mm wall gives 2 × 58 = 116
  // mm², the same as 800 - 38 × 18. The constant turns that into 0.9106 kg per metre, so the
  // default 102.4 m weighs about 93.2 kg.
  m.tubeWeight = (p.wt * 2) * (p.tubeW + p.tubeH - p.wt * 2) * 0.00785 * m.tubeLength;
  m.frameWeight = (p.wtFrame * 2) * (p.frameW + p.frameH - p.wtFrame * 2) * 0.00785 * m.frameLength;
  m.totalWeight = m.tubeWeight + m.frameWeight;
  // Without a preset row the counts stay 0 and the resolution reads "0×0"; customPixelCols and
  // customPixelRows are not used here.
  int pixelCols = 0, pixelRows = 0;
  if (const Preset* row = presetFor(p.preset)) {
    pixelCols = row->pixelCols;
    pixelRows = row->pixelRows;
  }
  const long long a = static_cast<long long>(p.cols) * (p.verticalMount ? pixelRows : pixelCols);
  const long long b = static_cast<long long>(p.rows) * (p.verticalMount ? pixelCols : pixelRows);
  m.resolution = QString::number(a) + QStringLiteral("×") + QString::number(b);
  return m;
}

// decimals must be from 0 to below 1100, the number of fraction digits printed. No double needs
// more than 1074, so the digits are exact and the first dropped one alone decides the rounding:
// 0.125 gives 0.13, while 1.005, stored slightly lower, gives 1.00.
QString fixed(double x, int decimals) {
  if (std::isnan(x)) return QStringLiteral("NaN");
  if (std::isinf(x)) return x > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  // The exact decimal expansion of the double, then a half-away-from-zero cut.
  static thread_local std::string buf(1600, '\0');
  const int len = std::snprintf(buf.data(), buf.size(), "%.1100f", std::fabs(x));
  std::string digits(buf.data(), size_t(len));
  const size_t point = digits.find('.');
  std::string intPart = digits.substr(0, point);
  std::string frac = digits.substr(point + 1);
  std::string kept = intPart + frac.substr(0, size_t(decimals));
  if (frac[size_t(decimals)] >= '5') {
    // The carry runs left through nines: 9.996 keeps "999", which becomes "000" and then "1000",
    // so 10.00. The integer length must be taken after this, as it may have grown.
    int i = int(kept.size()) - 1;
    while (i >= 0 && kept[size_t(i)] == '9') kept[size_t(i--)] = '0';
    if (i < 0) kept.insert(kept.begin(), '1');
    else ++kept[size_t(i)];
  }
  const size_t intLen = kept.size() - size_t(decimals);
  std::string out = kept.substr(0, intLen);
  if (decimals > 0) out += "." + kept.substr(intLen);
  // A negative value that rounds to zero loses its sign: -0.001 gives "0.00".
  const bool zero = kept.find_first_not_of('0') == std::string::npos;
  if (x < 0 && !zero) out.insert(out.begin(), '-');
  return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

QString fmt(double x) {
  QString s = fixed(x, 2);
  if (!std::isfinite(x)) return s;
  int end = int(s.size());
  while (end > 0 && s[end - 1] == QLatin1Char('0')) --end;
  s.truncate(end);
  if (s.endsWith(QLatin1Char('.'))) s.chop(1);
  return s;
}

// Finite non-zero results are not null-terminated, so callers must use the returned length.
int formatShortest(double x, char* out) {
  if (std::isnan(x)) return int(std::strlen(std::strcpy(out, "NaN")));
  if (std::isinf(x)) return int(std::strlen(std::strcpy(out, x > 0 ? "Infinity" : "-Infinity")));
  if (x == 0) return int(std::strlen(std::strcpy(out, std::signbit(x) ? "-0.0" : "0.0")));
  char sci[40];
  const auto res = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  const char* p = sci;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  char digits[24];
  int n = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int exponent = 0;
  // from_chars does not accept a leading plus sign, so it is skipped; a minus sign is read as part
  // of the number.
  std::from_chars(p[1] == '+' ? p + 2 : p + 1, res.ptr, exponent);
  const double ax = std::fabs(x);
  if (ax >= 1e-6 && ax < 1e21) {
    // All digits lie before the point: 1500 has digits "15" and exponent 3, so two zeros are
    // filled in and the text is "1500.0".
    if (exponent >= n - 1) {
      o = std::copy(digits, digits + n, o);
      o = std::fill_n(o, exponent - n + 1, '0');
      *o++ = '.';
      *o++ = '0';
    } else if (exponent >= 0) {
      o = std::copy(digits, digits + exponent + 1, o);
      *o++ = '.';
      o = std::copy(digits + exponent + 1, digits + n, o);
    } else {
      *o++ = '0';
      *o++ = '.';
      // 0.00125 has digits "125" and exponent -3, so two zeros follow the point.
      o = std::fill_n(o, -exponent - 1, '0');
      o = std::copy(digits, digits + n, o);
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      o = std::copy(digits + 1, digits + n, o);
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    // Writes the exponent without padding, so the text is "1e-7" and not "1e-07".
    o = std::to_chars(o, o + 8, std::abs(exponent)).ptr;
  }
  return int(o - out);
}

QString shortestDouble(double x) {
  char buf[kShortestMax];
  return QString::fromLatin1(buf, formatShortest(x, buf));
}

}  // namespace korvane
