#pragma once
// The preset row of the Video tab: the camera's saved pad and zoom
// positions, recalled from a list, saved under a name, deleted. The camera
// model keeps them; the row shows them and makes one call per action.

#include <QWidget>

class QComboBox;
class QLineEdit;

namespace lumora::camera {
class Camera;
}

class PresetPanel : public QWidget {
    Q_OBJECT

public:
    PresetPanel(lumora::camera::Camera &camera, QWidget *parent);

    // The camera's presets (shown again whenever they change); usable while
    // the camera has a pad and its memory is loaded.
    void refresh();
    // Recall or save a preset slot (1-9) as the number keys do.
    void recallSlot(int slot);
    void saveSlot(int slot);

Q_SIGNALS:
    // A preset moved the pad and zoom: the page shows the new position.
    void positionRecalled();

private:
    void recall(int index);
    void save();
    void remove();

    lumora::camera::Camera &m_camera;
    QComboBox *m_list = nullptr;
    QLineEdit *m_name = nullptr;
};
