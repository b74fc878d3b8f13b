#pragma once

// Widgets that leave while one of their own handlers may still run (a
// screen popped by its back button, a dialog hidden from its own button, a
// form whose own answer filed it) are freed a moment later, from the main
// loop, never inside that handler.

#include <glibmm/main.h>

#include <memory>
#include <utility>
#include <vector>

#include "ui/foundation/connections.h"

namespace tavlo::ui {

template <class T>
class FreeLater {
  public:
    // Takes the object; it is freed from the loop once the handler running
    // now has returned.
    void add(std::unique_ptr<T> object) {
        held_.push_back(std::move(object));
        if (sweep_.connected())
            return;
        sweep_ = Glib::signal_idle().connect([this] {
            std::vector<std::unique_ptr<T>> gone = std::exchange(held_, {});
            gone.clear();
            // Freeing one may have handed over another: it goes next round.
            return !held_.empty();
        });
    }

    std::size_t size() const { return held_.size(); }

  private:
    std::vector<std::unique_ptr<T>> held_;
    ScopedConnection sweep_;  // last: gone before the objects it would free
};

}  // namespace tavlo::ui
