#pragma once

// Counts the emissions of one GObject signal across the process while it
// lives: how many widgets had their style recomputed ("style-updated" of
// GtkWidget), how many images a pixbuf loader decoded ("closed" of
// GdkPixbufLoader). Header-only, so the GTK-free test support does not link
// GObject; a user includes it where GObject is linked already.

#include <glib-object.h>

namespace tavlo::testing {

class SignalCount {
  public:
    // type: a class type (its class is held while the count lives, so the
    // signal exists); signal: the signal's name.
    SignalCount(GType type, const char* signal)
        : class_(g_type_class_ref(type)),
          signal_(g_signal_lookup(signal, type)),
          hook_(g_signal_add_emission_hook(signal_, 0, &SignalCount::counted, &count_, nullptr)) {}
    ~SignalCount() {
        g_signal_remove_emission_hook(signal_, hook_);
        g_type_class_unref(class_);
    }
    SignalCount(const SignalCount&) = delete;
    SignalCount& operator=(const SignalCount&) = delete;

    long count() const { return count_; }

  private:
    static gboolean counted(GSignalInvocationHint*, guint, const GValue*, gpointer count) {
        ++*static_cast<long*>(count);
        return TRUE;
    }

    gpointer class_;
    guint signal_;
    long count_ = 0;  // before hook_: the hook is given its address
    gulong hook_;
};

}  // namespace tavlo::testing
