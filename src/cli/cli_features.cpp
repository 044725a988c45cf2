#include "cli/cli_features.h"
#include "cli/cli_output.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonValue>
#include <QThread>

#include <cstdlib>

using namespace lumora::camera;

namespace {

constexpr int kRestartWaitMs = 30000;
constexpr int kPadRestoreDelayMs = 100;

QString modelName(SelectedCamera &session)
{
    const QString name = modelDisplayName(session.model());
    return name.isEmpty() ? shortDeviceName(session.info().friendlyName) : name;
}

// Why a feature is not offered, in words; empty when it is.
QString refusal(SelectedCamera &session, const FeatureInfo &info)
{
    Camera &camera = session.camera();
    const QString name = QLatin1String(info.name);
    switch (camera.availability(info.id)) {
    case Availability::Available: return {};
    case Availability::NoCamera: return QStringLiteral("no camera is open");
    case Availability::NotOnModel:
        return QStringLiteral("%1 cannot be adjusted on the %2").arg(name, modelName(session));
    case Availability::Held:
        return QStringLiteral("%1 is held %2 on the %3").arg(name, choiceText(info, camera.state().trackMode), modelName(session));
    case Availability::NotInMode: {
        const QString mode = choiceText(featureInfo(Feature::Tracking), camera.state().trackMode);
        if (info.id == Feature::FieldOfView)
            return QStringLiteral("fov applies only while tracking is off (it is %1)").arg(mode);
        if (info.id == Feature::TrackingSpeed && camera.state().trackMode == 1)
            return QStringLiteral("tracking-speed applies only with tracking-effect smooth (it is immediate)");
        return QStringLiteral("%1 applies only while tracking is auto-framing (it is %2)").arg(name, mode);
    }
    }
    return {};
}

struct Reading {
    bool ok = false;
    int value = 0;
    int automatic = -1; // -1: no automatic mode
};

Reading readValue(SelectedCamera &session, const FeatureInfo &info)
{
    Reading reading;
    Camera &camera = session.camera();
    reading.ok = camera.read(info.id, &reading.value);
    if (reading.ok && info.kind == ValueKind::Number)
        reading.automatic = camera.autoState(info.id);
    return reading;
}

// The unit a feature's value is in, where it has one.
QString unitOf(Feature id)
{
    switch (id) {
    case Feature::Pan:
    case Feature::Tilt:
    case Feature::FieldOfView: return QStringLiteral("degrees");
    case Feature::AntiFlicker: return QStringLiteral("Hz");
    default: return {};
    }
}

// The step the camera rounds a number feature to, in the feature's units.
int stepOf(Camera &camera, Feature id)
{
    struct Row {
        Feature feature;
        const char *control;
        int scale;
    };
    static const Row rows[] = {{Feature::Pan, "pan_absolute", 3600},   {Feature::Tilt, "tilt_absolute", 3600},
                               {Feature::Zoom, "zoom_absolute", 1},    {Feature::Focus, "focus_absolute", 1},
                               {Feature::Brightness, "brightness", 1}, {Feature::Contrast, "contrast", 1},
                               {Feature::Hue, "hue", 1},               {Feature::Saturation, "saturation", 1},
                               {Feature::Sharpness, "sharpness", 1}};
    for (const Row &row : rows) {
        if (row.feature != id)
            continue;
        const QVector<V4l2Control> controls = camera.controls();
        const V4l2Control *control = findControl(controls, QLatin1String(row.control));
        return control ? qMax(1, int(control->step / row.scale)) : 1;
    }
    return 1;
}

QString factorText(int zoom)
{
    return QString::number(zoomFactor(zoom), 'g', 3) + QLatin1Char('x');
}

// The value with its unit where it has one; zoom as the raw value and its factor.
QString text(const FeatureInfo &info, const Reading &reading)
{
    const QString unit = unitOf(info.id);
    QString shown;
    if (info.kind == ValueKind::Choice)
        shown = choiceText(info, reading.value);
    else if (reading.automatic == 1)
        return QStringLiteral("auto");
    else if (info.id == Feature::Zoom)
        return QStringLiteral("%1 (%2)").arg(reading.value).arg(factorText(reading.value));
    else
        shown = QString::number(reading.value);
    return unit.isEmpty() ? shown : QStringLiteral("%1 %2").arg(shown, unit);
}

QJsonObject jsonOf(const FeatureInfo &info, const Reading &reading)
{
    QJsonObject object{{QStringLiteral("feature"), QLatin1String(info.name)}};
    if (info.kind == ValueKind::Choice) {
        object.insert(QStringLiteral("value"), choiceText(info, reading.value));
    } else {
        object.insert(QStringLiteral("value"), reading.value);
        if (reading.automatic >= 0)
            object.insert(QStringLiteral("auto"), reading.automatic == 1);
        if (info.id == Feature::Zoom)
            object.insert(QStringLiteral("factor"), zoomFactor(reading.value));
    }
    if (!unitOf(info.id).isEmpty())
        object.insert(QStringLiteral("unit"), unitOf(info.id));
    return object;
}

void report(const FeatureInfo &info, const Reading &reading, bool json)
{
    if (json)
        printJson(jsonOf(info, reading));
    else
        printLine(QStringLiteral("%1: %2").arg(QLatin1String(info.name), text(info, reading)));
}

int lostOr(SelectedCamera &session, int code, const QString &message)
{
    return session.present() ? fail(code, message) : fail(ExitNoCamera, QStringLiteral("the camera was unplugged"));
}

// The pad's re-apply the window runs shortly after tracking goes off.
void runPadRestore(Camera &camera)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kPadRestoreDelayMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPadRestoreDelayMs);
        QThread::msleep(10);
    }
    camera.restorePad();
}

// `automatic`: to the automatic mode; else back to manual at the value reached.
int setAutomatic(SelectedCamera &session, const FeatureInfo &info, bool automatic, bool json)
{
    Camera &camera = session.camera();
    const QString name = QLatin1String(info.name);
    if (info.kind != ValueKind::Number || camera.autoState(info.id) < 0)
        return fail(ExitOutOfRange, QStringLiteral("%1 has no automatic mode on the %2").arg(name, modelName(session)));
    const QString mode = automatic ? QStringLiteral("auto") : QStringLiteral("manual");
    if (!(automatic ? camera.setAuto(info.id) : camera.setManual(info.id)).sent)
        return lostOr(session, ExitFailure, QStringLiteral("the camera did not take %1 %2").arg(name, mode));
    Reading reading = readValue(session, info);
    if (!reading.ok)
        return lostOr(session, ExitFailure, QStringLiteral("the camera did not report %1").arg(name));
    report(info, reading, json);
    return (reading.automatic == 1) == automatic
               ? ExitOk
               : fail(ExitFailure, QStringLiteral("the camera kept %1 %2").arg(name, automatic ? QStringLiteral("manual") : QStringLiteral("auto")));
}

} // namespace

QStringList featureNames()
{
    QStringList names;
    for (const FeatureInfo &info : features())
        names << QLatin1String(info.name);
    return names;
}

QString featureValues(const QString &name)
{
    const FeatureInfo *info = featureNamed(name);
    if (!info)
        return {};
    if (info->kind == ValueKind::Choice)
        return choiceWords(*info);
    return QStringLiteral("a number within the camera's range, or auto or manual where the camera has an automatic mode");
}

bool isFeature(const QString &name)
{
    return featureNamed(name) != nullptr;
}

int infoCommand(SelectedCamera &session, bool json)
{
    Camera &camera = session.camera();
    const QString version = session.firmwareVersion();
    QJsonObject features;
    QJsonObject controls;
    QJsonArray unavailable;
    QStringList lines{QStringLiteral("model: %1").arg(modelName(session)),
                      QStringLiteral("name: %1").arg(shortDeviceName(session.info().friendlyName)),
                      QStringLiteral("node: %1").arg(session.listed().node),
                      QStringLiteral("firmware: %1").arg(version.isEmpty() ? QStringLiteral("unknown") : version)};
    for (const FeatureInfo &info : lumora::camera::features()) {
        const QString name = QLatin1String(info.name);
        if (camera.availability(info.id) == Availability::NotOnModel) {
            unavailable.append(name);
            lines << QStringLiteral("%1: not adjustable on this model").arg(name);
            if (info.kind == ValueKind::Number)
                controls.insert(name, QJsonObject{{QStringLiteral("adjustable"), false}});
            continue;
        }
        const Reading reading = readValue(session, info);
        if (!reading.ok) {
            lines << QStringLiteral("%1: unavailable").arg(name);
            continue;
        }
        if (info.kind == ValueKind::Choice) {
            features.insert(name, choiceText(info, reading.value));
            lines << QStringLiteral("%1: %2").arg(name, choiceText(info, reading.value));
            continue;
        }
        const ParameterRange range = camera.rangeOf(info.id);
        QJsonObject control{{QStringLiteral("adjustable"), true},
                            {QStringLiteral("value"), reading.value},
                            {QStringLiteral("min"), range.minimum},
                            {QStringLiteral("max"), range.maximum},
                            {QStringLiteral("default"), range.defaultValue}};
        if (reading.automatic >= 0)
            control.insert(QStringLiteral("auto"), reading.automatic == 1);
        controls.insert(name, control);
        lines << QStringLiteral("%1: %2 (%3 to %4, default %5%6)")
                     .arg(name, text(info, reading))
                     .arg(range.minimum)
                     .arg(range.maximum)
                     .arg(range.defaultValue)
                     .arg(reading.automatic >= 0 ? QStringLiteral(", auto possible") : QString());
    }
    if (!session.present())
        return fail(ExitNoCamera, QStringLiteral("the camera was unplugged"));
    if (json) {
        printJson({{QStringLiteral("model"), modelName(session)},
                   {QStringLiteral("modelIndex"), session.model()},
                   {QStringLiteral("name"), shortDeviceName(session.info().friendlyName)},
                   {QStringLiteral("node"), session.listed().node},
                   {QStringLiteral("serial"), session.listed().serial},
                   {QStringLiteral("port"), session.listed().port},
                   {QStringLiteral("pathId"), session.info().pathId},
                   {QStringLiteral("devicePath"), session.listed().devicePath},
                   {QStringLiteral("firmware"), version},
                   {QStringLiteral("restore"), camera.memory().restoreEnabled()},
                   {QStringLiteral("features"), features},
                   {QStringLiteral("controls"), controls},
                   {QStringLiteral("notAdjustable"), unavailable}});
    } else {
        for (const QString &line : lines)
            printLine(line);
    }
    return ExitOk;
}

int getCommand(SelectedCamera &session, const QString &name, bool json)
{
    const FeatureInfo *info = featureNamed(name);
    if (!info)
        return fail(ExitUsage, QStringLiteral("unknown feature \"%1\"").arg(name));
    if (session.camera().availability(info->id) == Availability::NotOnModel)
        return fail(ExitFailure, refusal(session, *info));
    const Reading reading = readValue(session, *info);
    if (!reading.ok || !session.present())
        return lostOr(session, ExitFailure, QStringLiteral("the camera did not report %1").arg(QLatin1String(info->name)));
    report(*info, reading, json);
    return ExitOk;
}

int setCommand(SelectedCamera &session, const QString &name, const QString &value, bool json)
{
    const FeatureInfo *found = featureNamed(name);
    if (!found)
        return fail(ExitUsage, QStringLiteral("unknown feature \"%1\"").arg(name));
    const FeatureInfo &info = *found;
    const QString featureName = QLatin1String(info.name);
    Camera &camera = session.camera();
    const bool automatic = value.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0;
    const bool manual = value.compare(QLatin1String("manual"), Qt::CaseInsensitive) == 0;
    int wanted = 0;
    if (info.kind == ValueKind::Choice) {
        const Choice *choice = choiceWord(info, value);
        if (!choice)
            return fail(ExitOutOfRange, QStringLiteral("%1 takes %2, not \"%3\"").arg(featureName, choiceWords(info), value));
        wanted = choice->value;
    }
    const QString why = refusal(session, info);
    if (!why.isEmpty())
        return fail(ExitFailure, why);
    if (automatic || (manual && info.kind == ValueKind::Number))
        return setAutomatic(session, info, automatic, json);
    if (info.kind == ValueKind::Number) {
        bool isNumber = false;
        wanted = value.toInt(&isNumber);
        const ParameterRange range = camera.rangeOf(info.id);
        if (!isNumber || wanted < range.minimum || wanted > range.maximum)
            return fail(ExitOutOfRange, QStringLiteral("%1 takes %2 to %3, not \"%4\"")
                                            .arg(featureName).arg(range.minimum).arg(range.maximum).arg(value));
    }

    int before = -1;
    const bool restarts = info.id == Feature::Hd || info.id == Feature::Mic;
    if (restarts)
        camera.read(info.id, &before);
    bool padDue = false;
    const QMetaObject::Connection watch = QObject::connect(&camera, &Camera::padRestoreDue, [&padDue] { padDue = true; });
    const SetResult result = camera.set(info.id, wanted);
    QObject::disconnect(watch);
    if (padDue)
        runPadRestore(camera);

    if (result.restarting && before != wanted) {
        // The camera re-enumerates to apply it; what it has is read once it is back.
        if (!session.reopenAfterRestart(kRestartWaitMs))
            return fail(ExitNoCamera, QStringLiteral("the camera did not come back after restarting"));
    } else if (!result.sent) {
        return lostOr(session, ExitFailure, QStringLiteral("the camera did not take %1 %2").arg(featureName, value));
    }
    const Reading reading = readValue(session, info);
    if (!reading.ok || !session.present())
        return lostOr(session, ExitFailure, QStringLiteral("the camera did not take %1 %2").arg(featureName, value));
    report(info, reading, json);
    // A value rounded to the camera's step is taken, as V4L2 rounds it.
    if (reading.value != wanted
        && (reading.automatic == 1 || info.kind != ValueKind::Number || std::abs(reading.value - wanted) >= stepOf(camera, info.id)))
        return fail(ExitFailure, QStringLiteral("the camera kept %1 at %2").arg(featureName, text(info, reading)));
    return ExitOk;
}
