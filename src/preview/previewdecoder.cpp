#include "preview/previewdecoder.h"

#include "preview/yccrows.h"

#include <QString>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>
// The inverse DCT's table of methods: chroma is transformed at luma's reduced
// size in the planar path.
#include <jpegint.h>


namespace {

constexpr int kEighths = 8;
// Scanlines asked of the decoder a call.
constexpr int kStrip = 16;

// The smallest number of eighths at which `source` still covers `target`
// (libjpeg rounds scaled dimensions up). Only 1, 2 and 4 eighths are offered:
// libjpeg-turbo has vector code for those reduced sizes, and the other
// fractions measured slower than decoding at full size.
int coveringEighths(QSize source, QSize target)
{
    for (int m : {1, 2, 4}) {
        const int width = (source.width() * m + kEighths - 1) / kEighths;
        const int height = (source.height() * m + kEighths - 1) / kEighths;
        if (width >= target.width() && height >= target.height())
            return m;
    }
    return kEighths;
}

// Planes from half size up. At a quarter and an eighth, chroma's reduced
// transform (2x2, 1x1) keeps too little of the colour edges: the picture
// fails the decoder test's limits; libjpeg-turbo then transforms chroma at
// luma's size and converts the colour before the scale.
constexpr int kPlanesFromEighths = 4;

// libjpeg-turbo's vector colour conversion writes a row that starts on a
// 16- or 32-byte boundary with non-temporal stores, which leave it out of
// the cache. The scaler reads each row straight after: from memory, that
// made the whole decode half as slow again. So ring rows start a few bytes
// past such a boundary, where the library stores them normally.
constexpr std::uintptr_t kRowAlignment = 64;
constexpr std::uintptr_t kRowSkew = 8;

std::uint8_t *skewed(std::uint8_t *buffer)
{
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(buffer);
    return buffer + ((kRowAlignment - address % kRowAlignment) % kRowAlignment + kRowSkew);
}

} // namespace

struct PreviewDecoder::Jpeg {
    struct Error {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
        char text[JMSG_LENGTH_MAX];
    };

    jpeg_decompress_struct info{};
    Error error{};

    Jpeg()
    {
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = [](j_common_ptr common) {
            auto *e = reinterpret_cast<Error *>(common->err);
            (*common->err->format_message)(common, e->text);
            std::longjmp(e->jump, 1);
        };
        // Damaged data in a frame is worth a picture, not a log line per frame.
        error.manager.output_message = [](j_common_ptr) {};
        jpeg_create_decompress(&info);
    }
    ~Jpeg() { jpeg_destroy_decompress(&info); }

    // Only plain C data lives between setjmp and the calls that may jump.
    bool readHeader(const std::uint8_t *data, std::size_t size)
    {
        error.text[0] = '\0';
        // Back to the start state, whatever the previous frame left.
        jpeg_abort_decompress(&info);
        if (setjmp(error.jump)) {
            jpeg_abort_decompress(&info);
            return false;
        }
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&info, TRUE);
        return true;
    }

    // Starts decoding at `eighths`/8; false, the decode abandoned, unless
    // that gives width by height pixels. May jump to the caller's setjmp.
    bool start(int eighths, int width, int height)
    {
        info.scale_num = static_cast<unsigned>(eighths);
        info.scale_denom = kEighths;
        jpeg_start_decompress(&info);
        if (int(info.output_width) == width && int(info.output_height) == height)
            return true;
        std::snprintf(error.text, sizeof error.text, "unexpected scaled size");
        jpeg_abort_decompress(&info);
        return false;
    }

    // Decodes at `eighths`/8, which must give width by height pixels, each
    // scanline s into rowAt(s); after each call into the library, rowsDone
    // is told how many scanlines are complete.
    template <class RowAt, class RowsDone>
    bool decodeRows(int eighths, int width, int height, RowAt rowAt, RowsDone rowsDone)
    {
        if (setjmp(error.jump)) {
            jpeg_abort_decompress(&info);
            return false;
        }
        info.out_color_space = JCS_EXT_BGRA;
        // The fast integer IDCT for reduced sizes, where it only runs on the
        // chroma blocks (the library keeps chroma at luma's size): 5 % of the
        // decode for a difference nobody sees in a preview. A snapshot's
        // full-size decode keeps the accurate one.
        info.dct_method = eighths == kEighths ? JDCT_ISLOW : JDCT_IFAST;
        // Plain (merged) chroma upsampling: a preview cannot tell the
        // difference, the decoding time can.
        info.do_fancy_upsampling = FALSE;
        if (!start(eighths, width, height))
            return false;
        // Several rows a call: one call per row costs measurably more.
        JSAMPROW rows[kStrip];
        while (info.output_scanline < info.output_height) {
            const int count = std::min<int>(kStrip, int(info.output_height - info.output_scanline));
            for (int i = 0; i < count; ++i)
                rows[i] = rowAt(int(info.output_scanline) + i);
            jpeg_read_scanlines(&info, rows, JDIMENSION(count));
            rowsDone(int(info.output_scanline));
        }
        jpeg_finish_decompress(&info);
        return true;
    }

    // Whether the frame can be decoded to planes: baseline YCbCr with luma
    // sampled most (1 or 2 across and down) and chroma once an MCU, which
    // covers what cameras send (4:2:0, 4:2:2, 4:4:4).
    bool planar() const
    {
        if (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr || info.progressive_mode)
            return false;
        const jpeg_component_info *c = info.comp_info;
        return c[0].h_samp_factor == info.max_h_samp_factor && c[0].v_samp_factor == info.max_v_samp_factor &&
               info.max_h_samp_factor <= 2 && info.max_v_samp_factor <= 2 && c[1].h_samp_factor == 1 &&
               c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
    }

    // Decodes at `eighths`/8 to Y, Cb and Cr planes, chroma at its own
    // sampling (libjpeg-turbo would transform chroma at luma's size when it
    // reduces; it is given luma's reduced transform instead, as the
    // TurboJPEG API does for its planes). Each call into the library gives
    // one row of MCUs: component c's rows s into rowAt(c, s); then rowsDone
    // is told how many rows of each component are complete.
    template <class RowAt, class RowsDone>
    bool decodePlanes(int eighths, int width, int height, RowAt rowAt, RowsDone rowsDone)
    {
        if (setjmp(error.jump)) {
            jpeg_abort_decompress(&info);
            return false;
        }
        info.raw_data_out = TRUE;
        // Reduced sizes ignore the method; the reduced transforms share the
        // accurate one's table, which chroma's takes over below.
        info.dct_method = JDCT_ISLOW;
        if (!start(eighths, width, height))
            return false;
        const int size = info.min_DCT_scaled_size;
        for (int c = 1; c < 3; ++c) {
            jpeg_component_info &component = info.comp_info[c];
            if (component.DCT_scaled_size == size)
                continue;
            component.DCT_scaled_size = size;
            component.MCU_sample_width = component.MCU_width * size;
            info.idct->inverse_DCT[c] = info.idct->inverse_DCT[0];
        }
        constexpr int kMostRows = 2 * DCTSIZE;
        JSAMPROW rows[3][kMostRows];
        JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
        int complete[3] = {0, 0, 0};
        while (info.output_scanline < info.output_height) {
            for (int c = 0; c < 3; ++c) {
                const int count = info.comp_info[c].v_samp_factor * size;
                for (int i = 0; i < count; ++i)
                    rows[c][i] = rowAt(c, complete[c] + i);
            }
            if (jpeg_read_raw_data(&info, planes, JDIMENSION(info.max_v_samp_factor * size)) == 0) {
                std::snprintf(error.text, sizeof error.text, "no rows decoded");
                jpeg_abort_decompress(&info);
                return false;
            }
            for (int c = 0; c < 3; ++c)
                complete[c] += info.comp_info[c].v_samp_factor * size;
            rowsDone(complete);
        }
        jpeg_finish_decompress(&info);
        return true;
    }

    bool decodeInto(int eighths, std::uint8_t *pixels, int stride, int width, int height)
    {
        return decodeRows(
            eighths, width, height, [=](int s) { return pixels + std::ptrdiff_t(s) * stride; }, [](int) {});
    }
};

PreviewDecoder::PreviewDecoder() : m_jpeg(std::make_unique<Jpeg>()) {}

PreviewDecoder::~PreviewDecoder() = default;

QSize PreviewDecoder::shownSize(QSize source, QSize area)
{
    if (source.isEmpty() || area.isEmpty() || (area.width() >= source.width() && area.height() >= source.height()))
        return source;
    QSize fit = source.scaled(area, Qt::KeepAspectRatio);
    const int width = std::max(8, fit.width() / 8 * 8);
    const int height = std::max(1, int((qint64(width) * source.height() + source.width() / 2) / source.width()));
    return {width, std::min(height, std::max(1, fit.height()))};
}

QString PreviewDecoder::errorText() const
{
    return QString::fromLocal8Bit(m_jpeg->error.text);
}

QImage PreviewDecoder::decode(const std::uint8_t *jpeg, std::size_t size, QSize area)
{
    if (!jpeg || size == 0 || !m_jpeg->readHeader(jpeg, size))
        return {};
    const QSize source(int(m_jpeg->info.image_width), int(m_jpeg->info.image_height));
    const QSize shown = shownSize(source, area);
    const int eighths = coveringEighths(source, shown);
    m_lastEighths = eighths;
    m_lastPlanes = false;
    const QSize decoded((source.width() * eighths + kEighths - 1) / kEighths,
                        (source.height() * eighths + kEighths - 1) / kEighths);

    // Straight into the picture that is sent when no scaling follows.
    const bool direct = decoded == shown;
    if (direct) {
        QImage picture(shown, QImage::Format_RGB32);
        if (picture.isNull() || !m_jpeg->decodeInto(eighths, picture.bits(), int(picture.bytesPerLine()), picture.width(), picture.height()))
            return {};
        return picture;
    }
    if (m_planar && eighths >= kPlanesFromEighths && m_jpeg->planar()) {
        m_lastPlanes = true;
        return decodePlanes(eighths, decoded, shown);
    }
    // Each strip of decoded rows is scaled while it is still in the cache,
    // from a ring that holds a strip and the rows before it that a target
    // row still needs. Area averaging is the same quality as Qt's smooth
    // scaling at a fraction of its cost; with that, the reduced decode and
    // a whole decoded picture scaled afterwards cost more than a full-size
    // decode.
    QImage picture(shown, QImage::Format_RGB32);
    if (picture.isNull() || !m_scaler.prepare(decoded, shown))
        return {};
    // Every row as far past a boundary as the first.
    const int stride = int((4 * std::uintptr_t(decoded.width()) + kRowAlignment - 1) / kRowAlignment * kRowAlignment);
    const int ringRows = kStrip + m_scaler.mostRows();
    m_ring.resize(std::size_t(ringRows) * std::size_t(stride) + kRowAlignment + kRowSkew);
    m_ringRows.resize(std::size_t(m_scaler.mostRows()));
    std::uint8_t *ring = skewed(m_ring.data());
    int next = 0;
    const auto rowAt = [=](int s) { return ring + std::ptrdiff_t(s % ringRows) * stride; };
    const auto rowsDone = [&](int complete) {
        for (; next < shown.height() && m_scaler.firstRow(next) + m_scaler.rowCount(next) <= complete; ++next) {
            for (int k = 0; k < m_scaler.rowCount(next); ++k)
                m_ringRows[std::size_t(k)] = rowAt(m_scaler.firstRow(next) + k);
            m_scaler.scaleRow(next, m_ringRows.data(), picture.scanLine(next));
        }
    };
    if (!m_jpeg->decodeRows(eighths, decoded.width(), decoded.height(), rowAt, rowsDone))
        return {};
    if (next < shown.height()) {
        std::snprintf(m_jpeg->error.text, sizeof m_jpeg->error.text, "unexpected scaled size");
        return {};
    }
    return picture;
}

QImage PreviewDecoder::decodePlanes(int eighths, QSize decoded, QSize shown)
{
    const jpeg_decompress_struct &info = m_jpeg->info;
    const int across = info.max_h_samp_factor, down = info.max_v_samp_factor;
    // The planes as decoded (chroma at its sampling), each scaled to the
    // shown size: chroma at half of it would put a colour edge between two
    // shown pixels on both.
    const QSize chromaDecoded((decoded.width() + across - 1) / across, (decoded.height() + down - 1) / down);
    const QSize chromaShown = shown;
    QImage picture(shown, QImage::Format_RGB32);
    if (picture.isNull())
        return {};
    // A block's side in samples at this scale, chroma's as luma's.
    const int reduced = eighths;
    for (int c = 0; c < 3; ++c) {
        Plane &plane = m_planes[std::size_t(c)];
        const bool luma = c == 0;
        plane.from = luma ? decoded : chromaDecoded;
        plane.to = luma ? shown : chromaShown;
        if (!plane.scaler.prepare(plane.from, plane.to, 1))
            return {};
        const jpeg_component_info &component = info.comp_info[c];
        // Whole blocks, as the library writes them.
        const int blocksWide = int(component.width_in_blocks) * reduced;
        plane.stride = (blocksWide + int(kRowAlignment) - 1) / int(kRowAlignment) * int(kRowAlignment);
        plane.ringRows = component.v_samp_factor * reduced + plane.scaler.mostRows();
        plane.ring.resize(std::size_t(plane.ringRows) * std::size_t(plane.stride) + kRowAlignment);
        plane.rows.resize(std::size_t(plane.scaler.mostRows()));
        plane.shown.resize(std::size_t(plane.to.width()) * std::size_t(plane.to.height()));
        plane.next = 0;
    }
    const auto ringStart = [](Plane &plane) {
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(plane.ring.data());
        return plane.ring.data() + (kRowAlignment - address % kRowAlignment) % kRowAlignment;
    };
    std::uint8_t *rings[3] = {ringStart(m_planes[0]), ringStart(m_planes[1]), ringStart(m_planes[2])};
    const auto rowAt = [&](int c, int s) {
        const Plane &plane = m_planes[std::size_t(c)];
        return rings[c] + std::ptrdiff_t(s % plane.ringRows) * plane.stride;
    };
    int converted = 0;
    const auto rowsDone = [&](const int *complete) {
        for (int c = 0; c < 3; ++c) {
            Plane &plane = m_planes[std::size_t(c)];
            BoxScaler &scaler = plane.scaler;
            for (; plane.next < plane.to.height() && scaler.firstRow(plane.next) + scaler.rowCount(plane.next) <= complete[c];
                 ++plane.next) {
                for (int k = 0; k < scaler.rowCount(plane.next); ++k)
                    plane.rows[std::size_t(k)] = rowAt(c, scaler.firstRow(plane.next) + k);
                scaler.scaleRow(plane.next, plane.rows.data(),
                                plane.shown.data() + std::ptrdiff_t(plane.next) * plane.to.width());
            }
        }
        // Each shown row once its luma row and its chroma row are scaled.
        const int chromaReady = std::min(m_planes[1].next, m_planes[2].next);
        for (; converted < std::min(m_planes[0].next, chromaReady); ++converted) {
            const std::ptrdiff_t row = std::ptrdiff_t(converted) * shown.width();
            yccToRgb32Row(m_planes[0].shown.data() + row, m_planes[1].shown.data() + row,
                          m_planes[2].shown.data() + row, shown.width(), false, picture.scanLine(converted));
        }
    };
    if (!m_jpeg->decodePlanes(eighths, decoded.width(), decoded.height(), rowAt, rowsDone))
        return {};
    if (converted < shown.height()) {
        std::snprintf(m_jpeg->error.text, sizeof m_jpeg->error.text, "unexpected scaled size");
        return {};
    }
    return picture;
}
