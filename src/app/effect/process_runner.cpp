#include "effect/process_runner.h"

#include <QCoroSignal>
#include <QRegularExpression>
#include <memory>

namespace korvane {

ProcessFfmpegRunner::ProcessFfmpegRunner(QString program) : program_(std::move(program)) {}

ProcessFfmpegRunner::~ProcessFfmpegRunner() { cancelAll(); }

QCoro::Task<FfmpegRun> ProcessFfmpegRunner::execute(QStringList arguments) {
  auto process = std::make_unique<QProcess>();
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->setProgram(program_);
  process->setArguments(arguments);
  running_.insert(process.get());
  process->start(QIODevice::ReadWrite);
  // FFmpeg reads keys from stdin; give it an immediate end of input instead.
  process->closeWriteChannel();
  FfmpegRun run;
  // Starting takes milliseconds and its failure (program missing) only shows
  // here: the awaitable form waits for `started` until its time-out instead.
  const bool started = process->waitForStarted(10'000);
  if (!started) {
    running_.remove(process.get());
    run.returnCode = -1;
    run.logs << QStringLiteral("无法启动 %1：%2").arg(program_, process->errorString());
    co_return run;
  }
  if (process->state() != QProcess::NotRunning) {
    // Named, not a temporary of the co_await: g++ 12 destroys those twice.
    auto finished = qCoro(process.get(), &QProcess::finished);
    co_await finished;
  }
  running_.remove(process.get());

  const QString output = QString::fromLocal8Bit(process->readAll());
  // Progress lines end in a carriage return only.
  for (const QString& line : output.split(QRegularExpression(QStringLiteral("[\r\n]+")),
                                          Qt::SkipEmptyParts)) {
    if (!line.trimmed().isEmpty()) run.logs << line;
  }
  run.returnCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
  co_return run;
}

void ProcessFfmpegRunner::cancelAll() {
  for (QProcess* process : std::as_const(running_)) process->kill();
}

}  // namespace korvane
