#pragma once
#include <QJsonParseError>
#include <QString>

namespace korvane {

// Qt's reason for a JSON syntax error, in words the user reads (Qt's own are English).
QString jsonParseErrorText(QJsonParseError::ParseError error);

}  // namespace korvane
