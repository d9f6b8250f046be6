#include <QGuiApplication>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "core/services/file_output.h"

namespace korvane::cli {
void printError(const QString& text) {
  std::fputs(text.toUtf8().constData(), stderr);
  std::fputc('\n', stderr);
}

void Outputs::add(const QString& path, const QByteArray& bytes) {
  for (auto& file : files_) {
    if (file.first == path) {
      file.second = bytes;
      return;
    }
  }
  files_.append({path, bytes});
}

bool Outputs::write() const {
  auto failed = [](const QString& path, const QString& reason) {
    printError(QStringLiteral("无法写入文件：") + path + QStringLiteral("（") + reason + QStringLiteral("）"));
    return false;
  };
  // A device or a FIFO among the targets stops the run before any file is made.
  for (const auto& [path, bytes] : files_) {
    if (const QString refused = korvane::refuseNonRegularTarget(path); !refused.isEmpty()) return failed(path, refused);
  }
  std::vector<std::unique_ptr<korvane::StagedFile>> pending;
  for (const auto& [path, bytes] : files_) {
    auto file = std::make_unique<korvane::StagedFile>(path);
    if (const QString reason = file->stage(bytes); !reason.isEmpty()) return failed(path, reason);
    pending.push_back(std::move(file));
  }
  // Every file is complete on the disk under its temporary name: only the renames are left.
  QStringList written;
  for (auto& file : pending) {
    if (const QString reason = file->commit(); !reason.isEmpty()) {
      failed(file->path(), reason);
      if (!written.isEmpty()) printError(QStringLiteral("已写入：") + written.join(QStringLiteral("、")));
      return false;
    }
    written << file->path();
  }
  return true;
}
}  // namespace korvane::cli

namespace {

constexpr const char* kProgramHelp =
    "用法：korvane-cli COMMAND [选项]\n"
    "\n"
    "命令：\n"
    "  draw     按参数生成 LED 屏结构工程示意图（SVG、PNG、PDF、JSON）\n"
    "  render   把效果场景文件渲染成 PNG\n"
    "  proposal 把效果场景与其关联的结构参数写成方案书 PDF\n"
    "\n"
    "  korvane-cli COMMAND --help   显示命令的选项\n"
    "  korvane-cli --version        显示版本\n";

// The CLI's standard error carries its own messages only: Qt's diagnostics (such as
// the note about a missing XDG_RUNTIME_DIR under cron or ssh) are dropped. Set
// KORVANE_CLI_DEBUG to see them.
void quietQt(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg || qEnvironmentVariableIsSet("KORVANE_CLI_DEBUG"))
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(quietQt);
  // Batch use: no display needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QStringList args = QGuiApplication::arguments().mid(1);
  if (args.isEmpty()) return korvane::cli::usageError({}, QStringLiteral("缺少命令（draw 或 render）"));
  QString command = args.takeFirst();
  if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
    if (args.isEmpty()) {
      std::fputs(kProgramHelp, stdout);
      return 0;
    }
    // "help draw" is "draw --help".
    command = args.first();
    args = {QStringLiteral("--help")};
  }
  if (command == QLatin1String("--version") || command == QLatin1String("-v")) {
    std::fputs("korvane-cli " KORVANE_VERSION "\n", stdout);
    return 0;
  }
  if (command == QLatin1String("draw")) return korvane::cli::drawCommand(args);
  if (command == QLatin1String("render")) return korvane::cli::renderCommand(args);
  if (command == QLatin1String("proposal")) return korvane::cli::proposalCommand(args);
  return korvane::cli::usageError({}, QStringLiteral("未知命令 ") + command);
}
