// The upgrade package is chosen in the desktop's own chooser through the XDG
// portal, on a private session bus here; without an answering portal, in Qt's.
#include "gui/dialogs/packagechooser.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// The portal's FileChooser: it records each request, and the test answers it.
class FakeFileChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    // Keeps the connection so that Response signals come from the same bus peer that received the
    // request.
    explicit FakeFileChooser(const QDBusConnection &bus) : m_bus(bus) {}
    // Empty until OpenFile is called; the tests poll it to know a request has arrived.
    QString handle;
    QVariantMap options;
    QString title;
    // When set, OpenFile answers with a NotSupported error instead of opening a request.
    bool failCalls = false;

    // Emits Response on the request's object path with the portal's result code (0 chosen, 1
    // cancelled, 2 ended otherwise) and a map whose "uris" entry lists the chosen URIs.
    void respond(uint code, const QStringList &uris)
    {
        QDBusMessage signal = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << code << QVariantMap{{QStringLiteral("uris"), uris}};
        m_bus.send(signal);
    }

public Q_SLOTS:
    // The request path follows the portal rule: the sender's unique name without its leading colon
    // and with dots turned into underscores, then the handle_token; sender ":1.42" with token "t1"
    // gives ".../request/1_42/t1".
    QDBusObjectPath OpenFile(const QString &, const QString &windowTitle, const QVariantMap &openOptions,
                             const QDBusMessage &message)
    {
        if (failCalls) {
            // Delaying the reply stops QtDBus from sending the normal reply, so only the error
            // reply reaches the caller.
            message.setDelayedReply(true);
            m_bus.send(message.createErrorReply(QDBusError::NotSupported, QStringLiteral("no backend")));
            return {};
        }
        title = windowTitle;
        options = openOptions;
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                     .arg(sender, openOptions.value(QStringLiteral("handle_token")).toString());
        return QDBusObjectPath(handle);
    }

private:
    QDBusConnection m_bus;
};

// Runs `step` from the chooser's own event loop until it returns true; closes
// whatever modal is up when the deadline passes, so a fault fails instead of hanging.
void whileChoosing(const std::function<bool()> &step)
{
    // The timer has no parent and deletes itself once step succeeds or the deadline passes; it
    // fires every 10 ms from whatever event loop is running, including the one choosePackage runs
    // while it waits.
    auto *poll = new QTimer;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, step, clock] {
        if (step()) {
            poll->deleteLater();
        } else if (clock.elapsed() > deadlineMs(10000)) {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

QString filterLabel(const QVariantMap &options)
{
    // current_filter is a structure of a label and a list of patterns; only the label is read.
    const QDBusArgument filter = options.value(QStringLiteral("current_filter")).value<QDBusArgument>();
    QString label;
    filter.beginStructure();
    filter >> label;
    return label;
}

} // namespace

// One private dbus-daemon serves the whole test case; the fake portal lives on a separate
// connection named "portal", so it is a different peer from the session bus connection used by the
// chooser.
class TestPackageChooser : public QObject {
    Q_OBJECT

    QProcess m_bus;
    QByteArray m_address;
    FakeFileChooser *m_portal = nullptr;
    QWidget m_window;

    QDBusConnection portalBus() { return QDBusConnection(QStringLiteral("portal")); }
    // The object is registered before the service name is claimed, so the portal is callable as
    // soon as it appears on the bus.
    void registerPortal()
    {
        QVERIFY(portalBus().registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), m_portal,
                                           QDBusConnection::ExportAllSlots));
        QVERIFY(portalBus().registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    void unregisterPortal()
    {
        portalBus().unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portalBus().unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without dbus-daemon there is no bus to host the portal, so the whole case is skipped.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed (scripts/deps.sh installs it)");
        // --print-address=1 writes the bus address to standard output, and the first line read is
        // that address.
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), deadlineMs(10000));
        m_address = m_bus.readLine().trimmed();
        // Before the first use of the session bus, which is kept for the process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
        const QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromUtf8(m_address), QStringLiteral("portal"));
        QVERIFY(bus.isConnected());
        m_portal = new FakeFileChooser(bus);
        // A shown window serves as the chooser's parent in every test.
        m_window.show();
    }

    void cleanupTestCase()
    {
        // The portal connection is closed before the object it exports is deleted, and the daemon
        // is stopped last.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        delete m_portal;
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void init() { registerPortal(); }
    // The flags are reset so the next test's poll waits for a fresh request rather than seeing an
    // old handle.
    void cleanup()
    {
        unregisterPortal();
        m_portal->failCalls = false;
        m_portal->handle.clear();
    }

    // What the portal is asked, and what its answer gives back; the window is
    // held modal meanwhile, by nothing shown on screen.
    void portalAnswers_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QStringList>("uris");
        QTest::addColumn<QString>("chosen");
        // A file URI comes back as a decoded local path ("%20" becomes a space); a cancelled
        // request or a URI that is not a local file gives an empty string.
        QTest::newRow("a file") << 0u << QStringList{"file:///home/me/Down%20loads/fw.zip"}
                                << "/home/me/Down loads/fw.zip";
        QTest::newRow("cancelled") << 1u << QStringList{} << "";
        QTest::newRow("not a local file") << 0u << QStringList{"https://example.org/fw.zip"} << "";
    }
    void portalAnswers()
    {
        QFETCH(uint, code);
        QFETCH(QStringList, uris);
        QFETCH(QString, chosen);
        bool heldModal = false;
        whileChoosing([&] {
            // Waits until the portal has received the request before answering.
            if (m_portal->handle.isEmpty())
                return false;
            const QWidget *modal = QApplication::activeModalWidget();
            // While the portal is asked, the window must be held by a modal that is not a
            // QFileDialog and is never shown on screen.
            heldModal = modal && !qobject_cast<const QFileDialog *>(modal) && modal->testAttribute(Qt::WA_DontShowOnScreen);
            m_portal->respond(code, uris);
            return true;
        });
        QCOMPARE(choosePackage(&m_window, QStringLiteral("/srv/packages")), chosen);
        QVERIFY(heldModal);
        QCOMPARE(m_portal->title, QStringLiteral("Open File"));
        QCOMPARE(filterLabel(m_portal->options), QStringLiteral("Upgrade File (*.zip)"));
        // The folder is sent as bytes with a terminating NUL; sizeof counts the terminator, so 14
        // bytes are expected.
        QCOMPARE(m_portal->options.value(QStringLiteral("current_folder")).toByteArray(),
                 QByteArray("/srv/packages", sizeof "/srv/packages"));
        // No modal remains once choosePackage returns.
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Without a portal that answers, Qt's own chooser opens in the same folder.
    void fallsBackToQtsChooser_data()
    {
        QTest::addColumn<QString>("portal");
        QTest::newRow("no portal on the bus") << "absent";
        QTest::newRow("portal without a chooser") << "failing";
        QTest::newRow("portal ends the request otherwise") << "other";
    }
    void fallsBackToQtsChooser()
    {
        QFETCH(QString, portal);
        // "absent" removes the service name, so no portal answers at all.
        if (portal == QLatin1String("absent"))
            unregisterPortal();
        m_portal->failCalls = portal == QLatin1String("failing");
        QTemporaryDir folder;
        QString shownFolder;
        QStringList shownFilters;
        whileChoosing([&] {
            // "other" answers the request once with code 2 and clears the handle so it is not
            // answered again.
            if (portal == QLatin1String("other") && !m_portal->handle.isEmpty()) {
                m_portal->respond(2, {});
                m_portal->handle.clear();
            }
            // Keeps polling until Qt's own dialog is the active modal, then records its folder and
            // filters.
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return false;
            shownFolder = dialog->directory().absolutePath();
            shownFilters = dialog->nameFilters();
            // Rejecting the dialog makes choosePackage return an empty string.
            dialog->reject();
            return true;
        });
        QCOMPARE(choosePackage(&m_window, folder.path()), QString());
        QCOMPARE(shownFolder, folder.path());
        QCOMPARE(shownFilters, QStringList{QStringLiteral("Upgrade File (*.zip)")});
    }
};

QTEST_MAIN(TestPackageChooser)
#include "test_package_chooser.moc"
