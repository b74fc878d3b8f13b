#pragma once

// Reading a window the way a screen reader does, in-process through ATK: the
// same accessibles GTK creates for the desktop's accessibility bus.

#include <gtkmm/widget.h>

#include <string>
#include <vector>

namespace tavlo::ui::testing {

struct AccessibleWalk {
    int objects = 0;  // accessibles read
    // Focusable controls on screen without an accessible name, each as its
    // role and widget type with the names of the objects above it.
    std::vector<std::string> unnamed;
    // Objects that do not name as their parent the one whose child they are.
    std::vector<std::string> strayChildren;
};

// A screen reader's view of the window: it reads the accessible tree and
// keeps every object it met, as a reader caches them, and asks the kept ones
// again after the window changed (a screen that rebuilt itself, a pushed
// screen closed): an object whose widget is gone must say so cleanly, and
// one whose widget lives must still have a sound parent. GLib criticals and
// warnings end the process while it reads, as they are crashes waiting to
// happen for a screen-reader user.
class ScreenReader {
  public:
    ScreenReader() = default;
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // Reads every accessible below `top`'s (its own included): role, name,
    // description, state set, relations, attributes, index in its parent;
    // text, actions, image and extents where it has them; then its
    // children.
    AccessibleWalk read(Gtk::Widget& top);
    // Asks every object kept so far for its name, role, states, parent and
    // children again, except those a reader over AT-SPI could no longer
    // reach (widget gone, held by this reader alone); returns how many it
    // asked.
    int reread();

  private:
    std::vector<void*> kept_;  // AtkObject*, one reference each
};

}  // namespace tavlo::ui::testing
