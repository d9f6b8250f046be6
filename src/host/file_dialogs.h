#pragma once
// The file-dialog plug-in: Qt's file dialogs, shown window-modal over the
// active window without blocking the event loop.
#include "core/services/plugins.h"

class QFileDialog;

namespace korvane {

class QtFileDialogs : public FileDialogs {
 public:
  QCoro::Task<std::optional<QString>> saveFile(QString suggestedName, QString startDirectory,
                                               FileTypeGroup group) override;
  QCoro::Task<std::optional<QString>> openFile(FileTypeGroup group) override;

  // "PNG 图纸 (*.png)": the name filter of one type group.
  static QString nameFilter(const FileTypeGroup& group);
};

}  // namespace korvane
