#pragma once

// The view the app draws into. It starts the app once it is realized, hands
// it the start arguments, the registered plug-ins and itself as the place to
// put its widgets, and emits "first-frame" when the app has its first frame
// ready; until then it shows black. It takes no keyboard focus itself:
// giving it the focus gives it to the first control the app shows.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/platform.h"

G_DECLARE_FINAL_TYPE(TavloEngineView, tavlo_engine_view, TAVLO, ENGINE_VIEW, GtkEventBox)

// arguments: the program's arguments without the program name.
TavloEngineView* tavlo_engine_view_new(std::vector<std::string> arguments);

// Paints the view in this colour ("#000000") until the first frame.
void tavlo_engine_view_set_background_color(TavloEngineView* view, const char* color);

// Where the plug-in registrars put the native services; read by the app when
// it starts, so every registration must happen before the next main-loop turn
// after realizing the view.
tavlo::core::PlatformServices& tavlo_engine_view_get_plugin_registry(TavloEngineView* view);
