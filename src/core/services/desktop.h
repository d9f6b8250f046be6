#pragma once
// Saving and choosing files through the host's native dialogs, with the
// default folders of exports.
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

#include "core/services/file_output.h"
#include "core/services/plugins.h"

namespace korvane {

// Asks for a target path ("<baseName>.<extension>" suggested, starting in
// defaultDirectory(video)) and writes `bytes` there completely, replacing any
// file, flushed to disk before the result. Nothing when the user cancels.
// Throws std::runtime_error (UTF-8 message) when no dialog is available or the
// file cannot be written; the previous file then stays as it was.
// `kindName` names the file type in the dialog ("PNG 图片"); empty: "视频"
// for videos, "表格" for csv, "图纸" otherwise.
QCoro::Task<std::optional<QString>> saveFileDialog(QByteArray bytes, QString extension, QString baseName, bool video,
                                                   QString kindName = QString());

// Asks for one picture (png, jpg, jpeg, gif, bmp, webp) or video (mp4, webm,
// mov, m4v, avi, mkv). Nothing when cancelled.
QCoro::Task<std::optional<QString>> openMediaDialog(bool video);

// Start folder of the save dialog: <home>/Movies for videos, <home>/Pictures otherwise.
QString defaultDirectory(bool video);

// HOME, else USERPROFILE, else ".".
QString homeDirectory();

// Documents of the tools (scenes, drawing parameters) through the host's
// dialogs, offering one type group. A chosen name without an extension gets
// the group's first. Nothing when cancelled; throws std::runtime_error when no
// dialog is available.
QCoro::Task<std::optional<QString>> saveDocumentDialog(QString suggestedName, QString startDirectory,
                                                       FileTypeGroup group);
QCoro::Task<std::optional<QString>> openDocumentDialog(FileTypeGroup group);
// Where document dialogs start without a current file: <home>/Documents.
QString documentsDirectory();

// Writes the whole file atomically (temporary name, every byte on the disk,
// rename); refuses a target that is not a regular file. Throws
// std::runtime_error with the reason in words; the old file then stays.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

// Puts the finished file `source` at `target`, replacing a regular file there
// (through a link, the file it names): renamed when both are on one file
// system, else copied in pieces to a temporary name beside the target,
// flushed and checked to the last byte, renamed over it, and `source`
// removed. Blocks: call it on a worker for big files. Throws
// std::runtime_error (UTF-8) with the reason, e.g. "磁盘空间不足"; the target
// and `source` then stay as they were.
void moveFileIntoPlace(const QString& source, const QString& target);

}  // namespace korvane
