#pragma once
// Looks for a newer build on the update server, downloads its disk image and
// opens it. Every outcome is also reported on `results`, always in a later
// turn of the event loop than the awaited result of the operation.
#include <QCoroTask>
#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

namespace korvane {

enum class UpdateStatus { latest, update, downloaded, started, error, cancelled };

// The manifest's entry for the build running here: "macos", "linux" or "windows".
QString currentPlatform();

// One parsed manifest; a field is empty when the manifest lacks it.
struct UpdateInfo {
  QString version;
  QString downloadUrl;  // of the build for the platform it was read for
  QString notes;

  // Throws std::runtime_error (UTF-8 message) when a key has the wrong JSON type.
  static UpdateInfo fromJson(const QJsonObject& object, const QString& platform = currentPlatform());
  bool operator==(const UpdateInfo&) const = default;
};

struct UpdateResult {
  UpdateStatus status = UpdateStatus::error;
  std::optional<UpdateInfo> info;
  QString message;
};

// Negative when a is older than b, 0 when equal, positive when newer.
int compareVersion(const QString& a, const QString& b);

struct UpdaterTimeouts {
  std::chrono::milliseconds checkConnect{15'000};
  std::chrono::milliseconds downloadConnect{20'000};
  // Longest silence of a connected server before the transfer is given up.
  std::chrono::milliseconds read{30'000};
  // Longest wait for one run of hdiutil or open.
  std::chrono::milliseconds tool{300'000};
  // Longest a whole check may take, however the server trickles.
  std::chrono::milliseconds checkTotal{60'000};
};

// How long a download may take and how large it may be. A server that trickles
// a byte now and then is never silent long enough for the read time-out, so
// the whole transfer has a deadline: `floor`, plus the size at a slow but
// real rate. The size is the announced one, or what has arrived so far when
// none was announced.
struct DownloadLimits {
  std::chrono::milliseconds floor{std::chrono::minutes(5)};
  qint64 bytesPerSecond = 50 * 1024;
  // Larger than any plausible installer; also the end of a body without a length.
  qint64 maxBytes = qint64(2) * 1024 * 1024 * 1024;

  std::chrono::milliseconds deadline(qint64 bytes) const;
};

class Updater : public QObject {
  Q_OBJECT

 public:
  // Largest manifest read; anything bigger is not a manifest.
  static constexpr qint64 kMaxManifestBytes = 1024 * 1024;

  // An empty address means the build has no update channel: nothing is ever
  // requested.
  explicit Updater(QUrl manifestUrl, QObject* parent = nullptr);

  // Process-wide instance on the build's manifest address, created on first use.
  static Updater& instance();

  QString currentVersion;
  // Which entry of the manifest is this build's (currentPlatform() by default).
  QString platform = currentPlatform();
  // Download progress receiver (0..1), set by the caller before download().
  std::function<void(double)> onProgress;

  bool busy() const { return busy_; }
  const std::optional<UpdateInfo>& latestInfo() const { return latestInfo_; }
  QUrl manifestUrl() const { return manifestUrl_; }
  bool hasChannel() const { return !manifestUrl_.isEmpty(); }
  void setTimeouts(UpdaterTimeouts timeouts) { timeouts_ = timeouts; }
  void setDownloadLimits(DownloadLimits limits) { downloadLimits_ = limits; }

  QCoro::Task<std::optional<UpdateInfo>> check();
  QCoro::Task<std::optional<QString>> download();
  QCoro::Task<bool> install(QString path);
  // Stops a running download: it returns nothing, leaves no file and reports
  // `cancelled`. False when no download runs.
  bool cancelDownload();

  // Ends the results stream: events already emitted still arrive, then
  // resultsClosed; nothing is reported after that.
  void dispose();
  bool isDisposed() const { return disposed_; }

  // The last manifest read names a newer version than currentVersion.
  bool hasUpdate() const;
  // Major, minor and patch of a version text; pre-release and build suffixes
  // are dropped, a missing or non-numeric part reads as 0.
  static std::array<int, 3> parseVersion(const QString& text);
  // Where hdiutil says `imagePath` is mounted; nothing when hdiutil fails or
  // lists no mount point. Public so that tests can feed it hdiutil's output.
  QCoro::Task<std::optional<QString>> mountedVolumePath(QString imagePath);

 signals:
  void results(const korvane::UpdateResult& result);
  void resultsClosed();

 private:
  void emitLater(UpdateResult result);
  // The application bundle on the volume of `imagePath`, if it holds one.
  QCoro::Task<std::optional<QString>> findAppInMountedVolume(QString imagePath);

  QUrl manifestUrl_;
  UpdaterTimeouts timeouts_;
  DownloadLimits downloadLimits_;
  std::function<void()> abortDownload_;  // set while a download runs
  bool busy_ = false;
  bool disposed_ = false;
  std::optional<UpdateInfo> latestInfo_;
};

}  // namespace korvane

Q_DECLARE_METATYPE(korvane::UpdateResult)
