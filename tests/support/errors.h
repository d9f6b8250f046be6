// The user-facing text of a failure, for tests that expect one.
#pragma once

#include <QCoroTask>
#include <QString>
#include <concepts>
#include <exception>
#include <utility>

#include "core/drawing/model.h"
#include "core/effect/resources.h"
#include "core/task_wait.h"

namespace korvane {

// What `f` throws, as the screens would show it; "" when it returns.
template <std::invocable F>
QString errorOf(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const MediaError& e) {
    return e.message();
  } catch (const FormatError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

// Runs the task to its end (also when it throws, unlike QCoro::waitFor).
template <typename T>
QString errorOf(QCoro::Task<T> task) {
  return errorOf([&] { waitForTask(std::move(task)); });
}

}  // namespace korvane
