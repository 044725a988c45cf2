/*
 * Builds a row with a preset list, a delete button, a name field and a save button, and rebuilds
 * the list whenever the camera's memory reports that its presets changed. Each list item carries
 * the preset's name as data, which recall and remove use to find the preset; slot numbers appear
 * only in the shown text. Saving and deleting go through the camera and its memory, and the list
 * follows through presetsChanged. A recall from the list or a number key emits positionRecalled.
 */
#include "gui/panels/presetpanel.h"

#include "camera/camera.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>

using namespace lumora::camera;

PresetPanel::PresetPanel(Camera &camera, QWidget *parent)
    : QWidget(parent), m_camera(camera)
{
    setObjectName(QStringLiteral("widgetPresets"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_list = new QComboBox(this);
    m_list->setObjectName(QStringLiteral("comboBoxPresets"));
    m_list->setMinimumWidth(110);
    m_list->view(); // its popup now, so the page looks the same before and after a camera
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("lineEditPresetName"));
    m_name->setPlaceholderText(tr("Preset name"));
    m_name->setMaxLength(40);
    auto *saveButton = new QToolButton(this);
    saveButton->setObjectName(QStringLiteral("btnSavePreset"));
    saveButton->setText(tr("Save"));
    auto *removeButton = new QToolButton(this);
    removeButton->setObjectName(QStringLiteral("btnDeletePreset"));
    removeButton->setText(tr("Delete"));
    row->addWidget(new QLabel(tr("Presets"), this));
    row->addWidget(m_list, 1);
    row->addWidget(removeButton);
    row->addWidget(m_name, 1);
    row->addWidget(saveButton);
    connect(m_list, QOverload<int>::of(&QComboBox::activated), this, &PresetPanel::recall);
    connect(saveButton, &QToolButton::clicked, this, &PresetPanel::save);
    connect(m_name, &QLineEdit::returnPressed, this, &PresetPanel::save);
    connect(removeButton, &QToolButton::clicked, this, &PresetPanel::remove);
    connect(&m_camera.memory(), &CameraMemory::presetsChanged, this, &PresetPanel::refresh);
}

void PresetPanel::refresh()
{
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    for (const Preset &p : m_camera.memory().presets())
        m_list->addItem(p.slot > 0 ? QStringLiteral("%1  %2").arg(p.slot).arg(p.name) : p.name, p.name);
    // The row is enabled only for a camera that reports pan as available and has its memory
    // loaded.
    const bool usable = m_camera.availability(Feature::Pan) == Availability::Available && m_camera.memory().loaded();
    setEnabled(usable);
}

void PresetPanel::recall(int index)
{
    const Preset *p = m_camera.memory().preset(m_list->itemData(index).toString());
    if (!p)
        return;
    // A copy, so recallPreset gets values of its own rather than a pointer into the memory's list.
    const Preset preset = *p;
    m_camera.recallPreset(preset);
    Q_EMIT positionRecalled();
}

void PresetPanel::save()
{
    const QString name = m_name->text().trimmed();
    // Surrounding spaces are trimmed; a blank name, or a camera without pan, saves nothing.
    if (name.isEmpty() || m_camera.availability(Feature::Pan) != Availability::Available)
        return;
    m_camera.savePreset(name);
    m_name->clear();
}

void PresetPanel::remove()
{
    // Removes the preset named by the current item's data; the list is redrawn through
    // presetsChanged.
    m_camera.memory().removePreset(m_list->currentData().toString());
}

void PresetPanel::recallSlot(int slot)
{
    if (const Preset *p = m_camera.memory().presetInSlot(slot)) {
        const Preset preset = *p;
        m_camera.recallPreset(preset);
        Q_EMIT positionRecalled();
    }
}

void PresetPanel::saveSlot(int slot)
{
    const Preset *existing = m_camera.memory().presetInSlot(slot);
    // An occupied slot keeps its name and takes the new position; an empty slot 4 gets the name
    // "Preset 4".
    m_camera.savePreset(existing ? existing->name : tr("Preset %1").arg(slot), slot);
}
