/*
 * Builds the default snapshot file name, checks a file name's extension, and writes a QImage to
 * disk through QSaveFile.
 */
#include "camera/snapshot.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace lumora::camera {

QString defaultSnapshotPath(const QString &cameraName, const QDateTime &when)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString name = cameraName.trimmed();
    // Each run of characters other than letters, digits, dot, underscore and dash becomes one
    // underscore, so " My Cam/2 " gives "My_Cam_2" after the trim.
    name.replace(unsafe, QStringLiteral("_"));
    // An empty name becomes "camera" and ".x" becomes "camera.x", so the file name part is never
    // empty and never starts with a dot.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QStringLiteral("camera"));
    // Qt reads the user's PICTURES folder from user-dirs.dirs, as xdg-user-dir does.
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::homePath();
    return QStringLiteral("%1/Lumora/Lumora-%2-%3.png").arg(pictures, name, when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

bool snapshotFormatKnown(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
}

bool saveSnapshot(const QImage &image, const QString &path, QString *error, bool createFolder)
{
    if (image.isNull()) {
        *error = QStringLiteral("no picture to save");
        return false;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Any other extension, such as .bmp, still gets PNG data.
    const char *format = suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ? "JPEG" : "PNG";
    const QString folder = QFileInfo(path).absolutePath();
    if (!createFolder && !QFileInfo(folder).isDir()) {
        *error = QStringLiteral("the folder %1 does not exist").arg(folder);
        return false;
    }
    if (createFolder && !QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // encode leaves an existing file untouched; error must be non-null on every failing path.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, format) || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace lumora::camera
