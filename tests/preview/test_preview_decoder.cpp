// The preview's reduced-scale decoding against a plain full decode of the same
// frame, scaled the ordinary way: through planes and packed, for each layout
// a camera sends.

#include "preview/boxscaler.h"
#include "preview/previewdecoder.h"
#include "sim/sim_video_feed_frames.h"

#include <QImage>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kLimit = 32;

struct Difference {
    double mean = 0;       // per channel, over the picture
    double overLimit = 0;  // share of pixels with a channel off by more than the limit
};

Difference compare(const QImage &a, const QImage &b, int limit)
{
    Difference d;
    qint64 sum = 0, over = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = std::abs(qRed(p[x]) - qRed(q[x]));
            const int dg = std::abs(qGreen(p[x]) - qGreen(q[x]));
            const int db = std::abs(qBlue(p[x]) - qBlue(q[x]));
            sum += dr + dg + db;
            over += std::max({dr, dg, db}) > limit ? 1 : 0;
        }
    }
    const double pixels = double(a.width()) * a.height();
    d.mean = sum / pixels / 3;
    d.overLimit = over / pixels;
    return d;
}

QByteArray testFrame()
{
    static const QByteArray jpeg = [] {
        lumora::sim::SimVideoFrames frames;
        return frames.frame(lumora::sim::SimScene{}, 7);
    }();
    return jpeg;
}

// `picture` encoded with luma sampled `across` by `down` times chroma's (one
// component when `grey`), progressive if asked.
QByteArray encode(const QImage &picture, int across, int down, bool grey, bool progressive)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    info.image_width = JDIMENSION(picture.width());
    info.image_height = JDIMENSION(picture.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    if (grey)
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    info.comp_info[0].h_samp_factor = across;
    info.comp_info[0].v_samp_factor = down;
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    const QByteArray jpeg(reinterpret_cast<const char *>(buffer), int(size));
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return jpeg;
}

// Decodes under every scale level through `decoder` and compares with the
// reference; `planes` says which way the decode must have gone.
void checkDecode(PreviewDecoder &decoder, const QByteArray &jpeg, QSize area, int eighths, bool planes,
                 const QString &what)
{
    const QImage full = QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
    QVERIFY(!full.isNull());
    for (ScaleLevel level : kScaleLevels) {
        if (forceScaleLevel(level) != level)
            continue;
        const QImage picture = decoder.decode(reinterpret_cast<const std::uint8_t *>(jpeg.constData()),
                                              std::size_t(jpeg.size()), area);
        QVERIFY2(!picture.isNull(), qPrintable(what + ": " + decoder.errorText()));
        QCOMPARE(picture.format(), QImage::Format_RGB32);
        QCOMPARE(picture.size(), PreviewDecoder::shownSize(full.size(), area));
        QCOMPARE(decoder.lastScaleEighths(), eighths);
        QCOMPARE(decoder.lastDecodedPlanes(), planes);

        const QImage reference = full.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Sharp edges of the test card differ most between filters.
        const Difference d = compare(picture, reference, kLimit);
        const QString text = QString("%1, %2: mean %3, %4 % of pixels off by more than %5")
                                 .arg(what, scaleLevelName(level)).arg(d.mean, 0, 'f', 2)
                                 .arg(100 * d.overLimit, 0, 'f', 3).arg(kLimit);
        qInfo("%s", qPrintable(text));
        QVERIFY2(d.mean < 3.0 && d.overLimit < 0.005, qPrintable(text));
    }
    forceScaleLevel(supportedScaleLevel());
}

} // namespace

class TestPreviewDecoder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shownSize_data()
    {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("no area: full") << QSize() << QSize(1920, 1080);
        QTest::newRow("larger area: full") << QSize(2560, 1440) << QSize(1920, 1080);
        QTest::newRow("half") << QSize(960, 540) << QSize(960, 540);
        QTest::newRow("odd width") << QSize(999, 562) << QSize(992, 558);
        QTest::newRow("height limits") << QSize(1200, 300) << QSize(528, 297);
        QTest::newRow("tiny") << QSize(5, 3) << QSize(8, 3);
    }

    void shownSize()
    {
        QFETCH(QSize, area);
        QFETCH(QSize, shown);
        const QSize size = PreviewDecoder::shownSize(QSize(1920, 1080), area);
        QCOMPARE(size, shown);
        QCOMPARE(size.width() % 8, 0);
    }

    void matchesPlainDecode_data()
    {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<int>("eighths");
        QTest::newRow("full") << QSize() << 8;
        QTest::newRow("half") << QSize(960, 540) << 4;
        QTest::newRow("quarter") << QSize(480, 270) << 2;
        QTest::newRow("eighth") << QSize(240, 135) << 1;
        QTest::newRow("odd width 652") << QSize(652, 367) << 4;
        QTest::newRow("odd width 999") << QSize(999, 562) << 8;
        QTest::newRow("odd width 1333") << QSize(1333, 750) << 8;
        QTest::newRow("odd width 487: a quarter after rounding") << QSize(487, 274) << 2;
        QTest::newRow("odd width 333") << QSize(333, 187) << 2;
    }

    void matchesPlainDecode()
    {
        QFETCH(QSize, area);
        QFETCH(int, eighths);
        const QByteArray jpeg = testFrame();
        QVERIFY(!jpeg.isEmpty());
        // Planes wherever the picture is scaled from half size or more; a
        // decode at the shown size is converted by libjpeg-turbo straight
        // into the picture.
        const bool scaled = PreviewDecoder::shownSize(QSize(1920, 1080), area) !=
                                QSize((1920 * eighths + 7) / 8, (1080 * eighths + 7) / 8) &&
                            eighths >= 4;
        for (bool planar : {true, false}) {
            PreviewDecoder decoder;
            decoder.setPlanar(planar);
            checkDecode(decoder, jpeg, area, eighths, planar && scaled, planar ? "planes" : "packed");
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The layouts cameras send go through planes when asked; the others
    // still decode.
    // One decoder takes them in turn, as a camera may change its format.
    void layouts_data()
    {
        QTest::addColumn<int>("across");
        QTest::addColumn<int>("down");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<bool>("planes");
        QTest::newRow("4:2:0") << 2 << 2 << false << false << true;
        QTest::newRow("4:2:2") << 2 << 1 << false << false << true;
        QTest::newRow("4:4:4") << 1 << 1 << false << false << true;
        QTest::newRow("4:4:0") << 1 << 2 << false << false << true;
        QTest::newRow("greyscale: packed") << 1 << 1 << true << false << false;
        QTest::newRow("progressive: packed") << 2 << 1 << false << true << false;
    }

    void layouts()
    {
        QFETCH(int, across);
        QFETCH(int, down);
        QFETCH(bool, grey);
        QFETCH(bool, progressive);
        QFETCH(bool, planes);
        const QImage card = QImage::fromData(testFrame(), "JPEG");
        const QByteArray jpeg = encode(card, across, down, grey, progressive);
        PreviewDecoder decoder;
        decoder.setPlanar(true);
        const struct {
            QSize area;
            int eighths;
        } sizes[] = {{QSize(652, 367), 4}, {QSize(1333, 750), 8}};
        for (const auto &size : sizes) {
            checkDecode(decoder, jpeg, size.area, size.eighths, planes,
                        QString("%1x%2").arg(size.area.width()).arg(size.area.height()));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Frame sizes that end in part of an MCU across and down, where the
    // library writes whole blocks past the picture's edge: the test card
    // cut to size (its detail as dense as in the other cases), shown at a
    // third and at just under half of the frame, as the preview decodes it.
    void partialMcus_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("down");
        QTest::addColumn<int>("areaPercent");
        QTest::newRow("1366x766, 4:2:0, a third") << QSize(1366, 766) << 2 << 34;
        QTest::newRow("1366x766, 4:2:2, a third") << QSize(1366, 766) << 1 << 34;
        QTest::newRow("1366x766, 4:2:0, just under half") << QSize(1366, 766) << 2 << 49;
        QTest::newRow("1920x1080, 4:2:2, just under half") << QSize(1920, 1080) << 1 << 49;
    }

    void partialMcus()
    {
        QFETCH(QSize, size);
        QFETCH(int, down);
        QFETCH(int, areaPercent);
        const QImage card = QImage::fromData(testFrame(), "JPEG").copy(QRect(QPoint(0, 0), size));
        const QByteArray jpeg = encode(card, 2, down, false, false);
        PreviewDecoder decoder;
        checkDecode(decoder, jpeg, size * areaPercent / 100, 4, false, QString("%1x%2").arg(size.width()).arg(size.height()));
    }

    void damagedDataIsRefusedAndTheNextFrameDecodes()
    {
        const QByteArray jpeg = testFrame();
        PreviewDecoder decoder;
        const QByteArray garbage = QByteArray("\xff\xd8\xff\xdb\x00\x43") + QByteArray(4000, char(0x5a)) + QByteArray("\xff\xd9");
        for (const QByteArray &bad : {garbage, QByteArray("not a picture"), jpeg.left(2)}) {
            QVERIFY(decoder.decode(reinterpret_cast<const std::uint8_t *>(bad.constData()), std::size_t(bad.size()), QSize(640, 360)).isNull());
            QVERIFY(!decoder.errorText().isEmpty());
        }
        QVERIFY(decoder.decode(nullptr, 0, QSize()).isNull());
        const QImage picture = decoder.decode(reinterpret_cast<const std::uint8_t *>(jpeg.constData()), std::size_t(jpeg.size()), QSize(640, 360));
        QCOMPARE(picture.size(), QSize(640, 360));
    }
};

QTEST_MAIN(TestPreviewDecoder)
#include "test_preview_decoder.moc"
