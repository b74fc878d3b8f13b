#include "engine_view.h"

#include <utility>

#include "main.h"

struct _TavloEngineView {
    GtkEventBox parent_instance;
    std::vector<std::string>* arguments;
    tavlo::core::PlatformServices* registry;
    GtkCssProvider* background;
    guint start_source;
    gboolean started;
    gboolean focus_pending;
};

G_DEFINE_TYPE(TavloEngineView, tavlo_engine_view, GTK_TYPE_EVENT_BOX)

namespace {

guint first_frame_signal = 0;

// Runs from the main loop after realize, so the registrars that run right
// after realizing the view have filled the registry by then.
gboolean start_app(gpointer data) {
    auto* self = TAVLO_ENGINE_VIEW(data);
    self->start_source = 0;
    tavlo::app::EngineStart start{*self->arguments, *self->registry, GTK_CONTAINER(self)};
    tavlo_app_main(&start);
    return G_SOURCE_REMOVE;
}

void remove_background(TavloEngineView* self) {
    if (self->background == nullptr) {
        return;
    }
    gtk_style_context_remove_provider(gtk_widget_get_style_context(GTK_WIDGET(self)),
                                      GTK_STYLE_PROVIDER(self->background));
    g_clear_object(&self->background);
}

void tavlo_engine_view_realize(GtkWidget* widget) {
    GTK_WIDGET_CLASS(tavlo_engine_view_parent_class)->realize(widget);
    auto* self = TAVLO_ENGINE_VIEW(widget);
    // The app starts once per view, even if the view is realized again.
    if (!self->started) {
        self->started = TRUE;
        self->start_source = g_idle_add_full(G_PRIORITY_HIGH_IDLE, start_app, self, nullptr);
    }
}

// The view itself takes no keys: a focusable container keeps the focus for
// itself and Tab would never reach the app's controls. Giving it the focus
// gives it to the first control the app shows, or, before the app has shown
// anything, to what its first frame holds, unless the app placed the focus
// itself by then.
void tavlo_engine_view_grab_focus(GtkWidget* widget) {
    auto* self = TAVLO_ENGINE_VIEW(widget);
    if (gtk_bin_get_child(GTK_BIN(self)) == nullptr) {
        self->focus_pending = TRUE;
        return;
    }
    gtk_widget_child_focus(widget, GTK_DIR_TAB_FORWARD);
}

// The app draws its own background from the first frame on.
void tavlo_engine_view_first_frame(TavloEngineView* self) {
    remove_background(self);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(self));
    if (self->focus_pending && GTK_IS_WINDOW(top) &&
        gtk_window_get_focus(GTK_WINDOW(top)) == nullptr)
        gtk_widget_child_focus(GTK_WIDGET(self), GTK_DIR_TAB_FORWARD);
    self->focus_pending = FALSE;
}

void tavlo_engine_view_dispose(GObject* object) {
    auto* self = TAVLO_ENGINE_VIEW(object);
    if (self->start_source != 0) {
        g_source_remove(self->start_source);
        self->start_source = 0;
    }
    remove_background(self);
    G_OBJECT_CLASS(tavlo_engine_view_parent_class)->dispose(object);
}

void tavlo_engine_view_finalize(GObject* object) {
    auto* self = TAVLO_ENGINE_VIEW(object);
    delete self->arguments;
    delete self->registry;
    G_OBJECT_CLASS(tavlo_engine_view_parent_class)->finalize(object);
}

}  // namespace

static void tavlo_engine_view_class_init(TavloEngineViewClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = tavlo_engine_view_dispose;
    G_OBJECT_CLASS(klass)->finalize = tavlo_engine_view_finalize;
    GTK_WIDGET_CLASS(klass)->realize = tavlo_engine_view_realize;
    GTK_WIDGET_CLASS(klass)->grab_focus = tavlo_engine_view_grab_focus;
    first_frame_signal = g_signal_new_class_handler(
        "first-frame", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
        G_CALLBACK(tavlo_engine_view_first_frame), nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

static void tavlo_engine_view_init(TavloEngineView* self) {
    self->arguments = new std::vector<std::string>();
    self->registry = new tavlo::core::PlatformServices();
    self->background = nullptr;
    self->start_source = 0;
    self->started = FALSE;
    self->focus_pending = FALSE;
}

TavloEngineView* tavlo_engine_view_new(std::vector<std::string> arguments) {
    auto* self = TAVLO_ENGINE_VIEW(g_object_new(tavlo_engine_view_get_type(), nullptr));
    *self->arguments = std::move(arguments);
    return self;
}

void tavlo_engine_view_set_background_color(TavloEngineView* self, const char* color) {
    remove_background(self);
    self->background = gtk_css_provider_new();
    std::string css = std::string("* { background-color: ") + color + "; }";
    gtk_css_provider_load_from_data(self->background, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(self)),
                                   GTK_STYLE_PROVIDER(self->background),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

tavlo::core::PlatformServices& tavlo_engine_view_get_plugin_registry(TavloEngineView* self) {
    return *self->registry;
}
