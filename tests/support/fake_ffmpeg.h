// Stands in for the ffmpeg program behind the FFmpeg plug-in: runs answered
// by a function of their arguments (held back until released, if asked),
// streams that keep the frames they are given, or everything passed on to a
// real runner and recorded.
#pragma once

#include <QByteArray>
#include <QCoroFuture>
#include <QCoroTask>
#include <QFile>
#include <QFutureInterface>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

#include "core/services/plugins.h"

namespace korvane {

// What one fake stream was given.
struct FakeEncoding {
  QStringList arguments;
  QList<QByteArray> frames;
  bool finished = false;
  bool stopped = false;  // cancelled, alone or by cancelAll()
};

// Keeps the frames it is given; refuses them from frame `failAt` on (when not
// negative), as an FFmpeg that died would, and ends with `result`. On success
// the output file (the last argument) is written, holding "encoded N".
class FakeFfmpegStream : public FfmpegStream {
 public:
  FakeFfmpegStream(std::shared_ptr<FakeEncoding> encoding, int failAt, FfmpegRun result)
      : encoding_(std::move(encoding)), failAt_(failAt), result_(std::move(result)) {}

  QCoro::Task<bool> write(QByteArray bytes) override {
    if (encoding_->stopped || (failAt_ >= 0 && encoding_->frames.size() >= failAt_)) co_return false;
    encoding_->frames << bytes;
    co_return true;
  }
  QCoro::Task<FfmpegRun> finish() override {
    encoding_->finished = true;
    if (encoding_->stopped) co_return FfmpegRun{255, {QStringLiteral("FFmpeg 已被中止")}};
    if (result_.returnCode == 0) {
      QFile out(encoding_->arguments.last());
      if (out.open(QIODevice::WriteOnly)) out.write("encoded " + QByteArray::number(encoding_->frames.size()));
    }
    co_return result_;
  }
  void cancel() override { encoding_->stopped = true; }

 private:
  std::shared_ptr<FakeEncoding> encoding_;
  int failAt_;
  FfmpegRun result_;
};

class FakeFfmpeg : public FfmpegRunner {
 public:
  using Answer = std::function<FfmpegRun(const QStringList& arguments)>;

  // Runs end with code 1 and no log unless `answer` says otherwise.
  FakeFfmpeg() = default;
  explicit FakeFfmpeg(Answer answer) : answer(std::move(answer)) {}
  // Passes runs and streams on to `real`, keeping the runs' arguments and logs.
  static std::shared_ptr<FakeFfmpeg> passingTo(std::shared_ptr<FfmpegRunner> real) {
    auto fake = std::make_shared<FakeFfmpeg>();
    fake->real_ = std::move(real);
    return fake;
  }

  QCoro::Task<FfmpegRun> execute(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel = {}) override {
    calls << arguments;
    if (real_) {
      QCoro::Task<FfmpegRun> running = real_->execute(arguments, cancel);
      FfmpegRun run = co_await std::move(running);
      logs << run.logs;
      co_return run;
    }
    FfmpegRun run = answer ? answer(arguments) : FfmpegRun{1, {}};
    if (holdRuns) {
      auto held = std::make_shared<Held>();
      held->gate.reportStarted();
      held_ << held;
      const int tie = cancel ? cancel->whenCancelled([held] { held->end(true); }) : -1;
      QFuture<void> ended = held->gate.future();
      co_await ended;
      if (cancel) cancel->forget(tie);
      held_.removeAll(held);
      if (held->stopped) run = FfmpegRun{255, {QStringLiteral("FFmpeg 已被中止")}};
    }
    logs << run.logs;
    co_return run;
  }

  QCoro::Task<std::unique_ptr<FfmpegStream>> start(QStringList arguments,
                                                   std::shared_ptr<FfmpegCancel> cancel = {}) override {
    if (real_) return real_->start(std::move(arguments), std::move(cancel));
    return startFake(std::move(arguments), std::move(cancel));
  }

  void cancelAll() override {
    for (const auto& e : std::as_const(encodings)) e->stopped = true;
    for (const auto& h : std::as_const(held_)) h->end(true);
    if (real_) real_->cancelAll();
  }

  // Runs held back by holdRuns end now with their answer.
  void release() {
    for (const auto& h : std::as_const(held_)) h->end(false);
  }
  int heldCount() const { return static_cast<int>(held_.size()); }

  Answer answer;
  // Runs wait after answering until release(), or end as aborted when cancelled.
  bool holdRuns = false;
  // Fake streams: the frame they refuse from (-1: none) and how they end.
  int failAt = -1;
  FfmpegRun result{0, {}};

  QList<QStringList> calls;            // arguments of each run
  QList<QStringList> logs;             // log lines of each run
  QList<std::shared_ptr<FakeEncoding>> encodings;  // one per fake stream
  std::shared_ptr<FakeEncoding> encoding;          // the latest one

 private:
  struct Held {
    QFutureInterface<void> gate;
    bool stopped = false;
    void end(bool stop) {
      if (gate.isFinished()) return;
      stopped = stop;
      gate.reportFinished();
    }
  };

  QCoro::Task<std::unique_ptr<FfmpegStream>> startFake(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel) {
    encoding = std::make_shared<FakeEncoding>();
    encoding->arguments = std::move(arguments);
    encodings << encoding;
    // The stream's own tie lives as long as the encoding: a fake stream is short.
    if (cancel) cancel->whenCancelled([e = encoding] { e->stopped = true; });
    co_return std::make_unique<FakeFfmpegStream>(encoding, failAt, result);
  }

  std::shared_ptr<FfmpegRunner> real_;
  QList<std::shared_ptr<Held>> held_;
};

}  // namespace korvane
