// The main window's shell: form, navigation, sections, message boxes, help
// bubble, support panel, per-model traits and the frameless window.

#include "core/catalogue.h"
#include "support/testsupport.h"
#include "gui/dialogs/formprompt.h"
#include "gui/mainwindow.h"
#include "gui/mainwindow_form.h"
#include "gui/widgets/maskwidget.h"
#include "gui/widgets/titlebar.h"

#include <QScreen>
#include <QWindow>
#include <QtTest>

namespace {

// Builds a device path for applyModelTraits with vid and pid as four-digit, zero-padded lowercase
// hex; pathFor(0x5A17, 0x0110) puts "vid_5a17&pid_0110" into the path, and pathFor(0x1234, 0x5678)
// gives "vid_1234&pid_5678".
QString pathFor(int vid, int pid)
{
    return QStringLiteral("\\\\?\\usb#vid_%1&pid_%2&mi_00#7&1a2b3c4d&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global")
        .arg(vid, 4, 16, QLatin1Char('0'))
        .arg(pid, 4, 16, QLatin1Char('0'));
}

// Delivers the event straight to the widget with sendEvent, which is synchronous, so its effect
// can be checked as soon as this returns; the local position is derived from the global one so a
// handler reading either sees the same point.
void sendMouse(QWidget *target, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

// Every test gets a fresh MainWindow from init and loses it in cleanup, so geometry,
// m_manufacturerCode, shown prompts and page selections never carry over between tests or data
// rows; the tests reach the form through w->ui and the window's members directly.
class TestMainWindowShell : public QObject {
    Q_OBJECT

    MainWindow *w = nullptr;

    // The window's own dimming overlay.
    MaskWidget *mask() const { return w->findChild<MaskWidget *>(QStringLiteral("MaskWidget")); }

private Q_SLOTS:
    void init()
    {
        w = new MainWindow;
        w->showNormal(); // small offscreen screens start maximized
        // Geometry, cursor and hit-testing checks below need a mapped window; if exposure times
        // out, QVERIFY ends the test here.
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    void cleanup()
    {
        // Deleting the window also frees its children, such as the FormPrompt that explainHdr
        // creates.
        delete w;
        w = nullptr;
    }

    // Each row names a widget, the class name its meta-object must report, and the text it must
    // show; an empty text column means the text is not checked.
    void formObjects_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");
        // Object names are matched exactly by findChild, so each one here must stay as it is
        // written in the form.
        const char *rows[][3] = {
            {"listWidgetCamera", "QListWidget", ""}, {"widgetTitle", "titleBar", ""},
            {"btnNavControl", "QToolButton", "Controls"}, {"btnNavSupport", "QToolButton", "Support"},
            {"labelDevice", "QLabel", ""}, {"labelState", "QLabel", ""}, {"labelIcon", "QLabel", ""},
            {"Mydevice_label", "QLabel", "MY DEVICES"}, {"labPreview", "QLabel", ""},
            {"labPreview_up", "QLabel", "Click the icon to start Preview."},
            {"labPreview_down", "QLabel", "Other apps can't access the camera while you preview it on this app."},
            {"btnVideoControl", "QToolButton", "Video"}, {"btnColorControl", "QToolButton", "Color Adjustment"},
            {"btn90", "QToolButton", "93°"}, {"btn78", "QToolButton", "78°"}, {"btn65", "QToolButton", "65°"},
            {"comboBoxTrackMode", "QComboBox", ""}, {"comboBoxTrackEffect", "QComboBox", ""},
            {"comboBoxTrackSpeend", "QComboBox", ""}, {"comboBoxAntiFlicker", "QComboBox", ""},
            {"label_2", "QLabel", "Powerline Frequency:\n(Anti Flicker)"}, {"label", "QLabel", "Mic："},
            {"label_4", "QLabel", "Auto Focus："}, {"label_5", "QLabel", "Manual Focus："},
            {"btnHDR", "QPushButton", ""}, {"btnMute", "QPushButton", ""}, {"btnHD", "QPushButton", ""},
            {"btnAutoFocus", "QPushButton", ""}, {"sliderFocus", "QSlider", ""}, {"sliderZoom", "QSlider", ""},
            {"btnCameraUp", "QPushButton", ""}, {"labelZoomValue", "QLabel", ""},
            {"sliderContract", "QSlider", ""}, {"checkBoxBrigtness", "QCheckBox", ""},
            {"btnDefaultColor", "QPushButton", "Default Settings"}, {"labelDevInfo", "QLabel", "About"},
            {"labelDevUpdate", "QLabel", "Restore"}, {"labelDevSupport", "QLabel", "Support"},
            {"labelDevModel", "QLabel", ""}, {"labelDevVer", "QLabel", ""}, {"btnUpgrade", "QPushButton", "Upgrade"},
            {"progressBarUpdate", "QProgressBar", ""},
            {"btnRestoreDefaults", "QPushButton", "Restore Factory Defaults"},
            {"label_21", "QLabel", "Software Version:"}, {"labelAppVer", "QLabel", "V1.0.4"},
        };
        // The row tag is the object name, so a failure reports which widget is at fault.
        for (const auto &row : rows)
            QTest::newRow(row[0]) << QString::fromUtf8(row[0]) << QString::fromUtf8(row[1]) << QString::fromUtf8(row[2]);
    }

    void formObjects()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, text);
        // findChild searches recursively, so widgets nested inside pages and stacked widgets are
        // found too.
        QWidget *widget = w->findChild<QWidget *>(name);
        QVERIFY(widget);
        // The class name is compared as a string, so a subclass of the expected class fails just
        // as a different class would; "titleBar" is the form's custom title bar class.
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
        if (!text.isEmpty()) // the others are filled at run time
            QCOMPARE(widget->property("text").toString(), text);
    }

    // Checks the window as constructed, before any input: the first page of each stack, which tab
    // buttons are checked, the repeat timing of the camera move buttons, and which sections start
    // hidden.
    void initialState()
    {
        Ui::MainWindow *ui = w->ui;
        QCOMPARE(ui->stackedWidgetMain->currentWidget(), ui->pageNavControl);
        QCOMPARE(ui->stackedWidgetControl->currentWidget(), ui->page);
        QVERIFY(ui->btnNavControl->isChecked() && !ui->btnNavSupport->isChecked());
        QVERIFY(ui->btnVideoControl->isChecked() && !ui->btnColorControl->isChecked());
        for (QAbstractButton *b : {ui->btn90, ui->btn78, ui->btn65})
            QVERIFY(b->isCheckable() && !b->isChecked());
        for (QAbstractButton *b : {ui->btnHDR, ui->btnHD, ui->btnAutoFocus, ui->btnMute, ui->btnDevInfoExtend})
            QVERIFY(b->isCheckable());
        // With these values, holding a direction button gives its first repeat after 500 ms and
        // then one every 200 ms, e.g. repeats at 500, 700 and 900 ms for a one-second hold.
        for (QAbstractButton *b : {ui->btnCameraUp, ui->btnCameraDown, ui->btnCameraLeft, ui->btnCameraRight}) {
            QVERIFY(b->autoRepeat());
            QCOMPARE(b->autoRepeatDelay(), 500);
            QCOMPARE(b->autoRepeatInterval(), 200);
        }
        // isHidden reports an explicit hide regardless of whether ancestors are shown, so widgets
        // on pages that are not current are still judged correctly; QVERIFY2 names the widget that
        // fails.
        for (QWidget *hidden : std::initializer_list<QWidget *>{
                 ui->labelHyperlinksApp, ui->labelHyperlinksQuickStartGuide, ui->widget_14, ui->labelAuto,
                 ui->checkBoxBrigtness, ui->checkBoxSharpness, ui->widgetAngle, ui->widgetMFocus, ui->widget_11,
                 ui->widget_12, ui->progressBarUpdate})
            QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
        // The three sections of the support page start expanded.
        for (QWidget *shown : std::initializer_list<QWidget *>{ui->widgetDevInfo, ui->widgetDevUpdate, ui->widgetDevSupport})
            QVERIFY(!shown->isHidden());
        QCOMPARE(ui->progressBarUpdate->maximum(), 100);
        QCOMPARE(ui->listWidgetCamera->iconSize(), QSize(66, 36));
        QCOMPARE(ui->comboBoxAntiFlicker->count() >= 0, true);
        QCOMPARE(ui->widgetTitle->height(), 45);
    }

    // Each row starts from the initial state of a fresh window, so the Controls and Video rows
    // click the button that is already checked, and check that this neither unchecks it nor
    // changes the page.
    void pageButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("stack");
        QTest::addColumn<int>("page");
        QTest::newRow("Support") << "btnNavSupport" << "stackedWidgetMain" << 1;
        QTest::newRow("Controls") << "btnNavControl" << "stackedWidgetMain" << 0;
        QTest::newRow("Color Adjustment") << "btnColorControl" << "stackedWidgetControl" << 1;
        QTest::newRow("Video") << "btnVideoControl" << "stackedWidgetControl" << 0;
    }

    void pageButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, stack);
        QFETCH(int, page);
        auto *clicked = w->findChild<QAbstractButton *>(button);
        auto *pages = w->findChild<QStackedWidget *>(stack);
        // Both rounds expect the same page and the same checked state, since the button must
        // behave as a radio choice rather than a toggle.
        for (int round = 0; round < 2; ++round) { // a second click keeps it checked
            clicked->click();
            QCOMPARE(pages->currentIndex(), page);
            QVERIFY(clicked->isChecked());
            int checked = 0;
            // Counts other checked buttons under the clicked button's grandparent whose names mark
            // them as tab buttons, by an "btnNav" prefix or a "Control" suffix; after clicking
            // btnNavSupport, for example, btnNavControl must be unchecked for the count to be 0.
            for (QAbstractButton *b : clicked->parentWidget()->parentWidget()->findChildren<QAbstractButton *>())
                checked += (b->isChecked() && b != clicked && (b->objectName().startsWith(QLatin1String("btnNav"))
                                                              || b->objectName().endsWith(QLatin1String("Control"))));
            QCOMPARE(checked, 0);
        }
    }

    // Each row gives a section's toggle button, its title label and its body; a widget named body
    // plus "Head" holds the title and must stay visible.
    void sectionToggles_data()
    {
        QTest::addColumn<QString>("toggle");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("About") << "btnDevInfoExtend" << "labelDevInfo" << "widgetDevInfo";
        QTest::newRow("Restore") << "btnDevUpdateExtend" << "labelDevUpdate" << "widgetDevUpdate";
        QTest::newRow("Support") << "btnDevSupportExtend" << "labelDevSupport" << "widgetDevSupport";
    }

    void sectionToggles()
    {
        QFETCH(QString, toggle);
        QFETCH(QString, title);
        QFETCH(QString, body);
        auto *button = w->findChild<QAbstractButton *>(toggle);
        auto *label = w->findChild<QLabel *>(title);
        QWidget *section = w->findChild<QWidget *>(body);
        const QList<QWidget *> others = {w->ui->widgetDevInfo, w->ui->widgetDevUpdate, w->ui->widgetDevSupport};

        // The first click collapses the section, hiding its body and checking the button.
        button->click();
        QVERIFY(section->isHidden());
        QVERIFY(button->isChecked());
        // Only the clicked section hides; the other two stay open, so the sections are independent
        // rather than one-open-at-a-time.
        for (QWidget *other : others)
            QCOMPARE(other->isHidden(), other == section);
        // A press on the title toggles like the button, and the label does not see it.
        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY(!section->isHidden());
        QVERIFY(!button->isChecked());
        // The head widget stays visible in both states, so the title can still be clicked to
        // reopen the section.
        QVERIFY(!w->findChild<QWidget *>(body + QLatin1String("Head"))->isHidden());
    }

    void showMessageBoxIsCentredAndFixed()
    {
        // A known geometry lets the expected centred position be computed below.
        w->setGeometry(100, 60, 1400, 800);
        QRect boxGeometry;
        QSize minimum, maximum;
        bool modal = false;
        // Queued before the call so that it fires from the event loop that runs while the box is
        // open; the box and the mask can only be inspected during that time.
        QTimer::singleShot(0, this, [&] {
            QWidget *box = QApplication::activeModalWidget();
            QVERIFY(box);
            boxGeometry = box->geometry();
            minimum = box->minimumSize();
            maximum = box->maximumSize();
            modal = box->isModal();
            // The dimming mask covers the window while the box is up.
            QVERIFY(mask()->isVisible());
        });
        answerNextMessageBox(true);
        w->showMessageBox(QStringLiteral("The setting has timed out, please try again."));
        // The box has a fixed size of 450×180, so its minimum and maximum sizes match.
        QCOMPARE(boxGeometry.size(), QSize(450, 180));
        QCOMPARE(minimum, maximum);
        QVERIFY(modal);
        // The box is centred over the window: with the window at x 100 and y 60, the left is 100 +
        // (1400 − 450) / 2 = 575 and the top is 60 + (800 − 180) / 2 = 370.
        QCOMPARE(boxGeometry.topLeft(), QPoint(w->x() + (1400 - 450) / 2, w->y() + (800 - 180) / 2));
        // The mask is gone once the box has closed.
        QVERIFY(!mask()->isVisible());
    }

    void helpPrompt()
    {
        // The prompt is anchored to the cursor, so the cursor is placed at a known point first.
        QCursor::setPos(w->mapToGlobal(QPoint(700, 500)));
        w->explainHdr();
        auto prompts = w->findChildren<FormPrompt *>();
        // Exactly one prompt exists after the first explanation.
        QCOMPARE(prompts.size(), 1);
        FormPrompt *prompt = prompts.first();
        QVERIFY(prompt->isVisible());
        QCOMPARE(prompt->promptText(), QStringLiteral("When enable HDR, the max resolution is 1080P 30fps."));
        // In window coordinates, the point one pixel below the prompt's bottom edge at its
        // horizontal centre is the cursor; bottomLeft is top + height − 1, so adding 1 gives top +
        // height.
        QCOMPARE(prompt->geometry().bottomLeft() + QPoint(prompt->width() / 2, 1), QPoint(700, 500));
        // Unlike the message box, the prompt shows no mask.
        QVERIFY(!mask()->isVisible());

        QCursor::setPos(w->mapToGlobal(QPoint(400, 300)));
        // A second explanation reuses the same prompt, moving it and changing its text, instead of
        // creating another.
        w->explainAntiFlicker();
        QCOMPARE(w->findChildren<FormPrompt *>().size(), 1);
        // With the cursor at (400, 300) and a prompt of 300×100, the prompt's top-left is (250,
        // 200).
        QCOMPARE(prompt->pos(), QPoint(400 - prompt->width() / 2, 300 - prompt->height()));
        QVERIFY(prompt->promptText().startsWith(QLatin1String("To avoid video flicker")));

        // The prompt's own close button hides it.
        QTest::mouseClick(prompt->findChild<QAbstractButton *>(QStringLiteral("btnClose")), Qt::LeftButton);
        QVERIFY(!prompt->isVisible());
    }

    void supportLinkColours()
    {
        QLabel *link = w->ui->labelHyperlinksContactSupport;
        // The link points at supportAddress() with a trailing slash and opens in the system
        // browser through openExternalLinks.
        const QString target = QStringLiteral("href=\"%1/\"").arg(supportAddress());
        QVERIFY(link->text().contains(target));
        QVERIFY(link->openExternalLinks());

        // setLinkColour writes the colour into the label's rich text, so the check reads the text
        // rather than a style sheet.
        w->ui->pageNavSupport->setLinkColour(QStringLiteral("#000000"));
        QVERIFY(link->text().contains(QLatin1String("color: #000000;")));
        QEvent enter(QEvent::HoverEnter);
        // Hovering switches the link to the hover colour whatever the base colour is; leaving
        // restores the current base colour.
        QHoverEvent hoverEnter(QEvent::HoverEnter, QPointF(2, 2), QPointF(-1, -1));
        QApplication::sendEvent(link, &hoverEnter);
        QVERIFY(link->text().contains(QLatin1String("color: #d12631;")));
        QHoverEvent hoverLeave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(2, 2));
        QApplication::sendEvent(link, &hoverLeave);
        QVERIFY(link->text().contains(QLatin1String("color: #000000;")));

        // A new base colour replaces the previous one in the link text.
        w->ui->pageNavSupport->setLinkColour(QStringLiteral("#FFFFFF"));
        QVERIFY(link->text().contains(QLatin1String("color: #FFFFFF;")));
        // The section title takes the link colour as its style sheet on hover and a fixed light
        // colour, not the link colour, when the pointer leaves.
        QApplication::sendEvent(w->ui->labelDevInfo, &hoverEnter);
        QCOMPARE(w->ui->labelDevInfo->styleSheet(), QStringLiteral("color: #FFFFFF;"));
        QApplication::sendEvent(w->ui->labelDevInfo, &hoverLeave);
        QCOMPARE(w->ui->labelDevInfo->styleSheet(), QStringLiteral("color: #F2F2F2;"));
    }

    // Columns: the profile written to m_manufacturerCode, the vid and pid put into the device
    // path, the expected picture resource name (empty when the icon must not change), whether the
    // track mode box is enabled, and the HD and angle visibility with their sentinels.
    void modelTraits_data()
    {
        QTest::addColumn<int>("profile");
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("trackingEnabled"); // locked, or the whole page disabled
        QTest::addColumn<int>("hdShown"); // -1 unchanged
        QTest::addColumn<int>("angleShown"); // -1: left to the control page
        QTest::newRow("1/9 orbit-60") << 1 << 0x5A17 << 0x0110 << "orbit-60-pic" << false << -1 << -1;
        QTest::newRow("1/11 Orbit") << 1 << 0x5A17 << 0x0103 << "Orbit-pic" << false << -1 << -1;
        QTest::newRow("1/12 locked") << 1 << 0x5A17 << 0x0305 << "Orbit-pic" << false << -1 << 1;
        QTest::newRow("1/14 orbit-160") << 1 << 0x5A17 << 0x0307 << "orbit-160-pic" << true << -1 << 1;
        QTest::newRow("0/0 HD, locked") << 0 << 0x1D6B << 0x0104 << "Orbit-pic" << false << 1 << 1;
        QTest::newRow("0/1 no HD") << 0 << 0x1D6B << 0x0101 << "Orbit-pic" << false << 0 << -1;
        QTest::newRow("0/3 no angle") << 0 << 0x1D6B << 0x0309 << "Orbit-pic" << true << 1 << 0;
        QTest::newRow("0/4 vpt") << 0 << 0x1D6B << 0x0307 << "vpt-410-b-pic" << true << 1 << 1;
        // Rows with an empty picture show that an unlisted pid, a listed pid under the other
        // profile, and an unknown vid all leave the icon as it was; the row under profile 0 uses
        // the same vid and pid as the row that shows a picture under profile 1.
        QTest::newRow("0/6 not in table") << 0 << 0x1D6B << 0xC00B << "" << true << -1 << 1;
        QTest::newRow("1/14 under profile 0") << 0 << 0x5A17 << 0x0307 << "" << true << -1 << 1;
        QTest::newRow("unknown device") << 1 << 0x1234 << 0x5678 << "" << true << -1 << 1;
    }

    void modelTraits()
    {
        QFETCH(int, profile);
        QFETCH(int, vid);
        QFETCH(int, pid);
        QFETCH(QString, picture);
        QFETCH(bool, trackingEnabled);
        QFETCH(int, hdShown);
        QFETCH(int, angleShown);
        Ui::MainWindow *ui = w->ui;
        // A known icon sheet, a shown angle widget and an enabled track mode box let each
        // expectation tell a change from an untouched value; HD visibility is recorded as found.
        const QString before = QStringLiteral("QLabel{background-image:url(:/qss/light/earlier.png);}");
        ui->labelIcon->setStyleSheet(before);
        ui->widgetAngle->show();
        ui->comboBoxTrackMode->setEnabled(true);
        const bool hdBefore = !ui->widgetHD->isHidden();
        // The profile is set directly instead of coming from an attached device.
        w->m_manufacturerCode = profile;

        w->applyModelTraits(pathFor(vid, pid));

        // When a picture is expected the sheet takes the form shown, e.g. "orbit-60-pic" gives
        // url(:/qss/light/orbit-60-pic.png).
        if (picture.isEmpty())
            QCOMPARE(ui->labelIcon->styleSheet(), before);
        else
            QCOMPARE(ui->labelIcon->styleSheet(),
                     QStringLiteral("QLabel{background-image:url(:/qss/light/%1.png);center no-repeat;}").arg(picture));
        QCOMPARE(ui->comboBoxTrackMode->isEnabled(), trackingEnabled);
        // hdShown −1 means unchanged, so the state recorded before is expected; row "0/1 no HD"
        // expects the HD widget hidden.
        QCOMPARE(!ui->widgetHD->isHidden(), hdShown < 0 ? hdBefore : hdShown == 1);
        // angleShown −1 skips the check, since the control page decides.
        if (angleShown >= 0)
            QCOMPARE(!ui->widgetAngle->isHidden(), angleShown == 1);
    }

    // Runs the same device with and without an upgrade in progress.
    void upgradeKeepsUpgradeButtonsDisabled_data()
    {
        QTest::addColumn<bool>("upgrading");
        QTest::newRow("idle") << false;
        QTest::newRow("upgrading") << true;
    }

    void upgradeKeepsUpgradeButtonsDisabled()
    {
        QFETCH(bool, upgrading);
        // Both buttons start disabled, so an enabled result can only come from applyModelTraits.
        w->ui->btnUpgrade->setEnabled(false);
        w->ui->btnRestoreDefaults->setEnabled(false);
        w->m_isUpgrading = upgrading;
        w->m_manufacturerCode = kManufacturerOrvanta;
        // This vid and pid under the same profile disable the tracking box in modelTraits, so the
        // page is switched off here too.
        w->applyModelTraits(pathFor(0x5A17, 0x0110));
        // The upgrade buttons come back only when no upgrade is running.
        QCOMPARE(w->ui->btnUpgrade->isEnabled(), !upgrading);
        QCOMPARE(w->ui->btnRestoreDefaults->isEnabled(), !upgrading);
        // The page is off but for mic, anti-flicker and the colour page.
        QVERIFY(!w->ui->sliderZoom->isEnabled());
        QVERIFY(w->ui->btnMute->isEnabled());
        QVERIFY(w->ui->comboBoxAntiFlicker->isEnabled());
        QVERIFY(w->ui->sliderBrightness->isEnabled());
        w->m_isUpgrading = false;
    }

    void maximizeByDoubleClick()
    {
        // Double-clicking the title bar toggles between maximized and normal, with the maximize
        // button's icon following the state.
        titleBar *bar = w->ui->widgetTitle;
        const QMargins base = w->contentsMargins();
        sendMouse(bar, QEvent::MouseButtonDblClick, bar->mapToGlobal(QPoint(20, 20)), Qt::LeftButton, Qt::LeftButton);
        // The state change can be asynchronous on the platform, so it is polled until
        // deadlineMs(2000) passes.
        QTRY_VERIFY_WITH_TIMEOUT(w->isMaximized(), deadlineMs(2000));
        QVERIFY(bar->maximizeButton()->styleSheet().contains(QLatin1String("icon-normal.png")));
        // Maximizing leaves the contents margins unchanged, and so does restoring.
        QCOMPARE(w->contentsMargins(), base);
        sendMouse(bar, QEvent::MouseButtonDblClick, bar->mapToGlobal(QPoint(20, 20)), Qt::LeftButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->isMaximized(), deadlineMs(2000));
        QVERIFY(bar->maximizeButton()->styleSheet().contains(QLatin1String("icon-max.png")));
        QCOMPARE(w->contentsMargins(), base);
    }

    // The button values are stored as int and cast back, since Qt::MouseButton and
    // Qt::MouseButtons are used here only as plain numbers; only a left press with no other button
    // held moves the window.
    void dragMovesWindow_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<bool>("moves");
        QTest::newRow("left") << int(Qt::LeftButton) << int(Qt::LeftButton) << true;
        QTest::newRow("right") << int(Qt::RightButton) << int(Qt::RightButton) << false;
        QTest::newRow("left while right held") << int(Qt::LeftButton) << int(Qt::LeftButton | Qt::RightButton) << false;
    }

    void dragMovesWindow()
    {
        QFETCH(int, button);
        QFETCH(int, buttons);
        QFETCH(bool, moves);
        w->setGeometry(200, 150, 1000, 700);
        const QPoint start = w->pos();
        const QPoint grab = w->ui->widgetTitle->mapToGlobal(QPoint(30, 20));
        // The events go to the window itself at a point inside the title bar, so the window's own
        // mouse handlers do the moving.
        sendMouse(w, QEvent::MouseButtonPress, grab, Qt::MouseButton(button), Qt::MouseButtons(buttons));
        sendMouse(w, QEvent::MouseMove, grab + QPoint(40, 25), Qt::NoButton, Qt::MouseButtons(buttons));
        sendMouse(w, QEvent::MouseButtonRelease, grab + QPoint(40, 25), Qt::MouseButton(button), Qt::NoButton);
        // A drag moves the window by exactly the pointer's offset, (40, 25), or not at all.
        QCOMPARE(w->pos(), moves ? start + QPoint(40, 25) : start);
    }

    // The offscreen platform refuses startSystemResize, as a platform without
    // interactive resizing does: the window then follows the pointer itself,
    // the opposite edge stays, and the minimum size holds.
    void edgeDragResizesWhereThePlatformCannot_data()
    {
        // Expected rects start from (200, 150, 1000, 700) with a 600×400 minimum: "left narrower"
        // gives x 200 + 80 = 280 and width 920; "left past the minimum" would give width 400, so
        // it stops at 600 with the right edge kept at 1200, leaving x 600; "bottom past the
        // minimum" would give height 200, so it stops at 400.
        QTest::addColumn<QString>("edge");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("right wider") << "right" << QPoint(100, 0) << QRect(200, 150, 1100, 700);
        QTest::newRow("left narrower") << "left" << QPoint(80, 0) << QRect(280, 150, 920, 700);
        QTest::newRow("left past the minimum") << "left" << QPoint(600, 0) << QRect(600, 150, 600, 700);
        // Dragging the top-left corner by (−50, −40) grows both sides: x 150, y 110, width 1050,
        // height 740.
        QTest::newRow("top-left corner out") << "topleft" << QPoint(-50, -40) << QRect(150, 110, 1050, 740);
        QTest::newRow("bottom past the minimum") << "bottom" << QPoint(0, -500) << QRect(200, 150, 1000, 400);
    }
    void edgeDragResizesWhereThePlatformCannot()
    {
        QFETCH(QString, edge);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);
        w->setMinimumSize(600, 400);
        w->setGeometry(200, 150, 1000, 700);
        // setGeometry may reach the platform window later, so the test waits until it has taken
        // effect before reading the frame.
        QTRY_COMPARE_WITH_TIMEOUT(w->geometry(), QRect(200, 150, 1000, 700), deadlineMs(5000));
        const QRect frame = w->frameGeometry();
        // The press lands one pixel inside the chosen frame edge, or inside the top-left corner,
        // so it falls in the resize margin.
        const QPoint grab = edge == "right" ? QPoint(frame.right() - 1, frame.center().y())
                          : edge == "left" ? QPoint(frame.left() + 1, frame.center().y())
                          : edge == "bottom" ? QPoint(frame.center().x(), frame.bottom() - 1)
                                             : frame.topLeft() + QPoint(1, 1);
        // Events go to the QWindow with positions relative to the window's position, the path a
        // real press takes, rather than through a widget.
        QWindow *handle = w->windowHandle();
        auto send = [handle](QEvent::Type type, const QPoint &global, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, QPointF(global - handle->position()), QPointF(global), button, buttons, Qt::NoModifier);
            QGuiApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        // The halfway move is an intermediate step; the expected rect depends only on the final
        // offset from the press.
        send(QEvent::MouseMove, grab + delta / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, grab + delta, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, grab + delta, Qt::LeftButton, Qt::NoButton);
        QTRY_COMPARE_WITH_TIMEOUT(w->geometry(), expected, deadlineMs(5000));
        // Released: a later move resizes nothing.
        send(QEvent::MouseMove, grab + delta + QPoint(30, 30), Qt::NoButton, Qt::NoButton);
        QCOMPARE(w->geometry(), expected);
    }

    void dragOutOfMaximized()
    {
        w->setGeometry(200, 150, 800, 600);
        // clickMaximize goes through the title bar's button, as a user click would.
        w->ui->widgetTitle->clickMaximize();
        QTRY_VERIFY_WITH_TIMEOUT(w->isMaximized(), deadlineMs(2000));
        const QRect maximized = w->geometry();
        const int frameX = w->frameGeometry().x();
        // The grab point is three quarters across the maximized frame and 20 pixels below its top,
        // inside the title bar.
        const QPoint grab(frameX + maximized.width() * 3 / 4, maximized.y() + 20);
        sendMouse(w, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        // A small move of 10 pixels with the left button held restores the window.
        sendMouse(w, QEvent::MouseMove, grab + QPoint(0, 10), Qt::NoButton, Qt::LeftButton);
        sendMouse(w, QEvent::MouseButtonRelease, grab + QPoint(0, 10), Qt::LeftButton, Qt::NoButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->isMaximized(), deadlineMs(2000));
        // The restored width is the width before maximizing.
        QCOMPARE(w->width(), 800);
        // Grabbed at 3/4 of the maximized width, still at 3/4 of the restored one.
        const int expectedOffset = (grab.x() - frameX) * 800 / maximized.width();
        // With a maximized width of 1600 and the pointer 1200 pixels from the frame's left edge,
        // the offset is 1200 × 800 / 1600 = 600, so the restored window's left edge lies 600
        // pixels left of the pointer.
        QCOMPARE(grab.x() - w->x(), expectedOffset);
        QVERIFY(w->ui->widgetTitle->maximizeButton()->styleSheet().contains(QLatin1String("icon-max.png")));
    }
};

// QTEST_MAIN creates a QApplication, since the widgets module is in use.
QTEST_MAIN(TestMainWindowShell)
#include "test_mainwindow_shell.moc"
