#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "cpp-httplib must be used with CPPHTTPLIB_OPENSSL_SUPPORT, as the system library is built"
#endif
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// The workers that serve a server's connections, one connection each for as long as it lasts.
//
// The library's own pool has a fixed number of threads: beside that many kept-alive clients, every
// further client is accepted and then gets nothing until one of them leaves. This pool starts a
// worker whenever a connection arrives and none is free, up to `most`; the workers beyond `kept`
// end after `linger` without work. Only at `most` does a connection wait for a worker, and for as
// long as one does, `crowded` is set: the connections being served then make room (an idle
// kept-alive connection is closed, a busy one after its current reply), so that a waiting client
// is answered within a bounded time however many clients sit on their connections. The server
// hands its pool over once it no longer accepts connections, and from then on `stopping` is set:
// no connection waits for a next request any more.
class ConnectionPool : public httplib::TaskQueue
{
public:
    struct Limits {
        size_t kept = 8;
        size_t most = 1024;
        std::chrono::milliseconds linger{30000};
    };
    // What the connections being served learn from the pool.
    struct State {
        std::atomic<bool> crowded{false};
        std::atomic<bool> stopping{false};
    };

    ConnectionPool(const Limits &limits, std::shared_ptr<State> state);
    ~ConnectionPool() override;
    ConnectionPool(const ConnectionPool &) = delete;
    ConnectionPool &operator=(const ConnectionPool &) = delete;

    void enqueue(std::function<void()> job) override;
    // Runs what is queued, then ends every worker.
    void shutdown() override;

private:
    using Workers = std::list<std::thread>;

    void work(Workers::iterator self);
    void startWorker(); // with `mutex` held
    void judgeCrowding(); // with `mutex` held
    void joinEnded();

    const Limits limits;
    const std::shared_ptr<State> state;
    std::mutex mutex;
    std::condition_variable wake; // a job is queued, or the pool stops
    std::condition_variable gone; // a worker has ended
    std::deque<std::function<void()>> jobs;
    Workers workers;
    Workers ended; // returned from their loop, still to be joined
    size_t idle = 0;
    size_t starting = 0; // started, not yet waiting for a job
    // The system refused another thread: the pool serves with those it has until one ends.
    bool cannotGrow = false;
    bool stopping = false;
};
