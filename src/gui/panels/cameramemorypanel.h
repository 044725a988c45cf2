#pragma once
// The camera-memory box of the Support page: the switch that restores the
// user's settings when a camera is connected, and the keys of the pages.

#include <QWidget>

class QCheckBox;

namespace lumora::camera {
class Camera;
}

class CameraMemoryPanel : public QWidget {
    Q_OBJECT

public:
    CameraMemoryPanel(lumora::camera::Camera &camera, QWidget *parent);

    // The open camera's switch; disabled while its memory is not loaded.
    void refresh();

private:
    lumora::camera::Camera &m_camera;
    QCheckBox *m_restoreSwitch = nullptr;
};
