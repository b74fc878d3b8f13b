/*
 * Commits finished files on helper threads and hands the results back in order. add() puts a job
 * into two lists: waiting_, which the helpers empty, and jobs_, which drain() takes over to report
 * in the order of adding. mutex_ guards the lists, the counter open_ and the flags, while a commit
 * runs without it.
 */
#include "flusher.h"

#include "atomic_file.h"

namespace syncstick {

namespace {

constexpr size_t k_workers = 8;
constexpr size_t k_most_open = 32;  // bounds open files and memory

}  // namespace

Flusher::Flusher() = default;

// Helpers return only once waiting_ is empty, so files still queued are committed here too;
// without a drain() their outcome goes unreported.
Flusher::~Flusher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

void Flusher::add(std::unique_ptr<AtomicFile> file, Stored what) {
    auto job = std::make_shared<Job>();
    job->file = std::move(file);
    job->what = std::move(what);
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return open_ < k_most_open; });
    ++open_;
    // A helper more only while all are busy: on a fast device one suffices,
    // on a slow one their flushes are committed together.
    if (open_ > workers_.size() && workers_.size() < k_workers) {
        workers_.emplace_back([this] { work(); });
    }
    jobs_.push_back(job);
    waiting_.push_back(std::move(job));
    lock.unlock();
    work_.notify_one();
}

bool Flusher::failed() {
    std::lock_guard lock(mutex_);
    return failed_;
}

void Flusher::drain(const Record& record) {
    std::vector<std::shared_ptr<Job>> jobs;
    {
        std::unique_lock lock(mutex_);
        // A helper lowers open_ under the mutex after its last write to the job, so at zero the
        // errors can be read without the lock.
        idle_.wait(lock, [this] { return open_ == 0; });
        jobs.swap(jobs_);
        failed_ = false;
    }
    std::exception_ptr first;
    for (const auto& job : jobs) {
        // A failure does not hide the files behind it: if the second of three fails, the first and
        // third are recorded, then the error is thrown.
        if (job->error) {
            if (!first)
                first = job->error;
        } else {
            record(job->what);
        }
    }
    if (first)
        std::rethrow_exception(first);
}

void Flusher::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;  // stopping, nothing left
        auto job = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        try {
            job->file->commit();
        } catch (...) {
            job->error = std::current_exception();
        }
        job->file.reset();
        lock.lock();
        job->done = true;
        if (job->error)
            failed_ = true;
        --open_;
        idle_.notify_one();  // only the fetching thread waits there
    }
}

}  // namespace syncstick
