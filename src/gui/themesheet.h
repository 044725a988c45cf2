#pragma once
// The window's style sheet: one template whose @name@ placeholders each
// theme's palette fills, so the light and dark sheets cannot drift apart.

#include <QString>
#include <QStringList>

struct ThemeSheet {
    bool read = false;      // both files could be read
    QString text;           // the sheet, with every placeholder the palette names filled
    QStringList unresolved; // placeholders the palette has no value for
    QStringList unused;     // palette names the template never asks for
};

// ":/qss/theme.css" and ":/qss/<theme>.json", the sheets the window applies.
QString themeTemplatePath();
QString themePalettePath(bool dark);

// Fills the template at templatePath with the palette at palettePath (a JSON
// object of names and strings); logs "read style failed." when either cannot
// be read.
ThemeSheet loadThemeSheet(const QString &templatePath, const QString &palettePath);
