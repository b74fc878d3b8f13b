#include "core/platform.h"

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
        // One byte more than gethostname() may fill, and zeroed: a name that is cut short may come
        // without its terminator, and the last zero then still ends the string.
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
  protected:
    void launch(const std::string&, Reply<Error> reply) override {
        reply(std::string("no URL launcher registered"));
    }
};

class CancellingFileDialogs final : public FileDialogs {
  protected:
    void showOpen(const std::string&, const std::vector<FileFilter>&, Reply<Paths> reply) override {
        reply({});
    }
    void showSave(const std::string&, const std::string&, Reply<Path> reply) override {
        reply(std::nullopt);
    }
};

class InertDropTargets final : public DropTargets {
  public:
    std::unique_ptr<DropTarget> attach(NativeWidget, DropHandlers) override {
        // A plain DropTarget instead of null, so the caller holds it like any other; the handlers
        // are dropped here.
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
    // Releases the registered services, so a reference taken earlier from notifier() or its
    // siblings may dangle; fetch it anew after a reset or a registration.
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
    // One shared instance: a reset brings back the same object.
    static const auto system = std::make_shared<SystemEnvironment>();
    return system;
}

}  // namespace tavlo::core
