/*
 * Converts the drawing form to and from JSON text and moves that text to and from disk. Loading
 * checks the target and its size before the bytes reach the parser, which lays the file's values
 * over a base form. Problems come back as text in the result's error and not as exceptions, and
 * the result receives its inputs only after every check has passed. Writing and reading share the
 * voltage marker, which decides whether a three-phase voltage is converted on the way in.
 */
#include "core/drawing/params_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cmath>

#include "core/json_errors.h"
#include "core/drawing/form.h"
#include "core/drawing/model.h"
#include "core/services/file_output.h"

namespace korvane {
namespace {

// The error text for a bad view in readParamsFile() spells out these same keys, so change both
// together.
const QStringList& viewKeys() {
  static const QStringList keys = {QStringLiteral("combined"), QStringLiteral("modules"), QStringLiteral("steel"),
                                   QStringLiteral("power"), QStringLiteral("data")};
  return keys;
}

const QString kPreset = QStringLiteral("preset");
const QString kVertical = QStringLiteral("verticalMount");
const QString kView = QStringLiteral("view");
// Files without it hold the mains voltage per phase; with it, three phases hold the line voltage.
const QString kVoltageKind = QStringLiteral("mainsVoltageKind");
const QString kLineVoltage = QStringLiteral("line");
const QString kPrices = QStringLiteral("unitPrices");

// A saved form is about 2 KB; anything near this is not one.
constexpr qint64 kMaxParamsFileBytes = qint64(1) << 20;


// QJsonDocument takes only an array or object at its top, so the string is wrapped in an array to
// get Qt's escaping and the two brackets are cut off again.
QByteArray jsonString(const QString& s) {
  const QByteArray wrapped = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
  return wrapped.mid(1, wrapped.size() - 2);
}

}  // namespace

DrawingInputs DrawingInputs::defaults() {
  static const DrawParams record;
  // The view and the unit prices are not set from the record; they keep the member initialisers.
  DrawingInputs inputs;
  inputs.texts = formTexts(record);
  inputs.texts.insert(planningFormTexts(record));
  inputs.preset = record.preset;
  inputs.verticalMount = record.verticalMount;
  return inputs;
}

ParamsFile readParamsFile(const QByteArray& json, const DrawingInputs& base) {
  ParamsFile file;
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    file.error = QStringLiteral("不是有效的 JSON（第 %1 个字符：%2）。").arg(parseError.offset).arg(jsonParseErrorText(parseError.error));
    return file;
  }
  if (!doc.isObject()) {
    file.error = QStringLiteral("参数文件应为一个 JSON 对象。");
    return file;
  }
  const QJsonObject root = doc.object();
  // Values collect in a copy, and an early return drops it, so a half-read form never reaches the
  // caller.
  DrawingInputs inputs = base;
  bool anyKnown = false;
  for (auto it = root.begin(); it != root.end(); ++it) {
    const QString& key = it.key();
    const QJsonValue v = it.value();
    if (formKeys().contains(key) || planningFormKeys().contains(key)) {
      if (!v.isString()) {
        file.error = QStringLiteral("参数 %1 应为文字。").arg(key);
        return file;
      }
      inputs.texts[key] = v.toString();
    } else if (key == kPreset) {
      const QString preset = v.toString();
      // toString() yields an empty string for other JSON types, so the type is checked as well as
      // the key.
      if (!v.isString() || (preset != QLatin1String(kCustomPreset) && !presetFor(preset))) {
        file.error = QStringLiteral("参数 preset 应为 0–15 的预设编号或 custom。");
        return file;
      }
      inputs.preset = preset;
    } else if (key == kVertical) {
      if (!v.isBool()) {
        file.error = QStringLiteral("参数 verticalMount 应为 true 或 false。");
        return file;
      }
      inputs.verticalMount = v.toBool();
    } else if (key == kVoltageKind) {
      if (v.toString() != kLineVoltage) {
        file.error = QStringLiteral("参数 mainsVoltageKind 应为 line。");
        return file;
      }
      // Skips anyKnown, so a file holding nothing but this marker is still refused.
      continue;
    } else if (key == kPrices) {
      if (!v.isObject()) {
        file.error = QStringLiteral("参数 unitPrices 应为“材料项: 单价文字”的对象。");
        return file;
      }
      QMap<QString, QString> prices;
      // The object needs a name: begin() and end() must come from the same object, and it has to
      // outlive the loop.
      const QJsonObject object = v.toObject();
      for (auto price = object.begin(); price != object.end(); ++price) {
        if (!price.value().isString()) {
          file.error = QStringLiteral("单价 %1 应为文字。").arg(price.key());
          return file;
        }
        if (!price.value().toString().isEmpty()) prices.insert(price.key(), price.value().toString());
      }
      // The file's prices replace the base's as a whole. With A priced in the base and a file
      // giving B "3" and C "", only B remains.
      inputs.unitPrices = prices;
    } else if (key == kView) {
      if (!v.isString() || !viewKeys().contains(v.toString())) {
        file.error = QStringLiteral("参数 view 应为 combined、modules、steel、power 或 data。");
        return file;
      }
      inputs.view = v.toString();
    } else {
      file.ignoredKeys << key;
      continue;
    }
    anyKnown = true;
  }
  // Unknown keys alone do not make a parameters file; their list is cleared so that the error
  // stands by itself.
  if (!anyKnown) {
    file.ignoredKeys.clear();
    file.error = QStringLiteral("文件中没有任何绘图参数。");
    return file;
  }
  for (const QString& key : formKeys() + QStringList{kPreset, kVertical, kView}) {
    if (!root.contains(key)) file.missingKeys << key;
  }
  // An older file's three-phase voltage was the phase voltage: read it as the line voltage it means.
  const QString voltageKey = QStringLiteral("mainsVoltage");
  // This waits until the loop is done because the phase count may be read after the voltage. The
  // voltage must come from the file itself, while the phase count may come from the base.
  if (root.contains(voltageKey) && !root.contains(kVoltageKind)) {
    const std::optional<double> phases = parseFormNumber(inputs.texts.value(QStringLiteral("phases")));
    const std::optional<double> volts = parseFormNumber(inputs.texts.value(voltageKey));
    if (phases && std::round(*phases) == 3 && volts && std::isfinite(*volts) && *volts > 0) {
      // Phase voltage times √3, rounded to two decimals: 220 becomes 381.05.
      const double line = std::round(*volts * std::sqrt(3.0) * 100) / 100;
      inputs.texts[voltageKey] = formDouble(line);
      file.notes << QStringLiteral("文件中的市电电压 %1V 是每相电压（旧版参数文件），已按三相线电压 %2V 读入。")
                        .arg(fmt(*volts), fmt(line));
    }
  }
  // Has to run before inputs is moved away on the next line. It looks at the merged values, so a
  // pixel count supplied by the base counts as present.
  file.missingPlanning = missingPlanningFields(inputs);
  file.inputs = std::move(inputs);
  return file;
}

// Only the custom preset needs pixel counts typed in. Text made of blanks counts as empty, and the
// names returned are the Chinese labels, not the form keys.
QStringList missingPlanningFields(const DrawingInputs& inputs) {
  QStringList names;
  if (inputs.preset != QLatin1String(kCustomPreset)) return names;
  if (inputs.texts.value(QStringLiteral("customPixelCols")).trimmed().isEmpty()) names << QStringLiteral("模组像素（横）");
  if (inputs.texts.value(QStringLiteral("customPixelRows")).trimmed().isEmpty()) names << QStringLiteral("模组像素（纵）");
  return names;
}

QByteArray writeParamsFile(const DrawingInputs& inputs) {
  // The text is assembled by hand to keep the form's key order, since QJsonObject would sort the
  // keys. Strings must go through jsonString() to be escaped.
  QByteArray out = "{\n";
  const DrawingInputs defaults = DrawingInputs::defaults();
  for (const QString& key : formKeys()) {
    out += "  " + jsonString(key) + ": " + jsonString(inputs.texts.value(key)) + ",\n";
  }
  for (const QString& key : planningFormKeys()) {
    // A planning field absent from the inputs is written with its default, whereas an absent
    // drawing field above is written as empty text.
    out += "  " + jsonString(key) + ": " + jsonString(inputs.texts.value(key, defaults.texts.value(key))) + ",\n";
  }
  // Written every time, so that reading the file back does not convert again: 381.05 with three
  // phases would otherwise come back as 660.
  out += "  " + jsonString(kVoltageKind) + ": " + jsonString(kLineVoltage) + ",\n";
  if (!inputs.unitPrices.isEmpty()) {
    out += "  " + jsonString(kPrices) + ": {";
    bool first = true;
    for (auto it = inputs.unitPrices.begin(); it != inputs.unitPrices.end(); ++it) {
      // The comma goes in front of each entry but the first, so none trails before the closing
      // brace.
      out += QByteArray(first ? "\n" : ",\n") + "    " + jsonString(it.key()) + ": " + jsonString(it.value());
      first = false;
    }
    out += "\n  },\n";
  }
  out += "  \"preset\": " + jsonString(inputs.preset) + ",\n";
  out += QByteArray("  \"verticalMount\": ") + (inputs.verticalMount ? "true" : "false") + ",\n";
  out += "  \"view\": " + jsonString(inputs.view) + "\n}\n";
  return out;
}

ParamsFile loadParamsFile(const QString& path, const DrawingInputs& base) {
  ParamsFile file;
  auto refuse = [&](const QString& reason) {
    file.error = QStringLiteral("无法读取文件 %1：%2").arg(path, reason);
    return file;
  };
  // A FIFO or a device would block the reader or never end.
  const QFileInfo info(path);
  if (!info.exists()) return refuse(QStringLiteral("文件不存在"));
  if (const QString kind = refuseNonRegularTarget(path); !kind.isEmpty()) return refuse(kind);
  // The size shown is rounded up, so a file one byte over the limit reads as 1025 KB against 1024
  // and not as equal to it.
  if (info.size() > kMaxParamsFileBytes)
    return refuse(QStringLiteral("文件过大（%1 KB，参数文件最多 %2 KB）")
                      .arg((info.size() + 1023) / 1024)
                      .arg(kMaxParamsFileBytes / 1024));
  QFile f(path);
  // Cleared so that a failure which sets no errno is not explained by an older one; the value is
  // copied right after open() before other calls can change it.
  errno = 0;
  if (!f.open(QIODevice::ReadOnly)) {
    const int code = errno;
    return refuse(code ? systemErrorReason(code) : QStringLiteral("无法打开"));
  }
  // The file may have grown since it was looked at.
  const QByteArray json = f.read(kMaxParamsFileBytes + 1);
  // One byte more than the limit was requested, which tells a file exactly at the limit from a
  // longer one.
  if (json.size() > kMaxParamsFileBytes)
    return refuse(QStringLiteral("文件过大（参数文件最多 %1 KB）").arg(kMaxParamsFileBytes / 1024));
  return readParamsFile(json, base);
}

QString saveParamsFile(const QString& path, const DrawingInputs& inputs) {
  return writeFileChecked(path, writeParamsFile(inputs));
}

}  // namespace korvane
