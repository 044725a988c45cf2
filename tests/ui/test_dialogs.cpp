// Message box, help bubble, dimming mask and rounded dialog corners.

#include "support/testsupport.h"
#include "gui/dialogs/formcustomizemessagebox.h"
#include "gui/startup.h"
#include "gui/dialogs/formprompt.h"
#include "gui/dialogs/formupgrade.h"
#include "gui/widgets/maskwidget.h"
#include "gui/widgets/roundedcorners.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

namespace {

QString countdownText(QWidget *box)
{
    // The label's current countdown sentence.
    return box->findChild<QLabel *>(QStringLiteral("labelCountdown"))->text();
}

// Singular only for exactly 1; zero reads "after 0 seconds".
QString sentence(int seconds)
{
    if (seconds == 1)
        return QStringLiteral("The window will close automatically after 1 second.");
    return QStringLiteral("The window will close automatically after %1 seconds.").arg(seconds);
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyApplicationLook(); }

    void buttonMode_data()
    {
        // Only mode 1 shows Cancel; modes 0, 2 and -1 show OK alone.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("cancelShown");
        QTest::newRow("0") << 0 << false;
        QTest::newRow("1") << 1 << true;
        QTest::newRow("2") << 2 << false;
        QTest::newRow("-1") << -1 << false;
    }

    void buttonMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, cancelShown);
        // A false last argument means no countdown, so its label stays hidden.
        FormCustomizeMessagebox box(QStringLiteral("<h3>Title</h3>Text"), mode, false);
        box.show();
        QCOMPARE(box.findChild<QAbstractButton *>(QStringLiteral("btnCancel"))->isVisible(), cancelShown);
        QVERIFY(box.findChild<QAbstractButton *>(QStringLiteral("btnOK"))->isVisible());
        QVERIFY(!box.findChild<QLabel *>(QStringLiteral("labelCountdown"))->isVisible());
        QCOMPARE(box.size(), QSize(450, 225));
        QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
    }

    void countdownExpiresAsOk()
    {
        // With a countdown, the sentence is recorded before the run and again at each one-second
        // tick. The run ends returning 1, like OK, after the sentence for 0. Six ticks take about
        // six seconds, well under the ten-second net.
        FormCustomizeMessagebox box(QStringLiteral("Restarting"), 0, true);
        QStringList seen{countdownText(&box)};
        auto *timer = box.findChild<QTimer *>();
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 1000);
        connect(timer, &QTimer::timeout, this, [&] { seen << countdownText(&box); });
        // Returning -1 makes a countdown that never ends fail the comparison instead of hanging
        // the run.
        QTimer::singleShot(10000, &box, [&] { box.done(-1); }); // safety net only
        QCOMPARE(box.exec(), 1);
        QCOMPARE(seen, (QStringList{sentence(5), sentence(5), sentence(4), sentence(3), sentence(2), sentence(1),
                                    sentence(0)}));
    }

    // How a box with a running countdown is answered, and what the run returns.
    void answers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << "ok" << 1;
        QTest::newRow("Cancel") << "cancel" << 0;
        QTest::newRow("Escape") << "escape" << 0;
        QTest::newRow("window closed") << "close" << 0;
    }

    void answers()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        FormCustomizeMessagebox box(QStringLiteral("Sure?"), 1, true);
        box.setAttribute(Qt::WA_ShowModal, true);
        QPointer<QTimer> timer = box.findChild<QTimer *>();
        // A zero-delay shot runs once exec's event loop has started.
        QTimer::singleShot(0, &box, [&] {
            if (how == QLatin1String("ok") || how == QLatin1String("cancel"))
                answerNextMessageBox(how == QLatin1String("ok"));
            else if (how == QLatin1String("escape"))
                QTest::keyClick(&box, Qt::Key_Escape);
            else
                box.close();
        });
        QCOMPARE(box.exec(), result);
        // The countdown is gone at once: no tick follows the answer.
        QCOMPARE(countdownText(&box), sentence(5));
        // The timer may be deleted or merely stopped; either passes.
        QTRY_VERIFY_WITH_TIMEOUT(timer.isNull() || !timer->isActive(), deadlineMs(1000));
    }

    void answerHelperReadsTheMessage()
    {
        FormCustomizeMessagebox box(QStringLiteral("The setting has timed out, please try again."));
        QString shown;
        // The helper answers OK and also reports the text the box showed.
        answerNextMessageBox(true, &shown);
        QCOMPARE(box.exec(), 1);
        QCOMPARE(shown, QStringLiteral("The setting has timed out, please try again."));
    }

    void roundedCorners_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("message box") << QSize(450, 180);
        QTest::newRow("prompt") << QSize(205, 109);
        QTest::newRow("larger") << QSize(640, 360);
    }

    // Both the message box and the prompt are checked at each size. The minimum size is lifted so
    // that 205 by 109 can be reached.
    void roundedCorners()
    {
        QFETCH(QSize, size);
        FormCustomizeMessagebox box(QStringLiteral("x"));
        FormPrompt prompt(nullptr);
        for (QWidget *widget : std::initializer_list<QWidget *>{&box, &prompt}) {
            widget->setMinimumSize(0, 0);
            widget->show();
            widget->resize(size);
            const QRegion mask = widget->mask();
            const int w = size.width(), h = size.height();
            // All four corner pixels lie outside the mask, while edge midpoints and points 10 px
            // in from the corners lie inside, so the rounding stays within that inset.
            for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
                QVERIFY2(!mask.contains(corner), qPrintable(widget->objectName()));
            for (const QPoint inside : {QPoint(w / 2, 0), QPoint(0, h / 2), QPoint(10, 10), QPoint(w - 11, h - 11)})
                QVERIFY2(mask.contains(inside), qPrintable(widget->objectName()));
        }
    }

    void maskFollowsNamedDialogs_data()
    {
        // Matching is by exact object name, case included; FormPrompt is not in the list.
        QTest::addColumn<QString>("dialogName");
        QTest::addColumn<bool>("masked");
        QTest::newRow("FormUpgrade") << "FormUpgrade" << true;
        QTest::newRow("FormAbnormal") << "FormAbnormal" << true;
        QTest::newRow("FormCustomizeMessagebox") << "FormCustomizeMessagebox" << true;
        QTest::newRow("FormPrompt") << "FormPrompt" << false;
        QTest::newRow("case differs") << "formupgrade" << false;
    }

    void maskFollowsNamedDialogs()
    {
        QFETCH(QString, dialogName);
        QFETCH(bool, masked);
        QWidget main;
        main.setObjectName(QStringLiteral("MainWindow"));
        main.setGeometry(120, 80, 800, 500);
        auto *button = new QPushButton(QStringLiteral("under the mask"), &main);
        main.show();
        // The mask is given its window and the names of the dialogs that should dim it.
        auto *mask = new MaskWidget(&main, {QStringLiteral("FormUpgrade"), QStringLiteral("FormAbnormal"),
                                            QStringLiteral("FormCustomizeMessagebox")});
        // Part of the window, not a window of its own: it needs no compositor.
        QCOMPARE(mask->parentWidget(), &main);
        QVERIFY(!mask->isWindow());

        QWidget dialog;
        dialog.setObjectName(dialogName);
        dialog.show();
        // Just showing a top-level widget with a listed name is enough to bring the mask up.
        QCOMPARE(mask->isVisible(), masked);
        if (masked) {
            QCOMPARE(mask->geometry(), main.rect());
            // The mask now lies over the button, so a press there reaches the mask.
            QCOMPARE(main.childAt(button->geometry().center()), mask);
            // 70 % black over whatever the window shows.
            const QImage dimmed = main.grab().toImage();
            const QColor pixel = dimmed.pixelColor(dimmed.width() - 2, dimmed.height() - 2);
            const QColor under = main.palette().color(QPalette::Window);
            // The pixel near the bottom-right corner, away from the button, keeps 30 % of the
            // window colour: a red of 240 should read 72, give or take 2.
            QVERIFY2(qAbs(pixel.red() - qRound(under.red() * 0.3)) <= 2, qPrintable(pixel.name()));
            // A window resized under the dialog stays covered.
            main.resize(900, 600);
            // The mask's geometry already matches the new size when resize returns.
            QCOMPARE(mask->geometry(), main.rect());
        }
        dialog.hide();
        // Hiding the dialog hides the mask again.
        QVERIFY(!mask->isVisible());
    }

    // The mask goes with its window; each window dims only itself.
    void maskGoesWithItsWindow()
    {
        QPointer<MaskWidget> mask;
        QWidget next;
        auto *nextMask = new MaskWidget(&next, {QStringLiteral("FormUpgrade")});
        {
            QWidget main;
            // A mask made inside this scope dies with its window at the closing brace.
            mask = new MaskWidget(&main, {QStringLiteral("FormUpgrade")});
            QCOMPARE(mask->parentWidget(), &main);
        }
        QVERIFY(mask.isNull());
        // The other window's mask survives and still dims that window when a listed dialog shows.
        QCOMPARE(nextMask->parentWidget(), &next);
        next.show();
        QWidget dialog;
        dialog.setObjectName(QStringLiteral("FormUpgrade"));
        dialog.show();
        QVERIFY(nextMask->isVisible());
        QCOMPARE(nextMask->geometry(), next.rect());
    }

    // "Get Ready to Upgrade" grows to show the camera, the package and its note
    // without a scrollbar; a text taller than most of the screen scrolls.
    void upgradeConfirmationShowsAllItsText_data()
    {
        QTest::addColumn<int>("notes");
        QTest::addColumn<bool>("scrolls");
        // -1 sets no details at all, 0 sets the camera and package details only, and 12 notes are
        // enough to overflow the screen.
        QTest::newRow("warning only") << -1 << false;
        QTest::newRow("camera and package") << 0 << false;
        QTest::newRow("and a note") << 1 << false;
        QTest::newRow("taller than the screen") << 12 << true;
    }
    void upgradeConfirmationShowsAllItsText()
    {
        QFETCH(int, notes);
        QFETCH(bool, scrolls);
        FormUpgrade confirm;
        if (notes >= 0)
            confirm.setDetails(QStringLiteral("NV-Optica-4K-AI"), QStringLiteral("1.0.3"),
                               QStringLiteral("NV-Optica-4K-AI"), QStringLiteral("1.0.3"));
        for (int i = 0; i < notes; ++i)
            confirm.addNote(QStringLiteral("Another camera, on USB port 1-%1, is waiting in its update state. It is "
                                           "left as it is; its rescue is offered once this upgrade has ended.").arg(i));
        confirm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&confirm));
        const auto *text = confirm.findChild<QTextEdit *>(QStringLiteral("textEditPrompt"));
        QCOMPARE(text->verticalScrollBar()->isVisible(), scrolls);
        // Whatever the text, the dialog is never taller than the screen's available height.
        QVERIFY(confirm.height() <= confirm.screen()->availableGeometry().height());
    }
};

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
