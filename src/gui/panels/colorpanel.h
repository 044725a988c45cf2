#pragma once
// The Color Adjustment tab: brightness, contrast, hue, saturation and
// sharpness, each a slider with its value and an "Auto" box. Each move makes
// one camera call; the camera's values come back with the sliders' signals
// blocked, so showing a value never sends it. The tab is the form's "page_2";
// its widgets keep their object names.

#include "camera/features.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QSlider;
struct ControlCache;

namespace lumora::camera {
class Camera;
}

class ColorPanel : public QWidget {
    Q_OBJECT

public:
    explicit ColorPanel(QWidget *parent = nullptr);

    // Once the form has made the tab's widgets: finds them and connects them
    // to the camera.
    void setUp(lumora::camera::Camera &camera);
    // The camera's ranges and values, as its control cache holds them.
    void showValues();
    // Sliders at their ranges' minimum: what a tab without a camera shows.
    void showMinimum();
    void setAdjustable(bool enable);
    // Writes each control's default to the camera (the values are read back later).
    void writeDefaults();
    bool atDefaults() const;
    // Whether a slider shows another value than the cache holds.
    bool differsFromCamera() const;

Q_SIGNALS:
    // The camera kept another value than the slider asked for.
    void changeNotTaken();

private:
    struct Row {
        QSlider *slider = nullptr;
        QLabel *value = nullptr;
        QCheckBox *automatic = nullptr;
        lumora::camera::Feature feature{};
    };

    void moved(const Row &row, int value);
    void autoChanged(const Row &row, int state);
    const ControlCache &cache() const;

    lumora::camera::Camera *m_camera = nullptr;
    Row m_rows[5];
};
