/*
 * Builds a theme's style sheet by copying a CSS template and replacing each @name@ placeholder
 * with the palette JSON's string under that name. It also reports names it could not fill and
 * palette entries never asked for. If either file read or the JSON parse fails, it returns a
 * default ThemeSheet with read false and empty text.
 */
#include "gui/themesheet.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace {

bool readFile(const QString &path, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "read style failed." << path;
        return false;
    }
    *bytes = file.readAll();
    return true;
}

} // namespace

QString themeTemplatePath()
{
    return QStringLiteral(":/qss/theme.css");
}

QString themePalettePath(bool dark)
{
    return dark ? QStringLiteral(":/qss/dark.json") : QStringLiteral(":/qss/light.json");
}

ThemeSheet loadThemeSheet(const QString &templatePath, const QString &palettePath)
{
    ThemeSheet sheet;
    QByteArray templateBytes, paletteBytes;
    if (!readFile(templatePath, &templateBytes) || !readFile(palettePath, &paletteBytes))
        return sheet;
    QJsonParseError error{};
    const QJsonObject palette = QJsonDocument::fromJson(paletteBytes, &error).object();
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote() << "read style failed." << palettePath << error.errorString();
        return sheet;
    }
    // read is set only after both files are read and the palette parses. A palette that is valid
    // JSON but not an object gives an empty palette, leaving every placeholder unresolved.
    sheet.read = true;

    const QString source = QString::fromUtf8(templateBytes);
    static const QRegularExpression placeholder(QStringLiteral("@([A-Za-z]+)@"));
    QSet<QString> asked;
    int copied = 0;
    QRegularExpressionMatchIterator it = placeholder.globalMatch(source);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        asked.insert(name);
        // Copies the text between the previous match and this one. For "a @x@ b" with {"x":"red"}
        // the pieces are "a ", "red" and " b".
        sheet.text += source.midRef(copied, match.capturedStart() - copied);
        copied = match.capturedEnd();
        const QJsonValue value = palette.value(name);
        if (value.isString()) {
            sheet.text += value.toString();
        } else {
            // A missing or non-string value leaves the placeholder itself in the text. Its name is
            // listed once, however often it appears.
            sheet.text += match.captured();
            if (!sheet.unresolved.contains(name))
                sheet.unresolved << name;
        }
    }
    sheet.text += source.midRef(copied);
    for (const QString &name : palette.keys())
        if (!asked.contains(name))
            sheet.unused << name;
    if (!sheet.unresolved.isEmpty())
        qWarning().noquote() << "style placeholders without a value:" << sheet.unresolved.join(QLatin1Char(' '))
                             << palettePath;
    return sheet;
}
