// The shown rows' colour conversion against the JFIF formulas in doubles,
// under each vector level.

#include "preview/boxscaler.h"
#include "preview/yccrows.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

int jfif(double value) { return int(std::lround(std::clamp(value, 0.0, 255.0))); }


} // namespace

class TestYccRows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // matchesJfif forces each level in turn, so the supported level is restored after each test.
    void cleanup() { forceScaleLevel(supportedScaleLevel()); }

    void matchesJfif_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("halfChroma");
        // Widths just under, at and just over multiples of 8, 16 and 32, plus a wide 648, each
        // with full and with half-width chroma.
        for (bool half : {false, true})
            for (int width : {1, 7, 8, 15, 16, 17, 31, 33, 648}) {
                const QByteArray name = QByteArray::number(width) + (half ? " wide, chroma at half" : " wide");
                QTest::newRow(name.constData()) << width << half;
            }
    }

    void matchesJfif()
    {
        QFETCH(int, width);
        QFETCH(bool, halfChroma);
        // Half-width chroma rounds up: width 7 needs 4 samples, and pixel 6 uses sample 3.
        const int chromaWidth = halfChroma ? (width + 1) / 2 : width;
        // The seed is derived from the row, so each row's noise can be reproduced.
        QRandomGenerator random(quint32(width * 2 + int(halfChroma)));
        // The corners of the colour cube first (clipping), then noise.
        const std::uint8_t corners[] = {0, 255, 0, 255, 128, 1, 254};
        std::vector<std::uint8_t> y(std::size_t(width), 0), cb(std::size_t(chromaWidth), 0), cr(std::size_t(chromaWidth), 0);
        for (int i = 0; i < width; ++i)
            y[std::size_t(i)] = i < 7 ? corners[i] : std::uint8_t(random.bounded(256));
        for (int i = 0; i < chromaWidth; ++i) {
            // The corner values are rotated by 3 for blue and 5 for red, so the first seven pixels
            // pair luma and chroma differently.
            cb[std::size_t(i)] = i < 7 ? corners[(i + 3) % 7] : std::uint8_t(random.bounded(256));
            cr[std::size_t(i)] = i < 7 ? corners[(i + 5) % 7] : std::uint8_t(random.bounded(256));
        }
        constexpr int kGuard = 8;
        std::vector<std::uint8_t> first;
        for (ScaleLevel level : supportedScaleLevels()) {
            forceScaleLevel(level);
            // Four bytes per pixel plus eight guard bytes, all preset to 0xCD; the guard must be
            // untouched after the call.
            std::vector<std::uint8_t> out(std::size_t(4 * width + kGuard), 0xCD);
            yccToRgb32Row(y.data(), cb.data(), cr.data(), width, halfChroma, out.data());
            for (int i = 0; i < width; ++i) {
                const int c = halfChroma ? i / 2 : i;
                const double luma = y[std::size_t(i)], blue = cb[std::size_t(c)] - 128.0, red = cr[std::size_t(c)] - 128.0;
                // Expected bytes in the order blue, green, red, then an alpha of 255, from the
                // JFIF formulas with chroma centred on 128.
                const int expected[4] = {jfif(luma + 1.772 * blue), jfif(luma - 0.34414 * blue - 0.71414 * red),
                                         jfif(luma + 1.402 * red), 255};
                for (int channel = 0; channel < 4; ++channel) {
                    const int got = out[std::size_t(4 * i + channel)];
                    // A difference of one is allowed for the conversion's integer rounding.
                    QVERIFY2(std::abs(got - expected[channel]) <= 1,
                             qPrintable(QString("%1: pixel %2 channel %3: %4, expected %5")
                                            .arg(scaleLevelName(level)).arg(i).arg(channel).arg(got).arg(expected[channel])));
                }
            }
            for (int i = 4 * width; i < int(out.size()); ++i)
                QCOMPARE(int(out[std::size_t(i)]), 0xCD);
            // Every level does the same fixed-point arithmetic.
            if (first.empty())
                first = out;
            else
                QVERIFY2(out == first, scaleLevelName(level));
        }
    }
};

QTEST_MAIN(TestYccRows)
#include "test_ycc_rows.moc"
