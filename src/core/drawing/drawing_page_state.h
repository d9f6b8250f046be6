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
  // is absent when its fields (or the power figures it builds on) are invalid; the
  // bill stands with the rows of the parts that are there.
  struct Planning {
    std::optional<PowerInfo> power;
    std::optional<MainsPlan> mains;
    std::optional<DataPlan> data;
    std::optional<Rigging> rigging;       // with the power figures and usable weights
    QString dataMessage;                  // why there is no data plan
    std::shared_ptr<const Bom> bom;       // with the unit prices applied
    std::shared_ptr<const Bom> plainBom;  // before them
    QString message;     // the first broken rule of the planning fields
    QString bomMessage;  // the sections the bill could not compute, or empty
    QString warning;     // an unusual mains voltage
    QStringList priceProblems;
  };
  static Planning computePlanning(const DrawModel& m, const QMap<QString, QString>& unitPrices = {});

  // The texts of the form fields (the 19 drawing fields and the planning fields), by form key.
  const QMap<QString, QString>& controllers() const { return controllers_; }
  const QString& preset() const { return preset_; }
  bool verticalMount() const { return verticalMount_; }
  bool advancedOpen() const { return advancedOpen_; }
  bool powerOpen() const { return powerOpen_; }
  bool mainsOpen() const { return mainsOpen_; }  // "配电"
  bool dataOpen() const { return dataOpen_; }    // "数据连接"
  bool bomOpen() const { return bomOpen_; }      // the table of the "材料清单" card
  const QString& view() const { return view_; }
  int zoom() const { return zoom_; }
  const std::optional<DrawModel>& model() const { return model_; }
  const std::shared_ptr<const DrawDoc>& doc() const { return doc_; }
  const std::shared_ptr<const Planning>& planning() const { return planning_; }  // of model()
  bool dirty() const { return dirty_; }
  const QString& error() const { return error_; }
  // The planning message of the last successful generation: the drawing stands,
  // its mains, data or weight figures do not.
  const QString& planError() const { return planError_; }
  const QString& pngSize() const { return pngSize_; }
  // Unit prices of the bill by row id, as typed.
  const QMap<QString, QString>& unitPrices() const { return unitPrices_; }
  // A price typed into the bill: the bill's amounts follow at once, the drawing stays.
  void setUnitPrice(const QString& rowId, const QString& text);
  bool exporting() const { return exporting_; }

  // The screen is gone: late completions change nothing visible from now on.
  void detachScreen();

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
  const QString& paramsPath() const { return paramsPath_; }  // the file last saved or opened
  DrawingInputs inputs() const;
  // Fills the form and generates, as if typed; a custom preset opens "高级参数",
  // the power view "电源配置".
  void applyInputs(const DrawingInputs& inputs);
  QCoro::Task<> saveParams();
  QCoro::Task<> openParams();
  // Opens the file at path (also from the command line); false when it is refused.
  bool openParamsFile(const QString& path);

  bool generate();
  void selectPreset(const QString& key);
  void switchView(const QString& key);
  // "svg", "png", "pdf" of the current view, or "dxf" of the structure at true scale.
  QCoro::Task<> exportDrawing(QString format);
  // The bill of materials as "csv" or "pdf".
  QCoro::Task<> exportBom(QString format);
  std::vector<StatRow> stats() const;
  void toast(const QString& message, bool isError = false);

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
  DrawParams readParams() const;
  void fillDefaults();
  void markDirty();
  void fitCardToCabinet();
  std::unique_ptr<DrawDoc> renderView(const DrawModel& m) const;
  void setModel(DrawModel m, std::shared_ptr<const DrawDoc> d);
  void clearModel(const QString& message);
  QCoro::Task<> exportFile(QString format, bool bom);

  QMap<QString, QString> controllers_;
  QString preset_;
  bool verticalMount_ = false;
  bool advancedOpen_ = false;
  bool powerOpen_ = false;
  bool mainsOpen_ = false;
  bool dataOpen_ = false;
  bool bomOpen_ = false;
  QString view_ = QStringLiteral("combined");
  int zoom_ = 100;
  std::optional<DrawModel> model_;
  std::shared_ptr<const DrawDoc> doc_;
  std::shared_ptr<const Planning> planning_;
  bool dirty_ = false;
  QString error_;
  QString planError_;
  QString pngSize_ = QStringLiteral("4800");
  QMap<QString, QString> unitPrices_;
  bool exporting_ = false;
  bool shown_ = true;
  QString paramsPath_;
};

}  // namespace korvane
