#pragma once
// The MD5 of each load an update channel sends, hashed ahead on a thread of
// its own; private to the channel.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumora::upgrade {

struct Digest {
    qint64 size = -1;
    QDateTime modified;
    QByteArray md5;
};

struct LoadDigests {
    std::mutex mutex;
    std::condition_variable changed;
    QHash<QString, Digest> digests; // guarded by mutex
    QStringList pending;            // guarded by mutex
    std::atomic<bool> cancel{false};
    std::thread thread;

    ~LoadDigests() { stop(); }
    // Ends the hashing thread and forgets every digest.
    void stop();
    // The hashing thread: works through `pending`.
    void run();
};

} // namespace lumora::upgrade
