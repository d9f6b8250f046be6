#pragma once
// Option tables of the korvane-cli commands. A command lists its options as
// rows; the same rows drive parsing (QCommandLineParser), the checks of every
// value and the help text, so a new option is one row.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace korvane::cli {

// Checks one value and stores it; returns why the value is refused, or an empty text.
using ApplyValue = std::function<QString(const QString& value)>;

struct Option {
  QStringList names;  // "long-side", or {"h", "help"}; written without dashes
  QString valueName;  // empty for a flag
  QString help;
  ApplyValue apply;   // flags get an empty value; repeated options get every value in order
};

struct Command {
  QString name;       // "draw"
  QString arguments;  // positional arguments in the synopsis ("SCENE.json"), empty if none
  QString summary;
  QList<Option> options;
  int positionalMin = 0;
  int positionalMax = 0;
  QString notes;  // further help sections (keys, choices), printed after the options
};

// Parses the arguments that follow the command word. Returns nothing when the
// command should go on (positional arguments in `positional`); otherwise the exit
// status, after printing the help on stdout (0) or what was wrong on stderr (64).
std::optional<int> parseCommand(const Command& command, const QStringList& args, QStringList& positional);

QString helpText(const Command& command);

// Prints on stderr the reason, prefixed with the program and command, and where the help is.
int usageError(const QString& command, const QString& reason);

// Value checks for the option rows.
ApplyValue flag(bool& target);
ApplyValue text(QString& target);                        // any non-empty text (file names)
ApplyValue integer(int& target, int min, int max);       // whole number in min..max
ApplyValue finiteNumber(double& target);                 // any finite number
ApplyValue choice(QString& target, QStringList choices);  // one of the choices, exactly

}  // namespace korvane::cli
