#pragma once
// The Advanced section of the Color Adjustment tab: exposure, white
// balance, gain and backlight compensation, each row shown only when the
// open camera has the control, with its automatic mode where it has one.

#include <QVector>
#include <QWidget>

class QCheckBox;
class QSlider;

namespace lumora::camera {
class Camera;
}

class AdvancedPanel : public QWidget {
    Q_OBJECT

public:
    AdvancedPanel(lumora::camera::Camera &camera, QWidget *parent);

    // The rows of the controls the camera has; hidden when it has none, or
    // when no camera is open.
    void refresh(bool cameraOpen);

private:
    struct Row {
        QWidget *row = nullptr;
        QCheckBox *automatic = nullptr; // null when the control has no automatic mode here
        QSlider *slider = nullptr;
        quint32 id = 0;
        quint32 autoId = 0;
        int manualValue = 0; // the automatic control's value for manual
        int autoValue = 1;   // and for automatic
    };

    lumora::camera::Camera &m_camera;
    QVector<Row> m_rows;
    bool m_cameraOpen = false; // as the last refresh was told
};
