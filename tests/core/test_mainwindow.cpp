/*
 * Drives the real MainWindow in tests against one INI settings file per test, which init() and
 * cleanup() delete so every test starts with no file. A test builds the window, then checks what
 * its constructor read from that file and logged. It may then switch the theme, mark an upgrade,
 * raise a signal or restore the placement, and it checks what close() wrote back and where the
 * window ended up. collectMessage feeds two global lists: every message goes into g_messages, and
 * only warnings and critical messages go into g_warnings. MessageCapture installs that handler for
 * one scope.
 */
#include "core/catalogue.h"
#include "gui/startup.h"
#include "support/testsupport.h"
#include "gui/mainwindow.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QtTest>

#include <csignal>

namespace {

// Shared by every test, so each capture must clear both lists before use; otherwise counts and
// contains() checks would see messages from earlier tests.
QStringList g_messages;
QStringList g_warnings;

void collectMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    g_messages << message;
    if (type == QtWarningMsg || type == QtCriticalMsg)
        g_warnings << message;
}

// Scoped capture: previous is set before the body clears the lists, and the destructor puts that
// handler back, so capturing ends with the object's scope.
struct MessageCapture {
    MessageCapture() : previous(qInstallMessageHandler(collectMessage))
    {
        g_messages.clear();
        g_warnings.clear();
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    QString m_settings;

private Q_SLOTS:
    void initTestCase() { initLumoraResources(); }
    void init()
    {
        // Removing the file first makes the window see a first start unless the test writes the
        // file itself.
        m_settings = settingsFilePath();
        QFile::remove(m_settings);
    }
    void cleanup() { QFile::remove(m_settings); }

    // An invalid storedStyle means no file is written. A stored left of 0 gives the fallback
    // position line, as in placement's zero row. Switching flips the theme, so "dark index 2
    // switched" writes style 0 and "light switched" writes 1.
    void settingsRoundTrip_data()
    {
        QTest::addColumn<QVariant>("storedStyle");
        QTest::addColumn<QRect>("storedGeometry");
        QTest::addColumn<bool>("switchTheme");
        QTest::addColumn<bool>("startsDark");
        QTest::addColumn<int>("writtenStyle");
        QTest::addColumn<QString>("positionLine");
        const QString last = QStringLiteral("Set the last display position of the window.");
        const QString fallback = QStringLiteral("Set the default display position of the window.");
        QTest::newRow("no file") << QVariant() << QRect() << false << false << 0 << fallback;
        QTest::newRow("dark index 2 kept") << QVariant(2) << QRect(10, 20, 900, 700) << false << true << 2 << last;
        QTest::newRow("dark index 2 switched") << QVariant(2) << QRect(10, 20, 900, 700) << true << true << 0 << last;
        QTest::newRow("light switched") << QVariant(0) << QRect(0, 20, 900, 700) << true << false << 1 << fallback;
    }
    void settingsRoundTrip()
    {
        QFETCH(QVariant, storedStyle);
        QFETCH(QRect, storedGeometry);
        QFETCH(bool, switchTheme);
        QFETCH(bool, startsDark);
        QFETCH(int, writtenStyle);
        QFETCH(QString, positionLine);
        // Only rows with a stored style write a file. /product_model/main = 1 must show as
        // manufacturer code 1 with vid 0x5A17, and with no file the window falls back to code 0
        // and vid 0x1D6B.
        if (storedStyle.isValid()) {
            QSettings settings(m_settings, QSettings::IniFormat);
            settings.setValue("/product_model/main", 1);
            settings.setValue("/style/index", storedStyle);
            settings.setValue("/window/left", storedGeometry.x());
            settings.setValue("/window/top", storedGeometry.y());
            settings.setValue("/window/width", storedGeometry.width());
            settings.setValue("/window/height", storedGeometry.height());
        }

        g_messages.clear();
        // The handler is installed only while the window is built, so only constructor messages
        // such as the position line are collected.
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        MainWindow window;
        qInstallMessageHandler(previous);
        QVERIFY(g_messages.contains(positionLine));
        QCOMPARE(window.m_manufacturerCode, storedStyle.isValid() ? 1 : 0);
        QCOMPARE(window.m_manufacturerVid, storedStyle.isValid() ? 0x5A17 : 0x1D6B);
        QCOMPARE(window.m_isDarkTheme, startsDark);
        // The application style sheet starts with the dark background exactly when the window
        // reports a dark theme.
        QCOMPARE(qApp->styleSheet().startsWith("QPalette{background:#1e1e1f;}"), window.m_isDarkTheme);

        if (switchTheme) {
            window.findChild<QPushButton *>("btnModeLight")->click();
            QCOMPARE(window.m_isDarkTheme, !startsDark);
        }
        window.show();
        // A successful close writes the settings checked below: the style index and the frame
        // geometry as left, top, width and height.
        QVERIFY(window.close());

        const QSettings written(m_settings, QSettings::IniFormat);
        QCOMPARE(written.value("/style/index").toInt(), writtenStyle);
        const QRect frame = window.frameGeometry();
        QCOMPARE(QRect(written.value("/window/left").toInt(), written.value("/window/top").toInt(),
                       written.value("/window/width").toInt(), written.value("/window/height").toInt()),
                 frame);
    }

    // While m_isUpgrading is set, close() is refused after the answered message box shows the
    // upgrade text, and nothing is written. Once the flag is cleared, the same close succeeds and
    // writes the file.
    void closeRefusedDuringUpgrade()
    {
        MainWindow window;
        window.show();
        window.m_isUpgrading = true;
        QString shown;
        answerNextMessageBox(true, &shown);
        QVERIFY(!window.close());
        QCOMPARE(shown, QStringLiteral("Cannot exit during the upgrade process!"));
        QVERIFY(window.isVisible());
        QVERIFY(!QFile::exists(m_settings));

        window.m_isUpgrading = false;
        QVERIFY(window.close());
        QVERIFY(QFile::exists(m_settings));
    }

    // Values no screen can hold are cut to what one can before any rectangle
    // is built from them (UBSan guards the arithmetic), and then fail the
    // on-screen test like any other place that is gone.
    void hugeSavedGeometry_data()
    {
        // Stored as strings so that a row can hold a value beyond the int range.
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("width");
        QTest::newRow("int max") << "2147483647" << "2147483647";
        QTest::newRow("int min") << "-2147483648" << "2147483647";
        QTest::newRow("beyond int") << "99999999999999" << "-99999999999999";
    }
    void hugeSavedGeometry()
    {
        QFETCH(QString, left);
        QFETCH(QString, width);
        {
            QSettings settings(m_settings, QSettings::IniFormat);
            // Left and top get the same value, and so do width and height, so every field is out
            // of range at once.
            for (const char *key : {"/window/left", "/window/top"})
                settings.setValue(key, left);
            for (const char *key : {"/window/width", "/window/height"})
                settings.setValue(key, width);
        }
        MainWindow window;
        const QRect saved = window.savedGeometry();
        // Every saved component must already be cut to within ±32767 when savedGeometry() returns
        // it.
        for (int value : {saved.x(), saved.y(), saved.width(), saved.height()})
            QVERIFY2(qAbs(value) <= 32767, qPrintable(QString::number(value)));
        const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
        // The cut-down rectangle is then treated as off screen, so the window is centred on the
        // primary screen to within 4 pixels of Manhattan distance.
        QVERIFY((window.frameGeometry().center() - centre).manhattanLength() <= 4);
    }

    // A clean start says nothing alarming between the banner and the first
    // camera list: no warning, and the settings file it uses named.
    void cleanStartHasNoWarning()
    {
        // The capture covers construction only; any warning fails the test and prints the warnings
        // joined line by line.
        MessageCapture capture;
        MainWindow window;
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
        QVERIFY(g_messages.contains("settings file: " + settingsFilePath()));
    }

    void signalClosesAsTheCloseButtonDoes_data()
    {
        QTest::addColumn<int>("signo");
        QTest::addColumn<bool>("upgrading");
        QTest::newRow("SIGTERM") << SIGTERM << false;
        QTest::newRow("SIGINT") << SIGINT << false;
        QTest::newRow("SIGHUP") << SIGHUP << false;
        QTest::newRow("SIGTERM during an upgrade") << SIGTERM << true;
    }
    void signalClosesAsTheCloseButtonDoes()
    {
        QFETCH(int, signo);
        QFETCH(bool, upgrading);
        // The relay must be active before the signal is raised, and received is routed to
        // closeForSignal just as the close button would close the window.
        SignalRelay relay;
        QVERIFY(relay.isActive());
        MainWindow window;
        QObject::connect(&relay, &SignalRelay::received, &window, &MainWindow::closeForSignal);
        window.show();
        window.m_isUpgrading = upgrading;
        QString shown;
        if (upgrading)
            answerNextMessageBox(true, &shown);
        // Declared after the relay and the window, so it is destroyed before them and collects
        // only what follows the raised signal.
        MessageCapture capture;
        ::raise(signo);
        if (!upgrading) {
            // Without an upgrade the signal closes the window within the deadline, writes the
            // settings and leaves m_isOpened false.
            QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), deadlineMs(5000));
            QVERIFY(QFile::exists(m_settings));
            QVERIFY(!window.m_isOpened);
            return;
        }
        // During an upgrade the same refusal text is shown, the window stays and no settings are
        // written. Exactly one warning names SIGTERM.
        QTRY_COMPARE_WITH_TIMEOUT(shown, QStringLiteral("Cannot exit during the upgrade process!"), deadlineMs(5000));
        QVERIFY(window.isVisible());
        QVERIFY(!QFile::exists(m_settings));
        QCOMPARE(g_warnings.filter("SIGTERM"), QStringList{"SIGTERM received: cannot exit during the upgrade process"});
        window.m_isUpgrading = false;
    }

    void anotherLaunchBringsTheWindowBack()
    {
        MainWindow window;
        window.showMinimized();
        // A minimized window must become visible and non-minimized again.
        window.raiseFromAnotherLaunch();
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }

    // Only the first row is restored. 5000,4000 lies on no screen, and a left of 0 counts as
    // unusable even though it is on screen.
    void placement_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<bool>("restored");
        QTest::newRow("on screen") << QRect(30, 40, 1000, 700) << true;
        QTest::newRow("on a screen gone since") << QRect(5000, 4000, 1000, 700) << false;
        QTest::newRow("a zero value") << QRect(0, 40, 1000, 700) << false;
    }
    void placement()
    {
        QFETCH(QRect, saved);
        QFETCH(bool, restored);
        {
            QSettings settings(m_settings, QSettings::IniFormat);
            settings.setValue("/window/left", saved.x());
            settings.setValue("/window/top", saved.y());
            settings.setValue("/window/width", saved.width());
            settings.setValue("/window/height", saved.height());
        }
        MainWindow window;
        // In-range values come back from savedGeometry() unchanged, including the rejected ones.
        QCOMPARE(window.savedGeometry(), saved);
        window.showNormal();
        // Clearing the minimum size and shrinking to 600x300 makes any later restore visible as a
        // change of geometry.
        window.setMinimumSize(0, 0);
        window.resize(600, 300);
        window.restoreWindowPlacement();
        if (restored) {
            // A restored placement must match the saved frame exactly.
            QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry(), saved, deadlineMs(5000));
        } else {
            // Centred up to the frame margins, which the offscreen platform reports unevenly.
            const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
            QTRY_VERIFY_WITH_TIMEOUT((window.frameGeometry().center() - centre).manhattanLength() <= 4, deadlineMs(5000));
        }
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
