#pragma once

// The delays the app waits on purpose, in one place. They are the program's
// own, not the user's settings: tests shorten them instead of waiting for real.

#include <chrono>

namespace tavlo::ui {

struct Timings {
    // How long the message bar shows a message.
    std::chrono::milliseconds messageBar{4000};
    // The period of the stick controller's watch: plugged sticks and USB
    // devices are looked for this often while it watches.
    std::chrono::milliseconds stickTick{10000};
    // A stick check that takes at least this long ends with a desktop
    // notification: the user may have turned to something else meanwhile.
    std::chrono::milliseconds stickCheckNotice{10000};
};

// The timings in effect; tests change them and put them back.
Timings& timings();

}  // namespace tavlo::ui
