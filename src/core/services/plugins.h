#pragma once
// The boundary between App and its host: App never starts FFmpeg or opens a
// native dialog itself; the host (or a test) registers implementations here.
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {

struct FfmpegRun {
  int returnCode = -1;  // -1 also when the program could not be started
  QStringList logs;     // log lines of this run only (stderr and stdout, in order)
};

// One execution that reads its standard input from the caller (raw frames).
// Used from the thread that started it.
class FfmpegStream {
 public:
  virtual ~FfmpegStream() = default;
  // Queues `bytes` for the standard input and completes once no more than
  // bytes.size() are still waiting, so one write can be queued while the
  // caller prepares the next. False when the process no longer reads (it
  // ended, failed to start or was stopped); the bytes are dropped then.
  virtual QCoro::Task<bool> write(QByteArray bytes) = 0;
  // Ends the input and completes with the result once the process has ended.
  virtual QCoro::Task<FfmpegRun> finish() = 0;
  // Stops the process at once; finish() then reports a non-zero code.
  virtual void cancel() = 0;
};

// Stops the FFmpeg runs started with it and no others: cancelling an export
// must not end a video load that happens to run beside it. Shared by the
// caller and its runs; used from the thread that started them.
class FfmpegCancel {
 public:
  // Stops every run tied to this token, now and started later.
  void cancel();
  bool cancelled() const { return cancelled_; }
  // For runners: `stop` runs on cancel(), at once when already cancelled,
  // until the returned id is forgotten.
  int whenCancelled(std::function<void()> stop);
  void forget(int id);

 private:
  bool cancelled_ = false;
  int nextId_ = 0;
  std::vector<std::pair<int, std::function<void()>>> stops_;
};

// One execution whose standard output the caller reads (raw frames), for
// decoding while the frames are used instead of into files first.
class FfmpegSource {
 public:
  // Stops the process if it still runs. Safe on any thread.
  virtual ~FfmpegSource() = default;
  // Blocks until `size` bytes are in `data`, the output ended or the run was
  // stopped; the count read. FFmpeg waits while nobody reads: the pipe is the
  // back-pressure. One thread at a time.
  virtual qint64 read(char* data, qint64 size) = 0;
  // Blocks until the run has ended and gives its result; a stopped run
  // answers at once with a non-zero code. Same threads as read().
  virtual FfmpegRun result() = 0;
  // Stops the process at once. Safe on any thread.
  virtual void cancel() = 0;
};

class FfmpegRunner {
 public:
  virtual ~FfmpegRunner() = default;
  // Runs the ffmpeg program with exactly these arguments (never re-split).
  // A missing program or failed start gives returnCode -1 and one log line
  // saying why; it never throws and never hangs. Cancelling `cancel` stops
  // this run (a run started under a cancelled token does not start); its
  // result then has a non-zero code.
  virtual QCoro::Task<FfmpegRun> execute(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel = {}) = 0;
  // Starts the ffmpeg program with a writable standard input ("-i -").
  // Never null: a failed start gives a stream whose writes answer false and
  // whose finish() reports -1 with the reason. Cancelling `cancel` stops the
  // stream as its own cancel() does.
  virtual QCoro::Task<std::unique_ptr<FfmpegStream>> start(QStringList arguments,
                                                           std::shared_ptr<FfmpegCancel> cancel = {}) = 0;
  // The ffmpeg program with its standard output readable ("pipe:1"). Costs
  // the calling thread nothing: the program starts at the first read, off
  // that thread too. Never null: a failed start gives a source that reads
  // nothing and reports -1 with the reason. Cancelling `cancel` stops it as
  // its own cancel() does.
  virtual std::unique_ptr<FfmpegSource> read(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel = {}) = 0;
  // Stops every running execution and stream, whoever started them (the
  // program is quitting); their results come back with a non-zero code.
  virtual void cancelAll() = 0;
};

struct FileTypeGroup {
  QString caption;         // e.g. "PNG 图纸"
  QStringList extensions;  // without dots
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Native save dialog: the chosen path, or nothing when cancelled.
  virtual QCoro::Task<std::optional<QString>> saveFile(QString suggestedName, QString startDirectory,
                                                       FileTypeGroup group) = 0;
  // Native open dialog for one existing file: its path, or nothing when cancelled.
  virtual QCoro::Task<std::optional<QString>> openFile(FileTypeGroup group) = 0;
};

namespace plugins {
void setFfmpegRunner(std::shared_ptr<FfmpegRunner> runner);
std::shared_ptr<FfmpegRunner> ffmpegRunner();  // null when none is registered
void setFileDialogs(std::shared_ptr<FileDialogs> dialogs);
std::shared_ptr<FileDialogs> fileDialogs();  // null when none is registered
}  // namespace plugins

}  // namespace korvane
