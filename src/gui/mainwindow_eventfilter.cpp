// The main window's event filter over its watched labels: the preview labels
// and the pad keys (the Support page watches its own labels).

#include "gui/mainwindow.h"

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (previewLabelEvent(watched, event) || cameraKeyEvent(watched, event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}
