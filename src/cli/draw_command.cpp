#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <memory>
#include <optional>

#include "commands.h"
#include "drawing/drawing_doc.h"
#include "drawing/form.h"
#include "drawing/pdf_export.h"
#include "drawing/power.h"

namespace korvane::cli {

namespace {

struct DrawOptions {
  QString preset = QStringLiteral("2");
  bool vertical = false;
  QList<QPair<QString, QString>> sets;
  QString view = QStringLiteral("combined");
  QString svg, png, pdf;
  int longSide = 4800;
  bool json = false;
};

std::optional<DrawOptions> parse(const QStringList& args) {
  DrawOptions o;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    auto next = [&]() -> std::optional<QString> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == QLatin1String("--vertical")) {
      o.vertical = true;
    } else if (a == QLatin1String("--json")) {
      o.json = true;
    } else if (a == QLatin1String("--preset")) {
      const auto v = next();
      if (!v || (*v != QLatin1String(kCustomPreset) && !presetFor(*v))) return std::nullopt;
      o.preset = *v;
    } else if (a == QLatin1String("--set")) {
      const auto v = next();
      if (!v) return std::nullopt;
      const int eq = v->indexOf(QLatin1Char('='));
      if (eq < 0 || !formKeys().contains(v->left(eq))) return std::nullopt;
      o.sets.append({v->left(eq), v->mid(eq + 1)});
    } else if (a == QLatin1String("--view")) {
      const auto v = next();
      static const QStringList views = {QStringLiteral("combined"), QStringLiteral("modules"),
                                        QStringLiteral("steel"), QStringLiteral("power")};
      if (!v || !views.contains(*v)) return std::nullopt;
      o.view = *v;
    } else if (a == QLatin1String("--svg") || a == QLatin1String("--png") || a == QLatin1String("--pdf")) {
      const auto v = next();
      if (!v || v->isEmpty()) return std::nullopt;
      (a == QLatin1String("--svg") ? o.svg : a == QLatin1String("--png") ? o.png : o.pdf) = *v;
    } else if (a == QLatin1String("--long-side")) {
      const auto v = next();
      bool ok = false;
      const int n = v ? v->toInt(&ok) : 0;
      if (!ok || n < 1 || n > 16384) return std::nullopt;  // beyond that the raster cannot be allocated
      o.longSide = n;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

QJsonObject modelJson(const DrawModel& m) {
  return QJsonObject{{QStringLiteral("moduleWidth"), m.moduleWidth},
                     {QStringLiteral("moduleHeight"), m.moduleHeight},
                     {QStringLiteral("width"), m.width},
                     {QStringLiteral("height"), m.height},
                     {QStringLiteral("outerWidth"), m.outerWidth},
                     {QStringLiteral("outerHeight"), m.outerHeight},
                     {QStringLiteral("verticalTubes"), m.verticalTubes},
                     {QStringLiteral("embedded"), m.embedded},
                     {QStringLiteral("spanWidth"), m.spanWidth},
                     {QStringLiteral("tubeLength"), m.tubeLength},
                     {QStringLiteral("frameLength"), m.frameLength},
                     {QStringLiteral("tubeWeight"), m.tubeWeight},
                     {QStringLiteral("frameWeight"), m.frameWeight},
                     {QStringLiteral("totalWeight"), m.totalWeight},
                     {QStringLiteral("resolution"), m.resolution}};
}

QJsonObject powerJson(const PowerInfo& info) {
  QJsonArray groups;
  for (const auto& g : info.groups) {
    QJsonArray members;
    for (int i : g) members.append(i);
    groups.append(members);
  }
  return QJsonObject{{QStringLiteral("groups"), groups},
                     {QStringLiteral("perSupply"), info.perSupply},
                     {QStringLiteral("moduleTotalWatts"), info.moduleTotalWatts},
                     {QStringLiteral("ratedTotalWatts"), info.ratedTotalWatts},
                     {QStringLiteral("regions"), info.regions}};
}


}  // namespace

int drawCommand(const QStringList& args) {
  const auto options = parse(args);
  if (!options) return kUsage;
  const DrawOptions& o = *options;

  // The form's own behaviour: a preset writes its size into mw/mh; typing a size means custom.
  QMap<QString, QString> texts = formTexts(DrawParams{});
  QString preset = o.preset;
  if (const Preset* row = presetFor(preset)) {
    texts[QStringLiteral("mw")] = formDouble(row->moduleWidth);
    texts[QStringLiteral("mh")] = formDouble(row->moduleHeight);
  }
  for (const auto& [key, text] : o.sets) {
    texts[key] = text;
    if (key == QLatin1String("mw") || key == QLatin1String("mh")) preset = QString::fromLatin1(kCustomPreset);
  }
  const DrawParams params = paramsFromForm(texts, preset, o.vertical);

  std::shared_ptr<const DrawDoc> doc;
  DrawModel model;
  std::optional<PowerInfo> power;
  try {
    model = computeModel(params);
    if (o.view == QLatin1String("power")) {
      power = computePower(model);
      doc = renderPower(model);
    } else {
      doc = renderDrawing(model, o.view);
    }
  } catch (const FormatError& e) {
    printError(e.message());
    return kFailed;
  }

  QByteArray svg, png, pdf;
  if (!o.svg.isEmpty()) svg = toSvgUtf8(*doc);
  if (!o.png.isEmpty() && (png = encodePng(*doc, o.longSide)).isEmpty()) {
    printError(QStringLiteral("PNG 生成失败"));
    return kFailed;
  }
  if (!o.pdf.isEmpty() && (pdf = writePdf(*doc)).isEmpty()) {
    printError(QStringLiteral("PDF 生成失败"));
    return kFailed;
  }
  if (!o.svg.isEmpty() && !writeOutput(o.svg, svg)) return kFailed;
  if (!o.png.isEmpty() && !writeOutput(o.png, png)) return kFailed;
  if (!o.pdf.isEmpty() && !writeOutput(o.pdf, pdf)) return kFailed;

  if (o.json) {
    QJsonObject out = modelJson(model);
    if (power) out[QStringLiteral("power")] = powerJson(*power);
    const QByteArray text = QJsonDocument(out).toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fputc('\n', stdout);
  }
  return kOk;
}

}  // namespace korvane::cli
