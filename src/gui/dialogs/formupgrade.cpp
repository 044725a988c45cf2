/*
 * Builds the upgrade confirmation dialog, a frameless window with rounded corners whose text
 * starts with a fixed warning. setDetails and addNote each append one paragraph to that text.
 * After each change, fitToText sets the text edit to its content's height, capped by the screen,
 * and resizes the dialog to fit. OK accepts and Cancel rejects.
 */
#include "gui/dialogs/formupgrade.h"
#include "ui_formupgrade.h"

#include "gui/widgets/roundedcorners.h"
#include "upgrade/upgradetarget.h"

#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QtMath>

namespace {
// Room left free below the screen's available height when the text is capped.
constexpr int kScreenMargin = 40;
}

FormUpgrade::FormUpgrade(QWidget *parent) : QDialog(parent), ui(new Ui::FormUpgrade)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);
    installRoundedCorners(this);
    ui->textEditPrompt->setText(
        tr("<h3>Get Ready to Upgrade</h3>Make sure your device is not being used by another application before "
           "upgrading. <br><br>This process may take several minutes. <br><br><b>Do not disconnect your device</b> "
           "during the upgrade process."));
    ui->btnOK->setFocus();
    fitToText();
}

FormUpgrade::~FormUpgrade() { delete ui; }

void FormUpgrade::setDetails(const QString &camera, const QString &cameraVersion, const QString &packageModel,
                             const QString &packageVersion)
{
    QStringList lines;
    if (!camera.isEmpty())
        lines << tr("Camera: %1, firmware V%2").arg(camera.toHtmlEscaped(),
                                                    cameraVersion.isEmpty() ? tr("unknown") : cameraVersion.toHtmlEscaped());
    lines << (packageVersion.isEmpty() ? tr("Package: %1").arg(packageModel.toHtmlEscaped())
                                       : tr("Package: %1, firmware V%2").arg(packageModel.toHtmlEscaped(), packageVersion.toHtmlEscaped()));
    // An equal order warns only when both versions are known, so two missing versions don't count
    // as the same firmware; a negative order adds the older-firmware warning.
    const int order = lumora::upgrade::compareVersions(packageVersion, cameraVersion);
    if (!packageVersion.isEmpty() && !cameraVersion.isEmpty() && order == 0)
        lines << tr("<b>The camera already has this firmware version.</b>");
    else if (order < 0)
        lines << tr("<b>The package's firmware is older than the camera's.</b>");
    // The lines go in as one new paragraph with HTML breaks; names and versions were escaped so
    // they show literally.
    ui->textEditPrompt->append(lines.join("<br>"));
    fitToText();
}

void FormUpgrade::addNote(const QString &text)
{
    // Escaped, so a note containing markup shows as plain text.
    ui->textEditPrompt->append(text.toHtmlEscaped());
    fitToText();
}

void FormUpgrade::fitToText()
{
    ensurePolished();
    layout()->activate();
    QTextEdit *text = ui->textEditPrompt;
    // Counts the frame on both sides, both across and down.
    const int frame = 2 * text->frameWidth();
    // Laid out as narrow as with a scrollbar: at the full width it would be no taller.
    const int scrollBar = text->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, text);
    text->document()->setTextWidth(text->width() - frame - scrollBar);
    const int wanted = qCeil(text->document()->size().height()) + frame;
    // A text taller than the screen keeps its scrollbar.
    const QScreen *shown = screen();
    // Everything in the dialog except the text edit. With 1000 available pixels and 120 of chrome,
    // the edit may be at most 1000 - 120 - 40 = 840 high. With no screen the wanted height is used
    // uncapped.
    const int chrome = sizeHint().height() - text->height();
    const int most = shown ? shown->availableGeometry().height() - chrome - kScreenMargin : wanted;
    text->setFixedHeight(qMin(wanted, most));
    // The new fixed height changes the size hint, so the dialog follows it; the width stays.
    resize(width(), sizeHint().height());
}

QString FormUpgrade::prompt() const { return ui->textEditPrompt->toPlainText(); }

void FormUpgrade::on_btnCancel_clicked() { reject(); }

void FormUpgrade::on_btnOK_clicked() { accept(); }
