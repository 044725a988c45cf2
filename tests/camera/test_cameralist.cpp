// The camera list without a window: which cameras a profile lists, their
// order, and the arrivals and removals it announces.
#include "cameras.h"
#include "control/simrig.h"

#include "camera/cameralist.h"
#include "support/testsupport.h"

#include <QSignalSpy>
#include <QtTest>

using lumora::camera::CameraList;

namespace {

// A catalogue camera of `model` with its own id, port and serial.
QJsonObject cameraOf(int model, const QString &id, const QString &port)
{
    QJsonObject config = cameratest::catalogueCamera(model, {});
    config.insert("id", id);
    config.insert("port", port);
    config.insert("serial", "SN-" + id);
    return config;
}

// Another maker's webcam: enumerated, never listed.
QJsonObject webcam()
{
    return QJsonObject{{"id", "webcam"}, {"name", "HD USB Webcam"}, {"product", "HD USB Webcam"},
                       {"vendorId", 0x3f1c}, {"productId", 0x0a21}, {"port", "7"}};
}

// The list's cameras by name, in order.
QStringList names(const CameraList &list)
{
    QStringList out;
    for (const CameraDeviceInfo &info : list.cameras())
        out << info.friendlyName;
    return out;
}

void setOrbitProfile(CameraList &list)
{
    const ManufacturerProfile profile = manufacturerProfile(kManufacturerOrvanta);
    list.setProfile(profile.code, profile.vid);
}

const int kWaitMs = deadlineMs(5000);

} // namespace

class TestCameraList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A fresh list shows the profile's cameras newest first; a later listing
    // puts a camera it did not hold on top and the ones it held after it, in
    // enumeration order.
    void orderAndProfile()
    {
        controltest::SimRig rig;
        rig.plug(cameraOf(12, "a", "1-1")); // ORBIT 400
        rig.plug(webcam());
        rig.plug(cameraOf(7, "b", "1-2"));  // the other profile's
        rig.plug(cameraOf(13, "c", "1-3")); // ORBIT 410
        CameraList list;
        list.setLogged(false);
        setOrbitProfile(list);
        const QVector<CameraDeviceInfo> devices = list.refresh();
        QCOMPARE(devices.size(), 4);
        const QStringList fresh = names(list);
        QCOMPARE(fresh.size(), 2);
        QVERIFY(fresh[0].contains("ORBIT 410"));
        QVERIFY(fresh[1].contains("ORBIT 400"));
        QCOMPARE(list.indexOf(list.cameras().at(1).pathId), 1);
        QCOMPARE(list.indexOf(QStringLiteral("vid_0000&pid_0000&mi_00#1&0&0&0000")), -1);

        rig.plug(cameraOf(11, "d", "1-4")); // ORBIT 300
        QVERIFY(list.update(CameraList::enumerate()));
        const QStringList later = names(list);
        QCOMPARE(later.size(), 3);
        QVERIFY(later[0].contains("ORBIT 300"));
        // The cameras listed before follow in enumeration order.
        QCOMPARE(later.mid(1), (QStringList{fresh[1], fresh[0]}));
        // With nothing new, every camera is one listed before: enumeration order.
        QVERIFY(!list.update(CameraList::enumerate()));
        QCOMPARE(names(list), (QStringList{later[1], later[2], later[0]}));

        // Another profile lists only its own.
        const ManufacturerProfile qx = manufacturerProfile(kManufacturerQX);
        list.setProfile(qx.code, qx.vid);
        list.clear();
        list.update(devices);
        QCOMPARE(list.size(), 1);
        QVERIFY(list.cameras().at(0).friendlyName.contains("NV-Optica"));
    }

    // Arrivals of the profile's cameras and removals of listed ones, each
    // once; another maker's camera and an unlisted one are not announced.
    // Events come in order: once a later camera is announced, the earlier
    // events have been handled too.
    void arrivalsAndRemovals()
    {
        controltest::SimRig rig;
        rig.plug(cameraOf(12, "a", "1-1"));
        CameraList list;
        list.setLogged(false);
        setOrbitProfile(list);
        list.refresh();
        QVERIFY(list.watch());
        QSignalSpy plugged(&list, &CameraList::cameraPlugged);

        rig.plug(webcam());
        rig.plug(cameraOf(13, "c", "1-3"));
        QTRY_COMPARE_WITH_TIMEOUT(plugged.count(), 1, kWaitMs);
        QCOMPARE(plugged[0][0].toBool(), true);
        QVERIFY(plugged[0][1].toString().contains("vid_5a17", Qt::CaseInsensitive));
        QVERIFY(!plugged[0][2].toString().isEmpty());

        // "c" arrived but was not listed again: its removal is nobody's business here.
        rig.kernel->unplug("c");
        rig.kernel->unplug("webcam");
        rig.kernel->unplug("a");
        QTRY_COMPARE_WITH_TIMEOUT(plugged.count(), 2, kWaitMs);
        QCOMPARE(plugged[1][0].toBool(), false);
        QVERIFY(plugged[1][1].toString().contains(list.cameras().at(0).pathId, Qt::CaseInsensitive));
        rig.plug(cameraOf(12, "e", "1-5"));
        QTRY_COMPARE_WITH_TIMEOUT(plugged.count(), 3, kWaitMs);
        QCOMPARE(plugged[2][0].toBool(), true);
    }
};

QTEST_MAIN(TestCameraList)
#include "test_cameralist.moc"
