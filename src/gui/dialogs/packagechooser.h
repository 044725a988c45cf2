#pragma once

#include <QString>

class QWidget;

// Asks for an upgrade package: the desktop's own file chooser through the XDG
// desktop portal where one answers, Qt's chooser in the window's theme otherwise.
// Modal to the window without blocking its event loop. Empty when cancelled.
QString choosePackage(QWidget *parent, const QString &startFolder);
