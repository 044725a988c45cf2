/*
 * Reads update scripts line by line and either runs them against the camera or only checks them,
 * through one Walk that does both. Walk::level opens a script from the workspace and hands each
 * complete, non-comment line to Walk::line, which loads a file for "tftp", sends the closing
 * commands for "reset", recurses into level for "estar" (one level deeper, up to
 * kMaxScriptNesting) and sends any other line as a plain command. runScript walks with a channel
 * and talks to the camera; checkScript walks with a ScriptPlan, summing the bytes to send and
 * keeping the first problem. scriptLoadFiles separately lists every file that tftp lines name.
 */
#include "upgrade/updatescript.h"

#include "upgrade/firmwareworkspace.h"
#include "upgrade/runflag.h"
#include "upgrade/updatechannel.h"

#include <QByteArrayList>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cctype>
#include <cstdint>

namespace lumora::upgrade {

namespace {

// An optional 0x prefix, then 1 to 16 hex digits whose value fits 32 bits: "0x80008000" gives
// 0x80008000, while "100000000" passes the length check but fails the range check.
bool parseAddress(QByteArray word, std::uint32_t *address)
{
    if (word.startsWith("0x") || word.startsWith("0X"))
        word = word.mid(2);
    if (word.isEmpty() || word.size() > 16)
        return false;
    // Any non-hex character, a sign for one, fails here before the conversion.
    for (char c : word)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    bool ok = false;
    const qulonglong value = word.toULongLong(&ok, 16);
    if (!ok || value > 0xFFFFFFFFull)
        return false;
    *address = static_cast<std::uint32_t>(value);
    return true;
}

int plainCommand(UpdateChannel &channel, const QByteArray &line)
{
    // Two rounds of send and status read. readStatus fills the buffer with 0xFF first, so a status
    // that never arrives counts as a failure.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        channel.sendCommandText(line);
        std::uint8_t status[4];
        channel.readStatus(status, 4, 10);
        if (isStatusSuccess(status))
            return 0;
        qDebug("%s [retry %d]\n", line.constData(), attempt);
    }
    return 1;
}

// Sent in this order on "reset", with no status read after any of them.
const char *const kClosingCommands[] = {"setenv ota_upgrade_status 0", "saveenv", "reset"};
// The trailing space is part of the prefix; what follows it, trimmed, becomes plan->version.
const QByteArray kVersionSetting = "setenv fw_version ";

// One walk over a script, either sending it or only checking it: both take
// the very same lines, so a check cannot pass a script the run would read
// differently.
struct Walk {
    QString workspace;
    ScriptPlan *plan = nullptr; // null: run against the camera
    UpdateChannel *channel = nullptr; // the camera's, when running
    // Set only when a line of the top-level script ends it with success: "reset", or a "saveenv"
    // left unacknowledged.
    bool resetAtTop = false;
    // Lines walked across every nested script; blank and comment lines are not counted.
    int executable = 0;

    bool checking() const { return plan != nullptr; }
    // Keeps only the first problem; while running there is no plan and this does nothing.
    void refuse(const QString &problem)
    {
        if (plan && plan->problem.isEmpty())
            plan->problem = problem;
    }

    // 0 to go on with the next line, 1 to end the script with success, -1 to fail it.
    int level(const QByteArray &name, int depth);
    int line(const QByteArray &line, int depth);
};

int Walk::level(const QByteArray &name, int depth)
{
    if (depth > kMaxScriptNesting) {
        qDebug("script nesting deeper than %d levels: %s\n", kMaxScriptNesting, name.constData());
        refuse(QStringLiteral("the scripts run each other deeper than %1 levels").arg(kMaxScriptNesting));
        return -1;
    }
    QFile file(workspaceFile(workspace, QString::fromLocal8Bit(name)));
    // An empty path from workspaceFile counts as a missing script.
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qDebug("open script fail: %s\n", name.constData());
        refuse(QStringLiteral("the script %1 is not in the package").arg(QString::fromLocal8Bit(name)));
        return -1;
    }
    const QByteArray text = file.readAll();
    // Only lines ended by a line feed are run.
    for (int start = 0, end; (end = text.indexOf('\n', start)) >= 0; start = end + 1) {
        QByteArray raw = text.mid(start, end - start);
        // CRLF line endings are accepted.
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QByteArray normalised = normaliseScriptLine(raw);
        if (normalised.isEmpty() || normalised.startsWith('#') || normalised.startsWith('%'))
            continue;
        // A stop request is honoured before each line, never in the middle of one.
        if (!checking() && stopRequested()) {
            qDebug("script stopped before: %s\n", normalised.constData());
            return -1;
        }
        if (!checking())
            qDebug("%s\n", normalised.constData());
        ++executable;
        const int outcome = line(normalised, depth);
        // A success end (1) stops only this script: it is returned as 0, so a script that ran this
        // one through estar goes on with its next line. Only at depth 0 does it set resetAtTop.
        if (outcome != 0) {
            if (outcome > 0 && depth == 0)
                resetAtTop = true;
            return outcome < 0 ? -1 : 0;
        }
    }
    return 0;
}

int Walk::line(const QByteArray &line, int depth)
{
    // Splitting on a single space works because normaliseScriptLine has already collapsed every
    // run of blanks; value() gives an empty word when one is missing.
    const QByteArrayList words = line.split(' ');
    const QByteArray &keyword = words.at(0);
    const QByteArray first = words.value(1);
    if (keyword == "estar") {
        if (level(first, depth + 1) != 0) {
            if (!checking())
                qDebug("parse script fail: %s\n", first.constData());
            return -1;
        }
        return 0;
    }
    if (keyword == "tftp") {
        std::uint32_t address = 0;
        if (!parseAddress(first, &address)) {
            qDebug("invalid tftp address: %s\n", first.constData());
            refuse(QStringLiteral("the tftp address \"%1\" is not a hexadecimal number").arg(QString::fromLocal8Bit(first)));
            return -1;
        }
        const QByteArray name = words.value(2);
        const QString path = workspaceFile(workspace, QString::fromLocal8Bit(name));
        // A check only adds the file's size to the plan; nothing is sent.
        if (checking()) {
            const QFileInfo info(path);
            if (path.isEmpty() || !info.isFile() || !info.isReadable()) {
                refuse(QStringLiteral("the file %1 named by the script is not in the package").arg(QString::fromLocal8Bit(name)));
                return -1;
            }
            plan->bytes += info.size();
            return 0;
        }
        if (channel->loadFile(path, address) != 0) {
            qDebug("load file fail: %s\n", name.constData());
            return -1;
        }
        return 0;
    }
    // When checking, the lengths of the closing commands are counted as the bytes they would send.
    if (keyword == "reset") {
        for (const char *closing : kClosingCommands) {
            if (checking())
                plan->bytes += qstrlen(closing);
            else
                channel->sendCommandText(closing);
        }
        return 1;
    }
    // The length limit applies only to plain commands; estar, tftp and reset were handled above.
    if (line.size() > kMaxCommandLength) {
        qDebug("command is too long to support. cmd: %s\n", line.constData());
        refuse(QStringLiteral("a command is longer than %1 characters").arg(kMaxCommandLength));
        return -1;
    }
    if (checking()) {
        plan->bytes += line.size();
        // Each matching line overwrites the version, so the last one walked wins.
        if (line.startsWith(kVersionSetting))
            plan->version = QString::fromLatin1(line.mid(kVersionSetting.size())).trimmed();
        return 0;
    }
    if (plainCommand(*channel, line) == 0)
        return 0;
    // A camera may restart before acknowledging its own save.
    if (line == "saveenv") {
        qDebug("Think ok.\n");
        return 1;
    }
    qDebug("USB scsi run cmd timeout.\n");
    return -1;
}

} // namespace

// Drops leading and trailing blanks and turns each run of spaces and tabs into one space: "\t
// setenv  a\tb " becomes "setenv a b". The trailing blank sets `blank`, but no character follows
// to append it.
QByteArray normaliseScriptLine(const QByteArray &line)
{
    QByteArray out;
    out.reserve(line.size());
    bool blank = false;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            blank = !out.isEmpty();
            continue;
        }
        if (blank)
            out.append(' ');
        blank = false;
        out.append(c);
    }
    return out;
}

namespace {

// Follows estar and tftp lines more loosely than Walk: a last line without a line feed is
// included, it does not stop at reset, and a script that is missing or nested too deep is skipped
// without any error.
void collectLoadFiles(const QString &workspace, const QByteArray &name, int depth, QStringList *files)
{
    QFile file(workspaceFile(workspace, QString::fromLocal8Bit(name)));
    if (depth > kMaxScriptNesting || file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QByteArrayList words = normaliseScriptLine(raw.trimmed()).split(' ');
        if (words.at(0) == "estar")
            collectLoadFiles(workspace, words.value(1), depth + 1, files);
        else if (words.at(0) == "tftp" && words.size() > 2)
            files->append(workspaceFile(workspace, QString::fromLocal8Bit(words.at(2))));
    }
}

} // namespace

QStringList scriptLoadFiles(const QString &workspace, const QString &script)
{
    QStringList files;
    collectLoadFiles(workspace, script.toLocal8Bit(), 0, &files);
    // Drops the empty paths workspaceFile gave back; removeDuplicates keeps the first occurrence
    // of each path, in order.
    files.removeAll(QString());
    files.removeDuplicates();
    return files;
}

int runScript(UpdateChannel &channel, const QString &workspace, const QString &script)
{
    // A null plan makes the walk send to the camera.
    Walk walk{workspace, nullptr, &channel};
    return walk.level(script.toLocal8Bit(), 0);
}

ScriptPlan checkScript(const QString &workspace, const QString &script)
{
    ScriptPlan plan;
    Walk walk{workspace, &plan};
    const int result = walk.level(script.toLocal8Bit(), 0);
    // A failed walk leaves whatever problem refuse recorded and reports no bytes.
    if (result != 0) {
        plan.bytes = 0;
        return plan;
    }
    // Both checks need a walk that succeeded: with no executable line, or no top-level reset, the
    // camera would never be told to finish.
    if (walk.executable == 0)
        plan.problem = QStringLiteral("the script %1 has no command to run (every line must end with a line feed)").arg(script);
    else if (!walk.resetAtTop)
        plan.problem = QStringLiteral("the script %1 never reaches \"reset\" (a last line without a line feed is not run)").arg(script);
    // Bytes are zeroed whenever there is a problem, so a caller never sees a partial total.
    plan.usable = plan.problem.isEmpty();
    if (!plan.usable)
        plan.bytes = 0;
    return plan;
}

} // namespace lumora::upgrade
