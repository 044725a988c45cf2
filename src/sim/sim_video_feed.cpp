/*
 * Imitates a V4L2 capture device in user space, after uvcvideo and its vb2 queue, for descriptors
 * that reach it through `SimFile`; only USERPTR buffers, the application's own memory, can be
 * queued. `ioctl` holds the `State` mutex for the whole call and hands each request to a `State`
 * method. The streaming right goes to the first descriptor that sets a format, requests buffers or
 * sets a rate, and only that descriptor may queue, dequeue or stream. A producer thread, started
 * by the first STREAMON and joined only by the destructor, draws one frame per rate period without
 * the lock, copies it into the oldest queued buffer and moves that buffer to `done`, waking DQBUF
 * and `poll` through one condition variable. The freeze, stall, garbage, damage and observer hooks
 * use atomics or their own mutexes, so they can be called without the main lock.
 */
#include "sim/sim_video_feed.h"

#include "sim/sim_video_feed_frames.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <time.h>

namespace lumora::sim {

namespace {

using Clock = std::chrono::steady_clock;
// The producer's period is this divided by the rate: at 30 frames a second, 33333333 ns.
constexpr qint64 kNanosecondsPerSecond = 1000000000;
// uvcvideo's limit on a queue's buffers (UVC_MAX_VIDEO_BUFFERS).
constexpr quint32 kMaxBuffers = 32;

// What ENUM_FMT reports for a pixel format; a format missing from the table gets an empty
// description and no flags.
struct FormatText {
    quint32 pixelFormat;
    const char *description;
    quint32 flags;
};
constexpr FormatText kFormatTexts[] = {
    {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", V4L2_FMT_FLAG_COMPRESSED},
    {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 0},
};

const FormatText *textOf(quint32 pixelFormat)
{
    for (const FormatText &text : kFormatTexts)
        if (text.pixelFormat == pixelFormat)
            return &text;
    return nullptr;
}

// Frames that are not pictures: a JPEG start and noise.
QByteArray garbageFrame()
{
    // 6 leading bytes, 4000 bytes of 0x5a and 2 closing bytes, 4008 in all; the lengths are given
    // because the literal holds a zero byte, where a plain C string would stop.
    return QByteArray("\xff\xd8\xff\xdb\x00\x43", 6) + QByteArray(4000, char(0x5a)) + QByteArray("\xff\xd9", 2);
}

// CLOCK_MONOTONIC with nanoseconds cut to microseconds, to go with the TIMESTAMP_MONOTONIC flag
// every buffer carries.
timeval monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {now.tv_sec, now.tv_nsec / 1000};
}

} // namespace

struct SimVideoFeed::State {
    // A slot's position in `buffers` is its V4L2 index; `where` tracks who holds it: Application
    // (free to queue), Queued (its index is in `queued`) or Done (its index is in `done`, waiting
    // for DQBUF).
    struct Buffer {
        enum class Where { Application, Queued, Done };
        Where where = Where::Application;
        // The application's memory as given at QBUF; the producer writes at most `length` bytes
        // there.
        unsigned long userptr = 0;
        quint32 length = 0;
        quint32 bytesused = 0;
        quint32 flags = 0;
        quint32 sequence = 0;
        timeval timestamp{};
    };

    // `formats` holds every pixel format paired with every offered size, so one index picks both.
    struct Format {
        const SimVideoFormat *shape = nullptr;
        QSize size;
    };

    std::function<SimScene()> scene;
    QVector<Format> formats;
    SimFrameOffer offer;

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    int format = 0;
    // Kept equal to formats[format].size; the producer compares it after drawing to notice a
    // format change.
    QSize size;
    quint32 rate = 0;
    quint32 minLength = 0; // the plane size the queue was set up with (REQBUFS)
    // -1 while no descriptor holds the streaming right.
    int owner = -1; // the descriptor holding the streaming right
    // While true, `acquire` fails and `owns` is false for every descriptor, the owner included.
    bool heldElsewhere = false;
    QVector<Buffer> buffers;
    // Buffer indices in arrival order: the producer fills queued.front(), DQBUF returns
    // done.front().
    std::deque<int> queued, done;
    bool streaming = false;
    // Set by `end` and never cleared: QBUF and DQBUF then fail with EIO and `poll` answers
    // POLLERR.
    bool gone = false;
    // Set only by the destructor; ends the producer loop.
    bool quit = false;
    // Advances on every tick, even frozen or lost ones, so a gap shows in the delivered sequence
    // numbers.
    quint32 sequence = 0;
    std::thread producer;

    // A mutex of its own, so the observer runs without the main mutex yet never while being
    // replaced.
    std::mutex observerMutex;
    std::function<void(quint64)> observer;

    std::atomic<bool> frozen{false};
    std::atomic<int> garbageEvery{0};
    std::mutex damageMutex;
    Damage damage; // guarded by damageMutex
    // The `served` count at which the producer sets `frozen`.
    std::atomic<quint64> freezeAt{0}; // 0: never
    // Counts only frames put into a buffer and moved to `done`.
    std::atomic<quint64> served{0};

    // Callers hold the mutex for these.
    quint32 sizeImage() const
    {
        // The largest frame the camera bound allows for the current format, size and rate.
        return simMaxFrameSize(*formats[format].shape, size, rate, offer.boundFollowsRate);
    }
    void fill(v4l2_pix_format *pix) const
    {
        const SimVideoFormat &shape = *formats[format].shape;
        *pix = {};
        pix->width = quint32(size.width());
        pix->height = quint32(size.height());
        pix->pixelformat = shape.pixelFormat;
        pix->field = V4L2_FIELD_NONE;
        // Compressed formats report 0; otherwise width times bits per pixel over 8, e.g. 640 wide
        // at 16 bits gives 1280.
        pix->bytesperline = shape.compressed ? 0 : quint32(size.width()) * quint32(shape.bitsPerPixel) / 8;
        pix->sizeimage = sizeImage();
        pix->colorspace = V4L2_COLORSPACE_SRGB;
    }
    // uvc_acquire_privileges(): the first file to ask gets the streaming right.
    int acquire(const SimFile &file)
    {
        // The owner asking again succeeds, so repeated S_FMT or REQBUFS calls from one descriptor
        // are allowed.
        if (heldElsewhere || (owner >= 0 && owner != file.fd))
            return -EBUSY;
        owner = file.fd;
        return 0;
    }
    // QBUF, DQBUF, STREAMON and STREAMOFF only check this; they never take the right themselves.
    bool owns(const SimFile &file) const { return !heldElsewhere && owner == file.fd; }
    // vb2's cancel: every buffer goes back to the application untouched.
    void stopStreaming()
    {
        streaming = false;
        queued.clear();
        done.clear();
        for (Buffer &b : buffers)
            b.where = Buffer::Where::Application;
        // Wakes a blocked DQBUF and `poll`, which then see streaming stopped, and the producer,
        // which goes back to waiting.
        changed.notify_all();
    }
    void release()
    {
        stopStreaming();
        // Also drops the buffers and the streaming right; used by REQBUFS with count 0, by closing
        // the owner and by `end`.
        buffers.clear();
        owner = -1;
    }

    int setFormat(const SimFile &file, v4l2_format *f, bool trying)
    {
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        // TRY_FMT neither takes the right nor minds existing buffers; S_FMT needs both the right
        // and no buffers.
        if (!trying) {
            if (const int rc = acquire(file))
                return rc;
            if (!buffers.isEmpty())
                return -EBUSY;
        }
        // An unknown format gets the camera's first; the size is the nearest offered.
        int chosen = -1;
        for (int i = 0; i < formats.size() && chosen < 0; ++i)
            if (formats[i].shape->pixelFormat == f->fmt.pix.pixelformat)
                chosen = i;
        // An unknown pixel format falls back to the one in formats[0].
        const quint32 pixelFormat = formats[std::max(chosen, 0)].shape->pixelFormat;
        int best = -1;
        qint64 bestDistance = 0;
        for (int i = 0; i < formats.size(); ++i) {
            if (formats[i].shape->pixelFormat != pixelFormat)
                continue;
            // Sum of width and height differences; ties keep the earlier entry. Asking 800x600
            // between 640x480 (160+120=280) and 1280x720 (480+120=600) picks 640x480.
            const qint64 distance = qAbs(qint64(formats[i].size.width()) - f->fmt.pix.width)
                + qAbs(qint64(formats[i].size.height()) - f->fmt.pix.height);
            if (best < 0 || distance < bestDistance)
                best = i, bestDistance = distance;
        }
        // TRY_FMT sets the choice only long enough for `fill` to describe it, then restores it.
        const int savedFormat = format;
        const QSize savedSize = size;
        format = best;
        size = formats[best].size;
        fill(&f->fmt.pix);
        if (trying) {
            format = savedFormat;
            size = savedSize;
        }
        return 0;
    }

    int requestBuffers(const SimFile &file, v4l2_requestbuffers *request)
    {
        if (request->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        if (request->memory != V4L2_MEMORY_MMAP && request->memory != V4L2_MEMORY_USERPTR
            && request->memory != V4L2_MEMORY_DMABUF)
            return -EINVAL;
        if (const int rc = acquire(file))
            return rc;
        if (streaming)
            return -EBUSY;
        // Reported even when the request then fails on its memory type.
        request->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_USERPTR | V4L2_BUF_CAP_SUPPORTS_DMABUF;
        // Count 0 frees the buffers and gives up the streaming right.
        if (request->count == 0) {
            release();
            return 0;
        }
        // The kernel seam has no mmap() and no dma-buf: buffers here are the
        // application's own memory.
        if (request->memory != V4L2_MEMORY_USERPTR)
            return -EINVAL;
        // A larger request is cut to 32 and the count written back tells the application.
        request->count = std::min(request->count, kMaxBuffers);
        // Streaming is already off here; this clears the deques, which hold indices of the old
        // set.
        stopStreaming();
        buffers = QVector<Buffer>(int(request->count));
        // uvc_queue_setup(): every plane must hold the bound the camera
        // answered last; a later S_PARM does not change it.
        minLength = sizeImage();
        return 0;
    }

    int queue(const SimFile &file, v4l2_buffer *b)
    {
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_USERPTR)
            return -EINVAL;
        if (!owns(file))
            return -EBUSY;
        if (gone)
            return -EIO;
        // The index must be in range and the buffer back with the application; queuing one buffer
        // twice is EINVAL.
        if (b->index >= quint32(buffers.size()) || buffers[int(b->index)].where != Buffer::Where::Application)
            return -EINVAL;
        if (b->m.userptr == 0)
            return -EFAULT;
        // A plane smaller than the bound fixed at REQBUFS is refused.
        if (b->length < minLength)
            return -EINVAL;
        Buffer &buffer = buffers[int(b->index)];
        buffer.where = Buffer::Where::Queued;
        buffer.userptr = b->m.userptr;
        buffer.length = b->length;
        queued.push_back(int(b->index));
        b->flags = V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
        return 0;
    }

    int dequeue(const SimFile &file, v4l2_buffer *b, std::unique_lock<std::mutex> &lock)
    {
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_USERPTR)
            return -EINVAL;
        if (!owns(file))
            return -EBUSY;
        const auto ready = [this] { return !done.empty() || !streaming || gone; };
        // The wait gives up the mutex taken in `ioctl`; with O_NONBLOCK it returns at once.
        if (!ready() && !(file.flags & O_NONBLOCK))
            changed.wait(lock, ready);
        // Checked in this order: a vanished device beats a stopped stream (also one stopped during
        // the wait), and EAGAIN only reaches non-blocking callers.
        if (gone)
            return -EIO;
        if (!streaming)
            return -EINVAL;
        if (done.empty())
            return -EAGAIN;
        const int index = done.front();
        done.pop_front();
        Buffer &buffer = buffers[index];
        buffer.where = Buffer::Where::Application;
        b->index = quint32(index);
        b->bytesused = buffer.bytesused;
        // V4L2_BUF_FLAG_ERROR from the producer, if set, plus the timestamp flags.
        b->flags = buffer.flags | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
        b->field = V4L2_FIELD_NONE;
        b->timestamp = buffer.timestamp;
        b->sequence = buffer.sequence;
        b->m.userptr = buffer.userptr;
        b->length = buffer.length;
        return 0;
    }

    // uvc_v4l2_set_streamparm(): the nearest rate the size offers; the probe
    // answers the camera's bound for it, which sizeimage shows from then on.
    int setRate(const SimFile &file, v4l2_streamparm *parameters)
    {
        if (const int rc = acquire(file))
            return rc;
        if (streaming)
            return -EBUSY;
        const v4l2_fract asked = parameters->parm.capture.timeperframe;
        // A zero numerator or denominator keeps the current rate, which `fill` still reports back.
        if (asked.numerator && asked.denominator) {
            // Timeperframe 1001/30000 gives 29.97, so among 15 and 30 the nearest is 30; ties keep
            // the earlier rate.
            const double wanted = double(asked.denominator) / asked.numerator;
            quint32 best = offer.rates.first();
            for (const quint32 r : qAsConst(offer.rates))
                if (qAbs(r - wanted) < qAbs(best - wanted))
                    best = r;
            rate = best;
        }
        return 0;
    }
    void fill(v4l2_streamparm *parameters) const
    {
        std::memset(&parameters->parm, 0, sizeof parameters->parm);
        parameters->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        // Frame interval 1/rate, the inverse of frames per second.
        parameters->parm.capture.timeperframe = {1, rate};
    }

    int streamOn(const SimFile &file)
    {
        if (!owns(file))
            return -EBUSY;
        // STREAMON needs buffers; a repeated STREAMON changes nothing.
        if (buffers.isEmpty())
            return -EINVAL;
        if (streaming)
            return 0;
        streaming = true;
        // Started once and kept across STREAMOFF; the thread only waits while streaming is off.
        if (!producer.joinable())
            producer = std::thread([this] { produce(); });
        changed.notify_all();
        return 0;
    }

    // Fills one queued buffer per frame period while streaming.
    void produce()
    {
        SimVideoFrames frames;
        std::unique_lock<std::mutex> lock(mutex);
        auto next = Clock::now();
        int index = 0;
        quint64 sent = 0;
        while (!quit) {
            if (!streaming) {
                changed.wait(lock, [this] { return quit || streaming; });
                // With `next` set to now, the wait below times out at once, so the first frame
                // follows STREAMON without a period's delay.
                next = Clock::now();
                continue;
            }
            // True when quitting or streaming stopped before the tick; the loop then checks again.
            if (changed.wait_until(lock, next, [this] { return quit || !streaming; }))
                continue;
            // A late tick does not cause a burst of frames.
            next = std::max(next + std::chrono::nanoseconds(kNanosecondsPerSecond / rate), Clock::now());
            // uvcvideo counts every frame the camera sends, lost ones included.
            const quint32 frameSequence = sequence++;
            const quint64 stallAt = freezeAt.load();
            if (stallAt && served.load() >= stallAt)
                frozen = true;
            // A frozen tick still used a sequence number but draws and delivers nothing.
            if (frozen)
                continue;
            // Drawn without the lock: the application keeps dequeuing meanwhile.
            const Format shape = {formats[format].shape, size};
            lock.unlock();
            // Counts every drawn tick, delivered or not; garbage and damage use it, e.g.
            // garbageEvery 3 hits ticks 3, 6, 9.
            ++sent;
            const int garbage = garbageEvery.load();
            QByteArray frame;
            if (garbage > 0 && sent % quint64(garbage) == 0)
                frame = garbageFrame();
            else if (shape.shape->pixelFormat == V4L2_PIX_FMT_MJPEG)
                frame = frames.frame(scene(), index++, shape.size);
            else if (shape.shape->pixelFormat == V4L2_PIX_FMT_YUYV)
                frame = SimVideoFrames::yuyv(scene(), index++, shape.size);
            // Copied under its own mutex, so `damageFrames` can change it mid-stream.
            Damage harm;
            {
                std::lock_guard<std::mutex> damaging(damageMutex);
                harm = damage;
            }
            const bool damaged = harm.every > 0 && sent % quint64(harm.every) == 0;
            lock.lock();
            // No buffer to put it in, or the format changed meanwhile: the frame is lost.
            // A stall asked for while it was drawn holds as well, so none comes after it.
            if (quit || !streaming || frozen || queued.empty() || frame.isEmpty() || size != shape.size)
                continue;
            Buffer &buffer = buffers[queued.front()];
            // uvc_video_decode_start() stamps a buffer when a frame's first
            // payload arrives, before its data is copied in.
            buffer.timestamp = monotonicNow();
            quint32 whole = quint32(frame.size());
            if (damaged)
                whole = quint32(quint64(whole) * quint64(qBound(0, harm.keptPercent, 100)) / 100);
            const quint32 bytes = std::min(whole, buffer.length);
            std::memcpy(reinterpret_cast<void *>(buffer.userptr), frame.constData(), bytes);
            buffer.bytesused = bytes;
            // uvc_video_decode_data() flags a frame that overflows the buffer;
            // uvc_video_validate_buffer() an uncompressed one that comes short.
            const bool flagged = bytes < whole || (damaged && (harm.flagged || !shape.shape->compressed));
            buffer.flags = flagged ? V4L2_BUF_FLAG_ERROR : 0;
            buffer.sequence = frameSequence;
            buffer.where = Buffer::Where::Done;
            done.push_back(queued.front());
            queued.pop_front();
            const quint64 count = ++served;
            changed.notify_all();
            // The observer runs without the main mutex, so it may call back into the feed.
            lock.unlock();
            {
                std::lock_guard<std::mutex> observing(observerMutex);
                if (observer)
                    observer(count);
            }
            lock.lock();
        }
    }
};

// With no formats, MJPEG alone is offered; with no sizes or no rates, the default offer is used.
SimVideoFeed::SimVideoFeed(std::function<SimScene()> scene, QVector<const SimVideoFormat *> formats, SimFrameOffer offer)
    : d(std::make_unique<State>())
{
    d->scene = std::move(scene);
    if (formats.isEmpty())
        formats.append(simVideoFormat(QStringLiteral("mjpeg")));
    if (offer.sizes.isEmpty() || offer.rates.isEmpty())
        offer = simFrameOffer({});
    // Format-major order: each pixel format's sizes follow in offer order.
    for (const SimVideoFormat *shape : qAsConst(formats))
        for (const QSize &size : qAsConst(offer.sizes))
            d->formats.append({shape, size});
    // Used as an index into `formats`, where the first pixel format's sizes come first.
    d->format = offer.defaultSize();
    d->size = d->formats[d->format].size;
    d->rate = offer.rates.first();
    d->offer = std::move(offer);
}

// `quit` is set under the lock, but the join happens outside it so the producer can take the mutex
// and leave.
SimVideoFeed::~SimVideoFeed()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->quit = true;
        d->changed.notify_all();
    }
    if (d->producer.joinable())
        d->producer.join();
}

// The requests `ioctl` answers; anything else gets ENOTTY there.
bool SimVideoFeed::handles(unsigned long request)
{
    switch (request) {
    case VIDIOC_ENUM_FMT:
    case VIDIOC_ENUM_FRAMESIZES:
    case VIDIOC_ENUM_FRAMEINTERVALS:
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT:
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM:
    case VIDIOC_REQBUFS:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        return true;
    default:
        return false;
    }
}

int SimVideoFeed::ioctl(const SimFile &file, unsigned long request, void *arg)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    switch (request) {
    case VIDIOC_ENUM_FMT: {
        auto *description = static_cast<v4l2_fmtdesc *>(arg);
        // Pixel formats in first-seen order; ENUM_FMT's index counts these, not `formats`.
        QVector<quint32> distinct;
        for (const State::Format &f : qAsConst(d->formats))
            if (!distinct.contains(f.shape->pixelFormat))
                distinct.append(f.shape->pixelFormat);
        if (description->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description->index >= quint32(distinct.size()))
            return -EINVAL;
        // Saved because the struct is zeroed next.
        const quint32 index = description->index;
        *description = {};
        description->index = index;
        description->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        description->pixelformat = distinct[int(index)];
        if (const FormatText *text = textOf(description->pixelformat)) {
            description->flags = text->flags;
            qstrncpy(reinterpret_cast<char *>(description->description), text->description, sizeof description->description);
        }
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto *frameSize = static_cast<v4l2_frmsizeenum *>(arg);
        // Counts entries of the asked pixel format only, so the index runs through that format's
        // sizes.
        quint32 n = 0;
        for (const State::Format &f : qAsConst(d->formats)) {
            if (f.shape->pixelFormat != frameSize->pixel_format || n++ != frameSize->index)
                continue;
            frameSize->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            frameSize->discrete = {quint32(f.size.width()), quint32(f.size.height())};
            return 0;
        }
        return -EINVAL;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto *interval = static_cast<v4l2_frmivalenum *>(arg);
        // Every offered format and size gets the same rate list; any other pair is EINVAL.
        const bool offered = std::any_of(d->formats.begin(), d->formats.end(), [interval](const State::Format &f) {
            return f.shape->pixelFormat == interval->pixel_format && f.size == QSize(int(interval->width), int(interval->height));
        });
        if (!offered || interval->index >= quint32(d->offer.rates.size()))
            return -EINVAL;
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = {1, d->offer.rates[int(interval->index)]};
        return 0;
    }
    case VIDIOC_G_FMT: {
        auto *f = static_cast<v4l2_format *>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        d->fill(&f->fmt.pix);
        return 0;
    }
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT:
        return d->setFormat(file, static_cast<v4l2_format *>(arg), request == VIDIOC_TRY_FMT);
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto *parameters = static_cast<v4l2_streamparm *>(arg);
        if (parameters->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        // S_PARM reports back the rate it chose; G_PARM only reports.
        if (request == VIDIOC_S_PARM)
            if (const int rc = d->setRate(file, parameters))
                return rc;
        d->fill(parameters);
        return 0;
    }
    case VIDIOC_REQBUFS:
        return d->requestBuffers(file, static_cast<v4l2_requestbuffers *>(arg));
    case VIDIOC_QBUF:
        return d->queue(file, static_cast<v4l2_buffer *>(arg));
    case VIDIOC_DQBUF:
        return d->dequeue(file, static_cast<v4l2_buffer *>(arg), lock);
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        // The argument is the buffer type as an int.
        if (*static_cast<const int *>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        if (request == VIDIOC_STREAMON)
            return d->streamOn(file);
        // STREAMOFF needs the right but not buffers, and works when not streaming.
        if (!d->owns(file))
            return -EBUSY;
        d->stopStreaming();
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

// A negative timeout waits no time instead of forever; the answer is 0 on timeout.
int SimVideoFeed::poll(const SimFile &, short events, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    const auto ready = [this] { return !d->done.empty() || !d->streaming || d->gone; };
    if (!d->changed.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)), ready))
        return 0;
    // What vb2_poll() answers for a queue that does not stream.
    if (!d->streaming || d->gone)
        return POLLERR;
    // Only the readable bits the caller asked for.
    return events & (POLLIN | POLLRDNORM);
}

void SimVideoFeed::closed(const SimFile &file)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Closing any descriptor but the owner leaves the queue alone.
    if (d->owner == file.fd)
        d->release();
}

void SimVideoFeed::setHeldElsewhere(bool held)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->heldElsewhere = held;
}

void SimVideoFeed::end()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Later QBUF and DQBUF fail with EIO, and `poll` answers POLLERR.
    d->gone = true;
    d->release();
}

void SimVideoFeed::setFrozen(bool frozen)
{
    if (!frozen)
        d->freezeAt = 0;
    d->frozen = frozen;
}

void SimVideoFeed::stallAfter(quint64 frames)
{
    if (frames == 0) {
        d->frozen = true;
        return;
    }
    // Counted from frames already served: at 10 served, a stall after 3 freezes on the first tick
    // once 13 have been served.
    d->freezeAt = d->served.load() + frames;
}

quint64 SimVideoFeed::framesServed() const
{
    return d->served.load();
}

void SimVideoFeed::setFrameObserver(std::function<void(quint64)> observer)
{
    std::lock_guard<std::mutex> lock(d->observerMutex);
    d->observer = std::move(observer);
}

void SimVideoFeed::sendGarbage(int every)
{
    // Negative values turn garbage off, like 0.
    d->garbageEvery = std::max(0, every);
}

void SimVideoFeed::damageFrames(Damage damage)
{
    std::lock_guard<std::mutex> lock(d->damageMutex);
    d->damage = damage;
}

} // namespace lumora::sim
