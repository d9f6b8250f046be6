#include "core/services/updater.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>
#include <coroutine>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace korvane {

namespace {

using std::chrono::milliseconds;

[[noreturn]] void fail(const QString& text) { throw std::runtime_error(text.toStdString()); }

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

void diagnostic(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
  std::fflush(stderr);
}

QString seconds(milliseconds ms) { return QString::number(ms.count() / 1000.0); }

// Suspends until `sender` emits any of `sigs`. The coroutine is resumed from
// the event loop, never from inside the emission, so it may delete the sender.
template <typename Sender, typename... Sigs>
class AnySignal {
 public:
  AnySignal(Sender* sender, Sigs... sigs) : sender_(sender), signals_(sigs...) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
    QPointer<Sender> context(sender_);
    auto wake = [handle, connections, context]() {
      for (const auto& c : *connections) QObject::disconnect(c);
      connections->clear();
      QMetaObject::invokeMethod(context, [handle]() { handle.resume(); }, Qt::QueuedConnection);
    };
    std::apply([&](auto... s) { (connections->push_back(QObject::connect(sender_, s, sender_, wake)), ...); },
               signals_);
  }
  void await_resume() const noexcept {}

 private:
  Sender* sender_;
  std::tuple<Sigs...> signals_;
};

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

// The installer is only fetched over https; plain http only from this machine.
void requireInstallerUrl(const QUrl& url, const QString& text) {
  if (text.trimmed().isEmpty()) fail(QStringLiteral("安装包地址为空"));
  if (!url.isValid() || url.host().isEmpty()) fail(QStringLiteral("安装包地址无效：") + text);
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return;
  if (scheme == QLatin1String("http") && isLoopbackHost(url.host())) return;
  fail(QStringLiteral("安装包地址必须使用 https：") + text);
}

// Keeps a server-supplied version from steering the file name out of its folder.
QString safeFileComponent(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                    u == '.' || u == '_' || u == '-';
    out += ok ? c : QLatin1Char('_');
  }
  return out;
}

// The disk image keeps its usual name; other platforms' packages keep the
// type the server gave them (".AppImage", ".tar.gz", ".deb").
QString installerFileName(const UpdateInfo& info, const QUrl& url, const QString& platform) {
  const QString base = QStringLiteral("Korvane-Setup-") + safeFileComponent(info.version);
  if (platform == QLatin1String("macos")) return base + QStringLiteral(".dmg");
  const QString name = safeFileComponent(url.fileName());
  for (const char* twoPart : {".tar.gz", ".tar.xz", ".tar.bz2"})
    if (name.endsWith(QLatin1String(twoPart))) return base + QLatin1String(twoPart);
  const QString suffix = QFileInfo(name).suffix();
  return suffix.isEmpty() ? base : base + QLatin1Char('.') + suffix;
}

// One GET on its own client, with a connection time-out and a read time-out.
// Redirects are followed only when `checkRedirect` is given and does not throw.
// Destroying it drops the client and any open connection.
class Transfer {
 public:
  Transfer(QNetworkRequest request, milliseconds connectTimeout, milliseconds readTimeout,
           std::function<void(const QUrl&)> checkRedirect = {}, std::optional<milliseconds> deadline = {})
      : manager_(new QNetworkAccessManager), connectTimeout_(connectTimeout), readTimeout_(readTimeout) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         checkRedirect ? QNetworkRequest::UserVerifiedRedirectPolicy
                                       : QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = manager_->get(request);
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, reply_, [this]() {
      failure_ = connected_ ? QStringLiteral("服务器超过 %1 秒没有响应").arg(seconds(readTimeout_))
                            : QStringLiteral("连接超时（%1 秒）").arg(seconds(connectTimeout_));
      reply_->abort();
    });
    const auto alive = [this]() {
      connected_ = true;
      if (!reply_->isFinished()) watchdog_.start(readTimeout_);
    };
    QObject::connect(reply_, &QNetworkReply::requestSent, reply_, alive);
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, alive);
    QObject::connect(reply_, &QNetworkReply::readyRead, reply_, alive);
    QObject::connect(reply_, &QNetworkReply::finished, reply_, [this]() {
      watchdog_.stop();
      deadline_.stop();
    });
    if (checkRedirect) {
      QObject::connect(reply_, &QNetworkReply::redirected, reply_, [this, checkRedirect](const QUrl& url) {
        try {
          checkRedirect(url);
          emit reply_->redirectAllowed();
        } catch (const std::exception& e) {
          failure_ = errorText(e);
          reply_->abort();
        }
      });
    }
    watchdog_.start(connectTimeout_);
    if (deadline) {
      deadline_.setSingleShot(true);
      QObject::connect(&deadline_, &QTimer::timeout, reply_, [this, total = *deadline]() {
        failure_ = QStringLiteral("超过 %1 秒仍未完成").arg(seconds(total));
        watchdog_.stop();
        reply_->abort();
      });
      deadline_.start(*deadline);
    }
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  ~Transfer() {
    watchdog_.stop();
    deadline_.stop();
    QObject::disconnect(reply_, nullptr, nullptr, nullptr);
    // A reply already in error needs no abort (Qt warns about a second error);
    // deleting the client drops its connection either way.
    if (!reply_->isFinished() && reply_->error() == QNetworkReply::NoError) reply_->abort();
    manager_.release()->deleteLater();  // owns the reply
  }

  QCoro::Task<void> waitForActivity() {
    co_await AnySignal(reply_, &QNetworkReply::readyRead, &QNetworkReply::finished,
                       &QNetworkReply::metaDataChanged);
  }

  // Waits for the head of the final response; returns its status code or
  // throws when none came. A redirect that is being followed is not final.
  QCoro::Task<int> waitForStatus() {
    while (!reply_->isFinished() && !finalStatus()) co_await waitForActivity();
    throwIfAborted();
    if (!statusAttribute().isValid()) fail(reply_->errorString());
    co_return statusAttribute().toInt();
  }

  // Next piece of the body; empty once the body is complete. Throws on a broken transfer.
  QCoro::Task<QByteArray> nextChunk() {
    while (reply_->bytesAvailable() == 0 && !reply_->isFinished()) co_await waitForActivity();
    throwIfAborted();
    if (reply_->bytesAvailable() > 0) co_return reply_->readAll();
    if (reply_->error() != QNetworkReply::NoError) fail(reply_->errorString());
    co_return QByteArray();
  }

  // Reads and drops what is left of an unwanted body, so the reply ends
  // cleanly; gives up on bodies too large to be an error page.
  QCoro::Task<void> discardRest() {
    qint64 dropped = 0;
    while (!reply_->isFinished() && dropped < 1024 * 1024) {
      dropped += reply_->readAll().size();
      if (!reply_->isFinished()) co_await waitForActivity();
    }
  }

  qint64 contentLength() const {
    const QVariant v = reply_->header(QNetworkRequest::ContentLengthHeader);
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return v.isValid() && ok ? n : -1;
  }

 private:
  QVariant statusAttribute() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute); }
  bool finalStatus() const {
    const QVariant status = statusAttribute();
    if (!status.isValid()) return false;
    const int code = status.toInt();
    const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    return !redirect || !reply_->hasRawHeader("Location");
  }
  void throwIfAborted() const {
    if (!failure_.isEmpty()) fail(failure_);
  }

  std::unique_ptr<QNetworkAccessManager> manager_;
  QNetworkReply* reply_ = nullptr;
  QTimer watchdog_;
  QTimer deadline_;
  milliseconds connectTimeout_;
  milliseconds readTimeout_;
  bool connected_ = false;
  QString failure_;
};

QString hdiutil() { return QStringLiteral("hdiutil"); }
QString openTool() { return QStringLiteral("open"); }

struct ToolRun {
  bool succeeded = false;  // ended normally with exit code 0
  QByteArray output;
};

// Runs a program found on PATH with an argument list and waits for it to end.
// Throws when it cannot be found or started, or does not end in time.
QCoro::Task<ToolRun> runTool(QString name, QStringList arguments, milliseconds timeout) {
  const QString program = QStandardPaths::findExecutable(name);
  if (program.isEmpty()) fail(QStringLiteral("找不到程序 ") + name);
  QProcess process;
  process.setStandardInputFile(QProcess::nullDevice());
  bool timedOut = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &process, [&]() {
    timedOut = true;
    process.kill();
  });
  process.start(program, arguments, QIODevice::ReadOnly);
  timer.start(timeout);
  while (process.state() != QProcess::NotRunning)
    co_await AnySignal(&process, &QProcess::finished, &QProcess::errorOccurred);
  timer.stop();
  if (process.error() == QProcess::FailedToStart)
    fail(name + QStringLiteral(" 无法启动：") + process.errorString());
  if (timedOut) fail(name + QStringLiteral(" 超过 %1 秒未结束").arg(seconds(timeout)));
  co_return ToolRun{process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                    process.readAllStandardOutput()};
}

// Picks the mount point of `imagePath` out of "hdiutil info -plist" output;
// failing an exact match, the last mount point listed.
std::optional<QString> mountPointFor(const QString& plist, const QString& imagePath) {
  const auto captures = [&plist](const char* pattern) {
    QStringList found;
    auto it = QRegularExpression(QLatin1String(pattern)).globalMatch(plist);
    while (it.hasNext()) found << it.next().captured(1);
    return found;
  };
  const QStringList images = captures("<key>image-path</key>\\s*<string>([^<]*)</string>");
  const QStringList mounts = captures("<key>mount-point</key>\\s*<string>([^<]*)</string>");
  for (qsizetype i = 0; i < images.size() && i < mounts.size(); ++i) {
    if (images[i] == imagePath) return mounts[i];
  }
  if (!mounts.isEmpty()) return mounts.last();
  return std::nullopt;
}

// Absent and null count the same; any other type than the expected one fails.
std::optional<QJsonValue> present(const QJsonObject& object, const char* key) {
  const QJsonValue v = object.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  return v;
}

QString optionalString(const QJsonObject& object, const char* key, const char* where) {
  const auto v = present(object, key);
  if (!v) return {};
  if (!v->isString()) fail(QStringLiteral("更新清单的 %1\"%2\" 不是字符串").arg(QLatin1String(where), QLatin1String(key)));
  return v->toString();
}

QJsonObject optionalObject(const QJsonObject& object, const char* key) {
  const auto v = present(object, key);
  if (!v) return {};
  if (!v->isObject()) fail(QStringLiteral("更新清单的 \"%1\" 不是对象").arg(QLatin1String(key)));
  return v->toObject();
}

}  // namespace

QString currentPlatform() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
}

UpdateInfo UpdateInfo::fromJson(const QJsonObject& object, const QString& platform) {
  UpdateInfo info;
  info.version = optionalString(object, "version", "");
  info.notes = optionalString(object, "notes", "");
  optionalString(object, "publishedAt", "");
  for (const char* key : {"macos", "linux", "windows"}) {
    const QString url = optionalString(optionalObject(object, key), "downloadUrl", (QByteArray(key) + '.').constData());
    if (platform == QLatin1String(key)) info.downloadUrl = url;
  }
  return info;
}

std::array<int, 3> Updater::parseVersion(const QString& text) {
  QString core = text.section(QLatin1Char('+'), 0, 0);
  core = core.section(QLatin1Char('-'), 0, 0);
  const QStringList parts = core.split(QLatin1Char('.'));
  std::array<int, 3> out{0, 0, 0};
  for (int i = 0; i < 3 && i < parts.size(); ++i) {
    bool ok = false;
    const int n = parts[i].toInt(&ok, 10);
    out[i] = ok ? n : 0;
  }
  return out;
}

int compareVersion(const QString& a, const QString& b) {
  const auto x = Updater::parseVersion(a);
  const auto y = Updater::parseVersion(b);
  for (int i = 0; i < 3; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

Updater::Updater(QUrl manifestUrl, QObject* parent) : QObject(parent), manifestUrl_(std::move(manifestUrl)) {
  qRegisterMetaType<UpdateResult>();
}

Updater& Updater::instance() {
  // Never destroyed: it may be reached until the very end of the process.
  static Updater* updater = new Updater(QUrl(QStringLiteral(KORVANE_UPDATE_MANIFEST_URL)));
  return *updater;
}

bool Updater::hasUpdate() const {
  return latestInfo_ && compareVersion(latestInfo_->version, currentVersion) > 0;
}

void Updater::emitLater(UpdateResult result) {
  if (disposed_) return;
  QMetaObject::invokeMethod(
      this, [this, result = std::move(result)]() { emit results(result); }, Qt::QueuedConnection);
}

void Updater::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // Queued behind the events already on their way, which still arrive.
  QMetaObject::invokeMethod(this, [this]() { emit resultsClosed(); }, Qt::QueuedConnection);
}

QCoro::Task<std::optional<UpdateInfo>> Updater::check() {
  // A copy: co_return of a non-const lvalue moves from it in this QCoro version.
  if (busy_) co_return std::optional<UpdateInfo>(latestInfo_);
  if (!hasChannel()) co_return std::nullopt;
  // An updater destroyed while its request runs (a window's own, in tests)
  // must not be touched when the request ends.
  const QPointer<Updater> self(this);
  busy_ = true;
  std::optional<UpdateInfo> outcome;
  try {
    QNetworkRequest request(manifestUrl_);
    request.setRawHeader("accept", "application/json");
    Transfer transfer(request, timeouts_.checkConnect, timeouts_.read, {}, timeouts_.checkTotal);
    const int status = co_await transfer.waitForStatus();
    if (!self) co_return std::nullopt;
    if (status != 200) {
      co_await transfer.discardRest();
      if (!self) co_return std::nullopt;
      fail(QStringLiteral("升级接口返回 %1").arg(status));
    }
    const QString tooLarge = QStringLiteral("更新清单超过 %1 MB").arg(kMaxManifestBytes / (1024 * 1024));
    if (transfer.contentLength() > kMaxManifestBytes) fail(tooLarge);
    QByteArray body;
    for (;;) {
      const QByteArray chunk = co_await transfer.nextChunk();
      if (!self) co_return std::nullopt;
      if (chunk.isEmpty()) break;
      if (body.size() + chunk.size() > kMaxManifestBytes) fail(tooLarge);
      body += chunk;
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError()) fail(QStringLiteral("更新清单不是有效的 UTF-8 文本"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
      fail(QStringLiteral("更新清单不是有效的 JSON：%1（位置 %2）").arg(parseError.errorString()).arg(parseError.offset));
    if (!document.isObject()) fail(QStringLiteral("更新清单不是 JSON 对象"));
    latestInfo_ = UpdateInfo::fromJson(document.object(), platform);
    emitLater({hasUpdate() ? UpdateStatus::update : UpdateStatus::latest, latestInfo_, QString()});
    outcome = latestInfo_;
  } catch (const std::exception& e) {
    if (!self) co_return std::nullopt;
    diagnostic(QStringLiteral("[updater] check failed: ") + errorText(e));
    emitLater({UpdateStatus::error, std::nullopt, QStringLiteral("检查更新失败：") + errorText(e)});
  }
  busy_ = false;
  co_return outcome;
}

QCoro::Task<std::optional<QString>> Updater::download() {
  if (!latestInfo_ || busy_) co_return std::nullopt;
  const QPointer<Updater> self(this);
  busy_ = true;
  const UpdateInfo info = *latestInfo_;
  std::optional<QString> outcome;
  try {
    const QUrl url(info.downloadUrl, QUrl::StrictMode);
    requireInstallerUrl(url, info.downloadUrl);

    // Removed again unless the download completes.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/led-update-XXXXXX"));
    if (!folder.isValid()) fail(QStringLiteral("无法创建临时文件夹：") + folder.errorString());
    const QString path = folder.path() + QLatin1Char('/') + installerFileName(info, url, platform);

    Transfer transfer(QNetworkRequest(url), timeouts_.downloadConnect, timeouts_.read,
                      [](const QUrl& target) { requireInstallerUrl(target, target.toString()); });
    const int status = co_await transfer.waitForStatus();
    if (!self) co_return std::nullopt;
    if (status != 200) {
      co_await transfer.discardRest();
      if (!self) co_return std::nullopt;
      fail(QStringLiteral("下载失败：HTTP %1").arg(status));
    }

    const qint64 contentLength = transfer.contentLength();
    // Written under a temporary name and renamed at the end, so a broken
    // download never sits there looking complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) fail(QStringLiteral("无法写入 ") + path + QStringLiteral("：") + file.errorString());
    qint64 received = 0;
    for (;;) {
      const QByteArray chunk = co_await transfer.nextChunk();
      if (!self) co_return std::nullopt;
      if (chunk.isEmpty()) break;
      received += chunk.size();
      if (file.write(chunk) != chunk.size()) fail(QStringLiteral("写入安装包失败：") + file.errorString());
      if (contentLength >= 1 && onProgress) onProgress(double(received) / double(contentLength));
    }
    if (!file.commit()) fail(QStringLiteral("写入安装包失败：") + file.errorString());
    folder.setAutoRemove(false);
    emitLater({UpdateStatus::downloaded, latestInfo_, path});
    outcome = path;
  } catch (const std::exception& e) {
    if (!self) co_return std::nullopt;
    diagnostic(QStringLiteral("[updater] download failed: ") + errorText(e));
    emitLater({UpdateStatus::error, std::nullopt, QStringLiteral("下载安装包失败：") + errorText(e)});
  }
  busy_ = false;
  co_return outcome;
}

QCoro::Task<std::optional<QString>> Updater::mountedVolumePath(QString imagePath) {
  const QStringList arguments{QStringLiteral("info"), QStringLiteral("-plist")};
  const ToolRun run = co_await runTool(hdiutil(), arguments, timeouts_.tool);
  if (!run.succeeded) co_return std::nullopt;
  co_return mountPointFor(QString::fromUtf8(run.output), imagePath);
}

QCoro::Task<std::optional<QString>> Updater::findAppInMountedVolume(QString imagePath) {
  const std::optional<QString> volume = co_await mountedVolumePath(imagePath);
  if (!volume || !QFileInfo(*volume).isDir()) co_return std::nullopt;
  QDirIterator it(*volume, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    const QString entry = it.next();
    if (entry.endsWith(QLatin1String(".app"))) co_return entry;
  }
  co_return std::nullopt;
}

QCoro::Task<bool> Updater::install(QString path) {
  const QPointer<Updater> self(this);
  try {
    // Awaited tasks are named and results are initialised, never assigned:
    // inside a try, g++ 12 leaks the temporaries of an awaited call.
    const QStringList attach{QStringLiteral("attach"), path};
    auto attaching = runTool(hdiutil(), attach, timeouts_.tool);
    co_await std::move(attaching);
    if (!self) co_return false;
    // The new version itself when the image holds one, else its volume.
    auto findingApp = findAppInMountedVolume(path);
    std::optional<QString> target = co_await std::move(findingApp);
    if (!self) co_return false;
    if (!target) {
      auto findingVolume = mountedVolumePath(path);
      const std::optional<QString> volume = co_await std::move(findingVolume);
      if (!self) co_return false;
      target = volume;
    }
    if (target) {
      const QStringList arguments{*target};
      auto opening = runTool(openTool(), arguments, timeouts_.tool);
      co_await std::move(opening);
      if (!self) co_return false;
    }
    emitLater({UpdateStatus::started, latestInfo_, QString()});
    co_return true;
  } catch (const std::exception& e) {
    if (!self) co_return false;
    diagnostic(QStringLiteral("[updater] launch installer failed: ") + errorText(e));
    emitLater({UpdateStatus::error, std::nullopt, QStringLiteral("启动安装程序失败：") + errorText(e)});
  }
  co_return false;
}

}  // namespace korvane
