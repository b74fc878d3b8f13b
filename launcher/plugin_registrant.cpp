/*
 * Puts the system environment and then each plug-in's service into the view's registry, lending
 * every plug-in a short-lived registrar that holds a reference to the view.
 */
#include "plugin_registrant.h"

#include <memory>

namespace tavlo::launcher {

void registerPlugins(TavloEngineView* view) {
    core::PlatformServices& registry = tavlo_engine_view_get_plugin_registry(view);
    registry.environment = core::systemEnvironment();
    for (auto* plugin : {registerDropTargetsPlugin, registerFileDialogsPlugin,
                         registerNotificationsPlugin, registerUrlLauncherPlugin}) {
        auto registrar = std::make_unique<PluginRegistrar>(GTK_WIDGET(view), registry);
        plugin(*registrar);
    }
}

}  // namespace tavlo::launcher
