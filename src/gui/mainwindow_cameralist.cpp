// The "MY DEVICES" list: rebuilt from a fresh enumeration, newest camera first.

#include "gui/mainwindow.h"

#include "core/catalogue.h"
#include "gui/cameraitemroles.h"
#include "gui/mainwindow_form.h"

#include <QDebug>
#include <QListWidgetItem>

void MainWindow::setupCameraList()
{
    // Only the Selected mode of this icon gets an image, at 66x36, and it is used in both themes;
    // unselected items take normalCameraIcon() instead.
    m_selectedIcon.addFile(QStringLiteral(":/qss/light/Orbit-icon.png"), QSize(66, 36), QIcon::Selected);
    // onCameraState is this window's own signal, so anything that emits it, such as the unplug
    // handling, updates the status labels through slotOnCameraState.
    connect(this, &MainWindow::onCameraState, this, &MainWindow::slotOnCameraState);
    connect(ui->listWidgetCamera, &QListWidget::itemClicked, this, &MainWindow::slotSwitchCameraItem);
    // A change of current row swaps the icons: the previous item goes back to the normal icon and
    // the new one gets the selected icon.
    connect(ui->listWidgetCamera, &QListWidget::currentItemChanged, this, &MainWindow::updateSelectionIcons);
}

QIcon MainWindow::normalCameraIcon() const
{
    // The icon is built again on each call from m_isDarkTheme, so a theme change shows on items
    // created or deselected after it.
    return QIcon(m_isDarkTheme ? QStringLiteral(":/qss/dark/Orbit-icon-dark.png")
                               : QStringLiteral(":/qss/light/Orbit-icon-normal.png"));
}

void MainWindow::clearFeatureComboBoxes()
{
    ui->comboBoxAntiFlicker->clear();
    ui->comboBoxTrackEffect->clear();
    ui->comboBoxTrackMode->clear();
    ui->comboBoxTrackSpeend->clear();
}

void MainWindow::refreshCameraList()
{
    const QVector<CameraDeviceInfo> devices = lumora::camera::CameraList::enumerate();
    if (!devices.isEmpty()) {
        qInfo() << "load Camera!!!!";
        // The list is updated before the widget is rebuilt because fillCameraListWidget reads
        // m_cameraList; the list can still end up empty although devices were found, which the
        // check below covers.
        m_cameraList.update(devices);
        clearCameraListWidget();
        fillCameraListWidget();
        if (m_cameraList.isEmpty())
            clearFeatureComboBoxes();
        // On an empty widget row 0 does not exist, so currentItem() and item(0) are null and no
        // camera is selected.
        ui->listWidgetCamera->setCurrentRow(0);
        if (QListWidgetItem *current = ui->listWidgetCamera->currentItem())
            current->setIcon(m_selectedIcon);
        QListWidgetItem *first = ui->listWidgetCamera->item(0);
        ui->listWidgetCamera->setCurrentItem(first);
        if (first)
            selectCamera(first);
        slotStartPreview();
        updateEmptyState(devices);
        return;
    }
    // During a firmware upgrade an empty enumeration leaves the list, the widget and the open
    // state as they were.
    if (m_isUpgrading)
        return;
    // What the window shows is what the list holds: a camera seen again is new.
    m_cameraList.clear();
    clearCameraListWidget();
    // With m_isOpened false the feature slots return early, and setControlsEnabled(false) below
    // shows the colour panel at its minimum.
    m_noCamera = true;
    m_isOpened = false;
    clearFeatureComboBoxes();
    setControlsEnabled(false);
    updateEmptyState(devices);
}

void MainWindow::fillCameraListWidget()
{
    // Items are added in m_cameraList order, so row n is the n-th camera; the four roles let
    // selection code read the device back from the item, and callers clear the widget first or
    // rows repeat.
    const QIcon icon = normalCameraIcon();
    for (const CameraDeviceInfo &info : m_cameraList.cameras()) {
        auto *item = new QListWidgetItem(icon, shortDeviceName(info.friendlyName));
        item->setSizeHint(QSize(150, 54));
        item->setData(kRoleIndex, info.index);
        item->setData(kRoleFriendlyName, info.friendlyName);
        item->setData(kRolePathId, info.pathId);
        item->setData(kRoleAlias, info.alias);
        ui->listWidgetCamera->addItem(item);
    }
}

void MainWindow::clearCameraListWidget()
{
    while (ui->listWidgetCamera->count() > 0)
        delete ui->listWidgetCamera->takeItem(0);
}

void MainWindow::updateSelectionIcons(QListWidgetItem *current, QListWidgetItem *previous)
{
    if (previous)
        previous->setIcon(normalCameraIcon());
    if (current)
        current->setIcon(m_selectedIcon);
}

void MainWindow::slotOnCameraState(int state, QString name)
{
    // The name is written for every state, then blanked again when the state is Disconnected.
    ui->labelDevice->setText(shortDeviceName(name));
    ui->labelState->setText(cameraStateText(state));
    // Connected shows the icon in the first colour; every other state gets the second colour, and
    // only Disconnected also clears model, version and name and marks no camera open.
    if (state == kCameraConnected) {
        ui->labelIcon->show();
        ui->labelState->setStyleSheet(QStringLiteral("color: #d12631;"));
        return;
    }
    ui->labelState->setStyleSheet(QStringLiteral("color: #f2813b;"));
    if (state == kCameraDisconnected) {
        ui->labelDevModel->setText(QString());
        ui->labelDevVer->setText(QString());
        ui->labelDevice->setText(QString());
        ui->labelIcon->hide();
        m_noCamera = true;
        m_isOpened = false;
    }
}
