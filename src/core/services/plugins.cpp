/*
 * Keeps a cancel token's stop callbacks, and the process-wide slots that hold the registered
 * FFmpeg runner and file dialogs.
 */
#include "core/services/plugins.h"

namespace korvane {

void FfmpegCancel::cancel() {
  if (cancelled_) return;
  // Set before the stops run, so one registered from inside a stop runs at once instead of joining
  // the emptied list.
  cancelled_ = true;
  // A stop may end its run at once and forget itself meanwhile.
  auto stops = std::move(stops_);
  stops_.clear();
  for (auto& [id, stop] : stops) stop();
}

int FfmpegCancel::whenCancelled(std::function<void()> stop) {
  if (cancelled_) {
    stop();
    // Stored ids count up from 1, so forget(-1) removes nothing.
    return -1;
  }
  stops_.emplace_back(++nextId_, std::move(stop));
  return nextId_;
}

void FfmpegCancel::forget(int id) {
  std::erase_if(stops_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace korvane

namespace korvane::plugins {
namespace {
std::shared_ptr<FfmpegRunner>& runnerSlot() {
  // Built on the first call, so registering works even during static initialisation; null until
  // then.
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
