/*
 * Fills five rows from widgets the form already made, found by object name; a missing widget stops
 * the program through qFatal. setUp must come first, because it stores the camera that every other
 * method reads through. The rows stay in the order brightness, contrast, hue, saturation,
 * sharpness, and showMinimum, atDefaults and differsFromCamera index them by number. A slider move
 * updates its label and sets the feature, while an Auto box switches the feature between automatic
 * and manual and disables the slider while automatic.
 */
#include "gui/panels/colorpanel.h"

#include "camera/camera.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

using lumora::camera::Feature;

namespace {

template <typename T>
T *part(QWidget *page, const QString &name)
{
    // findChild searches every descendant of page, not only its direct children.
    T *widget = page->findChild<T *>(name);
    if (!widget)
        qFatal("the Color Adjustment tab has no %s", qPrintable(name));
    return widget;
}

void setSliderSilently(QSlider *slider, int value)
{
    const QSignalBlocker blocker(slider);
    slider->setValue(value);
}

} // namespace

ColorPanel::ColorPanel(QWidget *parent)
    : QWidget(parent)
{
}

void ColorPanel::setUp(lumora::camera::Camera &camera)
{
    m_camera = &camera;
    // The form's names, misspellings included: the style sheet addresses them.
    const struct {
        const char *slider, *value, *automatic;
        Feature feature;
    } names[] = {
        {"sliderBrightness", "labelBrightnessValue", "checkBoxBrigtness", Feature::Brightness},
        {"sliderContract", "labelContractValue", "checkBoxContract", Feature::Contrast},
        {"sliderHue", "labelHueValue", "checkBoxHue", Feature::Hue},
        {"sliderSaturation", "labelSaturationValue", "checkBoxSaturation", Feature::Saturation},
        {"sliderSharpness", "labelSharpnessValue", "checkBoxSharpness", Feature::Sharpness},
    };
    // The count 5 matches both the names table and m_rows.
    for (int i = 0; i < 5; ++i) {
        Row &row = m_rows[i];
        row.slider = part<QSlider>(this, QLatin1String(names[i].slider));
        row.value = part<QLabel>(this, QLatin1String(names[i].value));
        row.automatic = part<QCheckBox>(this, QLatin1String(names[i].automatic));
        row.feature = names[i].feature;
        // The lambdas capture the index i and read m_rows[i] when a signal arrives.
        connect(row.slider, &QSlider::valueChanged, this, [this, i](int value) { moved(m_rows[i], value); });
        connect(row.automatic, &QCheckBox::stateChanged, this, [this, i](int state) { autoChanged(m_rows[i], state); });
    }
}

const ControlCache &ColorPanel::cache() const
{
    return m_camera->cache();
}

void ColorPanel::showValues()
{
    const ControlCache &c = cache();
    for (const Row &row : m_rows) {
        const Control control = lumora::camera::controlOf(row.feature);
        const QSignalBlocker blocker(row.slider);
        const ParameterRange &range = c.range(control);
        // The range is set before the value so the value isn't clamped to the old range. With an
        // old range of 0-100, setting 200 first would stop at 100 before the range widened to
        // 0-255.
        row.slider->setRange(range.minimum, range.maximum);
        row.slider->setSingleStep(1);
        row.slider->setValue(c.value(control));
        // The label is set here because the blocked slider emits no valueChanged.
        row.value->setText(QString::number(c.value(control)));
    }
}

void ColorPanel::showMinimum()
{
    const ControlCache &c = cache();
    // Index 2 is hue and 3 is saturation, in setUp's order.
    setSliderSilently(m_rows[0].slider, c.brightnessRange.minimum);
    setSliderSilently(m_rows[1].slider, c.contrastRange.minimum);
    setSliderSilently(m_rows[3].slider, c.saturationRange.minimum);
    setSliderSilently(m_rows[2].slider, c.hueRange.minimum);
    setSliderSilently(m_rows[4].slider, c.sharpnessRange.minimum);
}

void ColorPanel::setAdjustable(bool enable)
{
    for (const Row &row : m_rows)
        row.slider->setEnabled(enable);
    for (const Row &row : m_rows)
        row.automatic->setEnabled(enable);
}

void ColorPanel::writeDefaults()
{
    m_camera->resetColour();
}

bool ColorPanel::atDefaults() const
{
    const ControlCache &c = cache();
    return m_rows[0].slider->value() == c.brightnessRange.defaultValue
        && m_rows[1].slider->value() == c.contrastRange.defaultValue
        && m_rows[2].slider->value() == c.hueRange.defaultValue
        && m_rows[3].slider->value() == c.saturationRange.defaultValue
        && m_rows[4].slider->value() == c.sharpnessRange.defaultValue;
}

bool ColorPanel::differsFromCamera() const
{
    const ControlCache &c = cache();
    return m_rows[0].slider->value() != c.brightness || m_rows[1].slider->value() != c.contrast
        || m_rows[2].slider->value() != c.hue || m_rows[3].slider->value() != c.saturation
        || m_rows[4].slider->value() != c.sharpness;
}

void ColorPanel::moved(const Row &row, int value)
{
    row.value->setText(QString::number(value));
    // The camera answers with the value it kept. For example, asking for 7 and getting 6 back
    // emits changeNotTaken while the slider stays at 7.
    if (m_camera->set(row.feature, value).value != value)
        Q_EMIT changeNotTaken();
}

void ColorPanel::autoChanged(const Row &row, int state)
{
    const bool automatic = state == Qt::Checked;
    row.slider->setEnabled(!automatic);
    if (automatic)
        m_camera->setAuto(row.feature);
    else
        m_camera->setManual(row.feature);
}
