// File dialogs that answer with a fixed path (or cancel when empty) and
// record what they were asked.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "core/services/plugins.h"

namespace korvane {

class FakeDialogs : public FileDialogs {
 public:
  std::optional<QString> answer;
  QString suggested, startDirectory;
  FileTypeGroup group{};
  QList<FileTypeGroup> opened;
  int saves = 0, opens = 0;

  int asked() const { return saves + opens; }
  void forget() { saves = opens = 0; }

  QCoro::Task<std::optional<QString>> saveFile(QString name, QString start, FileTypeGroup g) override {
    ++saves;
    suggested = name;
    startDirectory = start;
    group = g;
    co_return answer;
  }
  QCoro::Task<std::optional<QString>> openFile(FileTypeGroup g) override {
    ++opens;
    group = g;
    opened << g;
    co_return answer;
  }
};

}  // namespace korvane
