// Every text the window shows has a glyph in the fonts a stock Debian desktop has.

#include "gui/mainwindow.h"
#include "gui/startup.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QRawFont>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

namespace {

QList<QGlyphRun> glyphRuns(const QString &text, const QFont &font)
{
    // One line of unlimited width, so the whole text is shaped together; the layout splits it into
    // one run per font used.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    return layout.glyphRuns();
}

// Qt draws a character no font has as glyph 0, the empty box.
QString missingGlyphs(const QString &text, const QFont &font)
{
    // Reports the first run that has glyph 0, naming the text and that run's font family; empty
    // when every character was found.
    for (const QGlyphRun &run : glyphRuns(text, font))
        if (run.glyphIndexes().contains(0))
            return QStringLiteral("\"%1\" in %2").arg(text, run.rawFont().familyName());
    return {};
}

// Label, button and group-box texts and every combo-box item, each paired with the font of the
// widget that shows it.
QList<QPair<QString, QFont>> shownTexts(const QWidget &window)
{
    QList<QPair<QString, QFont>> texts;
    for (const QLabel *label : window.findChildren<QLabel *>())
        texts.append({label->text(), label->font()});
    for (const QAbstractButton *button : window.findChildren<QAbstractButton *>())
        texts.append({button->text(), button->font()});
    for (const QGroupBox *box : window.findChildren<QGroupBox *>())
        texts.append({box->title(), box->font()});
    for (const QComboBox *combo : window.findChildren<QComboBox *>())
        for (int i = 0; i < combo->count(); ++i)
            texts.append({combo->itemText(i), combo->font()});
    return texts;
}

} // namespace

class TestGlyphs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        initLumoraResources();
        applyApplicationLook();
    }

    void everyWindowTextHasItsGlyphs()
    {
        // The real main window, shown, so every text appears with the font it is drawn in.
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int checked = 0;
        for (const auto &[text, font] : shownTexts(window)) {
            // Rich text is skipped, since its markup would be measured as plain characters.
            if (text.isEmpty() || Qt::mightBeRichText(text))
                continue;
            const QString missing = missingGlyphs(text, font);
            QVERIFY2(missing.isEmpty(), qPrintable(missing));
            ++checked;
        }
        // More than 20 checked texts show that the search really found the window's texts.
        QVERIFY(checked > 20);
    }

    // The full-width colon comes from our own font, a Latin colon's width, also
    // where a CJK font installed would draw it one em wide.
    void fullWidthColonIsNarrow()
    {
        QFont font = QApplication::font();
        font.setPixelSize(15);
        // "Mic" followed by U+FF1A, the full-width colon.
        const QString text = QStringLiteral("Mic\uFF1A");
        const QList<QGlyphRun> runs = glyphRuns(text, font);
        // Two runs: the Latin letters in one font, the colon in another.
        QCOMPARE(runs.size(), 2);
        // The colon is the run holding a single glyph, whichever position it came back in.
        const QGlyphRun colon = runs.at(1).positions().size() == 1 ? runs.at(1) : runs.at(0);
        QCOMPARE(colon.rawFont().familyName(), QStringLiteral("Lumora Marks"));
        // The colon's advance is the width it adds after "Mic". At 15 px it must lie between 1.5
        // and 6 px, a Latin colon's width and not a full em.
        const qreal advance = QFontMetricsF(font).horizontalAdvance(text)
                              - QFontMetricsF(font).horizontalAdvance(QStringLiteral("Mic"));
        QVERIFY2(advance < 0.4 * font.pixelSize(), qPrintable(QString::number(advance)));
        QVERIFY(advance > 0.1 * font.pixelSize());
    }
};

QTEST_MAIN(TestGlyphs)
#include "test_glyphs.moc"
