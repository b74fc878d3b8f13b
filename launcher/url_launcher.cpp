/*
 * Opens a URL in the desktop's default application without blocking and turns GIO's result into a
 * reply: no value on success, a message on failure. The reply crosses the C callback as a heap
 * copy, which launch gives up and launched owns again.
 */
#include <gio/gio.h>

#include <utility>

#include "native_services.h"
#include "plugin_registrant.h"

namespace tavlo::launcher {
namespace {

class GioUrlLauncher final : public core::UrlLauncher {
  protected:
    void launch(const std::string& url, core::Reply<Error> reply) override {
        GAppLaunchContext* context = nullptr;
        // Without a display the context stays null, which GIO accepts.
        if (GdkDisplay* display = gdk_display_get_default()) {
            context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
        }
        g_app_info_launch_default_for_uri_async(url.c_str(), context, nullptr, &launched,
                                                new core::Reply<Error>(std::move(reply)));
        // GIO holds its own reference to the context for the pending launch, so ours can go now.
        if (context != nullptr) {
            g_object_unref(context);
        }
    }

  private:
    static void launched(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<core::Reply<Error>> reply(static_cast<core::Reply<Error>*>(data));
        GError* error = nullptr;
        std::optional<std::string> failure;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
            failure = error ? error->message : "the URL could not be opened";
            g_clear_error(&error);
        }
        (*reply)(std::move(failure));
    }
};

}  // namespace

std::shared_ptr<core::UrlLauncher> makeGioUrlLauncher() {
    return std::make_shared<GioUrlLauncher>();
}

void registerUrlLauncherPlugin(PluginRegistrar& registrar) {
    registrar.registry().urlLauncher = makeGioUrlLauncher();
}

}  // namespace tavlo::launcher
