/*
 * Implements the fake desktop services, which note each request in public lists and answer with
 * what the test prepared. File dialogs can instead be held open: their replies wait in a queue
 * until the test answers them. Drop targets share a registry between the service and the handles
 * it gives out, and a simulated drag looks its handlers up there. FakePlatform registers the whole
 * set and resets it at the end, and runUntil() drives the GLib main loop so that pending callbacks
 * can run.
 */
#include "fake_platform.h"

#include <glib.h>

#include <utility>

namespace tavlo::core::fakes {

// A variable set to "" is returned as an empty string, distinct from the nullopt of an absent one;
// the configuration tests depend on both.
std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
    auto it = variables.find(name);
    if (it == variables.end()) {
        return std::nullopt;
    }
    return it->second;
}

void FakeNotifier::show(const std::string& title, const std::string& text) {
    shown.push_back({title, text});
}

void FakeUrlLauncher::launch(const std::string& url, Reply<Error> reply) {
    opened.push_back(url);
    reply(failure);
}

void FakeFileDialogs::showOpen(const std::string& title, const std::vector<FileFilter>& filters,
                               Reply<Paths> reply) {
    // Noted before the check of `hold`, so a dialog kept open is recorded as well.
    opens.push_back({title, filters});
    if (!hold) {
        reply(openAnswer);
        return;
    }
    // The hook captures the shared counter and not `this`, so it stays valid if it runs after the
    // fake is destroyed.
    reply.onAbandoned([count = abandoned_] { ++*count; });
    heldOpen_.push_back(std::move(reply));
}

void FakeFileDialogs::showSave(const std::string& title, const std::string& proposedName,
                               Reply<Path> reply) {
    saves.push_back({title, proposedName});
    if (!hold) {
        reply(saveAnswer);
        return;
    }
    reply.onAbandoned([count = abandoned_] { ++*count; });
    heldSave_.push_back(std::move(reply));
}

bool FakeFileDialogs::answerOpen(Paths paths) {
    if (heldOpen_.empty())
        return false;
    // The reply leaves the queue before it is called, so a callback that opens the next dialog
    // finds the queue consistent and its own request is not the one erased.
    Reply<Paths> reply = heldOpen_.front();
    heldOpen_.erase(heldOpen_.begin());
    reply(std::move(paths));
    return true;
}

bool FakeFileDialogs::answerSave(Path path) {
    if (heldSave_.empty())
        return false;
    Reply<Path> reply = heldSave_.front();
    heldSave_.erase(heldSave_.begin());
    reply(std::move(path));
    return true;
}

// Entries are keyed by a running number, not by widget, so one widget may have several targets.
// find() walks them in ascending order and therefore picks the oldest.
struct FakeDropTargets::Registry {
    struct Entry {
        NativeWidget widget;
        DropHandlers handlers;
    };
    std::map<int, Entry> live;
    int next = 0;

    // A copy: a handler may destroy its own target while it runs.
    std::optional<DropHandlers> find(NativeWidget widget) const {
        for (const auto& [id, entry] : live) {
            if (entry.widget == widget) {
                return entry.handlers;
            }
        }
        return std::nullopt;
    }
};

namespace {

// The handle a caller owns: destroying it detaches the target. It holds the registry weakly, so it
// may outlive the FakeDropTargets that made it and then has nothing to remove.
class FakeDropTarget final : public DropTarget {
  public:
    FakeDropTarget(std::weak_ptr<FakeDropTargets::Registry> registry, int id)
        : registry_(std::move(registry)), id_(id) {}
    ~FakeDropTarget() override {
        if (auto registry = registry_.lock()) {
            registry->live.erase(id_);
        }
    }

  private:
    std::weak_ptr<FakeDropTargets::Registry> registry_;
    int id_;
};

}  // namespace

FakeDropTargets::FakeDropTargets() : registry_(std::make_shared<Registry>()) {}

std::unique_ptr<DropTarget> FakeDropTargets::attach(NativeWidget widget, DropHandlers handlers) {
    // Numbers are not reused, so a handle destroyed late can erase only its own entry.
    const int id = registry_->next++;
    registry_->live.emplace(id, Registry::Entry{widget, std::move(handlers)});
    return std::make_unique<FakeDropTarget>(registry_, id);
}

std::size_t FakeDropTargets::attached() const {
    return registry_->live.size();
}

bool FakeDropTargets::enter(NativeWidget widget) {
    return play(widget, [](const DropHandlers& h) {
        if (h.enter) {
            h.enter();
        }
    });
}

bool FakeDropTargets::leave(NativeWidget widget) {
    return play(widget, [](const DropHandlers& h) {
        if (h.leave) {
            h.leave();
        }
    });
}

bool FakeDropTargets::drop(NativeWidget widget, const std::vector<std::string>& paths) {
    return play(widget, [&paths](const DropHandlers& h) {
        if (h.drop) {
            h.drop(paths);
        }
    });
}

// The result says whether a target was found, not whether a handler ran: a target without the
// matching handler still gives true.
bool FakeDropTargets::play(NativeWidget widget,
                           const std::function<void(const DropHandlers&)>& fn) {
    const std::optional<DropHandlers> handlers = registry_->find(widget);
    if (handlers) {
        fn(*handlers);
    }
    return handlers.has_value();
}

// The members' initialisers have already made the fakes when this body runs. The platform shares
// ownership with the test, which keeps its pointers to inspect them.
FakePlatform::FakePlatform() {
    registerPlatform({environment, notifier, urlLauncher, fileDialogs, dropTargets});
}

FakePlatform::~FakePlatform() {
    resetPlatform();
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // A short timer keeps an idle loop from blocking past the deadline.
        GSource* tick = g_timeout_source_new(50);
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        // A null context means the default one. The iteration below blocks until some source is
        // ready, at the latest this timer after 50 ms, so the deadline is checked again about that
        // often.
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        // Another source may have ended the iteration first, leaving the timer attached;
        // destroying it keeps timers from piling up. The unref gives back the reference from its
        // creation.
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    // Asked once more, so a condition met in the very last turn counts even though the time is up.
    return done();
}

}  // namespace tavlo::core::fakes
