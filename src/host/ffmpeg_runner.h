#pragma once
// The FFmpeg command plug-in: runs the ffmpeg program through QProcess.
#include <QList>
#include <QPointer>
#include <QProcess>
#include <chrono>
#include <memory>

#include "services/plugins.h"

namespace korvane {

class ProcessFfmpegRunner : public FfmpegRunner {
 public:
  // A run that takes longer than `timeout` is killed and reported as failed;
  // the default leaves room for long video exports.
  explicit ProcessFfmpegRunner(QString program = QStringLiteral("ffmpeg"),
                               std::chrono::milliseconds timeout = std::chrono::hours(3));
  ~ProcessFfmpegRunner() override;

  QCoro::Task<FfmpegRun> execute(QStringList arguments) override;
  void cancelAll() override;

  int runningCount() const;
  QString program() const { return program_; }

 private:
  QString program_;
  std::chrono::milliseconds timeout_;
  // Shared with running executions, which may outlive the runner.
  std::shared_ptr<QList<QPointer<QProcess>>> running_;
};

// Splits process output into log lines; carriage returns (FFmpeg's progress
// updates) end lines too, and empty lines are dropped.
QStringList splitLogLines(const QByteArray& output);

}  // namespace korvane
