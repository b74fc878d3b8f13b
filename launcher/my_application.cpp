/*
 * Runs the desktop application: it keeps the command line for the app, registers with
 * GApplication, and on activation builds one hidden window around the engine view. Realizing the
 * view queues the app's start on the main loop, so the plug-ins are registered and the focus
 * requested before activation returns. The view's first-frame signal then shows the window. The
 * window keeps the application running until it is closed.
 */
#include "my_application.h"

#include <gdk/gdkx.h>

#include <string>
#include <vector>

#include "engine_view.h"
#include "plugin_registrant.h"

struct _MyApplication {
    GtkApplication parent_instance;
    // Null-terminated copy of the arguments without the program name, owned by this object and
    // freed in dispose. Null until the command line has been handled.
    char** entrypoint_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

namespace {

constexpr int k_default_width = 1280;
constexpr int k_default_height = 720;

// GNOME Shell draws no title bar of its own worth keeping, and Wayland
// compositors may draw none at all; there the window brings its own.
bool wantsHeaderBar(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gtk_window_get_screen(window);
    // On X11 the window manager's name decides: "GNOME Shell" gives a header bar, while another
    // name such as "KWin" leaves the title bar to the window manager. A screen that is not X11
    // falls through to true.
    if (GDK_IS_X11_SCREEN(screen)) {
        const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
        return g_strcmp0(wm_name, "GNOME Shell") == 0;
    }
#else
    (void)window;
#endif
    return true;
}

void first_frame_cb(MyApplication*, TavloEngineView* view) {
    gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

void my_application_activate(GApplication* application) {
    auto* self = MY_APPLICATION(application);
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

    const bool headerBar = wantsHeaderBar(window);
    if (const char* report = g_getenv("TAVLO_STARTUP_REPORT"); report != nullptr && *report) {
        g_printerr("tavlo-startup: titlebar %s\n", headerBar ? "header" : "plain");
    }
    // GTK expects a custom title bar to be set before the window is realized, so this comes ahead
    // of realizing the view below.
    if (headerBar) {
        GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
        gtk_widget_show(GTK_WIDGET(header_bar));
        gtk_header_bar_set_title(header_bar, "Tavlo");
        gtk_header_bar_set_show_close_button(header_bar, TRUE);
        gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
    }
    // Also with a header bar: task switchers and window lists read this one.
    gtk_window_set_title(window, "Tavlo");

    gtk_window_set_default_size(window, k_default_width, k_default_height);

    std::vector<std::string> arguments;
    for (char** argument = self->entrypoint_arguments; argument != nullptr && *argument != nullptr;
         ++argument) {
        arguments.emplace_back(*argument);
    }
    TavloEngineView* view = tavlo_engine_view_new(std::move(arguments));
    tavlo_engine_view_set_background_color(view, "#000000");
    // first_frame_cb shows only the top-level window, so the view has to be marked visible here.
    // It does not appear while its window is hidden.
    gtk_widget_show(GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    // The window stays hidden until the app has its first frame, so the user
    // never sees an empty one.
    g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
    // Realizing also realizes the hidden window and queues the app's start as an idle callback.
    // That cannot run before control is back in the main loop, which leaves time to fill the
    // registry.
    gtk_widget_realize(GTK_WIDGET(view));

    tavlo::launcher::registerPlugins(view);

    // The view has no child yet, so this only records a pending focus that the view acts on at the
    // first frame.
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                           int* exit_status) {
    auto* self = MY_APPLICATION(application);
    // Everything after the program name belongs to the app.
    self->entrypoint_arguments = g_strdupv(*arguments + 1);

    g_autoptr(GError) error = nullptr;
    // Registering runs startup, which must come before activation. On failure no window exists,
    // and TRUE with status 1 ends the run.
    if (!g_application_register(application, nullptr, &error)) {
        g_warning("Failed to register: %s", error->message);
        *exit_status = 1;
        return TRUE;
    }

    g_application_activate(application);
    *exit_status = 0;
    return TRUE;
}

void my_application_startup(GApplication* application) {
    G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

void my_application_shutdown(GApplication* application) {
    G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

void my_application_dispose(GObject* object) {
    auto* self = MY_APPLICATION(object);
    g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
    G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

}  // namespace

static void my_application_class_init(MyApplicationClass* klass) {
    G_APPLICATION_CLASS(klass)->activate = my_application_activate;
    // This replaces GApplication's own option parsing, so an option such as --help reaches the app
    // as well.
    G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
    G_APPLICATION_CLASS(klass)->startup = my_application_startup;
    G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
    G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication*) {}

MyApplication* my_application_new() {
    // The desktop matches the window to its desktop entry by this name.
    g_set_prgname(TAVLO_APP_ID);
    return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", TAVLO_APP_ID,
                                       "flags", G_APPLICATION_NON_UNIQUE, nullptr));
}
