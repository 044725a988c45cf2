// The preview's area-averaging down-scale against a plain floating-point
// area average, under each vector level.

#include "preview/boxscaler.h"

#include <QImage>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace {

// Noise finds wrong weights anywhere; the test card's hard edges and flat
// fields are what the preview shows.
QImage noise(QSize size, quint32 seed)
{
    // The pixel word sets alpha to 0xFF and takes the generator's low 24 bits as colour, so a
    // given seed always yields the same image.
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
    }
    return image;
}

// Each target pixel the mean of the source area it covers, in doubles.
QImage areaAverage(const QImage &source, QSize size)
{
    // sx and sy are source pixels per target pixel. For 7x5 to 3x2, sx = 7/3 ≈ 2.333, so target
    // column 1 spans source x from 2.333 to 4.667.
    const double sx = double(source.width()) / size.width(), sy = double(source.height()) / size.height();
    // The coverage is the length of [low, high) that falls inside source pixel [pixel, pixel + 1),
    // or 0 outside it. For the span 2.333 to 4.667, pixel 2 gets 0.667, pixel 3 gets 1 and pixel 4
    // gets 0.667, which sums to sx.
    const auto coverage = [](double low, double high, int pixel) {
        return std::max(0.0, std::min(high, pixel + 1.0) - std::max(low, double(pixel)));
    };
    QImage out(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        const double top = y * sy, bottom = (y + 1) * sy;
        for (int x = 0; x < size.width(); ++x) {
            const double left = x * sx, right = (x + 1) * sx;
            double sum[3] = {0, 0, 0};
            // The loop starts at the row holding top and ends at the ceiling of bottom. It is
            // clipped to the source height in case the product for the last row lands just past
            // the final row.
            for (int v = int(top); v < std::min(source.height(), int(std::ceil(bottom))); ++v) {
                const double wy = coverage(top, bottom, v);
                const auto *line = reinterpret_cast<const QRgb *>(source.constScanLine(v));
                for (int u = int(left); u < std::min(source.width(), int(std::ceil(right))); ++u) {
                    const double w = wy * coverage(left, right, u);
                    sum[0] += w * qRed(line[u]);
                    sum[1] += w * qGreen(line[u]);
                    sum[2] += w * qBlue(line[u]);
                }
            }
            // The weights of one target pixel add up to sx * sy, so dividing by that area gives
            // the mean. std::lround then rounds halves away from zero.
            const double area = sx * sy;
            // qRgb sets alpha to 0xFF, which matches the opaque pixels the scaler must produce;
            // largestDifference compares alpha as well.
            reinterpret_cast<QRgb *>(out.scanLine(y))[x] =
                qRgb(int(std::lround(sum[0] / area)), int(std::lround(sum[1] / area)), int(std::lround(sum[2] / area)));
        }
    }
    return out;
}

// The largest difference of any channel, alpha included (it must be 0xFF).
int largestDifference(const QImage &a, const QImage &b)
{
    // Both images are read with a's size, so b must be at least as large. Each of the four bytes
    // in the pixel word is compared.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16, 24})
                largest = std::max(largest, std::abs(int((p[x] >> shift) & 0xFF) - int((q[x] >> shift) & 0xFF)));
    }
    return largest;
}


} // namespace

class TestBoxScaler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Tests force levels one after another; this puts back the level supportedScaleLevel()
    // reports, so the next row starts from the default.
    void cleanup() { forceScaleLevel(supportedScaleLevel()); }

    void matchesAreaAverage_data()
    {
        // A tolerance of 1 lets the scaler's fixed-point rounding differ from the double reference
        // by one step. Equal sizes must come out exact, with a tolerance of 0.
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("preview: half decode to 648x365") << QSize(960, 540) << QSize(648, 365) << 1;
        QTest::newRow("full to 992x558") << QSize(1920, 1080) << QSize(992, 558) << 1;
        QTest::newRow("odd ratio 7x5 to 3x2") << QSize(7, 5) << QSize(3, 2) << 1;
        QTest::newRow("odd ratio 97x61 to 13x11") << QSize(97, 61) << QSize(13, 11) << 1;
        QTest::newRow("width not a multiple of 4: 483x270 to 333x187") << QSize(483, 270) << QSize(333, 187) << 1;
        QTest::newRow("7 wide: three pixels after the vector loop") << QSize(50, 20) << QSize(7, 9) << 1;
        QTest::newRow("target 9 wide, source 10") << QSize(10, 10) << QSize(9, 9) << 1;
        QTest::newRow("just under equal 640x480 to 639x479") << QSize(640, 480) << QSize(639, 479) << 1;
        QTest::newRow("one pixel high") << QSize(517, 1) << QSize(203, 1) << 1;
        QTest::newRow("one pixel wide") << QSize(1, 301) << QSize(1, 37) << 1;
        QTest::newRow("one pixel out") << QSize(64, 48) << QSize(1, 1) << 1;
        QTest::newRow("four taps across, the most one load takes") << QSize(350, 20) << QSize(100, 20) << 1;
        QTest::newRow("five taps across") << QSize(450, 20) << QSize(100, 20) << 1;
        QTest::newRow("rows only") << QSize(100, 50) << QSize(100, 17) << 1;
        QTest::newRow("columns only") << QSize(101, 3) << QSize(13, 3) << 1;
        QTest::newRow("equal size") << QSize(37, 23) << QSize(37, 23) << 0;
        QTest::newRow("1x1 equal") << QSize(1, 1) << QSize(1, 1) << 0;
        // Hundreds of taps a pixel, more than the rounding makes up for.
        QTest::newRow("large ratio 1920x1080 to 8x5") << QSize(1920, 1080) << QSize(8, 5) << 2;
    }

    void matchesAreaAverage()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(int, tolerance);
        // The seed comes from the source size, so each row gets its own repeatable noise. For
        // 960x540 it is 960 * 7919 + 540.
        const QImage source = noise(from, quint32(from.width() * 7919 + from.height()));
        const QImage reference = areaAverage(source, to);
        QImage first;
        // Each level in supportedScaleLevels() is forced in turn. The QCOMPARE fails the row if
        // the force did not take effect.
        for (ScaleLevel level : supportedScaleLevels()) {
            QCOMPARE(forceScaleLevel(level), level);
            BoxScaler scaler;
            const QImage picture = scaler.scaled(source, to);
            QVERIFY2(!picture.isNull(), scaleLevelName(level));
            QCOMPARE(picture.size(), to);
            QCOMPARE(picture.format(), QImage::Format_RGB32);
            const int off = largestDifference(picture, reference);
            // The message names the level and the worst channel difference, so a failure shows
            // which vector path went wrong.
            QVERIFY2(off <= tolerance, qPrintable(QString("%1: a channel off by %2").arg(scaleLevelName(level)).arg(off)));
            // The levels do the same fixed-point arithmetic.
            if (first.isNull())
                first = picture;
            else
                QVERIFY2(picture == first, scaleLevelName(level));
        }
    }

    // A plane of bytes (a JPEG's Y, Cb or Cr) scales to exactly what the
    // same bytes give as one channel of pixels, row by row, with nothing
    // written past a row's last sample.
    void planeMatchesPixels_data() { matchesAreaAverage_data(); }

    void planeMatchesPixels()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        const QImage pixels = noise(from, quint32(from.width() * 31 + from.height()));
        // The plane is row-major with a stride equal to the source width. It takes each pixel's
        // blue channel, and the result is checked against the blue channel of the packed scale.
        std::vector<std::uint8_t> plane(std::size_t(from.width()) * std::size_t(from.height()));
        for (int y = 0; y < from.height(); ++y)
            for (int x = 0; x < from.width(); ++x)
                plane[std::size_t(y * from.width() + x)] = std::uint8_t(qBlue(pixels.pixel(x, y)));
        // Sixteen guard bytes after each output row start as 0xCD; any write past to.width()
        // changes them.
        constexpr int kGuard = 16;
        const int stride = to.width() + kGuard;
        for (ScaleLevel level : supportedScaleLevels()) {
            forceScaleLevel(level);
            BoxScaler pixelScaler, planeScaler;
            const QImage expected = pixelScaler.scaled(pixels, to);
            // The 1 asks for one byte per sample. mostRows() is the largest count of source rows
            // any output row needs, which sizes the pointer array below.
            QVERIFY(planeScaler.prepare(from, to, 1));
            std::vector<std::uint8_t> out(std::size_t(stride) * std::size_t(to.height()), 0xCD);
            std::vector<const std::uint8_t *> rows(std::size_t(planeScaler.mostRows()));
            // For each output row the scaler names its first source row and how many follow. The
            // test hands over pointers to just those rows, so scaleRow reads the source only
            // through them.
            for (int y = 0; y < to.height(); ++y) {
                for (int k = 0; k < planeScaler.rowCount(y); ++k)
                    rows[std::size_t(k)] = plane.data() + std::ptrdiff_t(planeScaler.firstRow(y) + k) * from.width();
                planeScaler.scaleRow(y, rows.data(), out.data() + std::ptrdiff_t(y) * stride);
            }
            for (int y = 0; y < to.height(); ++y) {
                for (int x = 0; x < to.width(); ++x)
                    QVERIFY2(out[std::size_t(y * stride + x)] == qBlue(expected.pixel(x, y)),
                             qPrintable(QString("%1: sample %2,%3").arg(scaleLevelName(level)).arg(x).arg(y)));
                // The guard bytes of every row must still hold 0xCD.
                for (int x = to.width(); x < stride; ++x)
                    QCOMPARE(int(out[std::size_t(y * stride + x)]), 0xCD);
            }
        }
    }

    // A flat field stays exactly flat, whatever the weights' rounding, while
    // both directions together have fewer than 256 taps.
    void flatStaysFlat_data()
    {
        // Every size here shrinks far enough that the taps stay under the 256 the test relies on.
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::newRow("preview") << QSize(960, 540) << QSize(648, 365);
        QTest::newRow("odd") << QSize(97, 61) << QSize(13, 11);
        QTest::newRow("large ratio") << QSize(1920, 1080) << QSize(32, 18);
    }

    void flatStaysFlat()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        for (ScaleLevel level : supportedScaleLevels()) {
            forceScaleLevel(level);
            // The colours are black, white and one whose channels sit near both ends and at the
            // middle. If the weights did not sum to exactly one, any of these would drift.
            for (QRgb colour : {0xFF000000u, 0xFFFFFFFFu, 0xFF01FE80u}) {
                QImage source(from, QImage::Format_RGB32);
                source.fill(colour);
                QImage expected(to, QImage::Format_RGB32);
                expected.fill(colour);
                BoxScaler scaler;
                QVERIFY2(scaler.scaled(source, to) == expected,
                         qPrintable(QString("%1, colour %2").arg(scaleLevelName(level)).arg(colour, 8, 16)));
            }
        }
    }

    // Rows with room after them, as a picture decoded into a larger buffer
    // has; a scaler reused for a new size works the new weights out.
    void paddedRowsAndReuse()
    {
        // A 131x77 noise source with a fixed seed, shared by all levels and target sizes.
        const QImage source = noise(QSize(131, 77), 5);
        for (ScaleLevel level : supportedScaleLevels()) {
            forceScaleLevel(level);
            BoxScaler scaler;
            // The sizes run large, small, then large again on one scaler, so the last pass follows
            // weights made for 17x9.
            for (QSize to : {QSize(61, 40), QSize(17, 9), QSize(61, 40)}) {
                // Each row has padding past its packed width, 36 bytes in the source and 20 in the
                // output. The source padding holds 0xAB and the output padding 0xCD, so reading or
                // writing padding changes the result.
                const int fromStride = 4 * source.width() + 36, toStride = 4 * to.width() + 20;
                std::vector<std::uint8_t> from(std::size_t(fromStride) * std::size_t(source.height()), 0xAB);
                for (int y = 0; y < source.height(); ++y)
                    std::memcpy(from.data() + std::ptrdiff_t(y) * fromStride, source.constScanLine(y), std::size_t(4 * source.width()));
                std::vector<std::uint8_t> out(std::size_t(toStride) * std::size_t(to.height()), 0xCD);
                QVERIFY(scaler.scale(from.data(), fromStride, source.size(), out.data(), toStride, to));
                // The QImage wraps out's bytes with toStride bytes per line, without copying them.
                const QImage picture(out.data(), to.width(), to.height(), toStride, QImage::Format_RGB32);
                QVERIFY(largestDifference(picture, areaAverage(source, to)) <= 1);
                for (int y = 0; y < to.height(); ++y)
                    for (int i = 4 * to.width(); i < toStride; ++i)
                        QCOMPARE(int(out[std::size_t(y * toStride + i)]), 0xCD);
            }
        }
    }

    void refusesWhatItCannotScale_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        // The refused cases are a target wider or taller than the source, an empty target and an
        // empty source.
        QTest::newRow("wider target") << QSize(100, 100) << QSize(101, 50);
        QTest::newRow("taller target") << QSize(100, 100) << QSize(50, 101);
        QTest::newRow("empty target") << QSize(100, 100) << QSize(0, 10);
        QTest::newRow("empty source") << QSize(0, 0) << QSize(1, 1);
    }

    void refusesWhatItCannotScale()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        BoxScaler scaler;
        const QImage source = from.isEmpty() ? QImage() : noise(from, 1);
        QVERIFY(scaler.scaled(source, to).isNull());
        // Both buffers hold at least 4 bytes even when a size is zero, so data() points to real
        // storage. out must still be all 0xCD afterwards, which shows that a refused scale writes
        // nothing.
        std::vector<std::uint8_t> out(std::size_t(4 * std::max(1, to.width() * to.height())), 0xCD);
        std::vector<std::uint8_t> in(std::size_t(4 * std::max(1, from.width() * from.height())), 0);
        QVERIFY(!scaler.scale(in.data(), 4 * from.width(), from, out.data(), 4 * to.width(), to));
        QVERIFY(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xCD; }));
    }

    void otherFormatsAreConverted()
    {
        // An RGB888 source must come back as RGB32, within one step of the average of the same
        // picture converted to RGB32.
        QImage source = noise(QSize(90, 60), 3).convertToFormat(QImage::Format_RGB888);
        BoxScaler scaler;
        const QImage picture = scaler.scaled(source, QSize(30, 20));
        QCOMPARE(picture.format(), QImage::Format_RGB32);
        QVERIFY(largestDifference(picture, areaAverage(source.convertToFormat(QImage::Format_RGB32), QSize(30, 20))) <= 1);
    }
};

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is defined in
// this source file.
QTEST_MAIN(TestBoxScaler)
#include "test_box_scaler.moc"
