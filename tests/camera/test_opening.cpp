// Opening a camera changes nothing the user did not ask for: at start-up,
// when it is plugged in and when the user switches to it. Only the page's
// deliberate writes go out (the pad re-apply with tracking Off, the field of
// view sent back). And the camera opened at start-up recovers its channel
// like any other.
// LABELS: worker
#include "cameras.h"
#include "control/pagerig.h"

#include "gui/cameraitemroles.h"
#include "support/testsupport.h"

#include <QListWidget>
#include <QtTest>

using controltest::BoxAnswerer;

namespace {

QStringList g_messages;
void collect(QtMsgType, const QMessageLogContext &, const QString &message) { g_messages << message; }

// A camera whose hue is automatic and whose zoom is not 100.
QJsonObject camera(const QString &id, const QString &port, int model, const QJsonObject &features)
{
    QJsonObject config = cameratest::catalogueCamera(
        model, features,
        {{"zoom", QJsonObject{{"value", 200}}}, {"hueAuto", QJsonObject{{"value", 1}}},
         {"brightness", QJsonObject{{"value", 10}}}});
    config["id"] = id;
    config["port"] = port;
    config["serial"] = id;
    return config;
}

class Rig : public controltest::SimRig {
public:
    Rig()
    {
        initLumoraResources();
        QFile::remove(settingsFilePath());
        QSettings(settingsFilePath(), QSettings::IniFormat).setValue("/product_model/main", 1);
    }
    void build()
    {
        window = std::make_unique<MainWindow>();
        window->stopCameraPreview();
    }
    ~Rig()
    {
        if (window)
            window->close();
        window.reset();
    }
    QStringList wire(int from = 0) const { return cameratest::wire(qEnvironmentVariable("LUMORA_TRACE"), from); }
    std::unique_ptr<MainWindow> window;
    BoxAnswerer boxes;
};

const QRegularExpression kImageWrite(QStringLiteral("^ctl \\S+ set (brightness|contrast|hue|hue_auto|saturation|sharpness) "));

} // namespace

class TestOpening : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openingWritesNothing_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("trackMode");
        for (const char *way : {"start-up", "hot-plug", "switch"}) {
            QTest::addRow("%s, ORBIT 410 presenter", way) << way << 13 << 3;
            QTest::addRow("%s, ORBIT 410 off", way) << way << 13 << 0;
            QTest::addRow("%s, ORBIT 160A off", way) << way << 14 << 0;
            QTest::addRow("%s, ORBIT 60F", way) << way << 9 << 1;
        }
    }

    void openingWritesNothing()
    {
        QFETCH(QString, way);
        QFETCH(int, model);
        QFETCH(int, trackMode);
        Rig rig;
        auto target = camera("target", "1-4", model, {{"trackMode", trackMode}, {"viewAngle", 1}});
        int from = 0;
        if (way == "start-up") {
            rig.plug(target);
            rig.build();
        } else if (way == "hot-plug") {
            rig.build();
            from = rig.wire().size();
            rig.plug(target);
        } else {
            // The newest camera heads the list and opens at start-up.
            rig.plug(target);
            rig.plug(camera("other", "1-5", 13, {{"trackMode", 3}}));
            rig.build();
            QListWidget *list = rig.window->findChild<QListWidget *>("listWidgetCamera");
            QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, deadlineMs(5000));
            QListWidgetItem *entry = nullptr;
            for (int row = 0; row < list->count(); ++row)
                if (list->item(row)->data(kRoleFriendlyName).toString() == target.value("name").toString())
                    entry = list->item(row);
            QCOMPARE(rig.window->m_camera.model(), 13);
            QVERIFY(entry);
            // The first camera's own start-up writes are done before the switch.
            QTRY_VERIFY_WITH_TIMEOUT(!rig.wire().filter(" set tilt ").isEmpty(), deadlineMs(5000));
            from = rig.wire().size();
            rig.window->slotOnSingleClickedCameraItem(entry);
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.window->m_isOpened, deadlineMs(5000));
        QTRY_COMPARE_WITH_TIMEOUT(rig.window->m_camera.friendlyName(), target.value("name").toString(), deadlineMs(5000));
        const bool padReset = trackMode == 0;
        if (padReset)
            QTRY_VERIFY_WITH_TIMEOUT(!rig.wire(from).filter(" set tilt ").isEmpty(), deadlineMs(5000));
        const QStringList wire = rig.wire(from);
        QVERIFY2(wire.filter(kImageWrite).isEmpty(), qPrintable(wire.filter(" set ").join('\n')));
        auto sim = std::dynamic_pointer_cast<lumora::sim::SimCamera>(rig.kernel->device("target"));
        QVERIFY(sim);
        QCOMPARE(sim->controls().value("hueAuto"), 1);
        QCOMPARE(sim->controls().value("zoom"), 200);
        QCOMPARE(sim->controls().value("brightness"), 10);
        // The field of view read from the camera is sent back to it.
        QCOMPARE(!wire.filter(QRegularExpression("^xu \\S+ set sel=1 out=0c..01")).isEmpty(), model == 14);
        // Tracking and the other vendor features are only read.
        QVERIFY(wire.filter(QRegularExpression("^xu \\S+ set sel=1 out=(01|02|04|0d|10|11|12)")).isEmpty());
    }

    void startUpCameraRecovers()
    {
        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        Rig rig;
        QJsonObject target = camera("target", "1-4", 13, {{"trackMode", 3}});
        target["faults"] = QJsonArray{QJsonObject{{"kind", "failNth"}, {"n", 5}}};
        rig.plug(target);
        rig.build();
        qInstallMessageHandler(previous);
        QVERIFY(g_messages.contains("MainWindow::slotReInitUvcEx"));
        const QStringList xu = cameratest::wire(qEnvironmentVariable("LUMORA_TRACE")).filter(QRegularExpression("^xu "));
        int failed = -1;
        for (int i = 0; i < xu.size() && failed < 0; ++i)
            if (!xu[i].endsWith(" rc=0"))
                failed = i;
        QVERIFY2(failed >= 0, qPrintable(xu.join('\n')));
        // Unmasked: the packet after the recovery starts the count again.
        QFile trace(qEnvironmentVariable("LUMORA_TRACE"));
        QVERIFY(trace.open(QIODevice::ReadOnly));
        QStringList raw;
        for (const QByteArray &line : trace.readAll().split('\n'))
            if (line.contains(" xu "))
                raw << QString::fromUtf8(line);
        QRegularExpressionMatch next;
        for (int i = failed + 1; i < raw.size() && !next.hasMatch(); ++i)
            next = QRegularExpression(" set sel=1 out=[0-9a-f]{2}([0-9a-f]{2})").match(raw[i]);
        QVERIFY(next.hasMatch());
        QCOMPARE(next.captured(1), QString("01"));
    }
};

QTEST_MAIN(TestOpening)
#include "test_opening.moc"
