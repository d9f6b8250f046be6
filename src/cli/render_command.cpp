#include "commands.h"

namespace korvane::cli {
int renderCommand(const QStringList&) {
  printError(QStringLiteral("render: not available yet"));
  return kFailed;
}
}  // namespace korvane::cli
