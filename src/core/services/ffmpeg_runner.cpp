#include "core/services/ffmpeg_runner.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QWaitCondition>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <cerrno>
#include <coroutine>
#include <cstring>
#include <optional>
#include <memory>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace korvane {

QStringList splitLogLines(const QByteArray& output) {
  static const QRegularExpression breaks(QStringLiteral("[\r\n]+"));
  return QString::fromUtf8(output).split(breaks, Qt::SkipEmptyParts);
}

namespace {

// Raw 1080p frames are 8 MB: a larger pipe means fewer wake-ups per frame.
constexpr int kStreamPipeBytes = 1 << 20;

void prepareChild(QProcess& process, bool stream, int output = -1) {
#ifdef Q_OS_LINUX
  const pid_t parent = getpid();
  process.setChildProcessModifier([parent, stream, output] {
    // FFmpeg never outlives the program that started it, however that ends
    // (interrupted, killed, crashed): it would keep writing into folders
    // that nobody removes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (stream) fcntl(STDIN_FILENO, F_SETPIPE_SZ, kStreamPipeBytes);
    // dup2 leaves the copy open across exec, unlike the original.
    if (output >= 0 && dup2(output, STDOUT_FILENO) < 0) _exit(127);
  });
#else
  Q_UNUSED(process);
  Q_UNUSED(stream);
  Q_UNUSED(output);
#endif
}

// Awaiting this resumes the coroutine once `process` has written some input,
// changed state or failed, or after `timeout`; always from the event loop,
// never inside the signal. (QCoro's signal awaiter with a time-out can run
// its handler after it was destroyed when signals come in quick succession.)
class ProcessActivity {
 public:
  ProcessActivity(QProcess* process, std::chrono::milliseconds timeout)
      : state_(std::make_shared<State>()), timeout_(timeout) {
    state_->process = process;
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    if (!state_->receiver) state_->receiver = new QObject;
    QObject* receiver = state_->receiver;
    auto fired = std::make_shared<bool>(false);
    const std::weak_ptr<State> alive = state_;
    auto wake = [fired, alive, receiver, awaiting] {
      if (*fired) return;
      *fired = true;
      QMetaObject::invokeMethod(
          receiver, [alive, awaiting] { if (!alive.expired()) awaiting.resume(); }, Qt::QueuedConnection);
    };
    QObject::connect(state_->process, &QProcess::bytesWritten, receiver, wake);
    QObject::connect(state_->process, &QProcess::stateChanged, receiver, wake);
    QObject::connect(state_->process, &QProcess::errorOccurred, receiver, wake);
    QTimer::singleShot(timeout_, receiver, wake);
  }
  void await_resume() const noexcept {}

 private:
  // Shared by the copies the coroutine machinery makes; ends with the last.
  struct State {
    QProcess* process = nullptr;
    QObject* receiver = nullptr;
    ~State() {
      if (!receiver) return;
      QObject::disconnect(process, nullptr, receiver, nullptr);
      // Possibly inside the receiver's own event that resumed the coroutine.
      receiver->deleteLater();
    }
  };
  std::shared_ptr<State> state_;
  std::chrono::milliseconds timeout_;
};

// Starts `process` and waits until it runs or has failed to start. A program
// that cannot start shows as the state falling back to NotRunning, not always
// as a started or finished signal: wait for the state. Empty on success,
// else the reason. Awaited tasks are named: g++ 12 mishandles temporaries
// inside co_await.
QCoro::Task<QString> startProcess(QProcess* process, QString program, QStringList arguments,
                                  QIODevice::OpenMode mode) {
  process->start(program, arguments, mode);
  QElapsedTimer waited;
  waited.start();
  while (process->state() == QProcess::Starting && waited.elapsed() < 30'000) {
    ProcessActivity activity(process, std::chrono::seconds(1));
    co_await activity;
  }
  if (process->state() != QProcess::Running && process->error() == QProcess::FailedToStart)
    co_return QStringLiteral("无法启动 FFmpeg（%1）：%2").arg(program, process->errorString());
  co_return QString();
}

const QString kAborted = QStringLiteral("FFmpeg 已被中止");

// Ties `process` to `cancel` for as long as this lives.
class CancelTie {
 public:
  CancelTie(std::shared_ptr<FfmpegCancel> cancel, QProcess* process) : cancel_(std::move(cancel)) {
    if (!cancel_) return;
    const QPointer<QProcess> guard(process);
    id_ = cancel_->whenCancelled([guard] {
      if (guard && guard->state() != QProcess::NotRunning) guard->kill();
    });
  }
  ~CancelTie() {
    if (cancel_) cancel_->forget(id_);
  }
  CancelTie(const CancelTie&) = delete;
  CancelTie& operator=(const CancelTie&) = delete;
  bool cancelled() const { return cancel_ && cancel_->cancelled(); }

 private:
  std::shared_ptr<FfmpegCancel> cancel_;
  int id_ = -1;
};

// Waits for the end of a started process and collects its result.
QCoro::Task<FfmpegRun> awaitEnd(QProcess* process, std::chrono::milliseconds timeout) {
  FfmpegRun run;
  auto processAwaiter = qCoro(process);
  auto finishing = processAwaiter.waitForFinished(timeout);
  const bool finished = co_await finishing;
  if (!finished && process->state() != QProcess::NotRunning) {
    process->kill();
    process->waitForFinished(5000);
    run.logs = splitLogLines(process->readAll());
    run.returnCode = -1;
    run.logs << QStringLiteral("FFmpeg 运行超过 %1 秒，已停止")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    co_return run;
  }
  run.logs = splitLogLines(process->readAll());
  if (process->exitStatus() == QProcess::NormalExit) {
    run.returnCode = process->exitCode();
  } else {
    // Killed (cancelled) or crashed: FFmpeg's own code for an interrupted run.
    run.returnCode = 255;
    run.logs << kAborted;
  }
  co_return run;
}

class ProcessStream : public FfmpegStream {
 public:
  ProcessStream(std::shared_ptr<ProcessFfmpegRunner::Running> running, std::chrono::milliseconds timeout,
                std::shared_ptr<FfmpegCancel> cancel)
      : process_(std::make_unique<QProcess>()),
        running_(std::move(running)),
        timeout_(timeout),
        tie_(std::move(cancel), process_.get()) {
    process_->setProcessChannelMode(QProcess::MergedChannels);
    prepareChild(*process_, true);
    // A write into a pipe that FFmpeg closed (it failed mid-stream) comes
    // back as this error, never as SIGPIPE: Qt writes without the signal.
    QObject::connect(process_.get(), &QProcess::errorOccurred, process_.get(),
                     [this](QProcess::ProcessError e) {
                       if (e == QProcess::WriteError) writeFailed_ = true;
                     });
    running_->append(process_.get());
  }
  ~ProcessStream() override {
    running_->removeAll(process_.get());
    if (process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(5000);
    }
  }

  // True when FFmpeg runs. (Not the member as result: g++ 12 moves from a
  // member named in co_return.)
  QCoro::Task<bool> begin(QString program, QStringList arguments) {
    if (tie_.cancelled()) {
      startError_ = kAborted;
      co_return false;
    }
    QCoro::Task<QString> starting = startProcess(process_.get(), program, arguments, QIODevice::ReadWrite);
    startError_ = co_await std::move(starting);
    // Cancelled while it started: the kill may have come before the process ran.
    if (startError_.isEmpty() && tie_.cancelled()) cancel();
    co_return startError_.isEmpty();
  }

  QCoro::Task<bool> write(QByteArray bytes) override {
    if (!accepting()) co_return false;
    const qint64 size = bytes.size();
    if (process_->write(bytes) != size) co_return false;
    while (accepting() && process_->bytesToWrite() > size) {
      // The time-out only guards against a wake-up missed while the process ends.
      ProcessActivity activity(process_.get(), std::chrono::milliseconds(250));
      co_await activity;
    }
    co_return accepting();
  }

  QCoro::Task<FfmpegRun> finish() override {
    if (!startError_.isEmpty()) co_return FfmpegRun{-1, {startError_}};
    if (process_->state() != QProcess::NotRunning) process_->closeWriteChannel();
    QCoro::Task<FfmpegRun> ending = awaitEnd(process_.get(), timeout_);
    FfmpegRun run = co_await std::move(ending);
    running_->removeAll(process_.get());
    co_return run;
  }

  void cancel() override {
    if (process_->state() != QProcess::NotRunning) process_->kill();
  }

 private:
  bool accepting() const {
    return startError_.isEmpty() && !writeFailed_ && process_->state() == QProcess::Running;
  }

  std::unique_ptr<QProcess> process_;
  std::shared_ptr<ProcessFfmpegRunner::Running> running_;
  std::chrono::milliseconds timeout_;
  QString startError_;
  bool writeFailed_ = false;
  CancelTie tie_;  // last: unties before the process goes
};


// Processes of sources that may still run, so that the program's end stops
// them even where no runner or owner is left to.
struct LiveSources {
  QMutex mutex;
  QSet<qint64> pids;
  bool routineAdded = false;
};
LiveSources& liveSources() {
  static LiveSources live;
  return live;
}
void killLiveSources() {
#ifdef Q_OS_LINUX
  LiveSources& live = liveSources();
  const QMutexLocker lock(&live.mutex);
  for (const qint64 pid : std::as_const(live.pids)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  live.pids.clear();
#endif
}

// The thread that starts and owns the processes of sources. Starting one
// forks the program, which takes tens of milliseconds in a large one: too
// long for the UI thread, and a reading thread has no event loop to collect
// the log. It lives until the application object goes.
class SourceLauncher {
 public:
  static SourceLauncher* instance() {
    static QMutex mutex;
    static SourceLauncher* launcher = nullptr;
    const QMutexLocker lock(&mutex);
    if (!launcher && QCoreApplication::instance()) {
      launcher = new SourceLauncher;
      qAddPostRoutine([] {
        killLiveSources();
        const QMutexLocker lock(&mutex);
        delete launcher;
        launcher = nullptr;
      });
    }
    return launcher;
  }
  // Runs `work` on the launcher's thread and waits for it.
  void run(const std::function<void()>& work) {
    if (QThread::currentThread() == &thread_) {
      work();
    } else {
      QMetaObject::invokeMethod(context_, work, Qt::BlockingQueuedConnection);
    }
  }
  // Runs `work` there later.
  void post(std::function<void()> work) { QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection); }
  QObject* context() const { return context_; }

 private:
  SourceLauncher() : context_(new QObject) {
    thread_.setObjectName(QStringLiteral("ffmpeg sources"));
    context_->moveToThread(&thread_);
    thread_.start();
  }
  ~SourceLauncher() {
    // Processes still owned (killed above) go with their parent, on its thread.
    QMetaObject::invokeMethod(context_, [this] { delete context_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }

  QThread thread_;
  QObject* context_;
};

}  // namespace

// What the reading thread and the process's own thread share.
struct SourceState {
  QMutex mutex;
  QWaitCondition ended;
  std::optional<FfmpegRun> result;
  qint64 pid = 0;
  bool stopped = false;

  void finish(FfmpegRun run) {
    const QMutexLocker lock(&mutex);
    if (!result) result = std::move(run);
    if (pid) {
      LiveSources& live = liveSources();
      const QMutexLocker liveLock(&live.mutex);
      live.pids.remove(pid);
    }
    pid = 0;
    ended.wakeAll();
  }
  void stop() {
    const QMutexLocker lock(&mutex);
    stopped = true;
#ifdef Q_OS_LINUX
    // A signal, not QProcess::kill(): this may run on any thread.
    if (pid) ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
    ended.wakeAll();
  }
  bool running() {
    const QMutexLocker lock(&mutex);
    return pid != 0;
  }
};

// Sources a runner started, for cancelAll and runningCount.
struct SourceList {
  QMutex mutex;
  QList<std::weak_ptr<SourceState>> states;

  void add(const std::shared_ptr<SourceState>& state) {
    const QMutexLocker lock(&mutex);
    states.removeIf([](const std::weak_ptr<SourceState>& s) { return s.expired(); });
    states.append(state);
  }
  QList<std::shared_ptr<SourceState>> live() {
    const QMutexLocker lock(&mutex);
    QList<std::shared_ptr<SourceState>> out;
    for (const auto& weak : std::as_const(states))
      if (auto state = weak.lock()) out << state;
    return out;
  }
};

namespace {

// The process starts at the first read, on the launcher's thread: creating a
// source costs its caller nothing.
class ProcessSource : public FfmpegSource {
 public:
  ProcessSource(const std::shared_ptr<SourceList>& sources, QString program, QStringList arguments,
                std::shared_ptr<FfmpegCancel> cancel)
      : state_(std::make_shared<SourceState>()), program_(std::move(program)), arguments_(std::move(arguments)) {
    if (cancel && cancel->cancelled()) {
      state_->result = FfmpegRun{255, {kAborted}};
      return;
    }
    sources->add(state_);
    if (cancel) {
      cancel_ = cancel;
      const std::weak_ptr<SourceState> weak = state_;
      tie_ = cancel->whenCancelled([weak] {
        if (const auto state = weak.lock()) state->stop();
      });
    }
  }

  ~ProcessSource() override {
    if (cancel_) cancel_->forget(tie_);
    state_->stop();
#ifdef Q_OS_LINUX
    if (fd_ >= 0) ::close(fd_);
#endif
    // Killed above: its object goes on its own thread without waiting here.
    if (process_) {
      if (SourceLauncher* launcher = SourceLauncher::instance())
        launcher->post([process = process_] {
          if (!process) return;
          process->waitForFinished(5000);  // reaped at once: it was killed
          delete process.data();
        });
    }
  }

  qint64 read(char* data, qint64 size) override {
    start();
    qint64 done = 0;
#ifdef Q_OS_LINUX
    while (fd_ >= 0 && done < size) {
      const ssize_t n = ::read(fd_, data + done, static_cast<size_t>(size - done));
      if (n > 0) {
        done += n;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
    return done;
  }

  FfmpegRun result() override {
    start();
    const QMutexLocker lock(&state_->mutex);
    while (!state_->result && !state_->stopped) state_->ended.wait(&state_->mutex, 1000);
    if (state_->result) return *state_->result;
    return FfmpegRun{255, {kAborted}};
  }

  void cancel() override { state_->stop(); }

 private:
  void start() {
    if (started_) return;
    started_ = true;
    {
      const QMutexLocker lock(&state_->mutex);
      if (state_->result || state_->stopped) return;
    }
    SourceLauncher* launcher = SourceLauncher::instance();
    if (!launcher) {
      state_->finish(FfmpegRun{-1, {QStringLiteral("无法启动 FFmpeg：程序正在退出")}});
      return;
    }
    launcher->run([this, launcher] { launch(launcher->context()); });
  }

  // On the launcher's thread.
  void launch(QObject* owner) {
    int fds[2] = {-1, -1};
#ifdef Q_OS_LINUX
    if (pipe2(fds, O_CLOEXEC) != 0) {
      state_->finish(FfmpegRun{-1, {QStringLiteral("无法启动 FFmpeg：%1").arg(QString::fromLocal8Bit(strerror(errno)))}});
      return;
    }
    fd_ = fds[0];
    fcntl(fd_, F_SETPIPE_SZ, kStreamPipeBytes);
#endif
    auto* process = new QProcess(owner);
    process_ = process;
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setReadChannel(QProcess::StandardError);
    prepareChild(*process, false, fds[1]);
    const std::weak_ptr<SourceState> weak = state_;
    QObject::connect(process, &QProcess::finished, process, [weak, process](int code, QProcess::ExitStatus status) {
      const auto state = weak.lock();
      if (!state) return;
      FfmpegRun run{status == QProcess::NormalExit ? code : 255, splitLogLines(process->readAllStandardError())};
      if (status != QProcess::NormalExit) run.logs << kAborted;
      state->finish(std::move(run));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [weak, process](QProcess::ProcessError e) {
      const auto state = weak.lock();
      if (state && e == QProcess::FailedToStart)
        state->finish(
            FfmpegRun{-1, {QStringLiteral("无法启动 FFmpeg（%1）：%2").arg(process->program(), process->errorString())}});
    });
    {
      LiveSources& live = liveSources();
      const QMutexLocker lock(&live.mutex);
      if (!live.routineAdded) {
        qAddPostRoutine(killLiveSources);
        live.routineAdded = true;
      }
    }
    process->start(program_, arguments_, QIODevice::ReadOnly);
#ifdef Q_OS_LINUX
    ::close(fds[1]);  // the child holds its own copy: its end is the pipe's end
#endif
    if (process->waitForStarted(30'000)) {
      const QMutexLocker lock(&state_->mutex);
      if (!state_->result) {  // not already ended: its pid is not recycled yet
        state_->pid = process->processId();
        LiveSources& live = liveSources();
        const QMutexLocker liveLock(&live.mutex);
        live.pids.insert(state_->pid);
        // Stopped while it started: the signal found no pid to send to.
#ifdef Q_OS_LINUX
        if (state_->stopped) ::kill(static_cast<pid_t>(state_->pid), SIGKILL);
#endif
      }
    } else if (!state_->result) {
      state_->finish(
          FfmpegRun{-1, {QStringLiteral("无法启动 FFmpeg（%1）：%2").arg(program_, process->errorString())}});
    }
  }

  std::shared_ptr<SourceState> state_;
  QString program_;
  QStringList arguments_;
  bool started_ = false;  // used by the reading thread only
  QPointer<QProcess> process_;
  int fd_ = -1;
  std::shared_ptr<FfmpegCancel> cancel_;
  int tie_ = -1;
};

}  // namespace

ProcessFfmpegRunner::ProcessFfmpegRunner(QString program, std::chrono::milliseconds timeout)
    : program_(std::move(program)),
      timeout_(timeout),
      running_(std::make_shared<Running>()),
      sources_(std::make_shared<SourceList>()) {}

ProcessFfmpegRunner::~ProcessFfmpegRunner() { cancelAll(); }

QCoro::Task<FfmpegRun> ProcessFfmpegRunner::execute(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel) {
  if (cancel && cancel->cancelled()) co_return FfmpegRun{255, {kAborted}};
  auto process = std::make_unique<QProcess>();
  process->setProcessChannelMode(QProcess::MergedChannels);
  // FFmpeg asks on stdin before overwriting; with no input it answers no
  // instead of waiting for ever.
  process->setStandardInputFile(QProcess::nullDevice());
  prepareChild(*process, false);
  // Copies: the runner may be gone when this run resumes.
  const auto running = running_;
  const QString program = program_;
  const auto timeout = timeout_;
  const QPointer<QProcess> guard(process.get());
  running->append(guard);
  const CancelTie tie(std::move(cancel), process.get());

  QCoro::Task<QString> starting = startProcess(process.get(), program, arguments, QIODevice::ReadOnly);
  const QString startError = co_await std::move(starting);
  if (!startError.isEmpty()) {
    running->removeAll(guard);
    co_return FfmpegRun{-1, {startError}};
  }
  // Cancelled while it started: the kill may have come before the process ran.
  if (tie.cancelled() && process->state() != QProcess::NotRunning) process->kill();
  QCoro::Task<FfmpegRun> ending = awaitEnd(process.get(), timeout);
  FfmpegRun run = co_await std::move(ending);
  running->removeAll(guard);
  co_return run;
}

QCoro::Task<std::unique_ptr<FfmpegStream>> ProcessFfmpegRunner::start(QStringList arguments,
                                                                       std::shared_ptr<FfmpegCancel> cancel) {
  auto stream = std::make_unique<ProcessStream>(running_, timeout_, std::move(cancel));
  const QString program = program_;
  QCoro::Task<bool> starting = stream->begin(program, std::move(arguments));
  co_await std::move(starting);
  co_return std::unique_ptr<FfmpegStream>(std::move(stream));
}

std::unique_ptr<FfmpegSource> ProcessFfmpegRunner::read(QStringList arguments,
                                                        std::shared_ptr<FfmpegCancel> cancel) {
  return std::make_unique<ProcessSource>(sources_, program_, std::move(arguments), std::move(cancel));
}

void ProcessFfmpegRunner::cancelAll() {
  const Running running = *running_;
  for (const auto& p : running) {
    if (p && p->state() != QProcess::NotRunning) p->kill();
  }
  for (const auto& source : sources_->live()) source->stop();
}

int ProcessFfmpegRunner::runningCount() const {
  int n = 0;
  for (const auto& p : *running_) n += p && p->state() != QProcess::NotRunning;
  for (const auto& source : sources_->live()) n += source->running();
  return n;
}

}  // namespace korvane
