#include "connectionpool.h"

#include <system_error>
#include <utility>

ConnectionPool::ConnectionPool(const Limits &limits, std::shared_ptr<State> state)
    : limits(limits), state(std::move(state))
{
    this->state->crowded = false;
    this->state->stopping = false;
    std::lock_guard<std::mutex> lock(mutex);
    while (workers.size() < limits.kept && !cannotGrow)
        startWorker();
}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::enqueue(std::function<void()> job)
{
    joinEnded();
    std::lock_guard<std::mutex> lock(mutex);
    jobs.push_back(std::move(job));
    // Every idle or starting worker may already be on its way to a job queued before this one.
    if (jobs.size() > idle + starting && workers.size() < limits.most && !cannotGrow)
        startWorker();
    else
        wake.notify_one();
    judgeCrowding();
}

void ConnectionPool::shutdown()
{
    state->stopping = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (;;) {
        Workers finished;
        {
            std::unique_lock<std::mutex> lock(mutex);
            gone.wait(lock, [this] { return workers.empty() || !ended.empty(); });
            finished.swap(ended);
            if (finished.empty())
                break;
        }
        for (std::thread &thread : finished)
            thread.join();
    }
    state->crowded = false;
}

void ConnectionPool::startWorker()
{
    workers.emplace_back();
    const Workers::iterator self = std::prev(workers.end());
    // A thread the system refuses is no fault of the connection; the queued job waits for a
    // worker that is already there.
    try {
        // The new thread first takes `mutex`, which the caller holds, so `self` is in place by then.
        *self = std::thread([this, self] { work(self); });
        ++starting;
    } catch (const std::system_error &) {
        workers.erase(self);
        cannotGrow = true;
    }
}

void ConnectionPool::work(Workers::iterator self)
{
    std::unique_lock<std::mutex> lock(mutex);
    --starting;
    for (;;) {
        ++idle;
        judgeCrowding();
        const bool woken = wake.wait_for(lock, limits.linger, [this] { return !jobs.empty() || stopping; });
        --idle;
        if (jobs.empty() && (stopping || (!woken && workers.size() > limits.kept)))
            break;
        if (jobs.empty())
            continue;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        judgeCrowding();
        lock.unlock();
        job();
        lock.lock();
    }
    // Joined by the next enqueue() or by shutdown(); a thread cannot join itself.
    ended.splice(ended.end(), workers, self);
    cannotGrow = false;
    judgeCrowding();
    gone.notify_all();
}

void ConnectionPool::judgeCrowding()
{
    state->crowded = jobs.size() > idle + starting && (workers.size() >= limits.most || cannotGrow);
}

void ConnectionPool::joinEnded()
{
    Workers finished;
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished.swap(ended);
    }
    for (std::thread &thread : finished)
        thread.join();
}
