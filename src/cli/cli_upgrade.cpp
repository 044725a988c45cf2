/*
 * Checks a firmware package against the selected camera, or against a camera waiting as an update
 * drive, then runs an UpgradeSession while a local event loop collects progress, the version
 * change and the result. checkFor serves both the check and the upgrade commands and maps each
 * verdict kind to an exit code. Without a session, the first update drive is checked for access
 * and, when it is the only drive, for family before anything is written. Signals during the run
 * are passed on to the session's interrupt. A failure that leaves the camera in its update state
 * adds a rescue command to the report.
 */
#include "cli/cli_upgrade.h"
#include "cli/cli_output.h"
#include "cli/cli_signals.h"
#include "upgrade/driveaccess.h"
#include "upgrade/firmwarepackage.h"
#include "upgrade/updatechannel.h"
#include "upgrade/firmwareworkspace.h"
#include "upgrade/upgradetarget.h"
#include "upgrade/upgradesession.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <memory>


using namespace lumora::upgrade;

namespace {

// While bytes are being sent the bar shows at most 95%; only finish() can raise it further.
constexpr int kProgressCeiling = 95;

// version is filled only for ExitOk. model is kNoModel for unreadable, bad-format and corrupted
// packages.
struct PackageCheckResult {
    int exitCode;
    QString verdict; // empty when the package is usable
    int model;
    QString version;
};

QString withReason(const QString &verdict, const QString &reason)
{
    // "Bad file." with reason "no header" gives "Bad file. Reason: no header"; an empty reason
    // leaves the verdict as it is.
    return reason.isEmpty() ? verdict : QStringLiteral("%1 Reason: %2").arg(verdict, reason);
}

PackageCheckResult checkFor(const QString &package, const QString &workspace, SelectedCamera *session)
{
    const QFileInfo file(package);
    // An unreadable path is rejected before it reaches judgePackage.
    if (!file.isFile() || !file.isReadable())
        return {ExitUnreadable, QStringLiteral("cannot read %1").arg(package), kNoModel, {}};
    // Without a session the package is judged against kAnyCameraModel.
    const PackageVerdict verdict = judgePackage(package, workspace, session ? session->model() : kAnyCameraModel);
    if (verdict.kind == PackageVerdict::BadFormat)
        return {ExitBadFormat, withReason(verdict.text, verdict.reason), kNoModel, {}};
    if (verdict.kind == PackageVerdict::Corrupted)
        return {ExitCorrupted, withReason(verdict.text, verdict.reason), kNoModel, {}};
    qDebug() << "firmware file model:" << verdict.model;
    if (verdict.kind == PackageVerdict::Mismatch)
        return {ExitMismatch, verdict.text, verdict.model, {}};
    return {ExitOk, QString(), verdict.model, verdict.version};
}

QString shellQuoted(const QString &text)
{
    static const QRegularExpression plain("^[A-Za-z0-9_./+:=@%-]+$");
    // Text made only of the listed characters is returned unquoted. Anything else is wrapped in
    // single quotes, with each ' written as '\''. For example, "my fw.zip" becomes 'my fw.zip'.
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    quoted.replace('\'', QStringLiteral("'\\''"));
    return '\'' + quoted + '\'';
}

QString rescueCommand(const QString &package)
{
    // The absolute path lets the printed command run from any directory.
    return QStringLiteral("lumora-cli rescue %1").arg(shellQuoted(QFileInfo(package).absoluteFilePath()));
}

QString versionChange(const QString &before, const QString &after)
{
    // Gives "V1.2 → V1.3", or just "V1.3" when the earlier version is unknown.
    return before.isEmpty() ? QStringLiteral("V%1").arg(after) : QStringLiteral("V%1 → V%2").arg(before, after);
}

// Progress from the bytes the camera has taken, held below the ceiling until the result.
class ProgressLine {
public:
    // Draws only for text output going to a terminal; in JSON or redirected output the bar draws
    // nothing.
    explicit ProgressLine(bool json) : m_terminal(!json && resultsToTerminal()) { draw(); }
    void update(qint64 sent, qint64 total)
    {
        // For example, 512 of 1024 bytes gives 50; sent equal to total is held at 95; a total of 0
        // gives 0. Only a rise causes a redraw.
        const int percent = total > 0 ? int(qMin<qint64>(kProgressCeiling, sent * 100 / total)) : 0;
        if (percent > m_progress) {
            m_progress = percent;
            draw();
        }
    }
    void finish(int progress)
    {
        // The bar never moves backwards. A failure passes 0, which leaves the bar where it
        // stopped.
        m_progress = qMax(m_progress, progress);
        draw();
        if (m_terminal)
            std::fputs("\n", resultStream());
    }

private:
    void draw()
    {
        if (!m_terminal)
            return;
        constexpr int kWidth = 40;
        // Out of 40 cells, 50% fills 20 with '#'.
        const int filled = m_progress * kWidth / 100;
        std::fprintf(resultStream(), "\rUpgrading [%s%s] %3d%%", QByteArray(filled, '#').constData(),
                     QByteArray(kWidth - filled, ' ').constData(), m_progress);
        std::fflush(resultStream());
    }

    const bool m_terminal;
    int m_progress = 0;
};

} // namespace

int checkPackageCommand(const QString &package, SelectedCamera *session, bool json)
{
    const PackageCheckResult check = checkFor(package, firmwareWorkspace(), session);
    if (check.exitCode != ExitOk)
        return fail(check.exitCode, check.verdict);
    if (json)
        printJson({{QStringLiteral("model"), modelDisplayName(check.model)},
                   {QStringLiteral("modelIndex"), check.model},
                   {QStringLiteral("version"), check.version}});
    else
        printLine(QStringLiteral("package model: %1 (%2)%3")
                      .arg(modelDisplayName(check.model))
                      .arg(check.model)
                      .arg(check.version.isEmpty() ? QString() : QStringLiteral(", firmware V%1").arg(check.version)));
    return ExitOk;
}

int upgradeCommand(const QString &package, const ManufacturerProfile &profile, SelectedCamera *session, bool json,
                   int waitSeconds, bool force)
{
    const QString workspace = firmwareWorkspace();
    const PackageCheckResult check = checkFor(package, workspace, session);
    if (check.exitCode != ExitOk)
        return fail(check.exitCode, check.verdict);

    // With a session, the target carries the node, a short name and the firmware read at open.
    UpgradeTarget target;
    if (session) {
        target.node = session->info().alias;
        target.name = shortDeviceName(session->info().friendlyName);
        target.version = session->firmwareVersion();
        // Other update drives are only reported; nothing is done to them.
        for (const UpdateDriveInfo &other : listUpdateDrives(profile.code))
            printLine(QStringLiteral("the camera on USB port %1 is in its %2 state and is left as it is; "
                                     "rescue it afterwards with lumora-cli rescue and its own package")
                          .arg(other.port, updateStateName(other.state)));
    } else {
        const QVector<UpdateDriveInfo> drives = listUpdateDrives(profile.code);
        if (drives.isEmpty())
            return fail(ExitNoCamera, QStringLiteral("No camera device detected."));
        // The drive the run would take, said before anything is written to it.
        const QString problem = checkDriveAccess(drives.first()).explanation(drives.first());
        if (!problem.isEmpty()) {
            clearWorkspace(workspace);
            return fail(ExitFailure, problem);
        }
        // The family is checked only when there is exactly one drive; with several, target.port
        // stays empty.
        if (drives.size() == 1) {
            QString family;
            const FamilyMatch match = matchRescueFamily(drives.first(), check.model, &family);
            if (match == FamilyMatch::Other) {
                clearWorkspace(workspace);
                return fail(ExitMismatch, withReason(QStringLiteral("The upgrade version does not match this device."),
                                                     QStringLiteral("the camera in its update state is a %1 and the package is for the %2")
                                                         .arg(family, modelDisplayName(check.model))));
            }
            // A drive that does not tell its model goes ahead only with --force.
            if (match == FamilyMatch::Unknown && !force)
                return fail(ExitMismatch, QStringLiteral("the camera in its update state does not tell its model; "
                                                         "if it is a %1, run again with --force")
                                              .arg(modelDisplayName(check.model)));
            target.port = drives.first().port;
        }
    }
    // Text output that is not on a terminal gets one plain line in place of the bar.
    if (!json && !resultsToTerminal())
        printLine(QStringLiteral("upgrading with %1").arg(QFileInfo(package).fileName()));

    UpgradeRequest request;
    request.manufacturerCode = profile.code;
    request.cameraOpened = session != nullptr;
    request.workspace = workspace;
    request.target = target;
    request.packageModel = check.model;
    request.familyConfirmed = force;
    // 0 leaves the worker's own wait in place.
    request.returnWaitMs = waitSeconds > 0 ? waitSeconds * 1000 : 0;
    UpgradeSession upgrade;
    QEventLoop loop;
    bool success = false;
    int progress = 0;
    QString message, before, after;
    ProgressLine line(json);
    QObject::connect(&upgrade, &UpgradeSession::progress, &loop, [&](qint64 sent, qint64 total) { line.update(sent, total); });
    QObject::connect(&upgrade, &UpgradeSession::cameraReturned, &loop, [&](const QString &from, const QString &to) {
        before = from;
        after = to;
    });
    // Only finished ends the loop; progress and cameraReturned just record values.
    QObject::connect(&upgrade, &UpgradeSession::finished, &loop, [&](bool ok, int reported, QString text) {
        success = ok;
        progress = reported;
        message = text;
        loop.quit();
    });

    SignalWatch watch;
    if (watch.notifier()) {
        QObject::connect(watch.notifier(), &QSocketNotifier::activated, &loop, [&] {
            // Each byte taken is one interrupt. The first (interrupt() returning 1) prints the
            // warning, and a later one is still passed on.
            for (int arrived = watch.take(); arrived > 0; --arrived) {
                if (upgrade.interrupt() == 1)
                    std::fputs("lumora-cli: stopping now would leave the camera in its update state; the upgrade stops at the "
                               "next safe point (interrupt again to stop at once)\n", stderr);
            }
        });
    }
    // With a session, the worker gets a function that puts the camera into upgrade mode through
    // its extension unit; without one, an empty function.
    upgrade.start(request, session ? std::function<bool()>([session] { return session->unit.EnterUpgradeMode(); })
                                   : std::function<bool()>());
    loop.exec();
    line.finish(success ? progress : 0);
    // The worker ends its thread after reporting: keep this thread's events
    // going until the thread has finished.
    upgrade.join();
    // Pending deleteLater requests are carried out here, so those objects are gone before the
    // results are read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const bool leftInUpdateState = upgrade.leftInUpdateState();
    const int interrupts = upgrade.interruptions();

    if (success && !after.isEmpty())
        message = QStringLiteral("%1 %2").arg(message, versionChange(before, after));
    if (!success && leftInUpdateState)
        message = QStringLiteral("%1 Rescue it with: %2").arg(message, rescueCommand(package));
    if (json) {
        QJsonObject result{{QStringLiteral("success"), success}, {QStringLiteral("progress"), progress},
                           {QStringLiteral("report"), message}};
        if (success) {
            result.insert(QStringLiteral("from"), before);
            result.insert(QStringLiteral("to"), after);
        }
        if (!success && leftInUpdateState)
            result.insert(QStringLiteral("rescue"), rescueCommand(package));
        printJson(result);
    } else {
        printLine(message);
    }
    if (success)
        return ExitOk;
    // Any failure during which an interrupt arrived exits with ExitInterrupted.
    return interrupts > 0 ? ExitInterrupted : ExitFailure;
}
