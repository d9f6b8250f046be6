#pragma once
// Waits for the next emission of one signal, from a coroutine:
//
//   auto closing = nextEmission(box, &QDialog::finished);
//   box->open();
//   const std::optional<int> result = co_await std::move(closing);
//
// (Moved in: QCoro's promise would copy an awaited lvalue, and a wait has one owner.)
//
// The waiter resumes exactly once, from the event loop: with the first
// emission's arguments, or with nothing when the sender is destroyed first.
// Later emissions, the sender's destruction after the first one, and a waiter
// whose coroutine is gone before its turn are all ignored. (QCoro's one-shot
// qCoro(obj, &Class::signal) resumes into a destroyed waiter when the signal
// fires twice in one turn, and never resumes when the sender is deleted.)
//
// Emissions count from the call, not from the co_await.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace korvane {

namespace signal_wait_detail {

// Q_OBJECT's QPrivateSignal tag (an empty struct, private to its class) ends
// some signals' argument lists; it is not part of what the waiter gets.
template <typename... Args>
constexpr std::size_t keptCount() {
  if constexpr (sizeof...(Args) == 0) {
    return 0;
  } else {
    using Last = std::tuple_element_t<sizeof...(Args) - 1, std::tuple<std::decay_t<Args>...>>;
    return std::is_empty_v<Last> ? sizeof...(Args) - 1 : sizeof...(Args);
  }
}

// One kept argument: its value; otherwise a tuple of them.
template <typename Tuple, typename Indices>
struct ValueOf;
template <typename Tuple, std::size_t... I>
struct ValueOf<Tuple, std::index_sequence<I...>> {
  using type = std::tuple<std::tuple_element_t<I, Tuple>...>;
};
template <typename Tuple>
struct ValueOf<Tuple, std::index_sequence<0>> {
  using type = std::tuple_element_t<0, Tuple>;
};

template <typename... Args>
using Value =
    typename ValueOf<std::tuple<std::decay_t<Args>...>, std::make_index_sequence<keptCount<Args...>()>>::type;

template <typename V, typename Tuple, std::size_t... I>
V makeValue(const Tuple& args, std::index_sequence<I...>) {
  return V(std::get<I>(args)...);
}

}  // namespace signal_wait_detail

template <typename T>
class SignalWait {
 public:
  using Result = std::optional<T>;

  template <typename Sender, typename Signal, typename... Args>
  SignalWait(Sender* sender, Signal signal, std::type_identity<std::tuple<Args...>>)
      : state_(std::make_shared<State>()) {
    if (!sender) {
      state_->done = true;
      return;
    }
    std::weak_ptr<State> weak = state_;
    state_->fired = QObject::connect(sender, signal, [weak](const Args&... args) {
      auto state = weak.lock();
      if (!state) return;
      state->finish(signal_wait_detail::makeValue<T>(std::forward_as_tuple(args...),
                                                     std::make_index_sequence<signal_wait_detail::keptCount<Args...>()>{}));
    });
    state_->gone = QObject::connect(sender, &QObject::destroyed, [weak] {
      if (auto state = weak.lock()) state->finish(std::nullopt);
    });
  }

  SignalWait(SignalWait&&) noexcept = default;
  SignalWait& operator=(SignalWait&&) noexcept = default;
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;

  ~SignalWait() {
    if (!state_) return;
    // A coroutine destroyed while waiting is never resumed.
    state_->waiter = {};
    state_->disconnect();
  }

  bool await_ready() const noexcept { return state_->done; }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { state_->waiter = waiter; }
  Result await_resume() { return std::move(state_->result); }

 private:
  struct State : std::enable_shared_from_this<State> {
    bool done = false;
    Result result;
    std::coroutine_handle<> waiter;
    QMetaObject::Connection fired, gone;

    void disconnect() {
      QObject::disconnect(fired);
      QObject::disconnect(gone);
    }
    void finish(Result value) {
      if (done) return;
      done = true;
      result = std::move(value);
      disconnect();
      // Resumed from the event loop, never inside the sender's emission.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self = this->shared_from_this()] {
            if (auto waiter = std::exchange(self->waiter, {})) waiter.resume();
          },
          Qt::QueuedConnection);
    }
  };

  std::shared_ptr<State> state_;
};

// The next emission of `signal` from `sender` (a null sender gives nothing at once).
template <typename Sender, typename R, typename C, typename... Args>
auto nextEmission(Sender* sender, R (C::*signal)(Args...)) {
  static_assert(std::is_base_of_v<C, Sender>, "the signal belongs to another class");
  return SignalWait<signal_wait_detail::Value<Args...>>(sender, signal, std::type_identity<std::tuple<Args...>>{});
}

template <typename Sender, typename R, typename C, typename... Args>
auto nextEmission(const QPointer<Sender>& sender, R (C::*signal)(Args...)) {
  return nextEmission(sender.data(), signal);
}

}  // namespace korvane
