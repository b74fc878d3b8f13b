/*
 * Gives UI tests an AppState that works in a throwaway settings folder, and turns its asynchronous
 * answers into calls that wait. The `polled` signal raises one counter; signIn and pollAndWait
 * note its value first and run the loop until it has grown. Requests are counted from the server's
 * own log, so a count shows what arrived there. The screenshot helper uses none of this state and
 * needs just a window that gets mapped.
 */
#include "state_support.h"

#include <gdk/gdk.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/i18n.h"
#include "shell_support.h"

namespace tavlo::ui::testing {

StateEnvironment::StateEnvironment() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and pattern holds the
    // real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavlo-state-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    configFolder = pattern;
    platform.environment->variables["XDG_CONFIG_HOME"] = configFolder;
    platform.environment->variables["HOME"] = configFolder;
    state = std::make_unique<AppState>(core::AppConfig{});
    state->polled.connect([this] { ++polls; });
}

StateEnvironment::~StateEnvironment() {
    // Callbacks tied to the scope end first, then the state goes, and the folder last, when the
    // state can no longer write to it.
    scope.cancel();
    state.reset();
    core::setLanguage("en");
    // The error_code overload does not throw when the removal fails; an exception leaving a
    // destructor would end the whole test run.
    std::error_code ignored;
    std::filesystem::remove_all(configFolder, ignored);
}

std::optional<std::string> StateEnvironment::signIn(const std::string& user,
                                                    const std::string& password, bool remember) {
    bool finished = false;
    std::optional<std::string> failure;
    // Noted before the request, because the first poll may already arrive during the wait for the
    // sign-in itself.
    const int pollsBefore = polls;
    state->signIn(scope, server.url(), user, password, std::nullopt, remember, std::nullopt,
                  [&](core::Result<void> result) {
                      finished = true;
                      if (!result.ok())
                          failure = core::errorText(result.error());
                  });
    if (!core::fakes::runUntil([&] { return finished; }))
        return "sign-in did not finish";
    // A successful sign-in polls at once; let that first answer arrive.
    if (!failure && !core::fakes::runUntil([&] { return polls > pollsBefore; }))
        return "the first poll did not finish";
    return failure;
}

void StateEnvironment::pollAndWait() {
    const int before = polls;
    state->poll();
    core::fakes::runUntil([&] { return polls > before; });
}

nlohmann::json StateEnvironment::log() const {
    return nlohmann::json::parse(server.hook("GET", "/__test__/log"));
}

int StateEnvironment::countRequests(const std::string& method, const std::string& path) const {
    int count = 0;
    for (const auto& entry : log()) {
        // An entry that lacks one of the fields counts as no match instead of throwing.
        if (entry.value("method", "") == method && entry.value("path", "") == path)
            ++count;
    }
    return count;
}

bool StateEnvironment::waitForRequests(const std::string& method, const std::string& path,
                                       int count) const {
    return core::fakes::runUntil([&] { return countRequests(method, path) >= count; });
}

nlohmann::json StateEnvironment::configFile() const {
    std::ifstream in(configFolder + "/tavlo/companion.json");
    if (!in)
        return nullptr;
    return nlohmann::json::parse(in);
}

std::string screenshot(Gtk::Window& window, const std::string& name) {
    // No CSS transitions: the picture shows the final colours.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    core::fakes::runUntil([&] { return window.get_mapped(); });
    bool drawn = false;
    // Connected to run after the default handler; returning false lets the drawing go on.
    auto watch = window.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            drawn = true;
            return false;
        },
        true);
    window.queue_draw();
    core::fakes::runUntil([&] { return drawn; });
    watch.disconnect();
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(false);
    return renderPng(window, std::string(TAVLO_STATE_SCREENSHOT_DIR) + "/" + name);
}

}  // namespace tavlo::ui::testing
