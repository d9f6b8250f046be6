#pragma once
// The structure drawing tool's state and logic, driven by DrawingScreen and by tests.
#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/drawing/bom.h"
#include "core/drawing/data_plan.h"
#include "core/drawing/mains.h"
#include "core/drawing/model.h"
#include "core/drawing/params_file.h"
#include "core/drawing/power.h"
#include "core/drawing/render_drawing.h"

namespace korvane {

class DrawingScreenState : public QObject {
  Q_OBJECT
 public:
  // Creates the field texts, fills the defaults and generates the combined drawing.
  explicit DrawingScreenState(QObject* parent = nullptr);

  struct StatRow {
    QString label, value, unit;
  };

  // Figures of the bill of materials, mains and data plans for one model. A part
  // is absent when its fields (or the power figures it builds on) are invalid.
  struct Planning {
    std::optional<PowerInfo> power;
    std::optional<MainsPlan> mains;
    std::optional<DataPlan> data;
    std::shared_ptr<const Bom> bom;
    QString message;     // the first broken rule of the planning fields
    QString bomMessage;  // why there is no bill of materials
  };
  static Planning computePlanning(const DrawModel& m);

  // The texts of the form fields (the 19 drawing fields and the planning fields), by form key.
  QMap<QString, QString> controllers;
  QString _preset;
  bool verticalMount = false;
  bool advancedOpen = false;
  bool powerOpen = false;
  bool mainsOpen = false;  // "配电"
  bool dataOpen = false;   // "数据连接"
  bool bomOpen = false;    // the table of the "材料清单" card
  QString view = QStringLiteral("combined");
  int zoom = 100;
  std::optional<DrawModel> model;
  std::shared_ptr<const DrawDoc> doc;
  std::shared_ptr<const Planning> planning;  // of `model`
  bool dirty = false;
  QString error;
  // The planning message of the last successful generation: the drawing stands,
  // its mains, data or weight figures do not.
  QString planError;
  QString pngSize = QStringLiteral("4800");
  bool exporting = false;
  // False once the screen is gone; late completions then change nothing visible.
  bool shown = true;

  // What the form's field does on every user edit.
  void fieldEdited(const QString& key, const QString& text);
  void setVerticalMount(bool vertical);
  void setAdvancedOpen(bool open);
  void setPowerOpen(bool open);
  void setMainsOpen(bool open);
  void setDataOpen(bool open);
  void setBomOpen(bool open);
  void setPngSize(const QString& size);
  void zoomIn();
  void zoomOut();
  void zoomFit();
  // "↺ 恢复默认参数"
  void restoreDefaults();

  // ---- parameter files ("保存参数…", "打开参数…")
  QString paramsPath;  // the file last saved or opened
  DrawingInputs inputs() const;
  // Fills the form and generates, as if typed; a custom preset opens "高级参数",
  // the power view "电源配置".
  void applyInputs(const DrawingInputs& inputs);
  QCoro::Task<> saveParams();
  QCoro::Task<> openParams();
  // Opens the file at path (also from the command line); false when it is refused.
  bool openParamsFile(const QString& path);

  DrawParams _readParams() const;
  bool _generate();
  void _fillDefaults();
  void _selectPreset(const QString& key);
  void _markDirty();
  void _switchView(const QString& key);
  // "svg", "png", "pdf" of the current view, or "dxf" of the structure at true scale.
  QCoro::Task<> _export(QString format);
  // The bill of materials as "csv" or "pdf".
  QCoro::Task<> _exportBom(QString format);
  std::vector<StatRow> _stats() const;
  void _toast(const QString& message, bool isError = false);

  // "LED-<title>-横装-22x24-7040x3840mm"; the title defaults to the current view's.
  QString exportBaseName(const QString& title = {}) const;
  static const QStringList& viewKeys();
  static QString viewButtonText(const QString& key);
  static QString exportTitle(const QString& key);

 signals:
  // Any field above changed; the view refreshes from the state.
  void changed();
  void notice(const QString& message, bool isError);

 private:
  std::unique_ptr<DrawDoc> renderView(const DrawModel& m) const;
  void setModel(DrawModel m, std::shared_ptr<const DrawDoc> d);
  void clearModel(const QString& message);
  QCoro::Task<> exportFile(QString format, bool bom);
};

}  // namespace korvane
