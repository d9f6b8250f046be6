/*
 * Turns a command's option table into a Qt parser, a help page and checked values. parseCommand
 * registers the rows, answers a help request, reports syntax errors, then hands each value to its
 * row's apply function and finally counts the positional arguments. The factories at the end build
 * those apply functions: closures that write into the caller's variables only once a value has
 * passed.
 */
#include "cli/command_line.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>

#include "core/drawing/form.h"

namespace korvane::cli {

namespace {

// Option names are stored bare: "h" becomes "-h" and "help" becomes "--help".
QString dashed(const QString& name) {
  return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

void print(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// QCommandLineParser reports in English; say the same in the program's language.
QString parserError(const QCommandLineParser& parser) {
  // Unknown names come from the parser as a list, so this case needs no matching against the
  // English text. The cases below recognise the message by its opening words and fall back to the
  // untranslated text.
  if (!parser.unknownOptionNames().isEmpty())
    return QStringLiteral("未知选项 ") + dashed(parser.unknownOptionNames().first());
  const QString error = parser.errorText();
  static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
  const QString option = quoted.match(error).captured(1);
  if (error.startsWith(QLatin1String("Missing value")))
    return QStringLiteral("选项 ") + option + QStringLiteral(" 缺少值");
  if (error.startsWith(QLatin1String("Unexpected value")))
    return QStringLiteral("选项 ") + option + QStringLiteral(" 不带值");
  return error;
}

}  // namespace

int usageError(const QString& command, const QString& reason) {
  const QString program = command.isEmpty() ? QStringLiteral("korvane-cli")
                                            : QStringLiteral("korvane-cli ") + command;
  print(stderr, program + QStringLiteral("：") + reason + QLatin1Char('\n') + QStringLiteral("用法见 ") + program +
                    QStringLiteral(" --help\n"));
  return 64;
}

QString helpText(const Command& command) {
  QString out = QStringLiteral("用法：korvane-cli ") + command.name;
  if (!command.arguments.isEmpty()) out += QLatin1Char(' ') + command.arguments;
  out += QStringLiteral(" [选项]\n") + command.summary + QStringLiteral("\n\n选项：\n");
  QList<QPair<QString, QString>> rows;
  qsizetype width = 0;
  for (const Option& o : command.options) {
    QStringList names;
    for (const QString& n : o.names) names << dashed(n);
    QString left = names.join(QStringLiteral(", "));
    if (!o.valueName.isEmpty()) left += QLatin1Char(' ') + o.valueName;
    width = std::max(width, left.size());
    rows.append({left, o.help});
  }
  rows.append({QStringLiteral("-h, --help"), QStringLiteral("显示本说明")});
  width = std::max(width, rows.last().first.size());
  // With "-h, --help" as the longest entry, width is 10 and every description starts after 2 + 10
  // + 2 = 14 characters.
  for (const auto& [left, help] : rows) out += QStringLiteral("  ") + left.leftJustified(width + 2) + help + QLatin1Char('\n');
  if (!command.notes.isEmpty()) out += QLatin1Char('\n') + command.notes;
  return out;
}

std::optional<int> parseCommand(const Command& command, const QStringList& args, QStringList& positional) {
  QCommandLineParser parser;
  // Reads -svg as the long option --svg instead of as the three short options s, v and g.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  parser.addOption(help);
  QList<QCommandLineOption> options;
  for (const Option& o : command.options) {
    // The value name decides whether Qt expects a value: a row without one becomes a plain switch.
    options.append(o.valueName.isEmpty() ? QCommandLineOption(o.names) : QCommandLineOption(o.names, o.help, o.valueName));
    parser.addOption(options.last());
  }
  // parse() skips the first entry as the program name, hence the extra word in front. Unlike
  // process(), it returns on errors, which leaves the messages and exit status to this function.
  const bool parsed = parser.parse(QStringList{QStringLiteral("korvane-cli")} + args);
  // Help wins over every other mistake on the line.
  if (parser.isSet(help)) {
    print(stdout, helpText(command));
    return 0;
  }
  if (!parsed) return usageError(command.name, parserError(parser));

  // Rows are applied in table order, not in the order typed; only repeats of one option keep their
  // typed order. The index pairs each Qt option with its row, so both lists must stay in step. A
  // refusal returns with the earlier values already stored.
  for (qsizetype i = 0; i < options.size(); ++i) {
    const Option& o = command.options[i];
    if (!parser.isSet(options[i])) continue;
    // A flag has no values to list; the single empty string makes the loop call apply once.
    const QStringList values = o.valueName.isEmpty() ? QStringList{QString()} : parser.values(options[i]);
    for (const QString& value : values) {
      const QString why = o.apply(value);
      if (why.isEmpty()) continue;
      return usageError(command.name, QStringLiteral("选项 ") + dashed(o.names.last()) + QStringLiteral(" 的值“") + value +
                                          QStringLiteral("”无效：") + why);
    }
  }
  positional = parser.positionalArguments();
  // The first surplus argument sits at index positionalMax: with a maximum of 0, "a b" reports
  // "a".
  if (positional.size() > command.positionalMax)
    return usageError(command.name, QStringLiteral("多余的参数 ") + positional.at(command.positionalMax));
  if (positional.size() < command.positionalMin)
    return usageError(command.name, QStringLiteral("缺少参数 ") + command.arguments);
  return std::nullopt;
}

// The closure keeps a reference, here and in the factories below, so the target must outlive the
// Command that holds it.
ApplyValue flag(bool& target) {
  return [&target](const QString&) {
    target = true;
    return QString();
  };
}

ApplyValue text(QString& target) {
  return [&target](const QString& value) {
    if (value.isEmpty()) return QStringLiteral("不能为空");
    target = value;
    return QString();
  };
}

ApplyValue integer(int& target, int min, int max) {
  return [&target, min, max](const QString& value) {
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    if (!ok || n < min || n > max)
      return QStringLiteral("应为 %1–%2 的整数").arg(min).arg(max);
    target = n;
    return QString();
  };
}

ApplyValue finiteNumber(double& target) {
  return [&target](const QString& value) {
    // Read as the drawing form reads numbers (underflow is 0).
    const std::optional<double> v = parseFormNumber(value);
    if (!v || !std::isfinite(*v)) return QStringLiteral("应为一个数");
    target = *v;
    return QString();
  };
}

ApplyValue choice(QString& target, QStringList choices) {
  return [&target, choices](const QString& value) {
    if (!choices.contains(value)) return QStringLiteral("应为 ") + choices.join(QStringLiteral("、"));
    target = value;
    return QString();
  };
}

}  // namespace korvane::cli
