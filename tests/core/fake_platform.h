#pragma once

// Recording stand-ins for the desktop services, for tests of the core and of
// the screens. FakePlatform installs all of them for its lifetime. Like the
// real services, the fakes answer from the main loop, never inside the call;
// runUntil() turns the loop until an answer has arrived.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"

namespace tavlo::core::fakes {

class FakeEnvironment : public Environment {
  public:
    std::map<std::string, std::string> variables;
    std::string host = "testhost";

    std::optional<std::string> get(const std::string& name) const override;
    std::string hostName() const override { return host; }
};

class FakeNotifier : public Notifier {
  public:
    struct Shown {
        std::string title;
        std::string text;
        bool operator==(const Shown&) const = default;
    };
    std::vector<Shown> shown;

    void show(const std::string& title, const std::string& text) override;
};

class FakeUrlLauncher : public UrlLauncher {
  public:
    std::vector<std::string> opened;
    // The answer every launch gets: absent means the browser opened.
    std::optional<std::string> failure;

  protected:
    void launch(const std::string& url, Reply<Error> reply) override;
};

// Answers every dialog at once with the prepared answer, or, while `hold` is
// set, keeps it open until the test answers it like a user who takes their
// time (answerOpen, answerSave).
class FakeFileDialogs : public FileDialogs {
  public:
    struct OpenRequest {
        std::string title;
        std::vector<FileFilter> filters;
    };
    struct SaveRequest {
        std::string title;
        std::string proposedName;
    };
    std::vector<OpenRequest> opens;
    std::vector<SaveRequest> saves;
    // What the "user" chooses in the next dialogs; empty / absent cancels.
    std::vector<std::string> openAnswer;
    std::optional<std::string> saveAnswer;
    bool hold = false;
    // Dialogs whose caller went away while they were open (the real service
    // closes them).
    int abandoned() const { return *abandoned_; }

    // The dialogs held open, oldest first.
    std::size_t openDialogs() const { return heldOpen_.size() + heldSave_.size(); }
    // Answers the oldest held dialog of its kind; false when none is open.
    bool answerOpen(Paths paths);
    bool answerSave(Path path);

  protected:
    void showOpen(const std::string& title, const std::vector<FileFilter>& filters,
                  Reply<Paths> reply) override;
    void showSave(const std::string& title, const std::string& proposedName,
                  Reply<Path> reply) override;

  private:
    // Shared with the hooks, which may run after this fake is gone.
    std::shared_ptr<int> abandoned_ = std::make_shared<int>(0);
    std::vector<Reply<Paths>> heldOpen_;
    std::vector<Reply<Path>> heldSave_;
};

// Drop targets keyed by widget; a test plays the user's drag with enter,
// leave and drop. Each returns false when no live target covers the widget.
class FakeDropTargets : public DropTargets {
  public:
    FakeDropTargets();
    std::unique_ptr<DropTarget> attach(NativeWidget widget, DropHandlers handlers) override;

    std::size_t attached() const;
    bool enter(NativeWidget widget);
    bool leave(NativeWidget widget);
    bool drop(NativeWidget widget, const std::vector<std::string>& paths);

    struct Registry;

  private:
    bool play(NativeWidget widget, const std::function<void(const DropHandlers&)>& fn);
    std::shared_ptr<Registry> registry_;
};

// Installs a fresh set of fakes; the destructor puts the defaults back.
class FakePlatform {
  public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    std::shared_ptr<FakeEnvironment> environment = std::make_shared<FakeEnvironment>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<FakeUrlLauncher> urlLauncher = std::make_shared<FakeUrlLauncher>();
    std::shared_ptr<FakeFileDialogs> fileDialogs = std::make_shared<FakeFileDialogs>();
    std::shared_ptr<FakeDropTargets> dropTargets = std::make_shared<FakeDropTargets>();
};

// Turns the default main loop until done() holds or the time is up; returns
// done() at the end.
bool runUntil(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace tavlo::core::fakes
