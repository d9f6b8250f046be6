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
#include <QImage>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <atomic>
#include <cstring>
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

// Writes its bytes to whoever reads, then ends with `result`; stopped, it
// reads nothing more and ends as aborted.
class FakeFfmpegSource : public FfmpegSource {
 public:
  FakeFfmpegSource(QByteArray bytes, FfmpegRun result, std::shared_ptr<std::atomic<bool>> stopped)
      : bytes_(std::move(bytes)), result_(std::move(result)), stopped_(std::move(stopped)) {}
  qint64 read(char* data, qint64 size) override {
    const qint64 n = *stopped_ ? 0 : std::min<qint64>(size, bytes_.size() - at_);
    if (n > 0) std::memcpy(data, bytes_.constData() + at_, size_t(n));
    at_ += std::max<qint64>(n, 0);
    return n;
  }
  FfmpegRun result() override {
    if (*stopped_) return FfmpegRun{255, {QStringLiteral("FFmpeg 已被中止")}};
    return result_;
  }
  void cancel() override { *stopped_ = true; }

 private:
  QByteArray bytes_;
  qint64 at_ = 0;
  FfmpegRun result_;
  std::shared_ptr<std::atomic<bool>> stopped_;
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

  std::unique_ptr<FfmpegSource> read(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel = {}) override {
    reads << arguments;
    if (realReads) return realReads->read(std::move(arguments), std::move(cancel));
    if (real_ && !output) return real_->read(std::move(arguments), std::move(cancel));
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    sources_ << stopped;
    if (cancel) cancel->whenCancelled([stopped] { *stopped = true; });
    std::pair<QByteArray, FfmpegRun> out = output ? output(arguments) : std::pair<QByteArray, FfmpegRun>{{}, {0, {}}};
    return std::make_unique<FakeFfmpegSource>(std::move(out.first), std::move(out.second), stopped);
  }

  // A clip of these frames as FFmpeg gives it to a reader: from the second
  // its seek names and the frame its trim names after that, at the size its
  // scale names, one only when asked, BGRA or RGB bytes as asked; the
  // probe's log says its size and length.
  void serveClip(QList<QImage> frames) {
    const QSize size = frames.isEmpty() ? QSize(16, 9) : frames.first().size();
    const int count = static_cast<int>(frames.size());
    answer = [size, count](const QStringList&) {
      return FfmpegRun{0, {QStringLiteral("  Duration: 00:00:%1, start: 0.000000, bitrate: 1 kb/s").arg(count / 30.0, 5, 'f', 2, QLatin1Char('0')),
                           QStringLiteral("Output #0, null, to 'pipe:':"),
                           QStringLiteral("  Stream #0:0: Video: wrapped_avframe, yuv420p, %1x%2, 30 fps").arg(size.width()).arg(size.height())}};
    };
    output = [frames](const QStringList& args) {
      static const QRegularExpression trim(QStringLiteral("trim=start_frame=(\\d+)"));
      const QString filter = args.value(args.indexOf(QStringLiteral("-vf")) + 1);
      const auto m = trim.match(filter);
      const int seek = args.contains(QStringLiteral("-ss")) ? args.value(args.indexOf(QStringLiteral("-ss")) + 1).toInt() : 0;
      const int first = seek * 30 + (m.hasMatch() ? m.captured(1).toInt() : 0);
      const bool single = args.contains(QStringLiteral("-frames:v"));
      const bool rgb = args.contains(QStringLiteral("rgb24"));
      static const QRegularExpression scale(QStringLiteral("scale=(\\d+):(\\d+)"));
      const auto sm = scale.match(filter);
      const QSize scaled = sm.hasMatch() ? QSize(sm.captured(1).toInt(), sm.captured(2).toInt()) : QSize();
      QByteArray bytes;
      for (int k = first; k < frames.size(); ++k) {
        QImage frame = frames.at(k).convertToFormat(rgb ? QImage::Format_RGB888 : QImage::Format_RGB32);
        if (!scaled.isEmpty()) frame = frame.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (int y = 0; y < frame.height(); ++y)
          bytes.append(reinterpret_cast<const char*>(frame.constScanLine(y)), frame.width() * (rgb ? 3 : 4));
        if (single) break;
      }
      return std::pair<QByteArray, FfmpegRun>{bytes, FfmpegRun{0, {}}};
    };
  }

  void cancelAll() override {
    for (const auto& s : std::as_const(sources_)) *s = true;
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

  // What fake sources write, and how they end; none: nothing, code 0 (or the
  // real runner's reading, when passing on).
  std::function<std::pair<QByteArray, FfmpegRun>(const QStringList& arguments)> output;

  // Sources come from this real runner instead (clips decoded for real
  // under a fake encoder).
  std::shared_ptr<FfmpegRunner> realReads;

  QList<QStringList> calls;            // arguments of each run
  QList<QStringList> reads;            // arguments of each source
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
  QList<std::shared_ptr<std::atomic<bool>>> sources_;
};

}  // namespace korvane
