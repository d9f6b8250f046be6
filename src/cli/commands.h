#pragma once
#include <QByteArray>
#include <QStringList>

namespace korvane::cli {
// Exit statuses shared by all commands.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 2;   // bad input: the message is on stderr
inline constexpr int kUsage = 64;   // bad usage: the usage is on stderr

// Each command gets its arguments after the command word.
int drawCommand(const QStringList& args);
int renderCommand(const QStringList& args);

void printError(const QString& text);
// Writes the whole file or nothing (temporary name, then rename); reports a failure on stderr.
bool writeOutput(const QString& path, const QByteArray& bytes);
}  // namespace korvane::cli
