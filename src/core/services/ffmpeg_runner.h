#pragma once
// The FFmpeg command plug-in: runs the ffmpeg program as a child process.
// The one runner of every program: the host registers it, the command-line
// tool and the tests use it too. Needs no widgets.
#include <QList>
#include <QPointer>
#include <QProcess>
#include <chrono>
#include <memory>

#include "core/services/plugins.h"

namespace korvane {

struct SourceList;

class ProcessFfmpegRunner : public FfmpegRunner {
 public:
  // `program` is looked up on PATH when it has no directory part. A run (or
  // the end of a stream after its input closed) that takes longer than
  // `timeout` is killed and reported as failed; the default leaves room for
  // long video exports.
  explicit ProcessFfmpegRunner(QString program = QStringLiteral("ffmpeg"),
                               std::chrono::milliseconds timeout = std::chrono::hours(3));
  // Stops whatever still runs.
  ~ProcessFfmpegRunner() override;

  QCoro::Task<FfmpegRun> execute(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel = {}) override;
  QCoro::Task<std::unique_ptr<FfmpegStream>> start(QStringList arguments,
                                                   std::shared_ptr<FfmpegCancel> cancel = {}) override;
  std::unique_ptr<FfmpegSource> read(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel = {}) override;
  void cancelAll() override;

  int runningCount() const;
  QString program() const { return program_; }

  // Shared with running executions, which may outlive the runner.
  using Running = QList<QPointer<QProcess>>;

 private:
  QString program_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<Running> running_;
  std::shared_ptr<SourceList> sources_;
};

// Splits process output into log lines; carriage returns (FFmpeg's progress
// updates) end lines too, and empty lines are dropped.
QStringList splitLogLines(const QByteArray& output);

}  // namespace korvane
