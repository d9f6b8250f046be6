#pragma once
// Steps the effect page's exports share: the text of a failure, and putting
// a finished video where the user wants it.
#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>

#include "core/effect/video_export.h"

namespace korvane {

// Our own errors carry the user-facing text, the platform's (file system,
// codec) their own description.
QString describeExportFailure(std::exception_ptr error);

// Asks where the finished video goes ("<baseName>.<extension>") and moves it
// there on a worker (a rename, or a copy when the target lies on another
// file system). Nothing when the user cancels; the export's folder goes with
// `result` either way. Throws MediaError.
QCoro::Task<std::optional<QString>> saveVideoDialog(VideoExportResult result, QString extension, QString baseName);

}  // namespace korvane
