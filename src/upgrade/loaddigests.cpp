// The MD5 of each load, kept off the transfer's critical path: computed ahead
// on a thread of its own where the camera's restart leaves time, or else just
// before the load.

#include "upgrade/loaddigests.h"
#include "upgrade/updatechannel.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace lumora::upgrade {

namespace {

// 1 MiB per read: a 3 MiB file takes three full reads and a fourth that returns 0.
constexpr qint64 kPiece = 1024 * 1024;

// Reads the file in pieces, hashing each while it is in the cache; the size
// is what was hashed.
bool hashFile(const QString &path, Digest *digest, const std::atomic<bool> *cancel)
{
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray piece(int(kPiece), Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        // Checked between pieces, so a cancel waits at most for one piece to be read and hashed.
        if (cancel && cancel->load())
            return false;
        const qint64 n = file.read(piece.data(), kPiece);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        hash.addData(piece.constData(), int(n));
        size += n;
    }
    // The size is the count of bytes actually hashed; fileDigest compares it, and the modification
    // time, with a fresh QFileInfo before trusting the digest.
    digest->size = size;
    digest->modified = info.lastModified();
    digest->md5 = hash.result();
    return true;
}

} // namespace

// Setting cancel before join makes the running hashFile return at its next piece. Clearing cancel
// afterwards lets the next thread start; the digests of the old set are dropped.
void LoadDigests::stop()
{
    cancel = true;
    if (thread.joinable())
        thread.join();
    cancel = false;
    std::lock_guard<std::mutex> lock(mutex);
    digests.clear();
    pending.clear();
}

void LoadDigests::run()
{
    for (;;) {
        QString path;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (pending.isEmpty() || cancel)
                break;
            // The path stays in pending while it is hashed, so a fileDigest waiting for it blocks
            // until its digest is stored.
            path = pending.first();
        }
        Digest digest;
        const bool hashed = hashFile(path, &digest, &cancel);
        std::lock_guard<std::mutex> lock(mutex);
        if (hashed)
            digests.insert(path, digest);
        // A hash that fails stores no digest, so fileDigest computes the digest itself; removeAll
        // also drops repeats of the path.
        pending.removeAll(path);
        changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Emptying pending on every exit, a cancel included, wakes each waiter, so fileDigest never
    // waits for a path this thread will not hash.
    pending.clear();
    changed.notify_all();
}

void UpdateChannel::digestsAhead(const QStringList &paths)
{
    LoadDigests &a = *m_digests;
    // Joins any earlier thread and forgets its digests before the new set starts.
    a.stop();
    if (paths.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(a.mutex);
        a.pending = paths;
    }
    // The thread holds a reference into m_digests; stop(), which the LoadDigests destructor also
    // calls, joins it before that object goes away.
    a.thread = std::thread([&a] { a.run(); });
}

bool UpdateChannel::fileDigest(const QString &path, qint64 *size, QByteArray *md5)
{
    LoadDigests &a = *m_digests;
    Digest known;
    {
        std::unique_lock<std::mutex> lock(a.mutex);
        // Returns at once for a path that was never pending.
        a.changed.wait(lock, [&] { return !a.pending.contains(path); });
        known = a.digests.value(path);
    }
    const QFileInfo info(path);
    Digest digest;
    // size >= 0 means a digest was stored, since Digest defaults to -1. It is reused only when the
    // size and modification time still match; otherwise the file is hashed here, with no cancel.
    if (known.size >= 0 && info.isFile() && info.size() == known.size && info.lastModified() == known.modified)
        digest = known;
    else if (!hashFile(path, &digest, nullptr))
        return false;
    *size = digest.size;
    *md5 = digest.md5;
    return true;
}

} // namespace lumora::upgrade
