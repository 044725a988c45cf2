/*
 * Tests the GUI's theme and window sizing: which display plan is chosen from a scale and screen
 * size, what MainWindow does with a plan, how a style template is filled from a JSON palette and
 * applied to the application, and what switching theme changes on named widgets. Fixture files go
 * into a QTemporaryDir through two helpers. Sheet templates get a UTF-8 byte-order mark in front
 * and palettes do not. Each *_data function feeds rows to the test of the same name, which reads
 * them back with QFETCH in the same column order. initTestCase runs initLumoraResources once
 * before any test.
 */
#include "gui/startup.h"
#include "gui/mainwindow.h"
#include "gui/theme_display.h"
#include "gui/themesheet.h"

#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// UTF-8 byte-order mark. The exact comparisons in changeStyleAppliesOnlyNewText show that the
// applied sheet does not keep it.
const QByteArray kBom("\xEF\xBB\xBF");

// Opening WriteOnly truncates an existing file. On an open failure this returns an empty path, and
// callers pass that on unchecked, so a later load fails instead of this step.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return path;
}

// Only style templates go through here. Palettes and the templates in placeholdersThePaletteLacks
// are written without the mark, so the loader must accept both forms.
QString writeSheet(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    return writeFile(dir, name, kBom + text);
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initLumoraResources(); }

    void displayPlan_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("physical");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("maximize");
        QTest::addColumn<bool>("scrollBarOff");
        // A default QSize is invalid (-1 x -1). Rows use it where the plan is expected to set no
        // explicit size.
        const QSize keep;
        // The screen column is the physical size divided by the scale, rounded: 2560 / 1.5 =
        // 1706.7 gives 1707, and 1440 / 1.5 = 960. In the rows that maximize, size and minimum
        // both equal that screen size.
        QTest::newRow("1.5 at 2560") << 1.5 << QSize(2560, 1440) << QSize(1707, 960) << "DISPLAY_MODE_1" << QSize(1280, 720) << keep << false << false;
        QTest::newRow("1.75 at 2560") << 1.75 << QSize(2560, 1440) << QSize(1463, 823) << "DISPLAY_MODE_2" << QSize(1463, 823) << QSize(1463, 823) << true << false;
        QTest::newRow("2.0 at 3840") << 2.0 << QSize(3840, 2160) << QSize(1920, 1080) << "DISPLAY_MODE_1" << QSize(1280, 720) << keep << false << false;
        QTest::newRow("1.5 at 3840") << 1.5 << QSize(3840, 2160) << QSize(2560, 1440) << "DISPLAY_MODE_2" << QSize(2560, 1440) << QSize(2560, 1440) << true << false;
        QTest::newRow("1.25 at 1920") << 1.25 << QSize(1920, 1080) << QSize(1536, 864) << "DISPLAY_MODE_5" << QSize(1330, 777) << QSize(1440, 772) << false << true;
        QTest::newRow("1.0 at 1440") << 1.0 << QSize(1440, 900) << QSize(1440, 900) << "DISPLAY_MODE_5" << QSize(1330, 777) << QSize(1440, 772) << false << true;
        QTest::newRow("1.0 at 1280x1024") << 1.0 << QSize(1280, 1024) << QSize(1280, 1024) << "DISPLAY_MODE_3" << QSize(1280, 772) << QSize(1280, 772) << false << true;
        QTest::newRow("1.0 at 1366x768") << 1.0 << QSize(1366, 768) << QSize(1366, 768) << "DISPLAY_MODE_4" << QSize(1366, 768) << QSize(1366, 768) << true << false;
    }
    void displayPlan()
    {
        QFETCH(double, scale);
        QFETCH(QSize, physical);
        QFETCH(QSize, screen);
        QFETCH(QString, mode);
        QFETCH(QSize, minimum);
        QFETCH(QSize, size);
        QFETCH(bool, maximize);
        QFETCH(bool, scrollBarOff);
        // The physical size is passed as separate width and height. The screen is the scaled size
        // as a QSize.
        const DisplayPlan plan = chooseDisplayPlan(scale, physical.width(), physical.height(), screen);
        // plan.name is read as Latin-1 bytes, so the mode names compare as plain ASCII.
        QCOMPARE(QString::fromLatin1(plan.name), mode);
        QCOMPARE(plan.minimumSize, minimum);
        QCOMPARE(plan.size, size);
        QCOMPARE(plan.maximize, maximize);
        QCOMPARE(plan.scrollBarAlwaysOff, scrollBarOff);
    }

    // On a 1920 x 1080 screen the minimum height wins over the asked 772.
    void fullHdScreenOpensAt1440x777()
    {
        MainWindow window;
        window.showNormal();
        window.applyDisplayPlan(chooseDisplayPlan(1.0, 1920, 1080, QSize(1920, 1080)));
        QCOMPARE(window.size(), QSize(1440, 777));
        // The scroll area is found by object name. If it is renamed, findChild returns null and
        // this line crashes instead of failing cleanly.
        QCOMPARE(window.findChild<QScrollArea *>("scrollArea")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    void changeStyleAppliesOnlyNewText()
    {
        QTemporaryDir dir;
        // @window@ is the only placeholder. The rest of the text must come through unchanged, as
        // lightText shows.
        const QByteArray templateText("QPalette{background:@window@;}*{outline:0px;color:#D7E2E9;}");
        const QString sheet = writeSheet(dir, "theme.css", templateText);
        const QString light = writeFile(dir, "light.json", "{\"window\": \"#F5F5F5\"}");
        const QString dark = writeFile(dir, "dark.json", "{\"window\": \"#1e1e1f\"}");
        const QString lightText = QStringLiteral("QPalette{background:#F5F5F5;}*{outline:0px;color:#D7E2E9;}");
        MainWindow window;

        window.changeStyle(sheet, light);
        QCOMPARE(qApp->styleSheet(), lightText);
        // Applying a palette also sets the application palette: the Button colour takes the
        // palette's window value.
        QCOMPARE(qApp->palette().color(QPalette::Button), QColor("#F5F5F5"));

        // The same text again is not re-applied.
        qApp->setStyleSheet(QStringLiteral("QLabel{}"));
        window.changeStyle(sheet, light);
        QCOMPARE(qApp->styleSheet(), QStringLiteral("QLabel{}"));

        // Going to dark and back makes the light text differ from the last applied text, so it is
        // applied again.
        window.changeStyle(sheet, dark);
        QCOMPARE(qApp->palette().color(QPalette::Button), QColor("#1e1e1f"));
        window.changeStyle(sheet, light);
        QCOMPARE(qApp->styleSheet(), lightText);
        QCOMPARE(qApp->palette().color(QPalette::Button), QColor("#F5F5F5"));

        const QString missing = dir.filePath("missing.css");
        // ignoreMessage must come before the call that logs. The message is the fixed prefix
        // followed by the full path, and the sheet stays at its last value after the failed read.
        QTest::ignoreMessage(QtWarningMsg, qPrintable("read style failed. " + missing));
        window.changeStyle(missing, light);
        QCOMPARE(qApp->styleSheet(), lightText);
    }

    // Every placeholder of the one template has a value in both palettes, and
    // neither palette holds a value nothing asks for.
    void bothThemesResolveEveryPlaceholder_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("background");
        QTest::newRow("light") << false << "#F5F5F5";
        QTest::newRow("dark") << true << "#1e1e1f";
    }
    void bothThemesResolveEveryPlaceholder()
    {
        QFETCH(bool, dark);
        QFETCH(QString, background);
        // Uses the shipped template and the palette for the row's theme, so this row checks the
        // real files, not fixtures.
        const ThemeSheet sheet = loadThemeSheet(themeTemplatePath(), themePalettePath(dark));
        QVERIFY(sheet.read);
        QCOMPARE(sheet.unresolved, QStringList());
        QCOMPARE(sheet.unused, QStringList());
        // Any '@' left fails the row, even one outside a placeholder, so the shipped template may
        // hold no literal '@'.
        QVERIFY(!sheet.text.contains(QLatin1Char('@')));
        // Decoding drops the byte-order mark the file starts with.
        QVERIFY(sheet.text.startsWith(QStringLiteral("QPalette{background:") + background + ";}"));
        // Every image the sheet names is in the resources.
        const QRegularExpression url(QStringLiteral("url\\((:/qss/[^)]*)\\)"));
        int urls = 0;
        // The counter advances in the loop header, once per match, so it counts every url(...)
        // found.
        for (auto it = url.globalMatch(sheet.text); it.hasNext(); ++urls) {
            const QString path = it.next().captured(1);
            QVERIFY2(QFile::exists(path), qPrintable(path));
        }
        // Without at least one match the loop above would pass without checking anything.
        QVERIFY(urls > 0);
    }

    // What a template asks for and a palette lacks stays visible and is
    // logged; a value nothing asks for is named.
    void placeholdersThePaletteLacks_data()
    {
        QTest::addColumn<QByteArray>("templateText");
        QTest::addColumn<QByteArray>("palette");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("unresolved");
        QTest::addColumn<QStringList>("unused");
        // The rows show the rules. A placeholder used twice is replaced each time. An empty string
        // is a valid value. A name the palette lacks stays as written and is listed once. A key
        // nothing uses is listed as unused. A non-string value counts as missing and not as
        // unused.
        QTest::newRow("all given") << QByteArray("a{color:@text@;b:@text@}") << QByteArray("{\"text\": \"#101010\"}")
                                   << "a{color:#101010;b:#101010}" << QStringList() << QStringList();
        QTest::newRow("empty value") << QByteArray("url(x@suffix@.png)") << QByteArray("{\"suffix\": \"\"}")
                                     << "url(x.png)" << QStringList() << QStringList();
        QTest::newRow("missing") << QByteArray("a{color:@text@;border:@line@;c:@line@}") << QByteArray("{\"text\": \"#101010\", \"hover\": \"#202020\"}")
                                 << "a{color:#101010;border:@line@;c:@line@}" << QStringList{"line"} << QStringList{"hover"};
        QTest::newRow("not a string") << QByteArray("a{color:@text@}") << QByteArray("{\"text\": 3}")
                                      << "a{color:@text@}" << QStringList{"text"} << QStringList();
    }
    void placeholdersThePaletteLacks()
    {
        QFETCH(QByteArray, templateText);
        QFETCH(QByteArray, palette);
        QFETCH(QString, text);
        QFETCH(QStringList, unresolved);
        QFETCH(QStringList, unused);
        QTemporaryDir dir;
        const QString sheetPath = writeFile(dir, "theme.css", templateText);
        const QString palettePath = writeFile(dir, "palette.json", palette);
        // The warning is expected only when something is unresolved. It lists the names joined by
        // spaces, then the palette path.
        if (!unresolved.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable("style placeholders without a value: " + unresolved.join(' ') + " " + palettePath));
        const ThemeSheet sheet = loadThemeSheet(sheetPath, palettePath);
        QVERIFY(sheet.read);
        QCOMPARE(sheet.text, text);
        QCOMPARE(sheet.unresolved, unresolved);
        QCOMPARE(sheet.unused, unused);
    }

    void themeButtonSwitchesTheWindow()
    {
        MainWindow window;
        auto *list = window.findChild<QListWidget *>("listWidgetCamera");
        auto *loading = window.findChild<QLabel *>("labelloading");
        list->addItems({"first", "second"});
        list->setCurrentRow(0);
        // cacheKey identifies the icon's data. An equal key after the toggle means the selected
        // row keeps its icon.
        const qint64 selectedIcon = list->item(0)->icon().cacheKey();
        // The starting theme is read from the window rather than assumed.
        const bool wasDark = window.m_isDarkTheme;

        window.toggleTheme();
        QCOMPARE(window.m_isDarkTheme, !wasDark);
        // The dark palette's background opens the applied sheet, as in the dark row of
        // bothThemesResolveEveryPlaceholder.
        QVERIFY(qApp->styleSheet().startsWith("QPalette{background:#1e1e1f;}"));
        QCOMPARE(loading->movie(), window.m_loadingMovieDark);
        QCOMPARE(window.findChild<QLabel *>("labelDevInfo")->styleSheet(), QStringLiteral("color: #F2F2F2;"));
        QCOMPARE(list->item(0)->icon().cacheKey(), selectedIcon);
        // The unselected row must receive an icon on toggle.
        QVERIFY(!list->item(1)->icon().isNull());
        // No camera open: the pad shows its disabled look of the new theme.
        QCOMPARE(window.findChild<QWidget *>("btnCameraUp")->styleSheet(),
                 QStringLiteral("border-image:url(:/qss/dark/icon-arrow-up-disable.png) center no-repeat;"));

        // A second toggle must restore the light sheet, movie and label colour, so the switch
        // works both ways.
        window.toggleTheme();
        QVERIFY(qApp->styleSheet().startsWith("QPalette{background:#F5F5F5;}"));
        QCOMPARE(loading->movie(), window.m_loadingMovieLight);
        QCOMPARE(window.findChild<QLabel *>("labelDevUpdate")->styleSheet(), QStringLiteral("color: #4a4a4a;"));
    }
};

// QTEST_MAIN builds a QApplication, which the widget tests and qApp need.
QTEST_MAIN(TestTheme)
#include "test_theme.moc"
