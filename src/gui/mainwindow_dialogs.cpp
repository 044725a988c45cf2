// Message boxes and help bubbles shown by the main window.

#include "gui/dialogs/formcustomizemessagebox.h"
#include "gui/dialogs/formprompt.h"
#include "gui/mainwindow.h"

#include <QCursor>

void MainWindow::showMessageBox(const QString &text, bool countdown)
{
    // A fixed 450x180 box; countdown is passed through to the box.
    FormCustomizeMessagebox box(text, 0, countdown);
    box.setFixedSize(450, 180);
    runMessageBox(box);
}

int MainWindow::runMessageBox(FormCustomizeMessagebox &box)
{
    // The box is centred over the window: with the window at x 100 and width 900 and the box 450
    // wide, the box goes to x 325.
    box.move(x() + (width() - box.width()) / 2, y() + (height() - box.height()) / 2);
    box.setAttribute(Qt::WA_ShowModal, true);
    return box.exec();
}

void MainWindow::showPromptAtCursor(const QString &text)
{
    // The bubble is created once, parented to the window, and reused for later calls.
    if (!m_prompt)
        m_prompt = new FormPrompt(this);
    if (!m_prompt->isVisible())
        m_prompt->show();
    // An empty text keeps the text shown last.
    if (!text.isEmpty())
        m_prompt->setPromptText(text);
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    // The bubble is centred horizontally on the pointer, with its bottom edge at the pointer.
    m_prompt->move(pointer.x() - m_prompt->width() / 2, pointer.y() - m_prompt->height());
    m_prompt->raise();
}

void MainWindow::explainAutoFraming()
{
    // A bubble without text would be empty on first use: this button has one.
    showPromptAtCursor(tr("Auto Framing keeps everyone in the picture; Presenter Tracking follows the person who is speaking."));
}

void MainWindow::explainAntiFlicker()
{
    showPromptAtCursor(tr("To avoid video flicker, you can select the appropriate powerline frequency according to your region."));
}

void MainWindow::explainHdr()
{
    showPromptAtCursor(tr("When enable HDR, the max resolution is 1080P 30fps."));
}

void MainWindow::explainMic()
{
    showPromptAtCursor(tr("When disabled, you will not find this device\u2019s microphone on your computer\u2019s audio input device list."));
}
