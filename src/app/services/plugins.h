#pragma once
// The boundary between App and its host: App never starts FFmpeg or opens a
// native dialog itself; the host (or a test) registers implementations here.
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace korvane {

struct FfmpegRun {
  int returnCode = -1;  // -1 also when the program could not be started
  QStringList logs;     // log lines of this run only (stderr and stdout, in order)
};

class FfmpegRunner {
 public:
  virtual ~FfmpegRunner() = default;
  // Runs the ffmpeg program with exactly these arguments (never re-split).
  // A missing program or failed start gives returnCode -1 and one log line
  // saying why; it never throws and never hangs.
  virtual QCoro::Task<FfmpegRun> execute(QStringList arguments) = 0;
  // Stops every running execution; their results come back with a non-zero code.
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
