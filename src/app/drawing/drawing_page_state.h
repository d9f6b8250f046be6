#pragma once
// The structure drawing tool's state and logic, driven by DrawingScreen and by tests.
#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "drawing/render_drawing.h"
#include "drawing/model.h"
#include "drawing/params_file.h"

namespace korvane {

class DrawingScreenState : public QObject {
  Q_OBJECT
 public:
  // Creates the field texts, fills the defaults and generates the combined drawing.
  explicit DrawingScreenState(QObject* parent = nullptr);

  struct StatRow {
    QString label, value, unit;
  };

  // The texts of the 19 form fields, by form key.
  QMap<QString, QString> controllers;
  QString _preset;
  bool verticalMount = false;
  bool advancedOpen = false;
  bool powerOpen = false;
  QString view = QStringLiteral("combined");
  int zoom = 100;
  std::optional<DrawModel> model;
  std::shared_ptr<const DrawDoc> doc;
  bool dirty = false;
  QString error;
  QString pngSize = QStringLiteral("4800");
  bool exporting = false;
  // False once the screen is gone; late completions then change nothing visible.
  bool shown = true;

  // What the form's field does on every user edit.
  void fieldEdited(const QString& key, const QString& text);
  void setVerticalMount(bool vertical);
  void setAdvancedOpen(bool open);
  void setPowerOpen(bool open);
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
  QCoro::Task<> _export(QString format);
  std::vector<StatRow> _stats() const;
  void _toast(const QString& message, bool isError = false);

  QString exportBaseName() const;
  static const QStringList& viewKeys();
  static QString viewButtonText(const QString& key);
  static QString exportTitle(const QString& key);

 signals:
  // Any field above changed; the view refreshes from the state.
  void changed();
  void notice(const QString& message, bool isError);

 private:
  std::unique_ptr<DrawDoc> renderView(const DrawModel& m) const;
};

}  // namespace korvane
