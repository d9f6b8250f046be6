#pragma once
// Runs a coroutine to its end from plain code (command line, tests). Unlike
// QCoro::waitFor it also returns when the task throws, and rethrows that here.
#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>

namespace korvane {

template <typename T>
T waitForTask(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  auto drive = [&]() -> QCoro::Task<void> {
    try {
      result.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  QCoro::Task<void> driving = drive();
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

inline void waitForTask(QCoro::Task<void> task) {
  auto wrapped = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
    co_await std::move(inner);
    co_return true;
  }(std::move(task));
  waitForTask(std::move(wrapped));
}

}  // namespace korvane
