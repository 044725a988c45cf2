#pragma once
// Where and how a snapshot of the preview is saved, for the window and lumora-cli.

#include <QDateTime>
#include <QImage>
#include <QString>

namespace lumora::camera {

// $(xdg-user-dir PICTURES)/Lumora/Lumora-<camera>-<yyyyMMdd-HHmmss>.png
QString defaultSnapshotPath(const QString &cameraName, const QDateTime &when = QDateTime::currentDateTime());
// Whether a file name's extension is one a snapshot is written as (.png, .jpg, .jpeg).
bool snapshotFormatKnown(const QString &path);
// Writes the picture atomically, PNG or JPEG by the file's extension (PNG
// when it has neither), creating the folder when `createFolder` (the default
// folder is the app's own; a folder someone named must exist); false with the reason.
bool saveSnapshot(const QImage &image, const QString &path, QString *error, bool createFolder = true);

} // namespace lumora::camera
