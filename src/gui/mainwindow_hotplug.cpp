// Cameras arriving and leaving: the camera list announces them under its
// rules, and the window reacts.

#include "gui/mainwindow.h"

#include "core/catalogue.h"
#include "gui/mainwindow_form.h"

#include <QDebug>

void MainWindow::registerDeviceEvents()
{
    connect(&m_cameraList, &lumora::camera::CameraList::cameraPlugged, this,
            [this](bool arrival, const QString &path) { Q_EMIT onCameraPlugged(arrival, path.toLower()); });
    if (!m_cameraList.watch())
        qWarning() << "register device event failt!";
}

void MainWindow::handleDeviceChange(bool arrival, const QString &path)
{
    m_cameraList.handlePath(arrival, path);
}

void MainWindow::slotOnCameraPlugged(bool plug, QString path)
{
    if (!plug && path.contains(m_currentDevicePath, Qt::CaseInsensitive)) {
        qInfo() << "select device plug";
        Q_EMIT onCameraState(kCameraDisconnected, m_currentDeviceName);
        closeCurrentCamera();
        qInfo() << "plug out reset param";
        m_currentDeviceName.clear();
        m_currentDevicePath.clear();
        m_currentDeviceAlias.clear();
    }
    QVector<CameraDeviceInfo> devices;
    if (m_isUpgrading) {
        // The camera re-enumerates while its firmware is written: list it, open nothing.
        if (!relistCameras(&devices)) {
            m_cameraList.clear();
            clearCameraListWidget();
        }
        return;
    }
    // Another camera left: the open one goes on as it is (preview, controls),
    // only the list changes.
    if (!plug && m_isOpened && relistCameras(&devices)) {
        const int row = m_cameraList.indexOf(m_currentDevicePath);
        if (row >= 0) {
            ui->listWidgetCamera->setCurrentRow(row);
            updateEmptyState(devices);
            return;
        }
    }
    qInfo() << "reADD DEIVCE";
    refreshCameraList();
}

bool MainWindow::relistCameras(QVector<CameraDeviceInfo> *devices)
{
    *devices = lumora::camera::CameraList::enumerate();
    if (devices->isEmpty())
        return false;
    m_cameraList.update(*devices);
    clearCameraListWidget();
    fillCameraListWidget();
    return true;
}
