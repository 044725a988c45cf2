/*
 * Opens one camera at a time through the shared Camera: open() closes the old one, sets the
 * identity, binds capture, opens the channel and reports each stage by signal, then starts or
 * stops a QTimer status poll.
 */
#include "camera/camerasession.h"

#include <QDebug>
#include <QTimer>

namespace lumora::camera {

CameraSession::CameraSession(Camera &camera, QObject *parent) : QObject(parent), m_camera(camera) {}

CameraSession::~CameraSession() = default;

bool CameraSession::open(const CameraDeviceInfo &info, const OpenOptions &options)
{
    m_camera.close();
    m_current = info;
    m_camera.setIdentity(info.pathId, info.friendlyName);
    int position = -1;
    const bool bound = m_camera.bindCapture(&position);
    Q_EMIT captureBound(bound, position);
    const bool opened = m_camera.openChannel();
    if (opened) {
        Q_EMIT channelOpened(bound);
        if (options.restoreMemory)
            m_camera.restoreMemory();
        m_camera.setEchoFieldOfView(options.echoFieldOfView);
        m_camera.readState();
    }
    // The poll follows the model chosen, even when its channel did not open.
    startPoll(options.statusPoll && m_camera.traits().statusPoll);
    return opened;
}

void CameraSession::close()
{
    m_camera.close();
}

bool CameraSession::polling() const
{
    return m_statusTimer && m_statusTimer->isActive();
}

void CameraSession::startPoll(bool wanted)
{
    if (!wanted) {
        // Deleting rather than stopping the timer lets polling() report false through its null
        // check.
        delete m_statusTimer;
        m_statusTimer = nullptr;
        return;
    }
    if (!m_statusTimer) {
        // The timer is created lazily with the session as parent and connected only here, so
        // repeated opens never add a second timeout connection.
        m_statusTimer = new QTimer(this);
        m_statusTimer->setInterval(kStatusPollMs);
        connect(m_statusTimer, &QTimer::timeout, this, &CameraSession::pollStatus);
    }
    // Starting an active QTimer again would reset its countdown; this check leaves a running poll
    // alone.
    if (!m_statusTimer->isActive())
        m_statusTimer->start();
}

void CameraSession::pollStatus()
{
    qDebug() << "cheching 410b status";
    if (!m_camera.traits().statusPoll)
        return;
    m_camera.pollTrackingStatus();
}

} // namespace lumora::camera
