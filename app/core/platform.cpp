#include "core/platform.h"

#include <glib.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

namespace tavlo::core {
namespace {

class SystemEnvironment final : public Environment {
  public:
    std::optional<std::string> get(const std::string& name) const override {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    }

    std::string hostName() const override {
        char name[HOST_NAME_MAX + 1] = {};
        if (gethostname(name, sizeof name - 1) != 0) {
            return "localhost";
        }
        return name;
    }
};

// Stand-ins for services the launcher has not registered (a test without
// fakes, or a launcher that lacks one). They behave like a desktop where the
// service is missing, never like a crash.
class SilentNotifier final : public Notifier {
  public:
    void show(const std::string&, const std::string&) override {}
};

class MissingUrlLauncher final : public UrlLauncher {
  public:
    void open(const std::string&, Done done) override {
        deliverLater([done = std::move(done)] {
            if (done) {
                done(std::string("no URL launcher registered"));
            }
        });
    }
};

class CancellingFileDialogs final : public FileDialogs {
  public:
    void openFiles(const std::string&, const std::vector<FileFilter>&, OpenDone done) override {
        deliverLater([done = std::move(done)] {
            if (done) {
                done({});
            }
        });
    }
    void saveFile(const std::string&, const std::string&, SaveDone done) override {
        deliverLater([done = std::move(done)] {
            if (done) {
                done(std::nullopt);
            }
        });
    }
};

class InertDropTargets final : public DropTargets {
  public:
    std::unique_ptr<DropTarget> attach(NativeWidget, DropHandlers) override {
        return std::make_unique<DropTarget>();
    }
};

PlatformServices defaults() {
    return {systemEnvironment(), std::make_shared<SilentNotifier>(),
            std::make_shared<MissingUrlLauncher>(), std::make_shared<CancellingFileDialogs>(),
            std::make_shared<InertDropTargets>()};
}

PlatformServices& services() {
    static PlatformServices current = defaults();
    return current;
}

template <typename T>
void replaceIfGiven(std::shared_ptr<T>& slot, std::shared_ptr<T> given) {
    if (given) {
        slot = std::move(given);
    }
}

}  // namespace

void registerPlatform(PlatformServices given) {
    PlatformServices& current = services();
    replaceIfGiven(current.environment, std::move(given.environment));
    replaceIfGiven(current.notifier, std::move(given.notifier));
    replaceIfGiven(current.urlLauncher, std::move(given.urlLauncher));
    replaceIfGiven(current.fileDialogs, std::move(given.fileDialogs));
    replaceIfGiven(current.dropTargets, std::move(given.dropTargets));
}

void resetPlatform() {
    services() = defaults();
}

Environment& environment() {
    return *services().environment;
}
Notifier& notifier() {
    return *services().notifier;
}
UrlLauncher& urlLauncher() {
    return *services().urlLauncher;
}
FileDialogs& fileDialogs() {
    return *services().fileDialogs;
}
DropTargets& dropTargets() {
    return *services().dropTargets;
}

std::shared_ptr<Environment> systemEnvironment() {
    static const auto system = std::make_shared<SystemEnvironment>();
    return system;
}

void deliverLater(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tavlo::core
