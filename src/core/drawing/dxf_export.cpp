#include "core/drawing/dxf_export.h"

#include "core/drawing/bom.h"

#include <dl_dxf.h>
#include <dl_writer_ascii.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace korvane {

namespace {

// dxflib's writer formats every group; this one collects them in memory instead of
// a file (exports hand bytes to the save dialog and the atomic file writer).
class BufferWriter final : public DL_WriterA {
 public:
  explicit BufferWriter(std::string& out) : DL_WriterA("", DL_VERSION_2000), out_(out) {}

  // dxflib writes no block name into a DIMENSION; the geometry block that CAD shows
  // (and regenerates) is named right after the dimension's subclass marker.
  void nameNextDimensionBlock(const std::string& name) { pendingBlock_ = name; }

  void dxfReal(int gc, double value) const override {
    code(gc);
    if (value == 0 || !std::isfinite(value)) value = 0;  // no "-0" or "nan" in the file
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
    if (std::find_if(buf, res.ptr, [](char c) { return c == '.' || c == 'e'; }) == res.ptr) out_ += ".0";
    out_ += '\n';
  }
  void dxfInt(int gc, int value) const override {
    code(gc);
    char buf[16];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
    out_ += '\n';
  }
  void dxfHex(int gc, int value) const override {
    code(gc);
    char buf[16];
    const auto res = std::to_chars(buf, buf + sizeof buf, unsigned(value), 16);
    for (char* c = buf; c != res.ptr; ++c) out_ += char(std::toupper(*c));
    out_ += '\n';
  }
  void dxfString(int gc, const char* value) const override { dxfString(gc, std::string(value)); }
  void dxfString(int gc, const std::string& value) const override {
    code(gc);
    out_ += value;
    out_ += '\n';
    if (gc == 100 && value == "AcDbDimension" && !pendingBlock_.empty()) {
      code(2);
      out_ += pendingBlock_;
      out_ += '\n';
      pendingBlock_.clear();
    }
  }

 private:
  void code(int gc) const {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%3d\n", gc);
    out_.append(buf, size_t(n));
  }
  std::string& out_;
  mutable std::string pendingBlock_;
};

// Texts of an AutoCAD 2000 file are 8-bit; everything beyond ASCII travels as \U+XXXX.
std::string dxfText(const QString& text) {
  std::string out;
  out.reserve(size_t(text.size()) * 2);
  for (const QChar c : text) {
    const ushort u = c.unicode();
    if (u >= 0x20 && u < 0x7F) {
      out += char(u);
    } else if (c.isSurrogate()) {
      out += '?';  // beyond the 4 digits of the escape; the drawing texts never need it
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\U+%04X", unsigned(u));
      out += buf;
    }
  }
  return out;
}

struct Rect {
  double x, y, w, h;
};

// A linear dimension between two points with its geometry block.
struct Dimension {
  double x1, y1, x2, y2;  // the measured points (extension line origins)
  double at;              // y of the dimension line (horizontal) or x (vertical)
  bool vertical;
  QString label;
};

constexpr int kByLayer = 256;

class DxfBuilder {
 public:
  DxfBuilder(const DrawModel& m) : m_(m), w_(out_) {
    const double l = std::max(m.outerWidth, m.outerHeight);
    textHeight_ = l / 70;
    arrow_ = textHeight_ * 0.8;
  }

  QByteArray build();

 private:
  DL_Attributes on(const char* layer) const { return DL_Attributes(layer, kByLayer, -1, "BYLAYER", 1.0); }
  // Dimension geometry lives on the dimension layer, so it keeps that colour in every reader.
  DL_Attributes inBlock() const { return on(kDxfDimensions); }

  void rect(const Rect& r, const char* layer) {
    dxf_.writePolyline(w_, DL_PolylineData(4, 0, 0, 1), on(layer));
    dxf_.writeVertex(w_, DL_VertexData(r.x, r.y, 0, 0));
    dxf_.writeVertex(w_, DL_VertexData(r.x + r.w, r.y, 0, 0));
    dxf_.writeVertex(w_, DL_VertexData(r.x + r.w, r.y + r.h, 0, 0));
    dxf_.writeVertex(w_, DL_VertexData(r.x, r.y + r.h, 0, 0));
    dxf_.writePolylineEnd(w_);
  }
  void blockLine(double x1, double y1, double x2, double y2) {
    dxf_.writeLine(w_, DL_LineData(x1, y1, 0, x2, y2, 0), inBlock());
  }
  // A closed filled arrowhead with its tip at (x, y) pointing along (dx, dy).
  void blockArrow(double x, double y, double dx, double dy) {
    const double bx = x - dx * arrow_, by = y - dy * arrow_;
    const double half = arrow_ / 6;
    dxf_.writeSolid(w_, DL_SolidData(x, y, 0, bx - dy * half, by + dx * half, 0, bx + dy * half, by - dx * half, 0,
                                     bx + dy * half, by - dx * half, 0),
                    inBlock());
  }
  void dimensionBlock(const Dimension& d, const std::string& name);
  void dimensionEntity(const Dimension& d, const std::string& name);

  const DrawModel& m_;
  std::string out_;
  BufferWriter w_;
  DL_Dxf dxf_;
  double textHeight_ = 0;
  double arrow_ = 0;
};

void DxfBuilder::dimensionBlock(const Dimension& d, const std::string& name) {
  dxf_.writeBlock(w_, DL_BlockData(name, 1, 0, 0, 0));
  const double exo = textHeight_ * 0.4, exe = textHeight_ * 0.5, gap = textHeight_ * 0.3;
  if (!d.vertical) {
    const double dir = d.at >= d.y1 ? 1 : -1;
    blockLine(d.x1, d.y1 + dir * exo, d.x1, d.at + dir * exe);
    blockLine(d.x2, d.y2 + dir * exo, d.x2, d.at + dir * exe);
    blockLine(d.x1, d.at, d.x2, d.at);
    blockArrow(d.x1, d.at, -1, 0);
    blockArrow(d.x2, d.at, 1, 0);
    const double mid = (d.x1 + d.x2) / 2;
    dxf_.writeText(w_, DL_TextData(mid, d.at + gap, 0, mid, d.at + gap, 0, textHeight_, 1, 0, 1, 1, dxfText(d.label), "Standard", 0),
                   inBlock());
  } else {
    const double dir = d.at >= d.x1 ? 1 : -1;
    blockLine(d.x1 + dir * exo, d.y1, d.at + dir * exe, d.y1);
    blockLine(d.x2 + dir * exo, d.y2, d.at + dir * exe, d.y2);
    blockLine(d.at, d.y1, d.at, d.y2);
    blockArrow(d.at, d.y1, 0, -1);
    blockArrow(d.at, d.y2, 0, 1);
    const double mid = (d.y1 + d.y2) / 2;
    // Read from the right, as CAD writes vertical dimensions.
    dxf_.writeText(w_, DL_TextData(d.at - gap, mid, 0, d.at - gap, mid, 0, textHeight_, 1, 0, 1, 1, dxfText(d.label), "Standard", M_PI / 2),
                   inBlock());
  }
  dxf_.writeEndBlock(w_, name);
}

void DxfBuilder::dimensionEntity(const Dimension& d, const std::string& name) {
  const double defX = d.vertical ? d.at : d.x2, defY = d.vertical ? d.y2 : d.at;
  const double midX = d.vertical ? d.at - textHeight_ : (d.x1 + d.x2) / 2;
  const double midY = d.vertical ? (d.y1 + d.y2) / 2 : d.at + textHeight_;
  w_.nameNextDimensionBlock(name);
  // Angles in radians (dxflib writes degrees). Type 0 (rotated linear) + 32 (the block belongs to this dimension only); the
  // measurement text is left to CAD.
  DL_DimensionData data(defX, defY, 0, midX, midY, 0, 32, 5, 1, 1.0, "", "Standard", 0);
  // dxflib's constructor leaves these out, and it writes them (codes 74, 75).
  data.arrow1Flipped = false;
  data.arrow2Flipped = false;
  dxf_.writeDimLinear(w_, data, DL_DimLinearData(d.x1, d.y1, 0, d.x2, d.y2, 0, d.vertical ? M_PI / 2 : 0, 0),
                      on(kDxfDimensions));
}

QByteArray DxfBuilder::build() {
  const DrawParams& p = m_.params;
  const double gap = p.gap, ow = m_.outerWidth, oh = m_.outerHeight, w = m_.width, h = m_.height;
  const double step = textHeight_ * 4;  // between dimension lines
  const std::vector<Dimension> dims = {
      {gap, gap + h, gap + w, gap + h, oh + step, false, fmt(w)},
      {0, oh, ow, oh, oh + 2 * step, false, fmt(ow)},
      {gap + w, gap, gap + w, gap + h, ow + step, true, fmt(h)},
      {ow, 0, ow, oh, ow + 2 * step, true, fmt(oh)},
  };
  const QStringList title = dxfTitleLines(m_);
  const double lineStep = textHeight_ * 1.8;
  const double titleTop = -textHeight_ * 3;
  out_.reserve(size_t(p.cols) * size_t(p.rows) * 200 + 200000);

  dxf_.writeHeader(w_);
  w_.dxfString(9, "$INSUNITS");
  w_.dxfInt(70, 4);  // millimetres
  w_.dxfString(9, "$MEASUREMENT");
  w_.dxfInt(70, 1);  // metric
  w_.dxfString(9, "$EXTMIN");
  w_.coord(10, 0, titleTop - lineStep * double(title.size()), 0);
  w_.dxfString(9, "$EXTMAX");
  w_.coord(10, ow + 2 * step + textHeight_ * 2, oh + 2 * step + textHeight_ * 2, 0);
  w_.sectionEnd();

  w_.sectionTables();
  dxf_.writeVPort(w_);
  w_.tableLinetypes(3);
  dxf_.writeLinetype(w_, DL_LinetypeData("BYBLOCK", "", 0, 0, 0.0));
  dxf_.writeLinetype(w_, DL_LinetypeData("BYLAYER", "", 0, 0, 0.0));
  dxf_.writeLinetype(w_, DL_LinetypeData("CONTINUOUS", "Solid line", 0, 0, 0.0));
  w_.tableEnd();
  // One colour per kind: red modules, brown tubes, blue frame, grey outline, green dimensions, white/black text.
  const std::pair<const char*, int> layers[] = {{"0", 7},          {kDxfModules, 1},    {kDxfTubes, 30}, {kDxfFrame, 5},
                                                {kDxfOutline, 8},  {kDxfDimensions, 3}, {kDxfText, 7}};
  w_.tableLayers(int(std::size(layers)));
  for (const auto& [name, colour] : layers)
    dxf_.writeLayer(w_, DL_LayerData(name, 0), DL_Attributes("", colour, -3, "CONTINUOUS", 1.0));
  w_.tableEnd();
  w_.tableStyle(1);
  // A TrueType family every Chinese CAD installation has.
  dxf_.writeStyle(w_, DL_StyleData("Standard", 0, 0, 1.0, 0, 0, textHeight_, "SimSun", ""));
  w_.tableEnd();
  dxf_.writeView(w_);
  dxf_.writeUcs(w_);
  w_.tableAppid(1);
  dxf_.writeAppid(w_, "ACAD");
  w_.tableEnd();
  dxf_.writeDimStyle(w_, arrow_, textHeight_ * 0.5, textHeight_ * 0.4, textHeight_ * 0.3, textHeight_);
  std::vector<std::string> blockNames;
  for (size_t i = 0; i < dims.size(); ++i) blockNames.push_back("*D" + std::to_string(i + 1));
  dxf_.writeBlockRecord(w_);
  for (const std::string& name : blockNames) dxf_.writeBlockRecord(w_, name);
  w_.tableEnd();
  w_.sectionEnd();

  w_.sectionBlocks();
  dxf_.writeBlock(w_, DL_BlockData("*Model_Space", 0, 0.0, 0.0, 0.0));
  dxf_.writeEndBlock(w_, "*Model_Space");
  dxf_.writeBlock(w_, DL_BlockData("*Paper_Space", 0, 0.0, 0.0, 0.0));
  dxf_.writeEndBlock(w_, "*Paper_Space");
  dxf_.writeBlock(w_, DL_BlockData("*Paper_Space0", 0, 0.0, 0.0, 0.0));
  dxf_.writeEndBlock(w_, "*Paper_Space0");
  for (size_t i = 0; i < dims.size(); ++i) dimensionBlock(dims[i], blockNames[i]);
  w_.sectionEnd();

  w_.sectionEntities();
  // Modules, row r counted from the top as everywhere else.
  const double mw = m_.moduleWidth, mh = m_.moduleHeight;
  for (int r = 0; r < p.rows; ++r)
    for (int c = 0; c < p.cols; ++c) rect({gap + c * mw, gap + h - (r + 1) * mh, mw, mh}, kDxfModules);
  // Inner tubes, placed as in the steel view: the first and last flush with the display edges.
  const int n = m_.verticalTubes;
  for (int i = 0; i < n; ++i) {
    const double xi = n == 1 ? (w - p.tubeW) / 2 : i * (w - p.tubeW) / (n - 1);
    rect({gap + xi, gap, p.tubeW, h}, kDxfTubes);
  }
  for (int i = 0; i < p.htubes; ++i) {
    const double yi = p.htubes == 1 ? (h - p.tubeW) / 2 : i * (h - p.tubeW) / (p.htubes - 1);
    rect({gap, gap + h - yi - p.tubeW, w, p.tubeW}, kDxfTubes);
  }
  if (!m_.embedded) {
    const double fw = p.frameW;
    rect({0, oh - fw, ow, fw}, kDxfFrame);
    rect({0, 0, ow, fw}, kDxfFrame);
    // Side tubes butt against the top and bottom ones, as they are cut.
    if (oh > 2 * fw) {
      rect({0, fw, fw, oh - 2 * fw}, kDxfFrame);
      rect({ow - fw, fw, fw, oh - 2 * fw}, kDxfFrame);
    }
  }
  rect({0, 0, ow, oh}, kDxfOutline);
  for (size_t i = 0; i < dims.size(); ++i) dimensionEntity(dims[i], blockNames[i]);
  for (int i = 0; i < title.size(); ++i) {
    const double y = titleTop - lineStep * i;
    dxf_.writeText(w_, DL_TextData(0, y, 0, 0, y, 0, textHeight_, 1, 0, 0, 0, dxfText(title[i]), "Standard", 0),
                   on(kDxfText));
  }
  w_.sectionEnd();
  dxf_.writeObjects(w_);
  dxf_.writeObjectsEnd(w_);
  w_.dxfEOF();
  return QByteArray(out_.data(), qsizetype(out_.size()));
}

}  // namespace

QStringList dxfTitleLines(const DrawModel& m) {
  const DrawParams& p = m.params;
  const QString x = QStringLiteral("×");
  const FrameCut cut = frameCut(m);
  const double steel = m.tubeWeight + cut.weight;
  QString modules = QStringLiteral("模组 ") + QString::number(p.cols) + QStringLiteral(" 列 × ") + QString::number(p.rows) +
                    QStringLiteral(" 行 · ") + fmt(m.moduleWidth) + x + fmt(m.moduleHeight) + QStringLiteral("mm");
  if (p.verticalMount) modules += QStringLiteral("（竖装）");
  if (p.preset != QLatin1String(kCustomPreset)) modules += QStringLiteral("　分辨率 ") + m.resolution;
  return {
      QStringLiteral("LED 屏钢结构 · 比例 1:1 · 单位 mm · 原点为包框左下角"),
      QStringLiteral("整屏尺寸 ") + fmt(m.width) + x + fmt(m.height) + QStringLiteral("mm　包框外尺寸 ") + fmt(m.outerWidth) + x +
          fmt(m.outerHeight) + QStringLiteral("mm　") + (m.embedded ? QStringLiteral("内嵌式（无外框）") : QStringLiteral("外框式")),
      modules,
      QStringLiteral("结构管 ") + fmt(p.tubeW) + x + fmt(p.tubeH) + x + fmt(p.wt) + QStringLiteral("mm　竖管 ") +
          QString::number(m.verticalTubes) + QStringLiteral(" 根 / 横管 ") + QString::number(p.htubes) + QStringLiteral(" 根　") +
          fixed(m.tubeLength, 2) + QStringLiteral("m / ") + fixed(m.tubeWeight, 1) + QStringLiteral("kg"),
      m.embedded ? QStringLiteral("包边框 无")
                 : QStringLiteral("包边框 ") + fmt(p.frameW) + x + fmt(p.frameH) + x + fmt(p.wtFrame) + QStringLiteral("mm　") +
                       QStringLiteral("对接下料 ") + fixed(cut.totalLength, 2) + QStringLiteral("m / ") + fixed(cut.weight, 1) +
                       QStringLiteral("kg"),
      QStringLiteral("理论总用钢量 ") + fixed(steel, 1) + QStringLiteral("kg（") + fixed(steel / 1000, 3) +
          QStringLiteral("t）"),
  };
}

QByteArray writeDxf(const DrawModel& m) { return DxfBuilder(m).build(); }

}  // namespace korvane
