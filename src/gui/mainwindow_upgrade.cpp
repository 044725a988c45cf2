// The main window's side of a firmware upgrade: the upgrade button and the
// package verdicts, the confirmation, the worker run with its progress, the
// result, and the rescue offer for a camera left in an update state.

#include "gui/mainwindow.h"
#include "gui/mainwindow_form.h"

#include "core/catalogue.h"
#include "upgrade/firmwareworkspace.h"
#include "gui/dialogs/formabnormal.h"
#include "gui/dialogs/formupgrade.h"
#include "gui/dialogs/packagechooser.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace lumora::upgrade;

namespace {
// Upload progress stops at 95 percent; only a success report at 100 fills the bar.
constexpr int kProgressCeiling = 95;
}

void MainWindow::centreOnWindow(QWidget *dialog) const
{
    // Sets the position only. It runs before exec, so the dialog opens over the window's centre at
    // its current size.
    dialog->move(x() + (width() - dialog->width()) / 2, y() + (height() - dialog->height()) / 2);
}

QString MainWindow::packageFolder() const
{
    // Returns the last used folder while it is still a directory, else Downloads if it exists,
    // else the home folder.
    if (QFileInfo(m_packageFolder).isDir())
        return m_packageFolder;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return QFileInfo(downloads).isDir() ? downloads : QDir::homePath();
}

void MainWindow::startAbnormalDetection()
{
    // The connection is made before the watch starts, so the first drive found already reaches the
    // slot.
    connect(&m_upgrade, &UpgradeSession::waitingDriveFound, this, &MainWindow::slotOnDeviceAbnormal);
    m_upgrade.watchForWaitingDrives(m_manufacturerCode);
}

void MainWindow::watchProfileForAbnormalDrives() { m_upgrade.watchProfile(m_manufacturerCode); }

void MainWindow::chooseUpgradePackage()
{
    qInfo().noquote() << "app dir:" << QCoreApplication::applicationDirPath();
    const QString path = choosePackage(this, packageFolder());
    // Each way out of this method that starts nothing clears m_isUpgrading; startUpgrade sets it
    // again.
    if (path.isEmpty()) {
        qDebug() << "Open file dialog cancel.";
        m_isUpgrading = false;
        return;
    }
    // The folder is kept even when the package is refused, so the next chooser opens there.
    m_packageFolder = QFileInfo(path).absolutePath();
    const PackageVerdict check = judgePackage(path, firmwareWorkspace(), m_cameraModel);
    if (check.kind == PackageVerdict::Usable || check.kind == PackageVerdict::Mismatch)
        qDebug() << "firmware file model:" << check.model << m_cameraModel;
    if (!check.usable()) {
        const QString verdict = tr("<h3>Unable to Upgrade</h3>\r\n") + check.text;
        QString reason = check.reason;
        // A mismatch without a reason of its own gets one naming both models. Below, the reason is
        // HTML-escaped but the verdict text is not.
        if (check.kind == PackageVerdict::Mismatch && reason.isEmpty())
            reason = tr("This package is for %1; the camera is %2.")
                         .arg(modelDisplayName(check.model), shortDeviceName(m_currentDeviceName));
        showMessageBox(reason.isEmpty() ? verdict : verdict + "<br>" + reason.toHtmlEscaped());
        m_isUpgrading = false;
        return;
    }
    FormUpgrade confirm;
    confirm.setDetails(shortDeviceName(m_currentDeviceName), m_camera.state().firmware, modelDisplayName(check.model), check.version);
    // The waiting drive is only mentioned here. slotOnDeviceAbnormal ignores drives while an
    // upgrade runs.
    if (m_upgrade.waitingDriveSeenLately())
        confirm.addNote(tr("Another camera, on USB port %1, is waiting in its update state. It is left as it is; "
                           "its rescue is offered once this upgrade has ended.")
                            .arg(m_upgrade.lastWaitingDrive().port));
    centreOnWindow(&confirm);
    if (confirm.exec() == QDialog::Accepted) {
        // pairUpgrade comes first because startUpgrade builds its request from
        // m_upgrade.pairedRequest.
        m_upgrade.pairUpgrade(check.model);
        startUpgrade();
        return;
    }
    qDebug() << "FormUpgrade rejected.";
    m_isUpgrading = false;
}

void MainWindow::startUpgrade()
{
    m_isUpgrading = true;
    // Both the field and the bar start at zero, because slotOnUpgradeProgress only moves forward.
    m_dummyProgress = 0;
    ui->progressBarUpdate->setValue(0);
    ui->progressBarUpdate->show();

    UpgradeTarget target;
    target.node = m_currentDeviceAlias;
    target.name = shortDeviceName(m_currentDeviceName);
    target.version = m_camera.state().firmware;
    // A normal upgrade and a rescue both pass through here; UniqueConnection makes each connection
    // once, however many runs there are.
    connect(&m_upgrade, &UpgradeSession::progress, this, &MainWindow::slotOnUpgradeProgress, Qt::UniqueConnection);
    connect(&m_upgrade, &UpgradeSession::finished, this, &MainWindow::slotOnUpgradeReport, Qt::UniqueConnection);
    // The camera is switched here, on the window's thread, when the run asks.
    m_upgrade.start(m_upgrade.pairedRequest(m_manufacturerCode, m_isOpened, firmwareWorkspace(), target),
                    [this] { return m_camera.unit().EnterUpgradeMode(); });

    // These stay disabled until slotOnUpgradeReport enables them again.
    ui->btnUpgrade->setEnabled(false);
    ui->btnRestoreDefaults->setEnabled(false);
}

void MainWindow::slotOnUpgradeProgress(qint64 sent, qint64 total)
{
    // Reports outside a run are ignored, and so are reports whose total is unknown or zero, which
    // also keeps the division below from dividing by zero.
    if (!m_isUpgrading || total <= 0)
        return;
    // For example, 600 of 800 bytes gives 75, while 790 of 800 gives 98, held at 95. A percent at
    // or below the one shown is dropped, so the bar never moves back.
    const int percent = int(qMin<qint64>(kProgressCeiling, sent * 100 / total));
    if (percent <= m_dummyProgress)
        return;
    m_dummyProgress = percent;
    ui->progressBarUpdate->setValue(m_dummyProgress);
}

void MainWindow::slotOnUpgradeReport(bool success, int progress, QString message)
{
    qDebug().noquote() << "upgrade report:" << message;
    m_isUpgrading = false;
    // A success report short of 100 clears m_isUpgrading, so later progress is ignored, but it
    // shows nothing and leaves the bar and buttons as they are.
    if (success && progress != 100)
        return;
    QString prompt;
    if (success) {
        ui->progressBarUpdate->setValue(100);
        prompt = tr("<h3>Upgrade is done!</h3>\r\nThe device is initializing, don't power off.");
        if (!m_upgrade.versionChange().isEmpty())
            prompt += "<br>" + m_upgrade.versionChange().toHtmlEscaped();
    } else {
        prompt = tr("<h3>Upgrade Failed!</h3>\r\nPlease unplug and re-plug the device and try again.");
        // The generic failure text is not repeated; any other message is escaped and appended.
        if (message != tr("Upgrade failed."))
            prompt += "<br>" + message.toHtmlEscaped();
    }
    showMessageBox(prompt, true);
    ui->progressBarUpdate->setValue(0);
    ui->progressBarUpdate->hide();
    ui->btnUpgrade->setEnabled(true);
    ui->btnRestoreDefaults->setEnabled(true);
    // The camera came back while the run held the window: open it now.
    if (success && !m_isUpgrading)
        refreshCameraList();
}

void MainWindow::slotOnDeviceAbnormal(int state)
{
    qWarning() << "Detect camera abnormal, state:" << state;
    // exec below runs a nested event loop. While it does, the flag keeps further signals from
    // opening a second dialog; drives found during an upgrade are ignored as well.
    if (m_isUpgrading || m_isAbnormalShown)
        return;
    m_isAbnormalShown = true;
    const UpdateDriveInfo drive = m_upgrade.lastWaitingDrive();
    FormAbnormal rescue;
    rescue.setDrive(drive);
    rescue.setStartFolder(packageFolder());
    // Room for the udev rule line when the drive cannot be reached.
    rescue.setFixedSize(drive.accessProblem.isEmpty() ? QSize(450, 180) : QSize(620, 360));
    centreOnWindow(&rescue);
    const int result = rescue.exec();
    // A folder picked in the dialog is remembered even when the dialog is cancelled.
    if (!rescue.chosenFolder().isEmpty())
        m_packageFolder = rescue.chosenFolder();
    if (result == QDialog::Accepted) {
        ui->btnNavSupport->click();
        FormUpgrade confirm;
        // The device name and firmware are left empty because the camera in its update state is
        // not open.
        confirm.setDetails(QString(), QString(), modelDisplayName(rescue.packageModel()), rescue.packageVersion());
        centreOnWindow(&confirm);
        if (confirm.exec() == QDialog::Accepted) {
            m_upgrade.pairRescue(drive, rescue.packageModel(), rescue.familyConfirmed());
            startUpgrade();
        } else {
            qDebug() << "FormUpgrade rejected.";
        }
    } else {
        qDebug() << "FormAbnormal rejected.";
    }
    // Cleared on every path, after any upgrade started above has already set m_isUpgrading.
    m_isAbnormalShown = false;
}
