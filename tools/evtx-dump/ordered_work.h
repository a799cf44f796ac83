// Pieces of work done on several threads and written out in the order
// they were handed out, with at most `ahead` pieces begun and not yet
// written (so the memory their output holds stays bounded).  Workers are
// started as pieces wait for one, up to `threads`: a process that dumps one
// small file starts the few threads it uses, not one per core.  With one
// thread, everything runs on the calling thread, piece after piece.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace evtxdump {

// `next(Job&)` fills the next piece in order, false when there is none; with
// several threads it runs on a thread of its own, ahead of the workers (so
// setting up a file, which may read it, never holds them up).
// `work(worker, Job&, Out&)` does a piece on worker thread `worker`
// (0 .. threads-1).  `write(Job&, Out&)`
// writes the pieces out in order on the calling thread.  Each piece's
// output lives in a slot of its own cache lines, so the workers never
// write to a line another one writes.
template <class Job, class Out, class Next, class Work, class Write>
void RunInOrder(unsigned threads, std::size_t ahead, Next&& next, Work&& work, Write&& write) {
    struct alignas(64) Slot {
        Job job;
        Out out;
        bool ready = false;
    };
    if (threads == 0) threads = 1;
    if (ahead == 0) ahead = 1;
    if (threads == 1) {
        // One worker: each piece is made, done and written in turn on the
        // calling thread.  Handing every piece from one thread to the next
        // cost three wake-ups per piece (a context switch each) and
        // nothing ran side by side.
        Job job{};
        Out out{};
        while (next(job)) {
            work(0u, job, out);
            write(job, out);
            job = Job{};  // releases what the piece held
        }
        return;
    }
    std::vector<Slot> slots(ahead);
    std::mutex lock;
    std::condition_variable producerWait, workerWait, writerWait;
    // Pieces made by `next`, taken by a worker, written; made - written <= ahead.
    std::size_t made = 0, taken = 0, written = 0;
    bool noMore = false;
    // Workers waiting for a piece; the producer starts one more when a
    // piece is made and none waits (`pool` is only changed by it).
    unsigned idle = 0;
    std::vector<std::thread> pool;
    pool.reserve(threads);
    auto worker = [&](unsigned w) {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            ++idle;
            workerWait.wait(g, [&] { return taken < made || noMore; });
            --idle;
            if (taken == made) return;  // none left, and no more coming
            const std::size_t piece = taken++;
            Slot& s = slots[piece % ahead];
            g.unlock();
            work(w, s.job, s.out);
            g.lock();
            s.ready = true;
            // The writer waits for the next piece in order only.
            if (piece == written) writerWait.notify_one();
        }
    };
    std::thread producer([&] {
        for (;;) {
            std::unique_lock<std::mutex> g(lock);
            producerWait.wait(g, [&] { return made - written < ahead; });
            Slot& s = slots[made % ahead];
            g.unlock();
            // The slot is free: nobody else touches it until it is made.
            const bool more = next(s.job);
            g.lock();
            if (!more) {
                noMore = true;
                workerWait.notify_all();
                writerWait.notify_one();
                return;
            }
            ++made;
            if (idle == 0 && pool.size() < threads) pool.emplace_back(worker, static_cast<unsigned>(pool.size()));
            else workerWait.notify_one();
        }
    });
    {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            writerWait.wait(g, [&] { return slots[written % ahead].ready || (noMore && written == made); });
            Slot& s = slots[written % ahead];
            if (!s.ready) break;
            g.unlock();
            write(s.job, s.out);
            s.job = Job{};  // releases what the piece held
            g.lock();
            s.ready = false;
            // The producer waits only while `ahead` pieces are unwritten.
            if (made - written++ == ahead) producerWait.notify_one();
        }
    }
    producer.join();
    for (auto& t : pool) t.join();
}

}  // namespace evtxdump
