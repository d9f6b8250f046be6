#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace korvane::cli {
// Exit statuses shared by all commands.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 2;   // bad input: the message is on stderr
inline constexpr int kUsage = 64;   // bad usage: what was wrong is on stderr

// Each command gets its arguments after the command word.
int drawCommand(const QStringList& args);
int renderCommand(const QStringList& args);
int proposalCommand(const QStringList& args);

void printError(const QString& text);

// The files one run writes: all of them or none. Each goes to a temporary name
// first; only when every one is complete are they renamed into place.
class Outputs {
 public:
  // A later file for the same path replaces the earlier one.
  void add(const QString& path, const QByteArray& bytes);
  // Reports a failure on stderr (naming any file already in place) and returns false.
  bool write() const;

 private:
  QList<QPair<QString, QByteArray>> files_;
};
}  // namespace korvane::cli
