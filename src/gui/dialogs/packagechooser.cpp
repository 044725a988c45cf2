/*
 * Asks for an upgrade package. It first tries the desktop portal's FileChooser over the session
 * bus: askPortal checks that the portal runs or can be started, then builds an OpenFile call with
 * a zip filter and a random handle token. A hidden modal PortalAnswer then waits for the request's
 * Response signal and ends as Chosen, Cancelled or Unavailable. Only Unavailable falls back to
 * QFileDialog; a cancel in the portal returns an empty string without showing Qt's chooser.
 */
#include "gui/dialogs/packagechooser.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusReply>
#include <QDebug>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QUrl>

namespace {

const QString kChooserPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kChooserPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
// Long enough for the bus to start a portal that is not running yet.
constexpr int kChooserCallTimeoutMs = 10000;

// The portal's file filter, a(sa(us)): a label and its (kind, pattern) pairs,
// kind 0 a glob and 1 a MIME type.
struct PortalFilter {
    QString label;
    QList<QPair<uint, QString>> patterns;
};

// Writes a structure of the label followed by an array of (uint, string) structures. The array's
// element type is the QPair metatype, which askPortal registers before any filter is sent.
QDBusArgument &operator<<(QDBusArgument &out, const PortalFilter &filter)
{
    out.beginStructure();
    out << filter.label;
    out.beginArray(qMetaTypeId<QPair<uint, QString>>());
    for (const auto &[kind, pattern] : filter.patterns) {
        out.beginStructure();
        out << kind << pattern;
        out.endStructure();
    }
    out.endArray();
    out.endStructure();
    return out;
}

// Clears the patterns before reading, so a reused filter holds only this read's entries.
const QDBusArgument &operator>>(const QDBusArgument &in, PortalFilter &filter)
{
    in.beginStructure();
    in >> filter.label;
    in.beginArray();
    filter.patterns.clear();
    while (!in.atEnd()) {
        QPair<uint, QString> pattern;
        in.beginStructure();
        in >> pattern.first >> pattern.second;
        in.endStructure();
        filter.patterns.append(pattern);
    }
    in.endArray();
    in.endStructure();
    return in;
}

} // namespace

// Lets QVariant::fromValue wrap a filter, which askPortal needs to put filters into the options
// map.
Q_DECLARE_METATYPE(PortalFilter)

namespace {

// Shared by the portal filter and QFileDialog, so both show the same label; QFileDialog takes its
// pattern from the "(*.zip)" part.
QString filterLabel() { return QCoreApplication::translate("PackageChooser", "Upgrade File (*.zip)"); }

// The portal names its answer's object after our bus name and a token we pick,
// so we listen there before asking and miss no answer.
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    // The unique bus name starts with a colon. For ":1.42" the sender part becomes "1_42", the
    // form the portal uses in request paths.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// X11 lets the portal stack its chooser over our window; elsewhere it goes without.
QString parentWindowId(QWidget *parent)
{
    // The window id is written in hexadecimal after "x11:". Without a parent, or on any other
    // platform, the id is empty.
    if (!parent || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    return QStringLiteral("x11:%1").arg(parent->window()->winId(), 0, 16);
}

bool portalRuns(const QDBusConnection &bus)
{
    QDBusConnectionInterface *names = bus.interface();
    if (!names)
        return false;
    // A registered name is running. Otherwise the bus's activatable names tell whether it can be
    // started on demand, and a failed reply counts as unavailable.
    if (names->isServiceRegistered(kChooserPortalService))
        return true;
    const QDBusReply<QStringList> activatable = names->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(kChooserPortalService);
}

// Stands in for the portal's chooser as Qt does for any native dialog: never
// shown, it holds the application modal until the portal answers.
class PortalAnswer : public QDialog {
    Q_OBJECT

public:
    // Chosen comes with a path. Cancelled means the user cancelled, or the answer was not a local
    // file. Unavailable makes the caller fall back to Qt's chooser.
    enum class Outcome { Chosen, Cancelled, Unavailable };

    PortalAnswer(QWidget *parent, const QDBusConnection &bus, const QString &token)
        : QDialog(parent), m_bus(bus), m_watcher(kChooserPortalService, bus, QDBusServiceWatcher::WatchForUnregistration)
    {
        // The dialog is never on screen but is application-modal, so exec blocks input to other
        // windows while its nested event loop delivers the D-Bus reply and signal.
        setAttribute(Qt::WA_DontShowOnScreen);
        setWindowModality(Qt::ApplicationModal);
        create(); // the modal blocking goes by its window, which is never mapped
        // If the portal leaves the bus mid-request no Response can come, so exec ends as
        // Unavailable.
        connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { giveUp("the portal left"); });
        // Listening before asking, so no answer is missed.
        listen(requestPath(bus, token));
    }

    Outcome ask(QDBusMessage call)
    {
        // An asynchronous call lets exec start at once; the long timeout covers the portal being
        // started by the bus.
        auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kChooserCallTimeoutMs), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, &PortalAnswer::onCallFinished);
        // Returns once onResponse accepts or giveUp rejects; each sets m_outcome first.
        exec();
        return m_outcome;
    }
    QString path() const { return m_path; }

private Q_SLOTS:
    void onResponse(uint code, const QVariantMap &results)
    {
        enum { kChosen = 0, kCancelled = 1 };
        const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
        const QUrl chosen = uris.isEmpty() ? QUrl() : QUrl(uris.constFirst());
        // Only the first URI is used. A success without a local file ends as Cancelled, so no
        // second chooser appears.
        if (code == kChosen && chosen.isLocalFile()) {
            m_outcome = Outcome::Chosen;
            m_path = chosen.toLocalFile();
        } else if (code == kChosen || code == kCancelled) {
            if (code == kChosen)
                qInfo().noquote() << "the desktop's file chooser gave no local file:" << chosen.toString();
            m_outcome = Outcome::Cancelled;
        } else {
            qInfo() << "the desktop's file chooser ended without an answer, code" << code;
        }
        // Every response ends the modal loop, including the unavailable case.
        accept();
    }
    void onCallFinished(QDBusPendingCallWatcher *call)
    {
        // Deleted later because the watcher is still emitting this signal.
        call->deleteLater();
        // An error reply gives up. A handle equal to the one from the constructor needs nothing
        // more, since the listener is already in place.
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isError())
            giveUp(reply.error().message());
        else if (reply.value().path() != m_handle)
            listen(reply.value().path()); // a portal older than handle_token picks its own
    }

private:
    void listen(const QString &handle)
    {
        m_handle = handle;
        // The slot's arguments match the Response signal's (u, a{sv}) signature; otherwise the
        // connection would not deliver it.
        m_bus.connect(kChooserPortalService, handle, QStringLiteral("org.freedesktop.portal.Request"),
                      QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    }
    void giveUp(const QString &why)
    {
        qInfo().noquote() << "the desktop's file chooser did not answer:" << why;
        m_outcome = Outcome::Unavailable;
        // Rejecting ends exec, so ask returns Unavailable.
        reject();
    }

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    QString m_handle;
    Outcome m_outcome = Outcome::Unavailable;
    QString m_path;
};

PortalAnswer::Outcome askPortal(QWidget *parent, const QString &startFolder, QString *path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Returns before registering any types when there is no bus or no portal.
    if (!bus.isConnected() || !portalRuns(bus))
        return PortalAnswer::Outcome::Unavailable;
    // Registers the D-Bus types before the filters are put into the options, so they can be
    // marshalled.
    qDBusRegisterMetaType<QPair<uint, QString>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();

    // A random token makes the request path unique per call: 3141 gives "lumora3141".
    const QString token = QStringLiteral("lumora%1").arg(QRandomGenerator::global()->generate());
    // A glob and a MIME type, so the chooser matches a file by either.
    const PortalFilter zip{filterLabel(), {{0u, QStringLiteral("*.zip")}, {1u, QStringLiteral("application/zip")}}};
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{zip}));
    options.insert(QStringLiteral("current_filter"), QVariant::fromValue(zip));
    if (!startFolder.isEmpty())
        options.insert(QStringLiteral("current_folder"), QFile::encodeName(startFolder) + '\0');
    QDBusMessage call = QDBusMessage::createMethodCall(kChooserPortalService, kChooserPortalPath,
                                                       QStringLiteral("org.freedesktop.portal.FileChooser"),
                                                       QStringLiteral("OpenFile"));
    // Parent window, title and options, in the order OpenFile takes them.
    call << parentWindowId(parent) << QCoreApplication::translate("PackageChooser", "Open File") << options;
    // Built before the call, so its constructor is already listening when the answer comes.
    PortalAnswer answer(parent, bus, token);
    const PortalAnswer::Outcome outcome = answer.ask(call);
    *path = answer.path();
    return outcome;
}

} // namespace

QString choosePackage(QWidget *parent, const QString &startFolder)
{
    QString path;
    // A cancel returns empty at once; only Unavailable reaches QFileDialog.
    switch (askPortal(parent, startFolder, &path)) {
    case PortalAnswer::Outcome::Chosen:
        return path;
    case PortalAnswer::Outcome::Cancelled:
        return {};
    case PortalAnswer::Outcome::Unavailable:
        break;
    }
    // The platform theme's chooser where it has one, else Qt's own, which our style sheet themes.
    return QFileDialog::getOpenFileName(parent, QCoreApplication::translate("PackageChooser", "Open File"), startFolder,
                                        filterLabel());
}

#include "packagechooser.moc"
