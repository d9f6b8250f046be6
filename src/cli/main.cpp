#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "services/desktop.h"

namespace korvane::cli {
void printError(const QString& text) {
  std::fputs(text.toUtf8().constData(), stderr);
  std::fputc('\n', stderr);
}

bool writeOutput(const QString& path, const QByteArray& bytes) {
  try {
    writeFileAtomically(path, bytes);
    return true;
  } catch (const std::exception& e) {
    printError(QStringLiteral("无法写入文件：") + path + QStringLiteral("（") + QString::fromUtf8(e.what()) +
               QStringLiteral("）"));
    return false;
  }
}
}  // namespace korvane::cli

namespace {
constexpr const char* kUsage =
    "usage: korvane-cli draw [--preset KEY] [--vertical] [--set FIELD=TEXT]...\n"
    "                        [--view combined|modules|steel|power]\n"
    "                        [--svg FILE] [--png FILE] [--long-side N] [--pdf FILE] [--json]\n"
    "       korvane-cli render SCENE.json --png FILE [--time SECONDS] [--long-side N]\n";
}

int main(int argc, char** argv) {
  // Batch use: no display needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QStringList args = QGuiApplication::arguments().mid(1);
  if (args.isEmpty()) {
    std::fputs(kUsage, stderr);
    return korvane::cli::kUsage;
  }
  const QString command = args.takeFirst();
  int status = korvane::cli::kUsage;
  if (command == QLatin1String("draw")) status = korvane::cli::drawCommand(args);
  else if (command == QLatin1String("render")) status = korvane::cli::renderCommand(args);
  if (status == korvane::cli::kUsage) std::fputs(kUsage, stderr);
  return status;
}
