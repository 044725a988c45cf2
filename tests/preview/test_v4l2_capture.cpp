// LABELS: worker
// The capture as a decoder meets it: each dequeued frame is followed by
// V4l2Capture::kTailPadding zero bytes inside the buffer, whatever the buffer
// held before and however exactly the frame fills its pages.
#include "platform/kernel.h"
#include "preview/v4l2capture.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"
#include "support/testsupport.h"

#include <QJsonArray>
#include <QtTest>

#include <ctime>

#include <linux/videodev2.h>

using namespace lumora;

class TestV4l2Capture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A fresh plain kernel replaces the one holding the test camera, so that camera goes while the
    // application still exists.
    void cleanupTestCase() { platform::installKernel(std::make_unique<sim::SimKernel>()); }

    void framesAreFollowedByZeros_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QSize>("size");
        // 640x480 YUYV fills exactly 150 pages; MJPEG frames vary in length from one to the next.
        QTest::newRow("YUYV 640x480") << "yuyv" << QSize(640, 480);
        QTest::newRow("MJPEG 640x480") << "mjpeg" << QSize(640, 480);
        // A full-HD MJPEG stream gives larger buffers whose frames end at varying offsets.
        QTest::newRow("MJPEG 1920x1080") << "mjpeg" << QSize(1920, 1080);
    }

    void framesAreFollowedByZeros()
    {
        QFETCH(QString, format);
        QFETCH(QSize, size);
        // One camera whose single stream offers only the row's format.
        auto kernel = std::make_unique<sim::SimKernel>();
        kernel->plug(sim::makeCamera({{"id", "cam"}, {"vendorId", "0x5a17"}, {"productId", "0x0305"},
                                      {"product", "ORBIT 400"}, {"port", "1-1"},
                                      {"streams", QJsonArray{QJsonObject{{"formats", QJsonArray{format}}}}}}));
        // The node is read before installKernel takes the kernel away.
        const QString node = kernel->devNodes("cam").value(0);
        platform::installKernel(std::move(kernel));

        V4l2Capture capture;
        QCOMPARE(capture.open(node), 0);
        // MJPEG and YUYV are both acceptable, but the camera offers only the row's format, so that
        // format is chosen, at the requested size unchanged.
        QCOMPARE(capture.setFormat({V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, size, 30), 0);
        QCOMPARE(capture.format().size, size);
        QCOMPARE(capture.start(), 0);
        // Only frames actually dequeued are counted. -EAGAIN means none is ready yet, so the loop
        // waits (a positive result means readiness) and retries without counting.
        for (int frames = 0; frames < 20;) {
            V4l2Capture::Frame frame;
            const int rc = capture.dequeue(&frame);
            if (rc == -EAGAIN) {
                QVERIFY(capture.wait(deadlineMs(5000)) > 0);
                continue;
            }
            QCOMPARE(rc, 0);
            // A frame is never empty and never longer than the negotiated sizeImage.
            QVERIFY(frame.size > 0 && frame.size <= capture.format().sizeImage);
            // The kTailPadding bytes just past the frame's end, still inside the buffer, must all
            // be zero.
            const QByteArray tail(reinterpret_cast<const char *>(frame.data) + frame.size, int(V4l2Capture::kTailPadding));
            QCOMPARE(tail, QByteArray(int(V4l2Capture::kTailPadding), '\0'));
            // Requeueing hands the buffer back for refilling. Over 20 frames buffers are reused,
            // so stale bytes from an earlier, longer frame would show up in the tail.
            QCOMPARE(capture.requeue(frame), 0);
            ++frames;
        }
        capture.close();
    }

    // Each frame carries the CLOCK_MONOTONIC time its first bytes arrived,
    // as uvcvideo stamps it: after streaming started, before the frame could
    // be dequeued, and later for each later frame.
    void framesCarryWhenTheyBeganToArrive()
    {
        auto kernel = std::make_unique<sim::SimKernel>();
        kernel->plug(sim::makeCamera({{"id", "cam"}, {"vendorId", "0x5a17"}, {"productId", "0x0305"},
                                      {"product", "ORBIT 400"}, {"port", "1-1"}}));
        const QString node = kernel->devNodes("cam").value(0);
        platform::installKernel(std::move(kernel));
        // Microseconds on the same clock as frame.timestampUs, e.g. 12 s and 345678901 ns give
        // 12345678.
        const auto monotonicUs = [] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        };

        V4l2Capture capture;
        QCOMPARE(capture.open(node), 0);
        QCOMPARE(capture.setFormat({V4L2_PIX_FMT_MJPEG}, QSize(640, 480), 30), 0);
        // Taken before start(), so even the first frame's stamp must not be earlier than this.
        const qint64 started = monotonicUs();
        QCOMPARE(capture.start(), 0);
        qint64 previous = started;
        for (int frames = 0; frames < 10; ++frames) {
            V4l2Capture::Frame frame;
            int rc;
            while ((rc = capture.dequeue(&frame)) == -EAGAIN)
                QVERIFY(capture.wait(deadlineMs(5000)) > 0);
            QCOMPARE(rc, 0);
            const qint64 dequeued = monotonicUs();
            // Each stamp lies between the previous stamp (the stream start, for the first frame)
            // and the moment its frame was dequeued.
            QVERIFY2(frame.timestampUs >= previous && frame.timestampUs <= dequeued,
                     qPrintable(QString("frame %1 stamped %2, previous %3, dequeued %4")
                                    .arg(frames).arg(frame.timestampUs).arg(previous).arg(dequeued)));
            // From the second frame on, stamps must strictly increase; only the first may equal
            // the start time.
            QVERIFY(frames == 0 || frame.timestampUs > previous);
            previous = frame.timestampUs;
            QCOMPARE(capture.requeue(frame), 0);
        }
        capture.close();
    }
};

QTEST_MAIN(TestV4l2Capture)
#include "test_v4l2_capture.moc"
