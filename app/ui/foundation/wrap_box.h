#pragma once

// A row of widgets that wraps onto further lines when the width runs out:
// each child keeps its natural width (never more than the line), children
// start at the left edge, lines and children keep a fixed spacing. GTK's
// FlowBox spreads spare width over its children and aligns them in columns;
// tenant cards and rows of buttons want neither.

#include <gtkmm/container.h>

#include <functional>
#include <vector>

namespace tavlo::ui {

class WrapBox : public Gtk::Container {
  public:
    WrapBox(int spacing = 12, int lineSpacing = 12);
    ~WrapBox() override;

    // Adds a child at the end; the box takes a managed widget over.
    void append(Gtk::Widget& child);
    // The children, in order.
    const std::vector<Gtk::Widget*>& children() const { return children_; }
    // Removes every child (managed ones are destroyed).
    void clear();

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum,
                                              int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    void on_add(Gtk::Widget* child) override;
    void on_remove(Gtk::Widget* child) override;
    void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
    GType child_type_vfunc() const override;

  private:
    using Place = std::function<void(Gtk::Widget& child, const Gtk::Allocation& where)>;
    // Lays the children out in `width`; returns the height they take.
    int layout(int width, const Place& place) const;

    std::vector<Gtk::Widget*> children_;
    int spacing_;
    int lineSpacing_;
};

}  // namespace tavlo::ui
