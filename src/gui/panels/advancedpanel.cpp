/*
 * Builds one hidden row per entry of kAdvanced: a label, a slider and, where the control has an
 * automatic mode, an Auto box. refresh shows only the rows whose control the open camera lists,
 * loads their range and value with signals blocked, and shows the panel only when at least one row
 * is visible. Moving a slider writes that value to its control. Toggling Auto writes the automatic
 * control and runs refresh again, so the slider's enabled state follows what the camera reports.
 */
#include "gui/panels/advancedpanel.h"

#include "camera/camera.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <linux/videodev2.h>

using namespace lumora::camera;

namespace {

struct AdvancedSpec {
    const char *label;
    quint32 id;
};
// The controls people look for beyond the basic ones.
const AdvancedSpec kAdvanced[] = {
    {"Exposure", V4L2_CID_EXPOSURE_ABSOLUTE},
    {"White balance", V4L2_CID_WHITE_BALANCE_TEMPERATURE},
    {"Gain", V4L2_CID_GAIN},
    {"Backlight compensation", V4L2_CID_BACKLIGHT_COMPENSATION},
};

// A linear search by id. It returns a pointer into the given vector, or null when the camera lacks
// the control.
const V4l2Control *byId(const QVector<V4l2Control> &controls, quint32 id)
{
    for (const V4l2Control &c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

} // namespace

AdvancedPanel::AdvancedPanel(Camera &camera, QWidget *parent)
    : QWidget(parent), m_camera(camera)
{
    setObjectName(QStringLiteral("widgetAdvanced"));
    auto *advanced = new QVBoxLayout(this);
    advanced->setContentsMargins(0, 0, 0, 0);
    advanced->addWidget(new QLabel(tr("Advanced"), this));
    for (const AdvancedSpec &spec : kAdvanced) {
        Row r;
        r.id = spec.id;
        const AutoMode mode = autoModeOf(spec.id);
        r.autoId = mode.id;
        r.manualValue = mode.manualValue;
        // Exposure's automatic control is set to V4L2_EXPOSURE_APERTURE_PRIORITY for automatic;
        // the others are set to 1.
        r.autoValue = spec.id == V4L2_CID_EXPOSURE_ABSOLUTE ? V4L2_EXPOSURE_APERTURE_PRIORITY : 1;
        r.row = new QWidget(this);
        r.row->setObjectName(QStringLiteral("advanced_%1").arg(controlName(spec.id)));
        auto *line = new QHBoxLayout(r.row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(tr(spec.label), r.row);
        label->setMinimumWidth(150);
        line->addWidget(label);
        r.slider = new QSlider(Qt::Horizontal, r.row);
        line->addWidget(r.slider, 1);
        if (r.autoId) {
            r.automatic = new QCheckBox(tr("Auto"), r.row);
            line->addWidget(r.automatic);
        }
        advanced->addWidget(r.row);
        r.row->hide();
        const int index = m_rows.size();
        m_rows.append(r);
        // The lambdas hold the row's index rather than a reference, since m_rows may reallocate as
        // later rows are appended. The control is looked up again on each change.
        connect(r.slider, &QSlider::valueChanged, this, [this, index](int value) {
            const Row &a = m_rows.at(index);
            if (const V4l2Control *c = byId(m_camera.controls(), a.id))
                m_camera.setV4l2(*c, value);
        });
        if (r.automatic) {
            connect(r.automatic, &QCheckBox::toggled, this, [this, index](bool on) {
                const Row &a = m_rows.at(index);
                if (const V4l2Control *c = byId(m_camera.controls(), a.autoId))
                    m_camera.setV4l2(*c, on ? a.autoValue : a.manualValue);
                refresh(m_cameraOpen);
            });
        }
    }
    // The panel stays hidden until a refresh finds one of the controls.
    hide();
}

void AdvancedPanel::refresh(bool cameraOpen)
{
    m_cameraOpen = cameraOpen;
    // With no camera, the empty list hides every row and then the panel.
    const QVector<V4l2Control> present = cameraOpen ? m_camera.controls() : QVector<V4l2Control>();
    bool any = false;
    for (Row &r : m_rows) {
        const V4l2Control *c = byId(present, r.id);
        const V4l2Control *mode = r.autoId ? byId(present, r.autoId) : nullptr;
        r.row->setVisible(c != nullptr);
        if (!c)
            continue;
        any = true;
        // Signals are blocked so that loading the camera's values never writes them back.
        const QSignalBlocker sliderBlocker(r.slider);
        r.slider->setRange(int(c->minimum), int(c->maximum));
        // A step of 0 becomes 1.
        r.slider->setSingleStep(int(qMax<qint64>(1, c->step)));
        r.slider->setValue(c->value);
        // For example, with a manualValue of 1 and a mode value of 3, the row counts as automatic
        // and its slider is disabled. A camera without the mode control leaves the row manual.
        const bool automatic = mode && mode->value != r.manualValue;
        r.slider->setEnabled(!automatic);
        if (r.automatic) {
            const QSignalBlocker autoBlocker(r.automatic);
            r.automatic->setVisible(mode != nullptr);
            r.automatic->setChecked(automatic);
        }
    }
    setVisible(any);
}
