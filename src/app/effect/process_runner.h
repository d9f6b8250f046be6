#pragma once
// Runs the ffmpeg program as a child process. The host registers its own runner;
// the command-line tool and the tests use this one, which needs no widgets.
#include <QPointer>
#include <QProcess>
#include <QSet>

#include "services/plugins.h"

namespace korvane {

class ProcessFfmpegRunner : public FfmpegRunner {
 public:
  // `program` is looked up on PATH when it has no directory part.
  explicit ProcessFfmpegRunner(QString program = QStringLiteral("ffmpeg"));
  ~ProcessFfmpegRunner() override;

  QCoro::Task<FfmpegRun> execute(QStringList arguments) override;
  void cancelAll() override;

 private:
  QString program_;
  QSet<QProcess*> running_;
};

}  // namespace korvane
