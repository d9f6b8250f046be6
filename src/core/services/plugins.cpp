#include "core/services/plugins.h"

namespace korvane::plugins {
namespace {
std::shared_ptr<FfmpegRunner>& runnerSlot() {
  static std::shared_ptr<FfmpegRunner> slot;
  return slot;
}
std::shared_ptr<FileDialogs>& dialogsSlot() {
  static std::shared_ptr<FileDialogs> slot;
  return slot;
}
}  // namespace

void setFfmpegRunner(std::shared_ptr<FfmpegRunner> runner) { runnerSlot() = std::move(runner); }
std::shared_ptr<FfmpegRunner> ffmpegRunner() { return runnerSlot(); }
void setFileDialogs(std::shared_ptr<FileDialogs> dialogs) { dialogsSlot() = std::move(dialogs); }
std::shared_ptr<FileDialogs> fileDialogs() { return dialogsSlot(); }

}  // namespace korvane::plugins
