/*
 * Turns GTK's drag signals on a widget into three callbacks: enter, leave and drop with local
 * paths. The first motion opens the drag; a leave is put off to an idle callback, which a further
 * motion or a drop cancels. The received data ends the drag, as a drop if a URI gave a local path
 * and as a leave otherwise. The inside flag and the id of the pending idle source carry this state
 * from one signal to the next.
 */
#include <utility>

#include "native_services.h"
#include "plugin_registrant.h"

namespace tavlo::launcher {
namespace {

GtkTargetEntry uriListTarget{const_cast<gchar*>("text/uri-list"), 0, 0};

// One widget's drop target. GTK has no "enter" signal: the first motion of a
// drag is the enter. It also emits drag-leave right before drag-drop, so a
// leave only counts once the same turn of the loop has brought no drop.
class GtkDropTarget final : public core::DropTarget {
  public:
    GtkDropTarget(GtkWidget* widget, core::DropHandlers handlers)
        : widget_(widget), handlers_(std::move(handlers)) {
        // If the widget is disposed first, this clears widget_ and the destructor leaves it alone.
        // The weak reference and the signal handlers hold this object's address, so it must not
        // move.
        g_object_weak_ref(G_OBJECT(widget_), &GtkDropTarget::widgetGone, this);
        gtk_drag_dest_set(widget_, GTK_DEST_DEFAULT_ALL, &uriListTarget, 1, GDK_ACTION_COPY);
        connect("drag-motion", G_CALLBACK(&GtkDropTarget::onMotion));
        connect("drag-leave", G_CALLBACK(&GtkDropTarget::onLeave));
        connect("drag-drop", G_CALLBACK(&GtkDropTarget::onDrop));
        connect("drag-data-received", G_CALLBACK(&GtkDropTarget::onData));
    }

    ~GtkDropTarget() override {
        // The idle source belongs to the main loop, not to the widget, so it is removed even when
        // the widget is gone; otherwise leaveNow would run on a freed object.
        if (leaveSource_ != 0) {
            g_source_remove(leaveSource_);
        }
        if (widget_ != nullptr) {
            g_signal_handlers_disconnect_by_data(widget_, this);
            gtk_drag_dest_unset(widget_);
            g_object_weak_unref(G_OBJECT(widget_), &GtkDropTarget::widgetGone, this);
        }
    }

  private:
    void connect(const char* signal, GCallback callback) {
        g_signal_connect(widget_, signal, callback, this);
    }

    static void widgetGone(gpointer data, GObject*) {
        static_cast<GtkDropTarget*>(data)->widget_ = nullptr;
    }

    static gboolean onMotion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
        auto* self = static_cast<GtkDropTarget*>(data);
        // A leave and a motion in the same turn of the loop cancel out: inside_ is still true, so
        // neither leave nor a second enter is reported.
        self->cancelLeave();
        if (!self->inside_) {
            self->inside_ = true;
            if (self->handlers_.enter) {
                self->handlers_.enter();
            }
        }
        // GTK_DEST_DEFAULT_MOTION answers the drag's status.
        return FALSE;
    }

    static void onLeave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
        auto* self = static_cast<GtkDropTarget*>(data);
        if (self->leaveSource_ == 0) {
            self->leaveSource_ = g_idle_add(&GtkDropTarget::leaveNow, self);
        }
    }

    static gboolean leaveNow(gpointer data) {
        auto* self = static_cast<GtkDropTarget*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten; otherwise a later
        // cancelLeave would try to remove a source that no longer exists.
        self->leaveSource_ = 0;
        if (self->inside_) {
            self->inside_ = false;
            if (self->handlers_.leave) {
                self->handlers_.leave();
            }
        }
        return G_SOURCE_REMOVE;
    }

    // GTK_DEST_DEFAULT_DROP has GTK request the data itself, and it arrives in onData. Until then
    // inside_ stays true.
    static gboolean onDrop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
        static_cast<GtkDropTarget*>(data)->cancelLeave();
        return FALSE;
    }

    static void onData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint,
                       guint, gpointer data) {
        auto* self = static_cast<GtkDropTarget*>(data);
        self->cancelLeave();
        self->inside_ = false;
        std::vector<std::string> uris;
        if (gchar** list = gtk_selection_data_get_uris(selection)) {
            for (gchar** uri = list; *uri != nullptr; ++uri) {
                uris.emplace_back(*uri);
            }
            g_strfreev(list);
        }
        // Two file URIs and one http URI give a drop with two paths; a null list or only http URIs
        // give none, and so a leave.
        std::vector<std::string> paths = pathsFromUris(uris);
        if (!paths.empty() && self->handlers_.drop) {
            self->handlers_.drop(std::move(paths));
        } else if (self->handlers_.leave) {
            // Nothing local came: to the view it is a drag that went away.
            self->handlers_.leave();
        }
    }

    void cancelLeave() {
        if (leaveSource_ != 0) {
            g_source_remove(leaveSource_);
            leaveSource_ = 0;
        }
    }

    GtkWidget* widget_;
    core::DropHandlers handlers_;
    bool inside_ = false;
    guint leaveSource_ = 0;
};

class GtkDropTargets final : public core::DropTargets {
  public:
    std::unique_ptr<core::DropTarget> attach(core::NativeWidget widget,
                                             core::DropHandlers handlers) override {
        return std::make_unique<GtkDropTarget>(static_cast<GtkWidget*>(widget),
                                               std::move(handlers));
    }
};

}  // namespace

std::vector<std::string> pathsFromUris(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const std::string& uri : uris) {
        // Escapes are decoded, so %20 becomes a space. The result is null for a URI that is not a
        // file URI, and is otherwise ours to free.
        if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    return paths;
}

std::shared_ptr<core::DropTargets> makeGtkDropTargets() {
    return std::make_shared<GtkDropTargets>();
}

void registerDropTargetsPlugin(PluginRegistrar& registrar) {
    registrar.registry().dropTargets = makeGtkDropTargets();
}

}  // namespace tavlo::launcher
