/*
 * Builds the restore switch and the text listing the keys; toggling the switch sets
 * restore-enabled on the camera's memory. The switch starts disabled. refresh enables it only once
 * the memory is loaded and shows the current setting with the switch's signals blocked, so showing
 * the setting never writes it back.
 */
#include "gui/panels/cameramemorypanel.h"

#include "camera/camera.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>

namespace {

const char kShortcuts[] =
    "Keys on the preview and the Video tab: arrows pan and tilt, + and - zoom, Home centres, "
    "1-9 recall presets 1-9, Ctrl+1-9 save the position to them, Ctrl+S saves a snapshot.";

} // namespace

CameraMemoryPanel::CameraMemoryPanel(lumora::camera::Camera &camera, QWidget *parent)
    : QWidget(parent), m_camera(camera)
{
    setObjectName(QStringLiteral("widgetCameraMemory"));
    auto *boxLayout = new QVBoxLayout(this);
    m_restoreSwitch = new QCheckBox(tr("Restore my settings when this camera is connected"), this);
    m_restoreSwitch->setObjectName(QStringLiteral("checkBoxRestoreSettings"));
    m_restoreSwitch->setEnabled(false);
    auto *keys = new QLabel(tr(kShortcuts), this);
    keys->setObjectName(QStringLiteral("labelShortcuts"));
    keys->setWordWrap(true);
    boxLayout->addWidget(m_restoreSwitch);
    boxLayout->addWidget(keys);
    connect(m_restoreSwitch, &QCheckBox::toggled, this,
            [this](bool on) { m_camera.memory().setRestoreEnabled(on); });
}

void CameraMemoryPanel::refresh()
{
    const QSignalBlocker blocker(m_restoreSwitch);
    m_restoreSwitch->setEnabled(m_camera.memory().loaded());
    m_restoreSwitch->setChecked(m_camera.memory().restoreEnabled());
}
