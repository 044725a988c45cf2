/*
 * Frameless message box with an OK button, an optional Cancel button (button mode 1) and an
 * optional five-second countdown that accepts the box by itself. OK, Cancel and any ending through
 * done each stop the countdown first, so no tick reaches a box that has already ended.
 */
#include "gui/dialogs/formcustomizemessagebox.h"
#include "gui/widgets/roundedcorners.h"
#include "ui_formcustomizemessagebox.h"

#include <QTimer>

FormCustomizeMessagebox::FormCustomizeMessagebox(const QString &text, qint32 buttonMode,
                                                 bool countdown, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FormCustomizeMessagebox)
    , text(text)
    , buttonMode(buttonMode)
    , countdown(countdown)
{
    ui->setupUi(this);
    // A window of its own even when given a parent: as a child widget it
    // would be drawn inside the main window, under the mask.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    installRoundedCorners(this);
    connect(ui->btnOK, &QPushButton::clicked, this, &FormCustomizeMessagebox::confirm);
    connect(ui->btnCancel, &QPushButton::clicked, this, &FormCustomizeMessagebox::cancel);

    ui->labeltext->setText(text);
    ui->labeltext->adjustSize();
    ui->labeltext->setWordWrap(true);

    // Any other mode shows OK alone.
    ui->btnCancel->setVisible(buttonMode == 1);

    if (countdown) {
        ui->labelCountdown->show();
        remainingSeconds = 5;
        // The label reads 5 as soon as the box opens, before the first tick.
        updateCountdownText(remainingSeconds);
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &FormCustomizeMessagebox::slotOnTimeout);
        timer->start(1000);
    } else {
        ui->labelCountdown->hide();
    }
    ui->btnOK->setFocus(Qt::OtherFocusReason);
}

FormCustomizeMessagebox::~FormCustomizeMessagebox()
{
    delete ui;
}

void FormCustomizeMessagebox::updateCountdownText(int seconds)
{
    ui->labelCountdown->setText(tr("The window will close automatically after %n second(s).", nullptr, seconds));
}

void FormCustomizeMessagebox::stopCountdown()
{
    // A second call does nothing, because the timer pointer is cleared below.
    if (!timer)
        return;
    timer->stop();
    // The timer may be mid-emission (the last tick accepts the box).
    timer->deleteLater();
    timer = nullptr;
}

void FormCustomizeMessagebox::done(int result)
{
    // Covers endings that bypass confirm and cancel, such as Escape rejecting the dialog.
    stopCountdown();
    QDialog::done(result);
}

void FormCustomizeMessagebox::cancel()
{
    stopCountdown();
    close();
}

void FormCustomizeMessagebox::confirm()
{
    stopCountdown();
    accept();
}

void FormCustomizeMessagebox::slotOnTimeout()
{
    updateCountdownText(remainingSeconds);
    // Shows the count, then decrements it. The label reads 5 when the box opens and again after
    // the first tick, then 4 down to 0. The tick that shows 0 confirms, about six seconds after
    // opening.
    if (remainingSeconds-- != 0)
        return;
    confirm();
}
