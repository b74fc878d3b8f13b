#pragma once

// The native services the launcher gives the app, each registered by its own
// plug-in through a registrar handle for the view.

#include <gtk/gtk.h>

#include "core/platform.h"
#include "engine_view.h"

namespace tavlo::launcher {

// Lets one plug-in put its service into the view's registry. A plug-in gets a
// handle of its own, which the launcher releases once it has registered.
class PluginRegistrar {
  public:
    PluginRegistrar(GtkWidget* view, core::PlatformServices& registry)
        : view_(GTK_WIDGET(g_object_ref(view))), registry_(registry) {}
    ~PluginRegistrar() { g_object_unref(view_); }
    PluginRegistrar(const PluginRegistrar&) = delete;
    PluginRegistrar& operator=(const PluginRegistrar&) = delete;

    GtkWidget* view() const { return view_; }
    core::PlatformServices& registry() const { return registry_; }

  private:
    GtkWidget* view_;
    core::PlatformServices& registry_;
};

void registerDropTargetsPlugin(PluginRegistrar& registrar);
void registerFileDialogsPlugin(PluginRegistrar& registrar);
void registerNotificationsPlugin(PluginRegistrar& registrar);
void registerUrlLauncherPlugin(PluginRegistrar& registrar);

// Registers every plug-in, in this order: file drop targets, file dialogs,
// desktop notifications, URL launcher; and the system environment.
void registerPlugins(TavloEngineView* view);

}  // namespace tavlo::launcher
