// The window without a camera: what the preview area says, the other
// profile's cameras named with a switch, and control pages that no longer
// show the rows of the model last opened.

#include "gui/mainwindow.h"

#include "core/catalogue.h"
#include "core/settingsfiles.h"
#include "gui/widgets/previewsurface.h"
#include "gui/mainwindow_form.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>

#include <algorithm>

namespace {

// The camera family each profile serves, as its users know it.
QString familyName(int profile)
{
    // Any profile other than kManufacturerOrvanta is named QX.
    return profile == kManufacturerOrvanta ? QStringLiteral("ORBIT") : QStringLiteral("QX");
}

} // namespace

void MainWindow::rememberPristineRows()
{
    const QList<QWidget *> widgets = ui->stackedWidgetControl->findChildren<QWidget *>();
    // Records whether each control-page widget is hidden at this moment, so clearModelRows can
    // restore it; widgets created later are not recorded.
    for (QWidget *widget : widgets)
        m_pristineRows.insert(widget, widget->isHidden());

    // The switch button is made once here, hidden, and only shown by updateEmptyState when another
    // profile's cameras are found.
    m_profileSwitch = new QPushButton(ui->widget_16);
    m_profileSwitch->setObjectName(QStringLiteral("btnSwitchProfile"));
    m_profileSwitch->hide();
    ui->verticalLayout_15->addWidget(m_profileSwitch, 0, Qt::AlignHCenter);
    connect(m_profileSwitch, &QPushButton::clicked, this, &MainWindow::switchToOtherProfile);
}

void MainWindow::clearModelRows()
{
    // Every recorded widget gets back its recorded visibility, undoing what the last opened model
    // showed or hid.
    for (auto it = m_pristineRows.constBegin(); it != m_pristineRows.constEnd(); ++it)
        it.key()->setHidden(it.value());
}

void MainWindow::updateEmptyState(const QVector<CameraDeviceInfo> &devices)
{
    // The other profile is forgotten first, so the switch button does nothing unless this call
    // finds one again.
    m_otherProfileCode = -1;
    if (m_profileSwitch)
        m_profileSwitch->hide();
    // The list widget, not m_listCamera: an enumeration that finds nothing leaves the latter as it was.
    if (ui->listWidgetCamera->count() > 0) {
        setPreviewMessage(QString(), QString());
        return;
    }
    clearModelRows();
    int others = 0;
    // Table order decides which other profile is named when devices match more than one; only the
    // first match is counted and shown.
    for (const ManufacturerEntry &entry : manufacturerTable) {
        if (entry.code == m_manufacturerCode)
            continue;
        const int count = int(std::count_if(devices.begin(), devices.end(), [&entry](const CameraDeviceInfo &info) {
            return acceptsCamera(info, entry.code, entry.vid);
        }));
        if (count > 0) {
            others = count;
            m_otherProfileCode = entry.code;
            break;
        }
    }
    if (others > 0) {
        const QString family = familyName(m_otherProfileCode);
        // Example: two devices accepted by the QX entry give "2 QX cameras are connected", with a
        // second line naming this profile's family.
        setPreviewMessage(others == 1 ? tr("1 %1 camera is connected").arg(family)
                                      : tr("%1 %2 cameras are connected").arg(others).arg(family),
                          tr("Lumora is set up for %1 cameras.").arg(familyName(m_manufacturerCode)));
        m_profileSwitch->setText(tr("Show %1 cameras").arg(family));
        m_profileSwitch->show();
    } else {
        setPreviewMessage(tr("No camera found. Plug a camera in."),
                          tr("If a camera is plugged in but not listed, run lumora-cli doctor."));
    }
    // The preview is cleared and both preview labels are shown.
    m_previewSurface->clear();
    ui->labPreview_up->show();
    ui->labPreview_down->show();
}

void MainWindow::switchToOtherProfile()
{
    // Without another profile found by updateEmptyState the click does nothing.
    if (m_otherProfileCode < 0)
        return;
    const QString path = settingsFilePath();
    // The settings directory is created first, so the INI file can be written on first use.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // When holdsSerializedValues reports the file, nothing is written and the profile stays as it
    // is.
    if (holdsSerializedValues(path))
        return;
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("/product_model/main"), m_otherProfileCode);
    settings.sync();
    // A failed save is only logged; the switch below still goes ahead for this session.
    if (settings.status() != QSettings::NoError)
        qWarning().noquote() << "save profile failed:" << settings.fileName();
    const ManufacturerProfile profile = manufacturerProfile(m_otherProfileCode);
    qInfo().noquote() << "profile switched to" << familyName(profile.code) << "cameras";
    m_manufacturerCode = profile.code;
    m_manufacturerVid = profile.vid;
    // The list takes the new profile before it is watched again and refreshed, so the refresh
    // lists that profile's cameras.
    m_cameraList.setProfile(profile.code, profile.vid);
    watchProfileForAbnormalDrives();
    refreshCameraList();
}
