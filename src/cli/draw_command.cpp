#include "commands.h"

namespace korvane::cli {
int drawCommand(const QStringList&) { return kUsage; }
}  // namespace korvane::cli
