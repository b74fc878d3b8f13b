#pragma once

// The desktop application object of tavlo_companion: one window per process,
// holding the app's view.

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

MyApplication* my_application_new();
