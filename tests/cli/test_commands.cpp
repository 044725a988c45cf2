// lumora-cli end to end: each case runs the built tool against a simulated
// machine described by a scenario file, with the wire trace on.

#include "upgrade/hostilepackages.h"
#include "upgrade/zipwriter.h"
#include "support/testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QImageReader>
#include <QtTest>

#include <csignal>

namespace {

// Builds one scenario camera entry. The fixed serial OR4000001, port 1-4 and firmware 1.0.0 are
// what many expected lines below quote, such as "-c OR4000001" and "usb 1-4". The id "cam" is what
// timeline entries name in "device". Callers change id, serial or port with insert() when they
// need a second device.
QJsonObject orbit(const QString &product, const QString &productId, const QJsonArray &faults = {})
{
    QJsonObject camera{{"id", "cam"}, {"vendorId", "0x5a17"}, {"productId", productId}, {"manufacturer", "ORBIT"},
                       {"product", product}, {"serial", "OR4000001"}, {"port", "1-4"}, {"firmware", "1.0.0"}};
    // With no faults the key is left out, so a camera built with the default argument carries no
    // "faults" entry at all.
    if (!faults.isEmpty())
        camera.insert("faults", faults);
    return camera;
}

// Product id 0x0305 with vendor 0x5a17 shows up later in three forms: "vid_5a17&pid_0305" in the
// JSON devicePath, "5a17:0305" in the doctor's udev line, and "5a17-0305-OR4000001.json" as the
// remembered-settings file.
QJsonObject orbit400(const QJsonArray &faults = {})
{
    return orbit("ORBIT 400", "0x0305", faults);
}

// Outcome of one run of the tool. exitCode stays -1 when the run timed out or the process did not
// exit normally, so such a run never equals an expected exit code of 0 or above.
struct Result {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // QJsonDocument::fromJson gives a null document when stdout is not one JSON document, and its
    // object() is empty, so a plain-text run reads as {} here instead of failing.
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

// One simulated machine in a temporary directory holding scenario.json, trace.log and a private
// home. Every run() or start() launches a new tool process against that same directory. The trace,
// the remembered settings and the presets written by one run are therefore seen by the next run of
// the same Machine, while a fresh Machine starts empty.
class Machine {
public:
    explicit Machine(const QJsonObject &scenario)
    {
        // The scenario is written once here; a test that needs other devices builds another
        // Machine rather than editing this file.
        QFile file(m_dir.filePath("scenario.json"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(scenario).toJson());
        // home is made up front because HOME and XDG_DATA_HOME point into it; home/data itself is
        // left for the tool to create.
        QDir(m_dir.path()).mkpath("home");
    }

    void start(QProcess &process, const QStringList &arguments)
    {
        // Starting from the system environment keeps the tool's own runtime lookups working, while
        // the variables below redirect its platform, scenario, trace and user files into this
        // Machine's directory.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LUMORA_PLATFORM", "sim");
        environment.insert("LUMORA_SIM_SCENARIO", m_dir.filePath("scenario.json"));
        environment.insert("LUMORA_TRACE", m_dir.filePath("trace.log"));
        environment.insert("HOME", m_dir.filePath("home"));
        environment.insert("XDG_DATA_HOME", m_dir.filePath("home/data"));
        // Set only after useKilledTool(). The directory it returned is put in front of PATH, so a
        // program of that name there is found before any system one.
        if (!m_pathFirst.isEmpty())
            environment.insert("PATH", m_pathFirst + ':' + environment.value("PATH"));
        process.setProcessEnvironment(environment);
        // "--profile 1" goes before the caller's arguments on every start, and a caller's own
        // --profile follows it. With {"--profile", "7", "list"} the tool sees "--profile 1
        // --profile 7 list", and the expected message names 7.
        process.start(LUMORA_CLI_PATH, QStringList{"--profile", "1"} + arguments);
    }

    // Runs one command to completion and collects its exit code and both output streams.
    Result run(const QStringList &arguments)
    {
        QProcess process;
        start(process, arguments);
        Result result;
        // On timeout the result keeps its defaults (exit -1, empty out and err). The QProcess is
        // destroyed on return, which kills the process.
        if (!process.waitForFinished(deadlineMs(120000)))
            return result;
        // A crash counts as -1 rather than whatever exit code QProcess holds for it.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // Returns the trace lines whose kind word stands between spaces: kind "xu" keeps lines
    // containing " xu ", so "xu" inside another word does not match. The file is read whole at
    // each call and holds every run of this Machine so far. Before any run it does not exist and
    // the list is empty.
    QStringList trace(const QString &kind) const
    {
        QFile file(m_dir.filePath("trace.log"));
        QStringList lines;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (line.contains(' ' + kind.toUtf8() + ' '))
                    lines << QString::fromUtf8(line);
            }
        }
        return lines;
    }

    QString package(const QByteArray &model, bool kernel = true)
    {
        // Each package gets its own numbered name (fw1.zip, fw2.zip, ...), so an earlier package
        // of the same Machine is never overwritten.
        const QString path = m_dir.filePath(QStringLiteral("fw%1.zip").arg(++m_packages));
        // With kernel set to false, the package is one that check-package refuses for its format
        // with exit 10, as the checkPackage rows expect.
        upgradetest::writeTestPackage(path, model, kernel);
        return path;
    }

    QString package(const QByteArray &model, const upgradetest::PackageParts &parts)
    {
        // Built from PackageParts, so a test can leave out or resize one part, e.g. updater =
        // false or a larger kernelSize.
        return packageBytes(upgradetest::testPackage(model, parts).bytes());
    }

    // The counter is passed by address so these files share the fwN numbering with package().
    QString packageBytes(const QByteArray &bytes) { return upgradetest::writeNumberedPackage(m_dir.path(), &m_packages, bytes); }

    // Everything left in the firmware workspace.
    QStringList workspaceEntries() const
    {
        QStringList found;
        // Walks every directory named "firmware" below home/data, at any depth, and gathers what
        // each contains, hidden entries included but "." and ".." left out. An empty list means
        // nothing was left unpacked; the firmware directories themselves may still exist.
        QDirIterator it(m_dir.filePath("home/data"), {"firmware"}, QDir::Dirs, QDirIterator::Subdirectories);
        while (it.hasNext())
            found += QDir(it.next()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        return found;
    }

    // Whether EnterUpgradeMode or any vendor SCSI command reached a device.
    bool cameraTouched() const { return upgradetest::touchesCamera(trace("xu") + trace("scsi")); }

    // Affects only processes started after the call.
    void useKilledTool() { m_pathFirst = upgradetest::writeKilledTool(m_dir.path()); }
    QString path() const { return m_dir.path(); }

private:
    // QTemporaryDir removes the directory and everything in it when the Machine is destroyed.
    QTemporaryDir m_dir;
    // Last number used for a package file name; zero before the first package.
    int m_packages = 0;
    // Empty leaves PATH as the system has it.
    QString m_pathFirst;
};

QJsonObject oneCamera(const QJsonArray &faults = {})
{
    // One camera with the given faults and no drives, the scenario most single-command rows use.
    return {{"cameras", QJsonArray{orbit400(faults)}}};
}

// A camera waiting in an update state; `extra` overrides its fields.
QJsonObject stuckDrive(const QString &state, const QJsonObject &extra = {})
{
    // A drive starts as the same fields as orbit400(), with "state" ("rom" or "uboot" in these
    // tests) and an orbit400() entry nested under "camera".
    QJsonObject drive = orbit400();
    drive.insert("state", state);
    drive.insert("camera", orbit400());
    // extra is applied last, so its keys replace the defaults. Callers give a second device its
    // own id, port or serial this way, e.g. {"id", "stuck"}, {"port", "1-6"}.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        drive.insert(it.key(), it.value());
    return drive;
}

// The JSON lines a running command printed since the last call.
QVector<QJsonObject> newJsonLines(QProcess &process)
{
    // Only complete lines are taken, so a half-written line waits for the next call instead of
    // being parsed in pieces. A line that is not a JSON object becomes an empty object, whose
    // shape is an empty list.
    QVector<QJsonObject> lines;
    while (process.canReadLine())
        lines << QJsonDocument::fromJson(process.readLine()).object();
    return lines;
}

// "name:type" of each field of an object, sorted: the shape scripts read.
QStringList shapeOf(const QJsonValue &value)
{
    // One "key:type" entry per field; a value that is not an object gives an empty list.
    QStringList fields;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The array follows the order of QJsonValue::Type, Null 0 to Object 5. Undefined lies
        // outside that range and is named "undefined". For example,
        // {"feature":"brightness","value":90} gives ["feature:string","value:number"].
        static const char *const types[] = {"null", "bool", "number", "string", "array", "object"};
        const int type = it.value().type();
        fields << it.key() + ':' + QLatin1String(type >= 0 && type <= 5 ? types[type] : "undefined");
    }
    // Sorted, so the comparison does not depend on the order in which the tool writes its keys; an
    // added or missing field still changes the list.
    fields.sort();
    return fields;
}

// The value at a path such as "cameras/0/name" ("" is the object itself).
QJsonValue valueAt(const QJsonObject &root, const QString &path)
{
    // Steps through the path one part at a time. For "cameras/0", "cameras" is not a number and is
    // looked up as a key, while "0" parses as a number and indexes the array.
    QJsonValue value = root;
    // SkipEmptyParts makes "" and a trailing "/" leave the root unchanged.
    for (const QString &step : path.split('/', Qt::SkipEmptyParts)) {
        bool index = false;
        const int i = step.toInt(&index);
        // A missing key or an index past the end yields an undefined value, not an error, so a
        // wrong path ends in an empty shape. A key made only of digits would be taken as an index.
        value = index ? value.toArray().at(i) : value.toObject().value(step);
    }
    return value;
}

QStringList lines(const QByteArray &out)
{
    // Empty parts are dropped, so a trailing newline adds no empty line and last() is the final
    // line printed.
    return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
}

} // namespace

// Each slot builds its own Machine, so no scenario, trace or home is shared between slots. Each
// row of a _data function also gets a fresh Machine.
class TestCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A camera with two VideoStreaming interfaces (two capture nodes) is one
    // camera, named by the node that offers MJPEG.
    void listAndInfo_data()
    {
        QTest::addColumn<QJsonArray>("streams");
        QTest::addColumn<QString>("node");
        // An empty stream list leaves the camera entry without a "streams" key, giving the
        // scenario's default single capture node.
        QTest::newRow("one stream") << QJsonArray{} << "/dev/video0";
        QTest::newRow("two streams, MJPEG on the second")
            << QJsonArray{QJsonObject{{"formats", QJsonArray{"yuyv"}}}, QJsonObject{{"formats", QJsonArray{"mjpeg", "yuyv"}}}}
            << "/dev/video2";
    }
    void listAndInfo()
    {
        QFETCH(QJsonArray, streams);
        QFETCH(QString, node);
        QJsonObject config = orbit400();
        // The key is added only when the row has streams, so the one-stream row tests the default
        // as it stands.
        if (!streams.isEmpty())
            config.insert("streams", streams);
        Machine machine(QJsonObject{{"cameras", QJsonArray{config}}});
        const Result list = machine.run({"list", "--json"});
        QCOMPARE(list.exitCode, 0);
        const QJsonArray cameras = list.json().value("cameras").toArray();
        QCOMPARE(cameras.size(), 1);
        QCOMPARE(cameras.at(0).toObject().value("model").toString(), QStringLiteral("ORBIT 400"));
        // A single camera is numbered 0; the "-c 0" arguments in other tests rely on this.
        QCOMPARE(cameras.at(0).toObject().value("index").toInt(), 0);
        QCOMPARE(cameras.at(0).toObject().value("node").toString(), node);

        const Result info = machine.run({"info", "--json"});
        QCOMPARE(info.exitCode, 0);
        const QJsonObject camera = info.json();
        QCOMPARE(camera.value("firmware").toString(), QStringLiteral("1.0.0"));
        // An exact count, so a control added to or dropped from the info output fails here.
        QCOMPARE(camera.value("controls").toObject().keys().size(), 9);
        QCOMPARE(camera.value("controls").toObject().value("zoom").toObject().value("min").toInt(), 100);
        QVERIFY(camera.value("features").toObject().contains("tracking"));
        // A successful info writes nothing to standard error, not even a warning.
        QVERIFY(info.err.isEmpty());
    }

    // The --json field names and types are an interface: the manual page's
    // JSON OUTPUT, written out here so that a renamed or retyped field fails.
    void jsonShapes_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("fields");
        // One camera plus a drive stuck in u-Boot on another port, so list has both a camera row
        // and an update drive row to shape-check. The override gives the drive its own id and
        // port.
        const QJsonObject cameraAndDrive{{"cameras", QJsonArray{orbit400()}},
                                         {"drives", QJsonArray{stuckDrive("uboot", {{"id", "stuck"}, {"port", "1-6"}})}}};
        // Fields of one listed camera, reused by the "list, camera" row.
        const QStringList camera{"devicePath:string", "firmware:string", "index:number", "model:string",
                                 "modelIndex:number", "name:string", "node:string", "pathId:string",
                                 "port:string", "profile:number", "serial:string"};
        QTest::newRow("list") << cameraAndDrive << QStringList{"list"} << ""
                              << QStringList{"cameras:array", "otherProfiles:array", "profile:number",
                                             "updateDrive:object", "updateDrives:array"};
        // Without a drive, updateDrive is still present but null, while updateDrives stays an
        // array, so scripts can read both keys in either case.
        QTest::newRow("list, no drive") << oneCamera() << QStringList{"list"} << ""
                                        << QStringList{"cameras:array", "otherProfiles:array", "profile:number",
                                                       "updateDrive:null", "updateDrives:array"};
        // The path picks the first element of "cameras" from the list output.
        QTest::newRow("list, camera") << cameraAndDrive << QStringList{"list"} << "cameras/0" << camera;
        QTest::newRow("list, update drive") << cameraAndDrive << QStringList{"list"} << "updateDrive"
                                            << QStringList{"node:string", "port:string", "state:string"};
        QTest::newRow("list, update drives") << cameraAndDrive << QStringList{"list"} << "updateDrives/0"
                                             << QStringList{"node:string", "port:string", "state:string"};
        QTest::newRow("info") << oneCamera() << QStringList{"info"} << ""
                              << QStringList{"controls:object", "devicePath:string", "features:object", "firmware:string",
                                             "model:string", "modelIndex:number", "name:string", "node:string",
                                             "notAdjustable:array", "pathId:string", "port:string", "restore:bool",
                                             "serial:string"};
        QTest::newRow("restore switch") << oneCamera() << QStringList{"restore", "off"} << ""
                                        << QStringList{"memory:string", "node:string", "restore:bool"};
        const QStringList control{"adjustable:bool", "default:number", "max:number", "min:number", "value:number"};
        QTest::newRow("info, control") << oneCamera() << QStringList{"info"} << "controls/zoom" << control;
        // A control with an automatic mode carries an extra "auto" boolean next to the five fields
        // the zoom row shows.
        QTest::newRow("info, control with auto") << oneCamera() << QStringList{"info"} << "controls/hue"
                                                 << QStringList{"adjustable:bool", "auto:bool", "default:number",
                                                                "max:number", "min:number", "value:number"};
        // On this model, pan is listed with "adjustable" as its only field.
        QTest::newRow("info, control not on the model") << QJsonObject{{"cameras", QJsonArray{orbit("ORBIT 60F", "0x0110")}}}
                                                        << QStringList{"info"} << "controls/pan" << QStringList{"adjustable:bool"};
        QTest::newRow("get, vendor feature") << oneCamera() << QStringList{"get", "hdr"} << ""
                                             << QStringList{"feature:string", "value:string"};
        QTest::newRow("get, control") << oneCamera() << QStringList{"get", "zoom"} << ""
                                      << QStringList{"factor:number", "feature:string", "value:number"};
        // A feature measured in a unit adds "unit", and its value stays a string.
        QTest::newRow("get, feature with a unit") << oneCamera() << QStringList{"get", "anti-flicker"} << ""
                                                  << QStringList{"feature:string", "unit:string", "value:string"};
        QTest::newRow("get, control with auto") << oneCamera() << QStringList{"get", "hue"} << ""
                                                << QStringList{"auto:bool", "feature:string", "value:number"};
        QTest::newRow("set") << oneCamera() << QStringList{"set", "brightness", "90"} << ""
                             << QStringList{"feature:string", "value:number"};
        QTest::newRow("doctor") << oneCamera() << QStringList{"doctor"} << ""
                                << QStringList{"checks:array", "devices:number", "ready:bool"};
        QTest::newRow("doctor, check") << oneCamera() << QStringList{"doctor"} << "checks/0"
                                       << QStringList{"check:string", "detail:string", "subject:string", "verdict:string"};
    }

    // Runs the row's command with --json appended and compares the sorted field list at the row's
    // path.
    void jsonShapes()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(QStringList, arguments);
        QFETCH(QString, path);
        QFETCH(QStringList, fields);
        Machine machine(scenario);
        const Result result = machine.run(arguments + QStringList{"--json"});
        // Standard error is shown when the command fails, since the shape check alone would only
        // show an empty list.
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(shapeOf(valueAt(result.json(), path)), fields);
    }

    // Two cameras that the list numbers against the system's order: doctor
    // and monitor name each by the number `list` gives it, and -c takes it.
    void oneNumberingEverywhere()
    {
        // A distinct id, serial and port make the second entry a separate device; the first keeps
        // orbit400()'s port 1-4.
        QJsonObject first = orbit400();
        first.insert("id", "a");
        QJsonObject second = orbit("ORBIT 410", "0x0306");
        second.insert("id", "b");
        second.insert("serial", "OR4100001");
        second.insert("port", "1-5");
        Machine machine({{"cameras", QJsonArray{first, second}}});
        const QJsonArray cameras = machine.run({"list", "--json"}).json().value("cameras").toArray();
        QCOMPARE(cameras.size(), 2);
        QStringList subjects;
        // Only the "video node" checks are kept, one per camera, each turned into "subject
        // detail", e.g. "camera 0 (...) /dev/video0 opens for reading and writing".
        for (const QJsonValue &check : machine.run({"doctor", "--json"}).json().value("checks").toArray())
            if (check.toObject().value("check").toString() == "video node")
                subjects << check.toObject().value("subject").toString() + " " + check.toObject().value("detail").toString();
        QCOMPARE(subjects.size(), 2);
        for (const QJsonValue &value : cameras) {
            const QJsonObject camera = value.toObject();
            const QString number = QString::number(camera.value("index").toInt());
            const QString node = camera.value("node").toString();
            // Each listed number must appear with its own node in exactly one doctor check, as
            // "camera N (...) NODE ". A doctor numbering that differed from list would pair a
            // number with the other camera's node.
            QVERIFY2(subjects.filter(QRegularExpression("^camera " + number + " \\(.*\\) " + node + " ")).size() == 1,
                     qPrintable(subjects.join('\n')));
            // Then -c with the same number must select the camera with that node.
            const Result info = machine.run({"info", "--json", "-c", number});
            QCOMPARE(info.json().value("node").toString(), node);
        }
    }

    void checkPackageShape()
    {
        Machine machine(oneCamera());
        const Result result = machine.run({"check-package", machine.package("ORBIT 400"), "--json"});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        // Exactly three fields: the package's model, model index and version.
        QCOMPARE(shapeOf(result.json()), (QStringList{"model:string", "modelIndex:number", "version:string"}));
    }

    void setReadsBack_data()
    {
        QTest::addColumn<QJsonObject>("camera");
        QTest::addColumn<QString>("feature");
        QTest::addColumn<QString>("value");
        // Names the trace kind in which the write must show: vendor features go out as "xu" lines
        // and standard controls as "ctl" lines.
        QTest::addColumn<QString>("wire");
        // Field of view exists on the ORBIT 160A only; the ORBIT 400 holds tracking off.
        QJsonObject orbit160a = orbit("ORBIT 160A", "0x0307");
        // trackMode 0 puts tracking off on this camera.
        orbit160a.insert("features", QJsonObject{{"trackMode", 0}});
        const QJsonObject orbit410 = orbit("ORBIT 410", "0x0306");
        QTest::newRow("hdr") << orbit400() << "hdr" << "on" << "xu";
        QTest::newRow("anti-flicker") << orbit400() << "anti-flicker" << "60" << "xu";
        QTest::newRow("fov") << orbit160a << "fov" << "65" << "xu";
        QTest::newRow("tracking") << orbit410 << "tracking" << "presenter" << "xu";
        QTest::newRow("tracking-speed") << orbit410 << "tracking-speed" << "fast" << "xu";
        QTest::newRow("zoom") << orbit400() << "zoom" << "250" << "ctl";
        QTest::newRow("brightness") << orbit400() << "brightness" << "90" << "ctl";
    }
    void setReadsBack()
    {
        QFETCH(QJsonObject, camera);
        QFETCH(QString, feature);
        QFETCH(QString, value);
        QFETCH(QString, wire);
        Machine machine({{"cameras", QJsonArray{camera}}});
        // One run sets the value and reads it back; its JSON value is what the camera reported.
        const Result set = machine.run({"set", feature, value, "--json"});
        QCOMPARE(set.exitCode, 0);
        // Numbers come as JSON numbers, choices as words.
        QCOMPARE(set.json().value("value").toVariant().toString(), value);
        // At this point the trace holds only the set run; the get below comes after it.
        const QStringList sets = machine.trace(wire).filter(" set ");
        QVERIFY2(!sets.isEmpty(), qPrintable(machine.trace(wire).join('\n')));

        const Result get = machine.run({"get", feature});
        QCOMPARE(get.exitCode, 0);
        // Plain get prints "feature: value", e.g. "hdr: on".
        QVERIFY(get.out.startsWith(feature.toUtf8() + ": "));
    }

    void errors_data()
    {
        QTest::addColumn<QJsonArray>("faults");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Scenario faults go on the single camera; an empty list means a camera that answers
        // normally.
        const QJsonArray none;
        // A failDuring window starting at 0 and lasting 600000 ms covers the whole run, so every
        // request in it fails.
        const QJsonArray allFail{QJsonObject{{"kind", "failDuring"}, {"startMs", 0}, {"durationMs", 600000}}};
        const QJsonArray dropAtOnce{QJsonObject{{"kind", "dropOnNth"}, {"n", 1}}};
        // Exit codes across these rows: 1 when the camera refuses or keeps its value, 2 for usage,
        // 3 when the camera is missing or leaves, 4 for a value out of range or not a choice, 5
        // for an unreadable file.
        QTest::newRow("refused set") << allFail << QStringList{"set", "hdr", "on"} << 1 << "lumora-cli: the camera did not take hdr on";
        // The camera acknowledges and keeps its value, or rounds it to its step: the read-back tells.
        const QJsonArray allIgnored{QJsonObject{{"kind", "ignoreDuring"}, {"startMs", 0}, {"durationMs", 600000}}};
        QTest::newRow("vendor set not applied") << allIgnored << QStringList{"set", "anti-flicker", "60"} << 1
                                                << "lumora-cli: the camera kept anti-flicker at 50 Hz";
        QTest::newRow("vendor switch not applied") << allIgnored << QStringList{"set", "hdr", "on"} << 1
                                                   << "lumora-cli: the camera kept hdr at off";
        // The kept value is the one read back after the ignored write: 128 for brightness, 50 Hz
        // for anti-flicker, off for hdr.
        QTest::newRow("control set not applied") << allIgnored << QStringList{"set", "brightness", "90"} << 1
                                                 << "lumora-cli: the camera kept brightness at 128";
        QTest::newRow("zoom not taken at all") << allIgnored << QStringList{"set", "zoom", "250"} << 1
                                               << "lumora-cli: the camera kept zoom at 100 (1x)";
        // dropOnNth with n 1 unplugs the camera at its first request.
        QTest::newRow("unplugged mid-command") << dropAtOnce << QStringList{"set", "zoom", "200"} << 3 << "lumora-cli: the camera was unplugged";
        QTest::newRow("out of range") << none << QStringList{"set", "zoom", "999"} << 4 << "lumora-cli: zoom takes 100 to 400, not \"999\"";
        QTest::newRow("unknown value") << none << QStringList{"set", "tracking", "everyone"} << 4 << "lumora-cli: tracking takes off/auto-framing/presenter, not \"everyone\"";
        // The message gives the range of camera numbers; with one camera connected that is 0 to 0.
        QTest::newRow("no such camera") << none << QStringList{"get", "hdr", "-c", "3"} << 3 << "lumora-cli: there is no camera 3 (cameras 0 to 0 are connected)";
        QTest::newRow("unknown feature") << none << QStringList{"get", "volume"} << 2 << "lumora-cli: unknown feature \"volume\"; `lumora-cli get --help` lists them";
        QTest::newRow("unreadable file") << none << QStringList{"check-package", "/nonexistent/fw.zip"} << 5 << "lumora-cli: cannot read /nonexistent/fw.zip";
        QTest::newRow("usage error, one line") << none << QStringList{"get"} << 2
                                               << "lumora-cli: usage: lumora-cli get FEATURE|CONTROL [-c CAMERA] [--json]; "
                                                  "`lumora-cli get --help` tells more";
        // start() puts "--profile 1" first; the row's "--profile 7" comes after it and is the one
        // the message reports.
        QTest::newRow("profile without a row") << none << QStringList{"--profile", "7", "list"} << 2
                                               << "lumora-cli: --profile takes a profile number (0 or 1), not \"7\"";
        QTest::newRow("-c where none is taken") << none << QStringList{"monitor", "-c", "0"} << 2
                                                << "lumora-cli: monitor takes no -c; `lumora-cli monitor --help` tells more";
        QTest::newRow("reset without a terminal") << none << QStringList{"reset-defaults"} << 2 << "lumora-cli: reset-defaults asks first; pass --yes to run it without a terminal";
    }
    void errors()
    {
        QFETCH(QJsonArray, faults);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        Machine machine(oneCamera(faults));
        const Result result = machine.run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        // The trimmed standard error must equal the message exactly, so any further line on
        // standard error fails the row.
        QCOMPARE(QString::fromUtf8(result.err).trimmed(), message);
    }

    void arguments_data()
    {
        QTest::addColumn<QJsonObject>("camera");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // a line of standard output, or of standard error when it fails
        // Zoom 200 reads as "200 (2x)" because the factor is the value over 100, which is also why
        // 210 reads 2.1x below.
        QJsonObject zoomedIn = orbit("ORBIT 410", "0x0306");
        zoomedIn.insert("controls", QJsonObject{{"zoom", QJsonObject{{"value", 200}}}});
        QJsonObject orbit160a = orbit("ORBIT 160A", "0x0307");
        // Tracking is off, which makes tracking-effect refuse with "(it is off)"; focus can still
        // be set on this camera.
        orbit160a.insert("features", QJsonObject{{"trackMode", 0}});
        const QJsonObject orbit60f = orbit("ORBIT 60F", "0x0110");
        // A negative number after a feature name is taken as a value, not as an option.
        QTest::newRow("negative pan") << zoomedIn << QStringList{"set", "pan", "-10"} << 0 << "pan: -10 degrees";
        QTest::newRow("negative hue") << zoomedIn << QStringList{"set", "hue", "-20"} << 0 << "hue: -20";
        QTest::newRow("after --") << zoomedIn << QStringList{"set", "pan", "--", "-10"} << 0 << "pan: -10 degrees";
        // "--" placed before the command still lets the tool read the command and the negative
        // value after it.
        QTest::newRow("options after --") << zoomedIn << QStringList{"--", "set", "tilt", "-3"} << 0 << "tilt: -3 degrees";
        QTest::newRow("-c by index") << zoomedIn << QStringList{"get", "zoom", "-c", "0"} << 0 << "zoom: 200 (2x)";
        QTest::newRow("-c by serial") << zoomedIn << QStringList{"get", "zoom", "-c", "OR4000001"} << 0 << "zoom: 200 (2x)";
        QTest::newRow("-c by node") << zoomedIn << QStringList{"get", "zoom", "-c", "/dev/video0"} << 0 << "zoom: 200 (2x)";
        QTest::newRow("-c by id") << zoomedIn
                                  << QStringList{"get", "zoom", "-c", "/dev/v4l/by-id/usb-ORBIT_ORBIT_410_OR4000001-video-index0"}
                                  << 0 << "zoom: 200 (2x)";
        // -1 does not parse as a camera index, so it is a usage error (2) rather than a missing
        // camera (3).
        QTest::newRow("-c -1") << zoomedIn << QStringList{"get", "zoom", "-c", "-1"} << 2
                               << "lumora-cli: -c takes a camera index from 0, a serial, /dev/videoN or a /dev/v4l/by-id path, not \"-1\"";
        QTest::newRow("-c unknown serial") << zoomedIn << QStringList{"get", "zoom", "-c", "NOPE"} << 3
                                           << "lumora-cli: no connected camera is named NOPE";
        // Command and feature names are matched without regard to case, and the output uses the
        // lower-case name.
        QTest::newRow("case") << zoomedIn << QStringList{"SET", "Anti-Flicker", "60"} << 0 << "anti-flicker: 60 Hz";
        QTest::newRow("choice case") << zoomedIn << QStringList{"set", "tracking", "Presenter"} << 0 << "tracking: presenter";
        QTest::newRow("version") << zoomedIn << QStringList{"--version"} << 0 << "lumora-cli 1.0.4";
        QTest::newRow("hue auto") << zoomedIn << QStringList{"set", "hue", "auto"} << 0 << "hue: auto";
        QTest::newRow("focus auto") << orbit160a << QStringList{"set", "focus", "AUTO"} << 0 << "focus: auto";
        // A feature without an automatic mode refuses "auto" as a value error (4), naming the
        // model.
        QTest::newRow("sharpness auto") << zoomedIn << QStringList{"set", "sharpness", "auto"} << 4
                                        << "lumora-cli: sharpness has no automatic mode on the ORBIT 410";
        QTest::newRow("zoom auto") << zoomedIn << QStringList{"set", "zoom", "auto"} << 4
                                   << "lumora-cli: zoom has no automatic mode on the ORBIT 410";
        QTest::newRow("pan on a model without") << orbit60f << QStringList{"set", "pan", "5"} << 1
                                                << "lumora-cli: pan cannot be adjusted on the ORBIT 60F";
        QTest::newRow("fov on a model without") << orbit400() << QStringList{"set", "fov", "78"} << 1
                                                << "lumora-cli: fov cannot be adjusted on the ORBIT 400";
        QTest::newRow("effect outside auto framing") << orbit160a << QStringList{"set", "tracking-effect", "smooth"} << 1
                                                     << "lumora-cli: tracking-effect applies only while tracking is auto-framing (it is off)";
        // The camera rounds to its step (zoom: 10) and takes that: done, with the value it took.
        QTest::newRow("zoom rounded to its step") << zoomedIn << QStringList{"set", "zoom", "205"} << 0 << "zoom: 210 (2.1x)";
        // The V4L2 control name takes the same rounding path as zoom and reports under the name it
        // was given.
        QTest::newRow("control rounded to its step") << zoomedIn << QStringList{"set", "zoom_absolute", "205"} << 0
                                                     << "zoom_absolute: 210 (2.1x)";
        // Pan is limited to -30..30, so -31 is a value error (4) even though it parses.
        QTest::newRow("pan beyond the pad") << zoomedIn << QStringList{"set", "pan", "-31"} << 4
                                            << "lumora-cli: pan takes -30 to 30, not \"-31\"";
        QTest::newRow("unknown option") << zoomedIn << QStringList{"get", "zoom", "--loud"} << 2
                                        << "lumora-cli: unknown option --loud; `lumora-cli --help` lists them";
    }
    void arguments()
    {
        QFETCH(QJsonObject, camera);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        Machine machine({{"cameras", QJsonArray{camera}}});
        const Result result = machine.run(arguments);
        QVERIFY2(result.exitCode == exitCode, result.err.constData());
        // A successful row is looked for on standard output, a failing one on standard error.
        const QByteArray text = exitCode == 0 ? result.out : result.err;
        // The expected text must be one whole line of that stream; a line that merely contains it
        // does not count.
        QVERIFY2(text.split('\n').contains(out.toUtf8()), text.constData());
    }

    // Two cameras whose serials share a beginning: -c matches a serial whole,
    // so a part of one selects no camera and nothing is sent to either.
    void partialSerialSelectsNoCamera_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        // Serials OR4000001 and OR4000002 share "OR400000", and the zoom values 200 and 300 tell
        // which camera answered.
        QTest::newRow("the first, whole") << "OR4000001" << 0 << "zoom: 200 (2x)";
        QTest::newRow("the second, whole") << "OR4000002" << 0 << "zoom: 300 (3x)";
        QTest::newRow("the shared beginning") << "OR400000" << 3 << "lumora-cli: no connected camera is named OR400000";
        QTest::newRow("a beginning of one") << "OR40" << 3 << "lumora-cli: no connected camera is named OR40";
        QTest::newRow("an end of one") << "R4000002" << 3 << "lumora-cli: no connected camera is named R4000002";
        QTest::newRow("longer than one") << "OR40000011" << 3 << "lumora-cli: no connected camera is named OR40000011";
    }

    void partialSerialSelectsNoCamera()
    {
        QFETCH(QString, selector);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        QJsonObject first = orbit("ORBIT 410", "0x0306");
        first.insert("controls", QJsonObject{{"zoom", QJsonObject{{"value", 200}}}});
        // The second camera starts as a copy of the first and then gets its own id, serial, port
        // and zoom.
        QJsonObject second = first;
        second.insert("id", "cam2");
        second.insert("serial", "OR4000002");
        second.insert("port", "1-5");
        second.insert("controls", QJsonObject{{"zoom", QJsonObject{{"value", 300}}}});
        Machine machine({{"cameras", QJsonArray{first, second}}});
        // A single get, so any xu or ctl line in the trace comes from this run.
        const Result result = machine.run({"get", "zoom", "-c", selector});
        QCOMPARE(result.exitCode, exitCode);
        const QByteArray text = exitCode == 0 ? result.out : result.err;
        QVERIFY2(text.split('\n').contains(line.toUtf8()), text.constData());
        // When no camera is selected, nothing reaches either camera: the trace has no xu or ctl
        // lines at all.
        if (exitCode != 0)
            QVERIFY(machine.trace("xu").isEmpty() && machine.trace("ctl").isEmpty());
    }

    void restartingChangeWaitsForTheCamera_data()
    {
        QTest::addColumn<QString>("feature");
        // hd and mic are the features whose change makes the camera come back before the value is
        // read.
        QTest::newRow("hd") << "hd";
        QTest::newRow("mic") << "mic";
    }
    void restartingChangeWaitsForTheCamera()
    {
        QFETCH(QString, feature);
        Machine machine(oneCamera());
        const Result set = machine.run({"set", feature, "off", "--json"});
        QVERIFY2(set.exitCode == 0, set.err.constData());
        // Read from the camera that came back.
        QCOMPARE(set.json().value("value").toString(), QString("off"));
        // Exactly two xu writes in the set run's trace match this pattern.
        QCOMPARE(machine.trace("xu").filter(QRegularExpression("set sel=1 out=80")).size(), 2);
    }

    void listShowsBothProfiles()
    {
        // A camera with another vendor id. As the expected text shows, it belongs to profile 0,
        // while every run here is under profile 1.
        QJsonObject vpt{{"id", "vpt"}, {"vendorId", "0x1d6b"}, {"productId", "0x0307"}, {"product", "VPT410B-100 NV-Optica-1080-AI"},
                        {"serial", "VPT0001"}, {"port", "1-5"}};
        Machine machine({{"cameras", QJsonArray{orbit400(), vpt}}});
        const Result list = machine.run({"list"});
        QCOMPARE(list.exitCode, 0);
        const QString text = QString::fromUtf8(list.out);
        QVERIFY2(text.contains("serial OR4000001"), qPrintable(text));
        QVERIFY2(text.contains("/dev/video0"), qPrintable(text));
        QVERIFY2(text.contains("usb 1-4"), qPrintable(text));
        QVERIFY2(text.contains("firmware 1.0.0"), qPrintable(text));
        // Devices of another profile are not dropped silently: the plain list names them after
        // this heading, each with its profile number.
        QVERIFY2(text.contains("profile 1 does not show these connected cameras:"), qPrintable(text));
        QVERIFY2(text.contains("(profile 0)"), qPrintable(text));
        // People read Linux names; the interface path stays in the JSON.
        QVERIFY2(!text.contains("vid_"), qPrintable(text));
        const QJsonObject json = machine.run({"list", "--json"}).json();
        const QJsonObject camera = json.value("cameras").toArray().at(0).toObject();
        // The JSON keeps the interface path built from the ids: 0x5a17 and 0x0305 give
        // "vid_5a17&pid_0305".
        QVERIFY(camera.value("devicePath").toString().contains("vid_5a17&pid_0305"));
        // QJsonValue reports every JSON number as a double, so this checks the index is a number,
        // not a string.
        QVERIFY(camera.value("index").isDouble());
        // The other-profile camera is found by the serial from the vpt entry.
        QCOMPARE(json.value("otherProfiles").toArray().at(0).toObject().value("serial").toString(), QString("VPT0001"));
    }

    void checkPackage_data()
    {
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<bool>("kernel");
        QTest::addColumn<bool>("againstCamera");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("verdict");
        // An empty verdict marks a success row, in which the JSON model is compared instead of
        // standard error.
        QTest::newRow("usable") << QByteArray("ORBIT 400") << true << true << 0 << QString();
        // Without -c the package is only checked on its own, so a package for another model
        // passes. The same package against camera 0 gives exit 12 in the "other model" row.
        QTest::newRow("usable, no camera named") << QByteArray("ORBIT 160A") << true << false << 0 << QString();
        // With kernel false the package is refused for its format (10) even though its model
        // matches.
        QTest::newRow("bad format") << QByteArray("ORBIT 400") << false << true << 10 << "The format of firmware file is not correct.";
        // A model name the tool does not know reads as a corrupted file (11).
        QTest::newRow("corrupted") << QByteArray("nothing known") << true << true << 11 << "The firmware file is corrupted.";
        QTest::newRow("other model") << QByteArray("ORBIT 160A") << true << true << 12 << "The upgrade version does not match this device.";
    }
    void checkPackage()
    {
        QFETCH(QByteArray, model);
        QFETCH(bool, kernel);
        QFETCH(bool, againstCamera);
        QFETCH(int, exitCode);
        QFETCH(QString, verdict);
        Machine machine(oneCamera());
        QStringList arguments{"check-package", machine.package(model, kernel), "--json"};
        // -c 0 compares the package with the single connected camera.
        if (againstCamera)
            arguments << "-c" << "0";
        const Result result = machine.run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        if (verdict.isEmpty())
            QCOMPARE(result.json().value("model").toString(), QString::fromLatin1(model));
        else
            QCOMPARE(QString::fromUtf8(result.err).trimmed(), "lumora-cli: " + verdict);
    }

    void upgradeAndRescue()
    {
        Machine camera(oneCamera());
        // Upgrade of a working camera; its report gives both the old and the new version.
        const Result upgrade = camera.run({"upgrade", camera.package("ORBIT 400"), "-c", "0"});
        QVERIFY2(upgrade.exitCode == 0, upgrade.err.constData());
        QCOMPARE(lines(upgrade.out).last(), QString("Upgrade done. V1.0.0 → V2.0.0"));
        QVERIFY(!camera.trace("scsi").isEmpty());

        // A second Machine with no camera, only a drive stuck in its boot ROM.
        Machine drive(QJsonObject{{"drives", QJsonArray{stuckDrive("rom")}}});
        const Result list = drive.run({"list"});
        // The drive is named by its disk node and state, with its USB port.
        QVERIFY2(list.out.contains("update drive /dev/sdb: ROM (USB port 1-4)"), list.out.constData());
        const Result rescue = drive.run({"rescue", drive.package("ORBIT 400"), "--json"});
        QVERIFY2(rescue.exitCode == 0, rescue.err.constData());
        QCOMPARE(rescue.json().value("report").toString(), QString("Upgrade done. V2.0.0"));
        QCOMPARE(rescue.json().value("to").toString(), QString("2.0.0"));
        // Exactly these five fields: from, progress, report, success and to.
        QCOMPARE(shapeOf(rescue.json()),
                 (QStringList{"from:string", "progress:number", "report:string", "success:bool", "to:string"}));
    }

    // Each damaged package gets its verdict with the reason, from check-package
    // and from upgrade; nothing stays unpacked and nothing reaches the camera.
    void damagedPackages_data() { upgradetest::addHostilePackageRows(); }

    void damagedPackages()
    {
        // Rows come from addHostilePackageRows. killTool puts the program from writeKilledTool
        // first on PATH.
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QFETCH(bool, killTool);
        Machine machine(oneCamera());
        if (killTool)
            machine.useKilledTool();
        const QString package = machine.packageBytes(bytes);
        // The same package goes through check-package and then upgrade on one Machine, so the
        // workspace check after the second run also covers what the first left.
        for (const QStringList &arguments : {QStringList{"check-package", package}, QStringList{"upgrade", package, "-c", "0"}}) {
            const Result result = machine.run(arguments);
            // Both commands must give the format verdict with exit 10, followed by the row's
            // reason after "Reason: ".
            QCOMPARE(result.exitCode, 10);
            const QString error = QString::fromUtf8(result.err).trimmed();
            QVERIFY2(error.startsWith("lumora-cli: The format of firmware file is not correct. Reason: ") && error.contains(reason),
                     qPrintable(error));
            QCOMPARE(machine.workspaceEntries(), QStringList());
        }
        // Checked once after both runs, since the trace holds both.
        QVERIFY(!machine.cameraTouched());
    }

    // A package without usb_updater.bin after one with it: the camera in ROM is
    // not given the earlier package's updater.
    void staleUpdaterIsNotUsed()
    {
        Machine machine(QJsonObject{{"drives", QJsonArray{stuckDrive("rom")}}});
        // The first package carries an updater; whatever this check leaves behind must not be used
        // by the rescue below.
        QCOMPARE(machine.run({"check-package", machine.package("ORBIT 400")}).exitCode, 0);
        upgradetest::PackageParts noUpdater;
        noUpdater.updater = false;
        // The second package is written as fw2.zip with updater set to false.
        const Result rescue = machine.run({"rescue", machine.package("ORBIT 400", noUpdater)});
        // Exit 1 with no camera contact: the rescue stops before sending anything.
        QCOMPARE(rescue.exitCode, 1);
        QCOMPARE(lines(rescue.out).last(), QString("Upgrade refused, nothing was sent to the camera: the camera is in its "
                                                   "boot ROM and the package has no usb_updater.bin."));
        QVERIFY(!machine.cameraTouched());
    }

    // Camera A is upgraded; camera B, stuck in u-Boot on another port, is left untouched.
    void twoCamerasOnlyTheChosenOneIsFlashed()
    {
        // The camera on 1-4 and a drive on 1-6 with its own serial; -c 0 selects the camera.
        Machine machine(QJsonObject{{"cameras", QJsonArray{orbit400()}},
                                    {"drives", QJsonArray{stuckDrive("uboot", {{"id", "stuck"}, {"port", "1-6"}, {"serial", "OR4000002"}})}}});
        const Result upgrade = machine.run({"upgrade", machine.package("ORBIT 400"), "-c", "0"});
        // stdout is shown on failure because the skipped-drive notice and the report are printed
        // there.
        QVERIFY2(upgrade.exitCode == 0, upgrade.out.constData());
        QVERIFY2(upgrade.out.contains("the camera on USB port 1-6 is in its u-Boot state and is left as it is"), upgrade.out.constData());
        QCOMPARE(lines(upgrade.out).last(), QString("Upgrade done. V1.0.0 → V2.0.0"));
        // Some cdb=e8 lines must exist, from the camera's own upgrade.
        const QStringList vendor = machine.trace("scsi").filter("cdb=e8");
        QVERIFY(!vendor.isEmpty());
        QCOMPARE(vendor.filter(" /dev/sdb ").size(), 0); // the stuck camera's drive
    }

    void rescueChecksTheFamily_data()
    {
        QTest::addColumn<QJsonObject>("drive");
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        // The vendor id is kept and the product id changed to 0x0999, so the drive's ids name no
        // known model.
        const QJsonObject unknownIds{{"vendorId", "0x5a17"}, {"productId", "0x0999"}};
        // An empty drive override keeps the orbit400() ids, which the tool matches with the
        // package's model.
        QTest::newRow("right model") << QJsonObject() << QByteArray("ORBIT 400") << false << 0 << QString();
        QTest::newRow("another model of the family")
            << QJsonObject() << QByteArray("ORBIT 160A") << false << 12
            << "lumora-cli: The upgrade version does not match this device. Reason: the camera in its update state is a ORBIT 400 and the package is for the ORBIT 160A";
        QTest::newRow("GC without --force") << unknownIds << QByteArray("ORBIT 400") << false << 12
                                            << "lumora-cli: the camera in its update state does not tell its model; if it is a ORBIT 400, run again with --force";
        // With --force, the drive with unknown ids is rescued with the package as given, and the
        // rescue succeeds.
        QTest::newRow("GC with --force") << unknownIds << QByteArray("ORBIT 400") << true << 0 << QString();
    }

    void rescueChecksTheFamily()
    {
        QFETCH(QJsonObject, drive);
        QFETCH(QByteArray, model);
        QFETCH(bool, force);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        Machine machine(QJsonObject{{"drives", QJsonArray{stuckDrive("rom", drive)}}});
        QStringList arguments{"rescue", machine.package(model)};
        if (force)
            arguments << "--force";
        const Result rescue = machine.run(arguments);
        QCOMPARE(rescue.exitCode, exitCode);
        // Success rows expect an empty standard error.
        QCOMPARE(QString::fromUtf8(rescue.err).trimmed(), error);
        if (exitCode != 0)
            QVERIFY(!machine.cameraTouched());
    }

    // A drive whose ids the rule does not name is found, but its USB device
    // node cannot be opened for writing: the rescue says so before anything
    // is sent, with the exact line for its ids; as root it goes through.
    void rescueOutOfReachNamesTheRuleLine_data()
    {
        QTest::addColumn<bool>("privileged");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("as the seat user") << false << 1;
        QTest::newRow("as root") << true << 0;
    }

    void rescueOutOfReachNamesTheRuleLine()
    {
        QFETCH(bool, privileged);
        QFETCH(int, exitCode);
        // Vendor 0x1b3f and product 0x0c52; the udev rule line below writes them as "1b3f" and
        // "0c52", without 0x.
        const QJsonObject chipIds{{"vendorId", "0x1b3f"}, {"productId", "0x0c52"}};
        // The scenario's privileged flag stands for the run as root in the second row.
        Machine machine(QJsonObject{{"drives", QJsonArray{stuckDrive("rom", chipIds)}}, {"privileged", privileged}});
        const Result rescue = machine.run({"rescue", machine.package("ORBIT 400"), "--force"});
        QCOMPARE(rescue.exitCode, exitCode);
        // As root the rescue succeeds, so only the refused row checks the message.
        if (privileged)
            return;
        const QString err = QString::fromUtf8(rescue.err);
        const QString line = R"(SUBSYSTEM=="usb", ATTR{idVendor}=="1b3f", ATTR{idProduct}=="0c52", TAG+="uaccess")";
        // /dev/bus/usb/001/002 is the node the simulation gives this drive.
        QVERIFY2(err.contains("its USB device node /dev/bus/usb/001/002 cannot be opened for writing"), qPrintable(err));
        // The rule line stands alone, indented by two spaces, so it can be copied as it is.
        QVERIFY2(err.contains("\n  " + line + "\n"), qPrintable(err));
        QVERIFY2(err.contains("echo '" + line + "' | sudo tee -a /etc/udev/rules.d/70-lumora.rules"), qPrintable(err));
        QVERIFY2(err.contains("sudo udevadm control --reload && sudo udevadm trigger"), qPrintable(err));
        QVERIFY2(err.contains("Running the rescue as root works at once."), qPrintable(err));
        QVERIFY(!machine.cameraTouched());
    }

    // The script ran, but the camera never came back: no success, and the rescue is named.
    void cameraNeverComesBack()
    {
        QJsonObject camera = orbit400();
        // updateDrive {"camera": false} is the scenario setting under which, as the report below
        // expects, the camera does not come back within the wait.
        camera.insert("updateDrive", QJsonObject{{"camera", false}});
        Machine machine(QJsonObject{{"cameras", QJsonArray{camera}}});
        const QString package = machine.package("ORBIT 400");
        // --wait 2 sets how long the tool waits for the camera, and the report quotes it: "within
        // 2 s".
        const Result upgrade = machine.run({"upgrade", package, "-c", "0", "--wait", "2", "--json"});
        QCOMPARE(upgrade.exitCode, 1);
        QVERIFY(!upgrade.json().value("success").toBool());
        QVERIFY2(upgrade.json().value("report").toString().startsWith("The camera did not come back within 2 s"),
                 upgrade.out.constData());
        // The rescue hint holds the same package path that was given to upgrade.
        QCOMPARE(upgrade.json().value("rescue").toString(), "lumora-cli rescue " + package);
        // There is no from or to field when the camera did not come back.
        QCOMPARE(shapeOf(upgrade.json()), (QStringList{"progress:number", "report:string", "rescue:string", "success:bool"}));
    }

    // Interrupted while chunks are in flight on a slow drive.
    void interrupted_data()
    {
        QTest::addColumn<int>("interrupts");
        QTest::newRow("once: finishes, then stops") << 1;
        QTest::newRow("twice: stops at once") << 2;
    }

    void interrupted()
    {
        QFETCH(int, interrupts);
        QJsonObject camera = orbit400();
        // chunkDelayMs 40 slows each chunk, so the signal lands while chunks are still going out.
        camera.insert("updateDrive", QJsonObject{{"protocolFaults", QJsonObject{{"chunkDelayMs", 40}}}});
        // Privileged, so the chunks show as scsi lines; the stop does not depend on the transport.
        Machine machine(QJsonObject{{"cameras", QJsonArray{camera}}, {"privileged", true}});
        upgradetest::PackageParts big;
        // 60 × 32768 = 1966080 bytes of kernel, so the transfer is still running when the signal
        // arrives.
        big.kernelSize = 60 * 32768;
        const QString package = machine.package("ORBIT 400", big);
        QProcess process;
        // Started rather than run, so the test can signal the process while it works.
        machine.start(process, {"upgrade", package, "-c", "0"});
        // Waits for the first traced chunk command before signalling.
        QTRY_VERIFY_WITH_TIMEOUT(!machine.trace("scsi").filter("cdb=e801").isEmpty(), deadlineMs(30000));
        QByteArray err;
        ::kill(pid_t(process.processId()), SIGINT);
        // readAllStandardError drains the buffer, so the text read so far is kept in err and the
        // notice is searched for in all of it.
        QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).contains("stops at the next safe point"), deadlineMs(10000));
        // The second SIGINT is sent only after the notice for the first has appeared, so the tool
        // has already taken the first one.
        if (interrupts == 2)
            ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(deadlineMs(60000)));
        const QStringList out = lines(process.readAllStandardOutput());
        // stdout has exactly two lines either way, so nothing else is printed between them.
        QCOMPARE(out.size(), 2); // "upgrading with ...", then the one report line
        if (interrupts == 1) {
            QCOMPARE(process.exitCode(), 0);
            QCOMPARE(out.last(), QString("Upgrade done. V1.0.0 → V2.0.0"));
        } else {
            // 130 is 128 plus SIGINT's number 2, the usual shell exit status for an interrupt.
            QCOMPARE(process.exitCode(), 130);
            QCOMPARE(out.last(), "Upgrade stopped; the camera is left in its update state. Rescue it with: lumora-cli rescue " + package);
            // It stopped between two chunks of the kernel, well before its last one.
            QVERIFY(machine.trace("scsi").filter("cdb=e801").size() < 50);
            QVERIFY(machine.trace("scsi").filter("cdb=e8040000000000008000").isEmpty());
        }
    }

    // A desktop user's upgrade carries the vendor commands inside CBWs over
    // usbfs; a privileged one sends them with SG_IO.
    void upgradeOverEachTransport_data()
    {
        QTest::addColumn<bool>("privileged");
        QTest::newRow("desktop user: Bulk-Only") << false;
        QTest::newRow("privileged: SG_IO") << true;
    }

    void upgradeOverEachTransport()
    {
        QFETCH(bool, privileged);
        Machine camera(QJsonObject{{"cameras", QJsonArray{orbit400()}}, {"privileged", privileged}});
        const Result upgrade = camera.run({"upgrade", camera.package("ORBIT 400"), "-c", "0"});
        QVERIFY2(upgrade.exitCode == 0, upgrade.err.constData());
        // Matches usbfs bulk writes of 31 bytes to endpoint 02 whose head has this form; only the
        // desktop user's run should produce them.
        const QRegularExpression cbw(" usb /dev/bus/usb/\\d{3}/\\d{3} bulk ep=02 len=31 head=55534243\\S{20}0ae8");
        // Matches SG_IO commands with cdb=e8 on a disk node that ended with rc=0.
        const QRegularExpression sgVendor(" scsi /dev/sd\\w cdb=e8\\S* .* rc=0$");
        int cbws = 0, sgVendors = 0;
        for (const QString &line : camera.trace("usb") + camera.trace("scsi")) {
            // A bool adds as 0 or 1, so these count the matching lines.
            cbws += cbw.match(line).hasMatch();
            sgVendors += sgVendor.match(line).hasMatch();
        }
        // Exactly one transport carries the vendor commands: bulk writes for the desktop user,
        // SG_IO for the privileged one.
        QCOMPARE(cbws > 0, !privileged);
        QCOMPARE(sgVendors > 0, privileged);
    }

    void doctor_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines"); // verdict lines that must be there
        QJsonObject drive = orbit400();
        drive.insert("id", "drive");
        drive.insert("port", "1-6");
        drive.insert("state", "rom");
        // Copies a device and adds its "denied" list, either "video" or "usbfs" in these rows.
        const auto with = [](QJsonObject device, const QJsonArray &denied) {
            device.insert("denied", denied);
            return device;
        };
        // The hint line the text output prints, indented by six spaces, under a FAIL for a denied
        // node.
        const QString fix = "      fix: install the udev rule: sudo cp ~/.local/lib/udev/rules.d/70-lumora.rules "
                            "/etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger";
        // Every check passes and the exit code is 0. The listed lines must appear, and other lines
        // may appear too.
        QTest::newRow("everything in place")
            << QJsonObject{{"cameras", QJsonArray{orbit400()}}, {"drives", QJsonArray{drive}}} << 0
            << QStringList{"ok    camera 0 (ORBIT 400): video node: /dev/video0 opens for reading and writing",
                           "ok    camera 0 (ORBIT 400): extension unit: unit 6 (by GUID) answers the version query: 1.0.0",
                           "ok    camera 0 (ORBIT 400): standard controls: 18 readable",
                           "ok    camera 0 (ORBIT 400): USB device node: /dev/bus/usb/001/002 opens for reading and writing",
                           "ok    update drive /dev/sdb: disk node: /dev/sdb opens for reading",
                           "ok    update drive /dev/sdb: INQUIRY: answered (ROM)",
                           "ok    update drive /dev/sdb: SG_IO vendor commands: refused to this user (no CAP_SYS_RAWIO); upgrades go over USB Bulk-Only",
                           "ok    update drive /dev/sdb: USB device node: /dev/bus/usb/001/003 opens for reading and writing",
                           "ok    update drive /dev/sdb: udev rule ids: 5a17:0305 is covered by 70-lumora.rules",
                           "ok    this machine: udev rule: installed at /etc/udev/rules.d/70-lumora.rules"};
        // The same drive with the chip maker's ids, shown as a CD-ROM.
        QJsonObject chipDrive = drive;
        chipDrive.insert("vendorId", "0x1b3f");
        chipDrive.insert("productId", "0x0c52");
        // cdrom true moves the drive's node from /dev/sdb to /dev/sr0 in the expected lines.
        chipDrive.insert("cdrom", true);
        // The FAIL for the USB node gives exit 1; the ids missing from the rule only warn.
        QTest::newRow("a CD-ROM drive with the chip maker's ids")
            << QJsonObject{{"drives", QJsonArray{chipDrive}}} << 1
            << QStringList{"ok    update drive /dev/sr0: disk node: /dev/sr0 opens for reading",
                           "ok    update drive /dev/sr0: INQUIRY: answered (ROM)",
                           "FAIL  update drive /dev/sr0: USB device node: /dev/bus/usb/001/002 cannot be opened: Permission denied",
                           "      fix: The update drive /dev/sr0 (USB id 1b3f:0c52) was found, but its USB device node "
                           "/dev/bus/usb/001/002 cannot be opened for writing, so the firmware cannot be sent to it as this "
                           "user. Nothing was sent.",
                           "             SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1b3f\", ATTR{idProduct}==\"0c52\", TAG+=\"uaccess\"",
                           "           Running the rescue as root works at once.",
                           "warn  update drive /dev/sr0: udev rule ids: 1b3f:0c52 is not covered by 70-lumora.rules",
                           "      fix: add this line to /etc/udev/rules.d/70-lumora.rules, then reload udev: "
                           "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1b3f\", ATTR{idProduct}==\"0c52\", TAG+=\"uaccess\""};
        // Without the video node the camera is not numbered and is named by its node instead.
        QTest::newRow("no access to the video node")
            << QJsonObject{{"cameras", QJsonArray{with(orbit400(), {"video"})}}} << 1
            // Not in `list` (this user cannot open it): named by its node, not by a number.
            << QStringList{"FAIL  camera on /dev/video0 (ORBIT 400): video node: /dev/video0 cannot be opened: Permission denied", fix,
                           "ok    camera on /dev/video0 (ORBIT 400): USB device node: /dev/bus/usb/001/002 opens for reading and writing"};
        // udevRules false leaves the rule file missing, which only warns; the FAIL lines set the
        // exit code.
        QTest::newRow("no access to the usbfs nodes, no rule")
            << QJsonObject{{"cameras", QJsonArray{with(orbit400(), {"usbfs"})}}, {"drives", QJsonArray{with(drive, {"usbfs"})}},
                           {"udevRules", false}} << 1
            << QStringList{"ok    camera 0 (ORBIT 400): video node: /dev/video0 opens for reading and writing",
                           "FAIL  camera 0 (ORBIT 400): USB device node: /dev/bus/usb/001/002 cannot be opened: Permission denied", fix,
                           "FAIL  update drive /dev/sdb: USB device node: /dev/bus/usb/001/003 cannot be opened: Permission denied",
                           "warn  this machine: udev rule: 70-lumora.rules is not installed"};
        // With privileged set, the usbfs refusal is only a warning and the exit code is 0.
        QTest::newRow("no usbfs access, but SG_IO passes vendor commands")
            << QJsonObject{{"cameras", QJsonArray{with(orbit400(), {"usbfs"})}}, {"privileged", true}} << 0
            << QStringList{"warn  camera 0 (ORBIT 400): USB device node: /dev/bus/usb/001/002 cannot be opened: Permission denied "
                           "(not needed while SG_IO passes vendor commands)"};
        // An empty scenario: nothing is found, which gives exit 3.
        QTest::newRow("nothing connected") << QJsonObject{} << 3
                                           << QStringList{"FAIL  no camera or update drive of this profile is connected"};
    }

    void doctor()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        Machine machine(scenario);
        // Plain text and JSON come from two runs of the same Machine, and they must agree.
        const Result plain = machine.run({"doctor"});
        QCOMPARE(plain.exitCode, exitCode);
        const QStringList out = QString::fromUtf8(plain.out).split('\n');
        for (const QString &line : lines)
            QVERIFY2(out.contains(line), qPrintable(line + "\n--- got:\n" + plain.out));
        // Exit 0 exactly when no line starts with "FAIL ".
        QCOMPARE(out.filter(QRegularExpression("^FAIL ")).isEmpty(), exitCode == 0);

        const Result json = machine.run({"doctor", "--json"});
        QCOMPARE(json.exitCode, exitCode);
        // ready is true only with exit 0.
        QCOMPARE(json.json().value("ready").toBool(), exitCode == 0);
        int failures = 0;
        for (const QJsonValue &check : json.json().value("checks").toArray())
            failures += check.toObject().value("verdict").toString() == "FAIL";
        // "^FAIL  \\S" counts verdict lines and leaves out the indented hint lines. The "nothing
        // connected" FAIL line has no entry in checks, so one is taken off when the exit code is
        // 3.
        QCOMPARE(failures, out.filter(QRegularExpression("^FAIL  \\S")).size() - (exitCode == 3 ? 1 : 0));
        // It only looks: no control set, no vendor or bulk command, nothing claimed.
        QCOMPARE(machine.trace("ctl").filter(" set ").size() + machine.trace("usb").size(), 0);
        QVERIFY(machine.trace("scsi").filter("cdb=e8").isEmpty());
    }

    // A camera with two capture nodes (two VideoStreaming interfaces) comes and goes once each time.
    void monitorFollowsTheTimeline_data()
    {
        QTest::addColumn<int>("streams");
        QTest::newRow("one stream") << 1;
        QTest::newRow("two streams") << 2;
    }
    void monitorFollowsTheTimeline()
    {
        QFETCH(int, streams);
        // The camera is not plugged at start. The timeline plugs it at 300 ms, unplugs it at 600
        // ms and plugs it again at 900 ms.
        QJsonObject late = orbit400();
        late.insert("plugged", false);
        QJsonArray streamList;
        // Each stream is an MJPEG capture node; even with two, each arrival and removal must be
        // reported once.
        for (int s = 0; s < streams; ++s)
            streamList.append(QJsonObject{{"formats", QJsonArray{"mjpeg"}}});
        late.insert("streams", streamList);
        Machine machine(QJsonObject{{"cameras", QJsonArray{late}},
                                    {"timeline", QJsonArray{QJsonObject{{"atMs", 300}, {"action", "plug"}, {"device", "cam"}},
                                                            QJsonObject{{"atMs", 600}, {"action", "unplug"}, {"device", "cam"}},
                                                            QJsonObject{{"atMs", 900}, {"action", "plug"}, {"device", "cam"}}}}});
        QProcess monitor;
        // The monitor runs until terminated, and its JSON lines are read as they come.
        machine.start(monitor, {"monitor", "--json"});
        QStringList events;
        QSet<QStringList> shapes;
        // The arrival after the removal comes after any duplicate the removal or the first arrival could bring.
        const auto back = [&] {
            for (const QJsonObject &line : newJsonLines(monitor)) {
                shapes.insert(shapeOf(line));
                events << line.value("event").toString();
            }
            // QTRY calls this repeatedly until the second arrival has been read or the deadline
            // passes.
            return events.count("camera-added") >= 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(back(), deadlineMs(20000));
        // The exact sequence is required, so a duplicate added or removed event from the second
        // node fails. The first event is the update-drive line.
        QCOMPARE(events, QStringList({"update-drive", "camera-added", "camera-removed", "camera-added"}));
        // Every event line has only "detail" and "event".
        QCOMPARE(shapes, (QSet<QStringList>{{"detail:string", "event:string"}}));
        // terminate() sends SIGTERM, and the monitor must end with exit 0.
        monitor.terminate();
        QVERIFY(monitor.waitForFinished(deadlineMs(10000)));
        QCOMPARE(monitor.exitCode(), 0);
    }

    void monitorPairsEachDriveWithItsPort()
    {
        // The late drive has its own id, port 1-4 and serial, and starts unplugged. The timeline
        // plugs it at 300 ms and unplugs the early one at 600 ms.
        QJsonObject late = stuckDrive("uboot", {{"id", "late"}, {"port", "1-4"}, {"serial", "OR4000002"}, {"plugged", false}});
        Machine machine(QJsonObject{
            {"drives", QJsonArray{stuckDrive("rom", {{"id", "early"}, {"port", "1-2"}}), late}},
            {"timeline", QJsonArray{QJsonObject{{"atMs", 300}, {"action", "plug"}, {"device", "late"}},
                                    QJsonObject{{"atMs", 600}, {"action", "unplug"}, {"device", "early"}}}}});
        QProcess monitor;
        machine.start(monitor, {"monitor", "--json"});
        QStringList events;
        QSet<QStringList> shapes;
        const auto collect = [&] {
            for (const QJsonObject &line : newJsonLines(monitor)) {
                shapes.insert(shapeOf(line));
                // Each event is reduced to "detail port", e.g. "ROM 1-2".
                events << line.value("detail").toString() + ' ' + line.value("port").toString();
            }
            // Three events: the early drive, the late one's arrival and the early one's removal.
            return events.size() >= 3;
        };
        QTRY_VERIFY_WITH_TIMEOUT(collect(), deadlineMs(20000));
        // The drive arriving on 1-4 is not taken for the one on 1-2, nor the other way round.
        QCOMPARE(events, (QStringList{"ROM 1-2", "u-Boot 1-4", "none 1-2"}));
        QCOMPARE(shapes, (QSet<QStringList>{{"detail:string", "event:string", "port:string"}}));
        monitor.terminate();
        QVERIFY(monitor.waitForFinished(deadlineMs(10000)));
        QCOMPARE(monitor.exitCode(), 0);
        // Nothing is left unread after the exit, so no line came after the three.
        QVERIFY(monitor.readAll().isEmpty());
        // It only looks: no drive is opened for writing, no vendor command.
        QVERIFY(machine.trace("scsi").filter("cdb=e8").isEmpty());
    }

    // ---- memory, presets, controls, snapshot ----

    void controlsListTheFullSet()
    {
        Machine machine({{"cameras", QJsonArray{orbit400()}}});
        const Result result = machine.run({"controls", "--json"});
        QCOMPARE(result.exitCode, 0);
        QStringList names;
        QJsonObject exposure;
        for (const QJsonValue &v : result.json().value("controls").toArray()) {
            names << v.toObject().value("name").toString();
            if (names.last() == "auto_exposure")
                exposure = v.toObject();
        }
        // These 18 names match the doctor's "18 readable"; the output may hold more controls than
        // these.
        for (const char *name : {"brightness", "contrast", "saturation", "hue", "hue_automatic", "sharpness", "gain",
                                 "white_balance_automatic", "white_balance_temperature", "backlight_compensation",
                                 "auto_exposure", "exposure_time_absolute", "exposure_dynamic_framerate", "pan_absolute",
                                 "tilt_absolute", "zoom_absolute", "focus_absolute", "focus_automatic_continuous"})
            QVERIFY2(names.contains(name), name);
        QCOMPARE(exposure.value("type").toString(), QString("menu"));
        // Value 3 with two menu items, the first being "Manual Mode". The rows of
        // controlsSetAndReadBack take index 1 as Manual Mode, refuse 2, and get shows 3 as
        // Aperture Priority Mode.
        QCOMPARE(exposure.value("value").toInt(), 3);
        QCOMPARE(exposure.value("menu").toArray().size(), 2);
        QCOMPARE(exposure.value("menu").toArray().at(0).toObject().value("name").toString(), QString("Manual Mode"));
    }

    // Menu and boolean controls by their V4L2 names; a value under an automatic mode is refused.
    void controlsSetAndReadBack_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::newRow("menu by item name") << QStringList{"set", "auto_exposure", "manual"} << 0 << "auto_exposure: Manual Mode";
        QTest::newRow("menu by index") << QStringList{"set", "auto_exposure", "1"} << 0 << "auto_exposure: Manual Mode";
        // 2 lies between the two items 1 and 3, so it is refused as a value error (4).
        QTest::newRow("menu index not an item") << QStringList{"set", "auto_exposure", "2"} << 4 << "";
        QTest::newRow("boolean off") << QStringList{"set", "white_balance_automatic", "off"} << 0 << "white_balance_automatic: 0";
        QTest::newRow("boolean by number") << QStringList{"set", "white_balance_automatic", "0"} << 0 << "white_balance_automatic: 0";
        // Automatic modes take the words their messages use.
        QTest::newRow("automatic mode manual") << QStringList{"set", "white_balance_automatic", "manual"} << 0
                                               << "white_balance_automatic: 0";
        QTest::newRow("automatic mode auto") << QStringList{"set", "white_balance_automatic", "auto"} << 0
                                             << "white_balance_automatic: 1";
        // "auto" picks the automatic menu item, which is Aperture Priority Mode here.
        QTest::newRow("automatic menu auto") << QStringList{"set", "auto_exposure", "auto"} << 0
                                             << "auto_exposure: Aperture Priority Mode";
        QTest::newRow("automatic menu off") << QStringList{"set", "auto_exposure", "off"} << 0 << "auto_exposure: Manual Mode";
        // gain has no automatic mode, so "auto" is a value error.
        QTest::newRow("auto word on a plain control") << QStringList{"set", "gain", "auto"} << 4 << "";
        // auto_exposure starts at 3, an automatic mode, so the exposure time is refused with exit
        // 1.
        QTest::newRow("value under auto") << QStringList{"set", "exposure_time_absolute", "500"} << 1 << "";
        // 1000 is past gain's range, so the exit code is 4.
        QTest::newRow("out of range") << QStringList{"set", "gain", "1000"} << 4 << "";
        QTest::newRow("get a menu") << QStringList{"get", "auto_exposure"} << 0 << "auto_exposure: Aperture Priority Mode";
        QTest::newRow("unknown control") << QStringList{"get", "no_such_control"} << 2 << "";
    }
    void controlsSetAndReadBack()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        Machine machine({{"cameras", QJsonArray{orbit400()}}});
        const Result result = machine.run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        // An empty out means only the exit code and the error prefix are checked.
        if (!out.isEmpty())
            QCOMPARE(QString::fromUtf8(result.out).trimmed(), out);
        if (exitCode != 0)
            QVERIFY(result.err.startsWith("lumora-cli: "));
        // value(2) is the third argument, or empty when there is none; only the "500" row checks
        // that nothing was written.
        if (arguments.value(2) == "500")
            QVERIFY(machine.trace("ctl").filter(" set ").isEmpty());
    }

    // A set is remembered; the next process finds the camera at its defaults and restores it.
    void restoreOnce()
    {
        Machine machine({{"cameras", QJsonArray{orbit400()}}});
        // Two runs, two processes; each set is remembered in the shared home.
        QCOMPARE(machine.run({"set", "brightness", "170"}).exitCode, 0);
        QCOMPARE(machine.run({"set", "auto_exposure", "manual"}).exitCode, 0);
        const Result result = machine.run({"restore"});
        QCOMPARE(result.exitCode, 0);
        // Each line gives the value found at defaults and the remembered one: brightness 128 ->
        // 170, and auto_exposure 3 -> 1, the manual item.
        QCOMPARE(QString::fromUtf8(result.out).trimmed().split('\n'),
                 QStringList({"/dev/video0: restored auto_exposure 3 -> 1", "/dev/video0: restored brightness 128 -> 170"}));
        // The memory file is named vendor-product-serial under home/.config, since HOME points
        // into the Machine's directory.
        QVERIFY(QFileInfo::exists(machine.path() + "/home/.config/lumora/cameras/5a17-0305-OR4000001.json"));
    }

    void presets()
    {
        Machine machine({{"cameras", QJsonArray{orbit400()}}});
        // A camera with no preset gives this line.
        QCOMPARE(machine.run({"preset", "list"}).out.trimmed(), QByteArray("no presets for this camera"));
        QCOMPARE(machine.run({"preset", "save", "Desk"}).exitCode, 0);
        // Words after the name are joined with a space into one name, "White board".
        QCOMPARE(machine.run({"preset", "save", "White", "board"}).exitCode, 0);
        const QJsonArray list = machine.run({"preset", "list", "--json"}).json().value("presets").toArray();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(1).toObject().value("name").toString(), QString("White board"));
        // Slots count from 1 in save order, so the second preset is slot 2.
        QCOMPARE(list.at(1).toObject().value("slot").toInt(), 2);
        // Names are matched without regard to case.
        QCOMPARE(machine.run({"preset", "recall", "desk"}).exitCode, 0);
        // A recall can name a slot number instead of a name.
        QCOMPARE(machine.run({"preset", "recall", "2"}).exitCode, 0);
        // An unknown preset name gives exit 1.
        QCOMPARE(machine.run({"preset", "recall", "nowhere"}).exitCode, 1);
        QCOMPARE(machine.run({"preset", "delete", "Desk"}).exitCode, 0);
        QCOMPARE(machine.run({"preset", "list", "--json"}).json().value("presets").toArray().size(), 1);
        // An unknown subcommand, or a save without a name, is a usage error (2).
        QCOMPARE(machine.run({"preset", "fly"}).exitCode, 2);
        QCOMPARE(machine.run({"preset", "save"}).exitCode, 2);
    }

    void snapshot_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("png") << "shot.png";
        QTest::newRow("jpeg") << "shot.jpg";
    }
    void snapshot()
    {
        QFETCH(QString, file);
        Machine machine({{"cameras", QJsonArray{orbit400()}}});
        const QString path = machine.path() + "/" + file;
        const Result result = machine.run({"snapshot", path});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QImage image;
        QVERIFY(image.load(path));
        // The simulated camera gives 1920×1080 frames.
        QCOMPARE(image.size(), QSize(1920, 1080));
        // The file's content is read back, so the written format itself, not only the file name,
        // must follow the extension.
        QCOMPARE(QImageReader(path).format(), file.endsWith("png") ? QByteArray("png") : QByteArray("jpeg"));
    }

    // A file it cannot write is refused before the camera streams, and no folder is made.
    void snapshotRefusals_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("bmp") << "shot.bmp" << 2 << "snapshot writes .png, .jpg or .jpeg files";
        QTest::newRow("text") << "shot.txt" << 2 << "snapshot writes .png, .jpg or .jpeg files";
        // A missing folder is refused with exit 1 rather than created; the extension itself is
        // accepted.
        QTest::newRow("missing folder") << "missing/deeper/shot.png" << 1 << "does not exist";
    }
    void snapshotRefusals()
    {
        QFETCH(QString, file);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        Machine machine({{"cameras", QJsonArray{orbit400()}}});
        const QString path = machine.path() + "/" + file;
        const Result result = machine.run({"snapshot", path});
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.err.startsWith("lumora-cli: ") && result.err.contains(message.toUtf8()), result.err.constData());
        // Nothing is written at the path, and no missing/ folder is created.
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(machine.path() + "/missing"));
        // No streamon in the v4l2 trace: the refusal comes before the camera streams.
        QVERIFY(machine.trace("v4l2").filter("streamon").isEmpty());
    }

    // The watch applies the memory to a camera plugged in while it runs, and ends on SIGTERM.
    // The arrival is announced by the camera's first capture node; with two
    // streams and MJPEG on the second, the listed camera is the other node.
    void restoreWatch_data()
    {
        QTest::addColumn<QJsonArray>("streams");
        QTest::newRow("one stream") << QJsonArray{};
        QTest::newRow("two streams, MJPEG on the second")
            << QJsonArray{QJsonObject{{"formats", QJsonArray{"yuyv"}}}, QJsonObject{{"formats", QJsonArray{"mjpeg"}}}};
    }
    void restoreWatch()
    {
        QFETCH(QJsonArray, streams);
        QJsonObject absent = orbit400();
        absent.insert("plugged", false);
        if (!streams.isEmpty())
            absent.insert("streams", streams);
        // A separate Machine with the camera plugged, used only to write the remembered brightness
        // 170 into its home.
        Machine first({{"cameras", QJsonArray{orbit400()}}});
        QCOMPARE(first.run({"set", "brightness", "170"}).exitCode, 0);
        Machine machine({{"cameras", QJsonArray{absent}},
                         {"timeline", QJsonArray{QJsonObject{{"atMs", 1500}, {"action", "plug"}, {"device", "cam"}}}}});
        // The same home: the memory the first machine's run wrote.
        QVERIFY(QDir(machine.path() + "/home").removeRecursively());
        // The first home is moved in after the second's own home was removed, so the watch finds
        // the memory.
        QVERIFY(QDir().rename(first.path() + "/home", machine.path() + "/home"));
        QProcess watch;
        // The watch runs until SIGTERM; the camera is plugged at 1500 ms.
        machine.start(watch, {"restore", "--watch"});
        QVERIFY(watch.waitForStarted());
        QByteArray out;
        // Output is accumulated across polls, since readAllStandardOutput drains the buffer.
        QTRY_VERIFY_WITH_TIMEOUT((out += watch.readAllStandardOutput()).contains("restored brightness 128 -> 170"), deadlineMs(20000));
        watch.terminate();
        QVERIFY(watch.waitForFinished(deadlineMs(10000)));
        // SIGTERM must end the watch as a normal exit with code 0.
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.exitCode(), 0);
    }
};

// QTEST_GUILESS_MAIN uses QCoreApplication, so no display is needed; each case drives the tool
// through QProcess.
QTEST_GUILESS_MAIN(TestCommands)
#include "test_commands.moc"
