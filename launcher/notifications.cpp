#include <libnotify/notify.h>

#include "native_services.h"
#include "plugin_registrant.h"

namespace tavlo::launcher {
namespace {

class DesktopNotifier final : public core::Notifier {
  public:
    void show(const std::string& title, const std::string& text) override {
        // Set up here as well, in case the start-up's set-up has not run.
        if (!notify_is_initted() && !notify_init("Tavlo")) {
            return;
        }
        NotifyNotification* notification =
            notify_notification_new(title.c_str(), text.c_str(), nullptr);
        GError* error = nullptr;
        // A desktop without a notification service only loses the message.
        if (!notify_notification_show(notification, &error)) {
            g_debug("desktop notification not shown: %s", error ? error->message : "?");
            g_clear_error(&error);
        }
        g_object_unref(notification);
    }
};

}  // namespace

std::shared_ptr<core::Notifier> makeDesktopNotifier() {
    return std::make_shared<DesktopNotifier>();
}

void registerNotificationsPlugin(PluginRegistrar& registrar) {
    registrar.registry().notifier = makeDesktopNotifier();
}

}  // namespace tavlo::launcher
