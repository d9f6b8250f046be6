#include <QCoroTask>
#include <QtTest>

#include <coroutine>
#include <memory>

#include "core/signal_wait.h"

using namespace korvane;

class Emitter : public QObject {
  Q_OBJECT
 signals:
  void two(int number, const QString& text);
  void none();
};

namespace {
// Runs what is already posted, without waiting for anything new.
void drainPostedEvents() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A bare coroutine whose frame the test destroys while it waits.
// What one waiting coroutine saw. Coroutines take it as a parameter: a lambda's
// captures die with the lambda, before the coroutine resumes.
template <typename T>
struct Seen {
  int resumed = 0;
  std::optional<T> value;
};

template <typename T, typename Sender, typename Signal>
QCoro::Task<> waitOnce(Sender* sender, Signal signal, Seen<T>* seen) {
  auto waiting = nextEmission(sender, signal);
  std::optional<T> value = co_await std::move(waiting);
  seen->value = std::move(value);
  ++seen->resumed;
}

struct Bare {
  struct promise_type {
    Bare get_return_object() { return Bare{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};
}  // namespace

class TestSignalWait : public QObject {
  Q_OBJECT

 private slots:
  // Two emissions in one turn, then the sender deleted (a dialog that deletes
  // itself on close): one resume, with the first emission's value.
  void firstEmissionOnly() {
    auto* sender = new QObject;
    Seen<QString> seen;
    auto waiting = waitOnce(sender, &QObject::objectNameChanged, &seen);
    sender->setObjectName(QStringLiteral("first"));
    sender->setObjectName(QStringLiteral("second"));
    delete sender;
    QTRY_COMPARE_WITH_TIMEOUT(seen.resumed, 1, 5000);
    drainPostedEvents();
    QCOMPARE(seen.resumed, 1);
    QCOMPARE(seen.value, std::optional<QString>(QStringLiteral("first")));
  }

  // Resumed from the event loop, not inside the emission.
  void resumesAfterTheEmission() {
    QObject sender;
    Seen<QString> seen;
    auto waiting = waitOnce(&sender, &QObject::objectNameChanged, &seen);
    sender.setObjectName(QStringLiteral("x"));
    QCOMPARE(seen.resumed, 0);
    QTRY_COMPARE_WITH_TIMEOUT(seen.resumed, 1, 5000);
    QCOMPARE(seen.value, std::optional<QString>(QStringLiteral("x")));
  }

  void senderDestroyedFirst() {
    auto* sender = new QObject;
    Seen<QString> seen;
    auto waiting = waitOnce(sender, &QObject::objectNameChanged, &seen);
    delete sender;
    QTRY_COMPARE_WITH_TIMEOUT(seen.resumed, 1, 5000);
    QVERIFY(!seen.value);
  }

  void nullSenderGivesNothingAtOnce() {
    Seen<QString> seen;
    auto waiting = waitOnce(static_cast<QObject*>(nullptr), &QObject::objectNameChanged, &seen);
    QCOMPARE(seen.resumed, 1);
    QVERIFY(!seen.value);
  }

  // Emitted between the call and the co_await: not lost. Arguments come as a tuple.
  void emissionBeforeTheAwait() {
    Emitter sender;
    auto both = nextEmission(&sender, &Emitter::two);
    emit sender.two(7, QStringLiteral("七"));
    QVERIFY(both.await_ready());
    const std::optional<std::tuple<int, QString>> seen = both.await_resume();
    QVERIFY(seen);
    QCOMPARE(std::get<0>(*seen), 7);
    QCOMPARE(std::get<1>(*seen), QStringLiteral("七"));
  }

  void signalWithoutArguments() {
    Emitter sender;
    Seen<std::tuple<>> seen;
    auto waiting = waitOnce(&sender, &Emitter::none, &seen);
    emit sender.none();
    QTRY_COMPARE_WITH_TIMEOUT(seen.resumed, 1, 5000);
    QVERIFY(seen.value);
  }

  // The waiting coroutine is destroyed after the emission, before its turn
  // comes: nothing resumes into the freed frame.
  void waiterGoneBeforeItsTurn() {
    QObject sender;
    auto resumed = std::make_shared<bool>(false);
    Bare bare = [](QObject* s, std::shared_ptr<bool> flag) -> Bare {
      auto naming = nextEmission(s, &QObject::objectNameChanged);
      co_await std::move(naming);
      *flag = true;
    }(&sender, resumed);
    sender.setObjectName(QStringLiteral("x"));
    bare.handle.destroy();
    sender.setObjectName(QStringLiteral("y"));
    drainPostedEvents();
    QVERIFY(!*resumed);
  }
};

QTEST_GUILESS_MAIN(TestSignalWait)
#include "test_signal_wait.moc"
