/*
 * Maps Qt's JSON parse error codes to short Chinese phrases with a single switch that keeps no
 * state.
 */
#include "core/json_errors.h"

namespace korvane {

// Only the code comes in, so the text names the kind of error and not its place; the offset stays
// in the caller's QJsonParseError.
QString jsonParseErrorText(QJsonParseError::ParseError error) {
  switch (error) {
    case QJsonParseError::UnterminatedObject: return QStringLiteral("对象缺少结尾的 }");
    case QJsonParseError::MissingNameSeparator: return QStringLiteral("键后缺少冒号");
    case QJsonParseError::UnterminatedArray: return QStringLiteral("列表缺少结尾的 ]");
    case QJsonParseError::MissingValueSeparator: return QStringLiteral("缺少逗号");
    case QJsonParseError::IllegalValue: return QStringLiteral("无效的值");
    case QJsonParseError::TerminationByNumber: return QStringLiteral("数字之后文件意外结束");
    case QJsonParseError::IllegalNumber: return QStringLiteral("无效的数字");
    case QJsonParseError::IllegalEscapeSequence: return QStringLiteral("无效的转义序列");
    case QJsonParseError::IllegalUTF8String: return QStringLiteral("不是有效的 UTF-8 文本");
    case QJsonParseError::UnterminatedString: return QStringLiteral("文本缺少结尾的引号");
    case QJsonParseError::MissingObject: return QStringLiteral("缺少值");
    case QJsonParseError::DeepNesting: return QStringLiteral("嵌套过深");
    case QJsonParseError::DocumentTooLarge: return QStringLiteral("文件过大");
    case QJsonParseError::GarbageAtEnd: return QStringLiteral("结尾有多余的内容");
    // Catches every code without a case above, NoError included, so callers must check that
    // parsing failed before asking for a text.
    default: return QStringLiteral("语法错误");
  }
}

}  // namespace korvane
