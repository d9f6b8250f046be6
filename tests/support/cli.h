// Runs the built korvane-cli (KORVANE_CLI) as a script would: no display, no
// platform chosen, no session folder; the program must cope on its own.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#ifndef KORVANE_CLI
#error "tests that run korvane-cli define KORVANE_CLI as its path"
#endif

namespace korvane {

struct CliRun {
  int status = -1;  // -1 after a crash or a time-out
  QByteArray out, err;
  QString errText() const { return QString::fromUtf8(err); }
};

// `tmp`, when given, is made and becomes its TMPDIR, where its temporary
// folders can be looked for.
inline QProcessEnvironment cliEnvironment(const QString& tmp = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!tmp.isEmpty()) {
    QDir().mkpath(tmp);
    env.insert(QStringLiteral("TMPDIR"), tmp);
  }
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("XDG_RUNTIME_DIR"));  // as under cron or ssh
  return env;
}

inline CliRun runCli(const QStringList& args, const QString& tmp = {}, int timeoutMs = 180000) {
  QProcess p;
  p.setProcessEnvironment(cliEnvironment(tmp));
  p.start(QStringLiteral(KORVANE_CLI), args);
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return {-1, {}, QByteArrayLiteral("timed out")};
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
          p.readAllStandardError()};
}

}  // namespace korvane
