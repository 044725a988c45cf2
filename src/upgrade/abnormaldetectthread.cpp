#include "upgrade/abnormaldetectthread.h"

#include "upgrade/driveaccess.h"
#include "upgrade/updatechannel.h"

using namespace lumora::upgrade;

namespace {
constexpr int kPollIntervalMs = 1000;
constexpr int kReportPauseMs = 10000;
} // namespace

AbnormalDetectThread::AbnormalDetectThread(int manufacturerCode, std::shared_ptr<UpdateChannel> channel, QObject *parent)
    : QObject(parent), manufacturerCode(manufacturerCode),
      m_channel(channel ? std::move(channel) : std::make_shared<UpdateChannel>())
{
    qRegisterMetaType<UpdateDriveInfo>();
}

void AbnormalDetectThread::start()
{
    running.begin();
    emit workStart();
    doWork();
}

void AbnormalDetectThread::stop() { running.stop(); }

void AbnormalDetectThread::watchProfile(int code) { manufacturerCode = code; }

void AbnormalDetectThread::doWork()
{
    while (running.isRunning()) {
        UpdateDriveInfo found;
        // An upgrade holding the channel owns the drive: this pass is skipped.
        // The disks are only looked at, read-only, and none is kept open.
        QVector<UpdateDriveInfo> drives;
        if (m_channel->listDrivesUnlessHeld(manufacturerCode.load(), &drives)) {
            for (const UpdateDriveInfo &drive : drives) {
                if (drive.state != StateNone) {
                    found = drive;
                    break;
                }
            }
        }
        deviceState = found.state;
        if (!found.node.isEmpty() && deviceState != StateNone) {
            // Told with the offer, before anything is written.
            found.accessProblem = checkDriveAccess(found).explanation(found);
            emit abnormalDriveFound(found);
            emit onDeviceAbnormal(deviceState);
            running.sleep(kReportPauseMs);
        }
        running.sleep(kPollIntervalMs);
    }
    emit workFinished();
}
