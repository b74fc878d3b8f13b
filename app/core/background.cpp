#include "core/background.h"

namespace tavlo::core {

namespace {

// Touched only on the main loop's thread: where work starts and where GIO
// hands it back.
BackgroundCounts counts;

// Lives from the start until GIO has handed the finished task back to the
// main loop. The worker touches only `work`; the ticket and `deliver` stay on
// the main loop's thread.
struct Job {
    std::function<void(const StopToken&)> work;
    std::function<void()> deliver;
    Scope::Ticket ticket;
    GCancellable* cancellable = nullptr;
};

void runWork(GTask*, gpointer, gpointer data, GCancellable* cancellable) {
    auto* job = static_cast<Job*>(data);
    job->work(StopToken(cancellable));
}

void finished(GObject*, GAsyncResult* result, gpointer) {
    auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
    // The worker may drop the task last, on its own thread: everything that
    // belongs to the main loop leaves the job here.
    const std::function<void()> deliver = std::move(job->deliver);
    job->deliver = nullptr;
    const bool wanted = job->ticket.live();
    job->ticket.leave();
    --counts.running;
    if (!wanted) {
        ++counts.dropped;
        return;
    }
    ++counts.delivered;
    runContinuation(deliver);
}

}  // namespace

BackgroundCounts backgroundCounts() {
    return counts;
}

void runInBackgroundErased(Scope& scope, std::function<void(const StopToken&)> work,
                           std::function<void()> deliver) {
    ++counts.running;
    auto* job = new Job{std::move(work), std::move(deliver), scope.enter(), g_cancellable_new()};
    // Cancelling is thread-safe; the work sees it through its StopToken.
    job->ticket.setOnCancel(
        [cancellable = job->cancellable] { g_cancellable_cancel(cancellable); });
    // The task's callback runs in this thread's main context once the work is
    // done, whatever the scope did meanwhile; it only delivers while the
    // ticket is live. The task frees the job with itself.
    GTask* task = g_task_new(nullptr, job->cancellable, finished, nullptr);
    g_task_set_task_data(task, job, [](gpointer data) {
        auto* done = static_cast<Job*>(data);
        g_object_unref(done->cancellable);
        delete done;
    });
    // A cancelled task still runs its callback (and frees its data); the
    // work checks the token itself.
    g_task_set_check_cancellable(task, FALSE);
    g_task_run_in_thread(task, runWork);
    g_object_unref(task);
}

}  // namespace tavlo::core
