#include "core/services/updater.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDevice>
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
#include <QStorageInfo>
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

// Seconds while that reads well, whole minutes after.
QString duration(milliseconds ms) {
  if (ms < std::chrono::minutes(2)) return seconds(ms) + QStringLiteral(" 秒");
  return QString::number((ms.count() + 59'999) / 60'000) + QStringLiteral(" 分钟");
}

QString sizeText(qint64 bytes) {
  const char* units[] = {"字节", "KB", "MB", "GB"};
  double value = double(bytes);
  int unit = 0;
  while (unit < 3 && value >= 1024) {
    value /= 1024;
    ++unit;
  }
  const bool whole = value == double(qint64(value));
  return QString::number(value, 'f', whole ? 0 : 1) + QLatin1Char(' ') + QString::fromUtf8(units[unit]);
}

const QString kCancelledText = QStringLiteral("已取消下载");

// Hops followed before a chain of redirects counts as a loop.
constexpr int kMaxRedirects = 10;

QString redirectLoopText() { return QStringLiteral("重定向循环：跳转 %1 次后仍未到达").arg(kMaxRedirects); }

// The reason a reply failed, for the user: Qt's own texts are English.
QString networkErrorText(const QNetworkReply& reply) {
  using E = QNetworkReply;
  // Told apart by Qt's text alone; its code is a generic one.
  if (reply.errorString().startsWith(QLatin1String("Decompression failed")))
    return QStringLiteral("服务器发送的压缩数据无法解压");
  switch (reply.error()) {
    case E::ConnectionRefusedError:
      return QStringLiteral("服务器拒绝连接");
    case E::RemoteHostClosedError:
      return QStringLiteral("服务器提前关闭了连接");
    case E::HostNotFoundError:
      return QStringLiteral("找不到服务器");
    case E::TimeoutError:
      return QStringLiteral("网络连接超时");
    case E::OperationCanceledError:
      return QStringLiteral("连接被中止");
    case E::SslHandshakeFailedError:
      return QStringLiteral("无法建立安全连接（证书或加密协商失败）");
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
      return QStringLiteral("网络暂时不可用");
    case E::TooManyRedirectsError:
      return redirectLoopText();
    case E::InsecureRedirectError:
      return QStringLiteral("服务器重定向到不安全的地址");
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::ProxyAuthenticationRequiredError:
    case E::UnknownProxyError:
      return QStringLiteral("无法通过代理服务器连接");
    case E::ProtocolUnknownError:
      return QStringLiteral("不支持的网络协议");
    case E::ProtocolInvalidOperationError:
      return QStringLiteral("服务器不接受此请求");
    case E::ProtocolFailure:
      return QStringLiteral("服务器的回应不符合 HTTP 协议");
    case E::UnknownContentError:
      return QStringLiteral("服务器返回的内容无法处理");
    default:
      return QStringLiteral("网络错误（代码 %1）").arg(int(reply.error()));
  }
}

// Why the package could not be written into `folder`; a full disk says so.
// Qt names it only when a write gets no byte at all onto the disk, so the
// free space decides when its error says less.
QString writeFailure(const QFileDevice& file, const QString& folder) {
  const QString full = QStringLiteral("磁盘空间不足，无法保存安装包");
  if (file.error() == QFileDevice::ResourceError) return full;
  const QStorageInfo storage(folder);
  if (storage.isValid() && storage.bytesAvailable() < 1024 * 1024) return full;
  switch (file.error()) {
    case QFileDevice::OpenError:
    case QFileDevice::PermissionsError:
      return QStringLiteral("无法创建安装包文件");
    default:
      return QStringLiteral("写入安装包失败");
  }
}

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

// Refuses what Qt's "no less safe" policy refuses: leaving http(s), and
// going from https down to http.
void requireNoLessSafe(const QUrl& from, const QUrl& to) {
  const QString scheme = to.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    fail(QStringLiteral("服务器重定向到不支持的地址：") + to.toString());
  if (from.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))
    fail(QStringLiteral("服务器重定向到不安全的地址：") + to.toString());
}

// One GET on its own client, with a connection time-out, a read time-out and
// optionally a deadline for the whole transfer. Redirects are followed here,
// one request per hop, each judged by `checkRedirect` (which throws to refuse
// it) before anything is asked of its target, and at most kMaxRedirects of
// them. Destroying it drops the client and any open connection.
class Transfer {
 public:
  Transfer(QNetworkRequest request, milliseconds connectTimeout, milliseconds readTimeout,
           std::function<void(const QUrl&)> checkRedirect = {}, std::optional<milliseconds> deadline = {})
      : manager_(new QNetworkAccessManager),
        request_(std::move(request)),
        checkRedirect_(std::move(checkRedirect)),
        connectTimeout_(connectTimeout),
        readTimeout_(readTimeout) {
    // Qt's own following leaves the status of a hop on the reply for a while
    // and ends some chains on an empty head; hops are plain replies here.
    request_.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    started_.start();
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, &watchdog_, [this]() {
      if (reply_->isFinished()) return;
      failure_ = connected_ ? QStringLiteral("服务器超过 %1 秒没有响应").arg(seconds(readTimeout_))
                            : QStringLiteral("连接超时（%1 秒）").arg(seconds(connectTimeout_));
      reply_->abort();
    });
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, &deadline_, [this]() {
      if (reply_->isFinished()) return;  // all there, or a hop about to be sent
      failure_ = QStringLiteral("超过 %1仍未完成").arg(duration(deadlineTotal_));
      watchdog_.stop();
      reply_->abort();
    });
    send(request_);
    if (deadline) setDeadline(*deadline);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  ~Transfer() {
    watchdog_.stop();
    deadline_.stop();
    drop();
    manager_.release()->deleteLater();  // owns the replies
  }

  // The whole transfer must be over `total` after it started.
  void setDeadline(milliseconds total) {
    deadlineTotal_ = total;
    deadline_.start(std::max(total - milliseconds(started_.elapsed()), milliseconds(0)));
  }

  // Ends the transfer; the next wait throws `why`.
  void abort(const QString& why) {
    failure_ = why;
    watchdog_.stop();
    deadline_.stop();
    if (!reply_->isFinished()) reply_->abort();
  }

  QCoro::Task<void> waitForActivity() {
    co_await AnySignal(reply_, &QNetworkReply::readyRead, &QNetworkReply::finished,
                       &QNetworkReply::metaDataChanged);
  }

  // Follows redirects to the final response and returns its status code;
  // throws when none came or a hop is refused.
  QCoro::Task<int> waitForStatus() {
    for (;;) {
      while (!reply_->isFinished() && !statusAttribute().isValid()) co_await waitForActivity();
      throwIfAborted();
      const QVariant status = statusAttribute();
      if (!status.isValid()) fail(networkErrorText(*reply_));
      const int code = status.toInt();
      const QByteArray location = reply_->rawHeader("Location");
      const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
      if (!redirect || location.isEmpty()) co_return code;
      const QUrl target = reply_->url().resolved(QUrl(QString::fromUtf8(location)));
      if (++redirects_ > kMaxRedirects) fail(redirectLoopText());
      if (checkRedirect_)
        checkRedirect_(target);
      else
        requireNoLessSafe(reply_->url(), target);
      QNetworkRequest next = request_;
      next.setUrl(target);
      drop();
      send(next);
    }
  }

  // Next piece of the body; empty once the body is complete. Throws on a broken transfer.
  QCoro::Task<QByteArray> nextChunk() {
    while (reply_->bytesAvailable() == 0 && !reply_->isFinished()) co_await waitForActivity();
    throwIfAborted();
    if (reply_->bytesAvailable() > 0) co_return reply_->readAll();
    if (reply_->error() != QNetworkReply::NoError) fail(networkErrorText(*reply_));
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
  void send(const QNetworkRequest& request) {
    reply_ = manager_->get(request);
    connected_ = false;
    const auto alive = [this]() {
      connected_ = true;
      if (!reply_->isFinished()) watchdog_.start(readTimeout_);
    };
    QObject::connect(reply_, &QNetworkReply::requestSent, reply_, alive);
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, alive);
    QObject::connect(reply_, &QNetworkReply::readyRead, reply_, alive);
    QObject::connect(reply_, &QNetworkReply::finished, reply_, [this]() { watchdog_.stop(); });
    watchdog_.start(connectTimeout_);
    // A deadline that passed during the last hop ends this one at once.
    if (deadlineTotal_ > milliseconds(0)) setDeadline(deadlineTotal_);
  }

  // Lets go of the current reply and its connection.
  void drop() {
    QObject::disconnect(reply_, nullptr, nullptr, nullptr);
    // A reply already in error needs no abort (Qt warns about a second error).
    if (!reply_->isFinished() && reply_->error() == QNetworkReply::NoError) reply_->abort();
    reply_->deleteLater();
  }

  QVariant statusAttribute() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute); }
  void throwIfAborted() const {
    if (!failure_.isEmpty()) fail(failure_);
  }

  std::unique_ptr<QNetworkAccessManager> manager_;
  QNetworkRequest request_;
  std::function<void(const QUrl&)> checkRedirect_;
  QNetworkReply* reply_ = nullptr;
  QTimer watchdog_;
  QTimer deadline_;
  QElapsedTimer started_;
  milliseconds deadlineTotal_{0};
  milliseconds connectTimeout_;
  milliseconds readTimeout_;
  bool connected_ = false;
  int redirects_ = 0;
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
    fail(name + QStringLiteral(" 无法启动"));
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

milliseconds DownloadLimits::deadline(qint64 bytes) const {
  return floor + milliseconds(bytesPerSecond > 0 ? bytes * 1000 / bytesPerSecond : 0);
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
      fail(QStringLiteral("更新清单不是有效的 JSON（位置 %1）").arg(parseError.offset));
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
  const DownloadLimits limits = downloadLimits_;
  bool cancelled = false;
  std::optional<QString> outcome;
  try {
    const QUrl url(info.downloadUrl, QUrl::StrictMode);
    requireInstallerUrl(url, info.downloadUrl);

    // Removed again unless the download completes.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/led-update-XXXXXX"));
    if (!folder.isValid()) fail(QStringLiteral("无法在临时文件夹中创建下载文件夹：") + QDir::toNativeSeparators(QDir::tempPath()));
    const QString path = folder.path() + QLatin1Char('/') + installerFileName(info, url, platform);

    Transfer transfer(QNetworkRequest(url), timeouts_.downloadConnect, timeouts_.read,
                      [](const QUrl& target) { requireInstallerUrl(target, target.toString()); }, limits.deadline(0));
    abortDownload_ = [&transfer, &cancelled]() {
      cancelled = true;
      transfer.abort(kCancelledText);
    };
    const int status = co_await transfer.waitForStatus();
    if (!self) co_return std::nullopt;
    if (status != 200) {
      co_await transfer.discardRest();
      if (!self) co_return std::nullopt;
      fail(QStringLiteral("下载失败：HTTP %1").arg(status));
    }

    const qint64 contentLength = transfer.contentLength();
    const QString tooLarge = QStringLiteral("安装包超过 %1 上限").arg(sizeText(limits.maxBytes));
    if (contentLength > limits.maxBytes) fail(tooLarge);
    transfer.setDeadline(limits.deadline(std::max<qint64>(contentLength, 0)));
    // Written under a temporary name and renamed at the end, so a broken
    // download never sits there looking complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) fail(writeFailure(file, folder.path()));
    qint64 received = 0;
    for (;;) {
      const QByteArray chunk = co_await transfer.nextChunk();
      if (!self) co_return std::nullopt;
      if (chunk.isEmpty()) break;
      received += chunk.size();
      if (received > limits.maxBytes) fail(tooLarge);
      // Without an announced size, the time allowed grows with what arrives.
      if (received > contentLength) transfer.setDeadline(limits.deadline(received));
      for (qint64 done = 0; done < chunk.size();) {
        // A short write is tried again: the disk may just have filled up.
        const qint64 n = file.write(chunk.constData() + done, chunk.size() - done);
        if (n <= 0) fail(writeFailure(file, folder.path()));
        done += n;
      }
      if (contentLength >= 1 && onProgress) onProgress(double(received) / double(contentLength));
    }
    // Buffered bytes meet a full disk only when flushed: find out before the
    // rename, with the reason still known.
    if (!file.flush()) fail(writeFailure(file, folder.path()));
    if (!file.commit()) fail(writeFailure(file, folder.path()));
    folder.setAutoRemove(false);
    emitLater({UpdateStatus::downloaded, latestInfo_, path});
    outcome = path;
  } catch (const std::exception& e) {
    if (!self) co_return std::nullopt;
    if (cancelled) {
      diagnostic(QStringLiteral("[updater] download cancelled"));
      emitLater({UpdateStatus::cancelled, std::nullopt, kCancelledText});
    } else {
      diagnostic(QStringLiteral("[updater] download failed: ") + errorText(e));
      emitLater({UpdateStatus::error, std::nullopt, QStringLiteral("下载安装包失败：") + errorText(e)});
    }
  }
  abortDownload_ = nullptr;
  busy_ = false;
  co_return outcome;
}

bool Updater::cancelDownload() {
  if (!abortDownload_) return false;
  const std::function<void()> abort = std::move(abortDownload_);
  abortDownload_ = nullptr;
  abort();
  return true;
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
