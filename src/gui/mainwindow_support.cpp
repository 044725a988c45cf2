// The picture of the connected model and the controls each model offers.

#include "core/catalogue.h"
#include "gui/mainwindow.h"
#include "gui/mainwindow_form.h"

#include <QSignalBlocker>

namespace {

using lumora::camera::Picture;

// Maps a model picture to the label's stylesheet. Picture::None, and any value not listed, gives
// an empty string, which clears the picture.
const char *pictureStyle(Picture picture)
{
    switch (picture) {
    case Picture::Orbit: return "QLabel{background-image:url(:/qss/light/Orbit-pic.png);center no-repeat;}";
    case Picture::Orbit60: return "QLabel{background-image:url(:/qss/light/orbit-60-pic.png);center no-repeat;}";
    case Picture::Orbit160: return "QLabel{background-image:url(:/qss/light/orbit-160-pic.png);center no-repeat;}";
    case Picture::Vpt410b: return "QLabel{background-image:url(:/qss/light/vpt-410-b-pic.png);center no-repeat;}";
    case Picture::None: break;
    }
    return "";
}

} // namespace

void MainWindow::applyModelTraits(const QString &pathId)
{
    using namespace lumora::camera;
    const ModelTraits traits = modelTraits(m_manufacturerCode, modelFromVidPid(pathId));
    // Models with no page row keep the general control state and picture.
    if (!traits.hasPageRow)
        return;
    const int row = traits.page;

    ui->labelIcon->setStyleSheet(QLatin1String(pictureStyle(traits.picture)));

    if (row & TrackingOff) {
        // Shown Off; the camera model holds these models' tracking off, nothing is sent.
        {
            const QSignalBlocker blocker(ui->comboBoxTrackMode);
            // The combo box shows the item whose data is 0 without emitting signals. With no such
            // item, findData gives -1, which leaves it with no selection.
            ui->comboBoxTrackMode->setCurrentIndex(ui->comboBoxTrackMode->findData(0));
        }
        applyTrackVisibility(0);
    }
    if (row & TrackingLocked)
        ui->comboBoxTrackMode->setEnabled(false);
    // Turns all controls off, then turns back on only mute, anti-flicker, colour, restore and
    // upgrade. The last two stay off during an upgrade.
    if (row & BasicControls) {
        setControlsEnabled(false);
        ui->btnMute->setEnabled(true);
        ui->comboBoxAntiFlicker->setEnabled(true);
        setColorControlsEnabled(true);
        ui->btnRestoreDefaults->setEnabled(!m_isUpgrading);
        ui->btnUpgrade->setEnabled(!m_isUpgrading);
    }
    if (row & ShowHD)
        ui->widgetHD->show();
    // When a row has both ShowHD and HideHD, hiding comes last and wins.
    if (row & HideHD)
        ui->widgetHD->hide();
    if (row & HideFieldOfView)
        ui->widgetAngle->hide();
    ui->labelIcon->repaint();
}
