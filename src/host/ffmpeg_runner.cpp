#include "ffmpeg_runner.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QRegularExpression>
#include <memory>

namespace korvane {

ProcessFfmpegRunner::ProcessFfmpegRunner(QString program, std::chrono::milliseconds timeout)
    : program_(std::move(program)), timeout_(timeout), running_(std::make_shared<QList<QPointer<QProcess>>>()) {}

ProcessFfmpegRunner::~ProcessFfmpegRunner() { cancelAll(); }

QStringList splitLogLines(const QByteArray& output) {
  static const QRegularExpression breaks(QStringLiteral("[\r\n]+"));
  return QString::fromUtf8(output).split(breaks, Qt::SkipEmptyParts);
}

QCoro::Task<FfmpegRun> ProcessFfmpegRunner::execute(QStringList arguments) {
  auto process = std::make_unique<QProcess>();
  process->setProcessChannelMode(QProcess::MergedChannels);
  // FFmpeg asks on stdin before overwriting; with no input it answers no
  // instead of waiting for ever.
  process->setStandardInputFile(QProcess::nullDevice());
  QPointer<QProcess> guard(process.get());
  // Copies: the runner may be gone when this run resumes.
  const auto running = running_;
  const QString program = program_;
  const auto timeout = timeout_;
  running->append(guard);

  FfmpegRun run;
  process->start(program, arguments, QIODevice::ReadOnly);
  // A program that cannot start is reported as the state falling back to
  // NotRunning, not always as a started/finished signal: wait for the state.
  // Awaited tasks are named: g++ 12 mishandles temporaries inside co_await.
  while (process->state() == QProcess::Starting) {
    auto stateChange = qCoro(process.get(), &QProcess::stateChanged, std::chrono::seconds(30));
    const auto changed = co_await stateChange;
    if (!changed) break;
  }
  if (process->state() != QProcess::Running && process->error() == QProcess::FailedToStart) {
    running->removeAll(guard);
    run.returnCode = -1;
    run.logs << QStringLiteral("无法启动 FFmpeg（%1）：%2").arg(program, process->errorString());
    co_return run;
  }

  auto processAwaiter = qCoro(process.get());
  auto finishing = processAwaiter.waitForFinished(timeout);
  const bool finished = co_await finishing;
  running->removeAll(guard);
  if (!finished && process->state() != QProcess::NotRunning) {
    process->kill();
    process->waitForFinished(5000);
    run.logs = splitLogLines(process->readAll());
    run.returnCode = -1;
    run.logs << QStringLiteral("FFmpeg 运行超过 %1 秒，已停止")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    co_return run;
  }
  run.logs = splitLogLines(process->readAll());
  if (process->exitStatus() == QProcess::NormalExit) {
    run.returnCode = process->exitCode();
  } else {
    // Killed (cancelAll) or crashed: FFmpeg's own code for an interrupted run.
    run.returnCode = 255;
    run.logs << QStringLiteral("FFmpeg 已被中止");
  }
  co_return run;
}

void ProcessFfmpegRunner::cancelAll() {
  const auto running = *running_;
  for (const auto& p : running) {
    if (p && p->state() != QProcess::NotRunning) p->kill();
  }
}

int ProcessFfmpegRunner::runningCount() const {
  int n = 0;
  for (const auto& p : *running_) n += p && p->state() != QProcess::NotRunning;
  return n;
}

}  // namespace korvane
