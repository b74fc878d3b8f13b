#pragma once

// The desktop services the app needs but cannot own: the launcher implements
// them with GTK/GIO and registers them before the app's entry point runs, and
// tests register recording fakes. Environment and host name have system
// implementations here, because they need no toolkit.
//
// A service that answers later takes the caller's Scope, like the server
// client: the answer arrives from the main loop, never inside the call, and
// only while that scope lives, so no answer reaches a screen that is gone.
// Implementations receive a core::Reply and answer through it. A service that
// has not been registered is replaced by a harmless stand-in: notifications
// vanish, a URL fails to open, dialogs come back cancelled and drop targets
// never fire.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"

namespace tavlo::core {

// Environment variables and the computer's host name.
class Environment {
  public:
    virtual ~Environment() = default;
    // The variable's value; absent when it is not set (an empty value is set).
    virtual std::optional<std::string> get(const std::string& name) const = 0;
    virtual std::string hostName() const = 0;
};

// Desktop notifications. Failures, immediate or later, are swallowed: a
// missing notification service must never stop the app.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void show(const std::string& title, const std::string& text) = 0;
};

// Opens an address in the desktop browser.
class UrlLauncher {
  public:
    // Absent on success, otherwise the platform's reason.
    using Error = std::optional<std::string>;
    using Done = std::function<void(Error error)>;
    virtual ~UrlLauncher() = default;

    // done runs once the launch was handed over, while scope lives.
    void open(Scope& scope, const std::string& url, Done done) {
        launch(url, Reply<Error>(scope, std::move(done)));
    }

  protected:
    virtual void launch(const std::string& url, Reply<Error> reply) = 0;
};

// A named filter of a file dialog, e.g. {"Documents", {"pdf", "png"}};
// extensions are given without the dot and match in any letter case. An empty
// list lets every file through.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// The platform's file choosers, modal to the app's window. A dialog whose
// caller's scope goes away while it is open is closed.
class FileDialogs {
  public:
    // The chosen files, in the dialog's order; empty when cancelled.
    using Paths = std::vector<std::string>;
    using OpenDone = std::function<void(Paths paths)>;
    // The chosen path; absent when cancelled.
    using Path = std::optional<std::string>;
    using SaveDone = std::function<void(Path path)>;
    virtual ~FileDialogs() = default;

    // Lets the user choose several existing files; the first filter is active.
    void openFiles(Scope& scope, const std::string& title, const std::vector<FileFilter>& filters,
                   OpenDone done) {
        showOpen(title, filters, Reply<Paths>(scope, std::move(done)));
    }
    // Lets the user choose where to save, starting from proposedName.
    void saveFile(Scope& scope, const std::string& title, const std::string& proposedName,
                  SaveDone done) {
        showSave(title, proposedName, Reply<Path>(scope, std::move(done)));
    }

  protected:
    virtual void showOpen(const std::string& title, const std::vector<FileFilter>& filters,
                          Reply<Paths> reply) = 0;
    virtual void showSave(const std::string& title, const std::string& proposedName,
                          Reply<Path> reply) = 0;
};

// What a drop target reports while files are dragged over its region.
struct DropHandlers {
    std::function<void()> enter;
    std::function<void()> leave;  // the drag left without a drop
    // The local paths of the dropped files and folders, in the drop's order.
    std::function<void(std::vector<std::string> paths)> drop;
};

// Keeps a region a drop target; destroying it detaches the handlers, so no
// handler runs after the view that owns it is gone.
class DropTarget {
  public:
    virtual ~DropTarget() = default;
};

// The toolkit's widget of a region (a GtkWidget*); opaque to the core, which
// never includes a toolkit header.
using NativeWidget = void*;

class DropTargets {
  public:
    virtual ~DropTargets() = default;
    // Makes widget a drop target for files from the desktop. The handlers run
    // on the main loop as long as the returned object lives.
    virtual std::unique_ptr<DropTarget> attach(NativeWidget widget, DropHandlers handlers) = 0;
};

// The registered services. A null member keeps the current service.
struct PlatformServices {
    std::shared_ptr<Environment> environment;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<UrlLauncher> urlLauncher;
    std::shared_ptr<FileDialogs> fileDialogs;
    std::shared_ptr<DropTargets> dropTargets;
};

// Installs services; called by the launcher before the app's entry point runs,
// and by tests. Only on the main loop.
void registerPlatform(PlatformServices services);
// Puts every service back to its system implementation or stand-in.
void resetPlatform();

Environment& environment();
Notifier& notifier();
UrlLauncher& urlLauncher();
FileDialogs& fileDialogs();
DropTargets& dropTargets();

// The system implementation of Environment (getenv, gethostname).
std::shared_ptr<Environment> systemEnvironment();

}  // namespace tavlo::core
