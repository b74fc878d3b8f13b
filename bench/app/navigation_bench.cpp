// app_navigation_bench: how long the window takes to show the next frame
// after a switch of destination and after pushing or popping a detail screen,
// with every page of the frame built, signed in at the stand-in server.
//
// For each of 100 switches (and 100 pushes, 100 pops) it adds the time the
// switch itself takes to the work of the next frame (from its before-paint to
// its after-paint phase); that sum must stay under one frame at 60 Hz
// (16.7 ms). The wall time to the frame, which also holds the wait for the
// frame clock's next tick, is printed beside it. Needs a display: run
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/app/app_navigation_bench [ROUNDS]

#include <gdk/gdk.h>
#include <glib.h>
#include <gtkmm.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/i18n.h"
#include "dev_server.h"
#include "main.h"
#include "ui/state/app_state.h"
#include "ui/foundation/navigation.h"
#include "ui/frame/shell.h"

namespace {

using namespace tavlo;


void turnUntil(const std::function<bool()>& done) {
    const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, TRUE);
}

// A detail screen of about the size of a document's details.
class Sample : public ui::DetailScreen {
  public:
    explicit Sample(ui::AppState& state) : ui::DetailScreen(state) {
        setTitle("Rechnung R-2024-117");
        for (int i = 0; i < 30; ++i) {
            auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
            row->pack_start(*Gtk::manage(new Gtk::Label("Field " + std::to_string(i))));
            auto* value = Gtk::manage(new Gtk::Label("Value of the field " + std::to_string(i)));
            value->set_selectable(true);
            row->pack_start(*value);
            body().pack_start(*row, false, false);
        }
        show_all_children();
    }
};

struct Figures {
    std::vector<double> frame;   // the change plus the next frame's work, ms
    std::vector<double> change;  // the change alone, ms
    std::vector<double> wall;    // from the change to the end of the next frame, ms
};

// Measures one change: runs it, then waits for the frame that shows it.
class FrameTimer {
  public:
    explicit FrameTimer(Gtk::Window& window)
        : clock_(gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()))) {
        before_ = g_signal_connect(
            clock_, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                static_cast<FrameTimer*>(self)->paintStart_ = g_get_monotonic_time();
            }),
            this);
        after_ =
            g_signal_connect(clock_, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                 static_cast<FrameTimer*>(self)->paintEnd_ = g_get_monotonic_time();
                             }),
                             this);
    }
    ~FrameTimer() {
        g_signal_handler_disconnect(clock_, before_);
        g_signal_handler_disconnect(clock_, after_);
    }

    void measure(const std::function<void()>& change, Figures& figures) {
        // Let everything of the last change settle first.
        turnUntil([] { return !g_main_context_pending(nullptr); });
        paintStart_ = paintEnd_ = 0;
        const gint64 start = g_get_monotonic_time();
        change();
        const gint64 changed = g_get_monotonic_time();
        turnUntil([&] { return paintEnd_ > changed && paintStart_ > changed; });
        figures.frame.push_back(double(changed - start + paintEnd_ - paintStart_) / 1000.0);
        figures.change.push_back(double(changed - start) / 1000.0);
        figures.wall.push_back(double(paintEnd_ - start) / 1000.0);
    }

  private:
    GdkFrameClock* clock_;
    gulong before_ = 0;
    gulong after_ = 0;
    gint64 paintStart_ = 0;
    gint64 paintEnd_ = 0;
};

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * double(values.size() - 1))];
}

double median(const std::vector<double>& values) {
    return percentile(values, 0.5);
}

void print(const char* what, const Figures& figures) {
    const double worst = *std::max_element(figures.frame.begin(), figures.frame.end());
    std::printf("  %-22s change + next frame: median %6.2f ms, 90%% %6.2f ms, worst %6.2f ms %s\n",
                what, median(figures.frame), percentile(figures.frame, 0.9), worst,
                worst <= 16.7 ? "(within one frame)" : "(OVER one frame)");
    std::printf("  %-22s the change alone: median %6.2f ms; wall to the frame: median %6.2f ms\n",
                "", median(figures.change), median(figures.wall));
}

}  // namespace

int main(int argc, char** argv) {
    if (getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "app_navigation_bench needs a display: run it under xvfb-run\n");
        return 2;
    }
    std::string config = (std::filesystem::temp_directory_path() / "tavlo-nav-XXXXXX").string();
    if (mkdtemp(config.data()) == nullptr)
        return 2;
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const int k_rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    gtk_init(&argc, &argv);
    Gtk::Main::init_gtkmm_internals();
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);

    tavlo::testing::DevServer server;
    core::AppConfig settings;
    settings.language = "en";
    ui::AppState state(settings);
    Gtk::Window window;
    window.set_default_size(1200, 800);
    app::TavloApp root(state);
    window.add(root);
    window.show_all();

    core::Scope scope;
    bool signedIn = false;
    state.signIn(scope, server.url(), "demo", "demo", std::nullopt, false, std::nullopt,
                 [&](core::Result<void> result) {
                     result.get();
                     signedIn = true;
                 });
    turnUntil([&] { return signedIn && dynamic_cast<ui::Shell*>(root.home()) != nullptr; });
    auto* shell = dynamic_cast<ui::Shell*>(root.home());
    if (shell == nullptr) {
        std::fprintf(stderr, "could not sign in at the stand-in server\n");
        return 1;
    }
    turnUntil([&] { return window.get_mapped(); });

    FrameTimer timer(window);
    const int destinations = static_cast<int>(shell->destinations().size());
    // One push and pop first: the back icon and the screen's styles are
    // loaded once per process, not once per push.
    shell->navigator().push(std::make_unique<Sample>(state));
    turnUntil([] { return !g_main_context_pending(nullptr); });
    shell->navigator().pop();
    Figures switches, pushes, pops;
    for (int i = 0; i < k_rounds; ++i)
        timer.measure([&] { state.goTo((i + 1) % destinations); }, switches);
    state.goTo(0);
    for (int i = 0; i < k_rounds; ++i) {
        timer.measure([&] { shell->navigator().push(std::make_unique<Sample>(state)); }, pushes);
        timer.measure([&] { shell->navigator().pop(); }, pops);
    }

    // The floor: a plain gtkmm window of the same size switching between as
    // many labels in a stack.
    Gtk::Window plain;
    plain.set_default_size(1200, 800);
    Gtk::Stack stack;
    std::vector<std::unique_ptr<Gtk::Label>> labels;
    for (int i = 0; i < destinations; ++i) {
        labels.push_back(std::make_unique<Gtk::Label>("Page " + std::to_string(i)));
        stack.add(*labels.back());
    }
    plain.add(stack);
    plain.show_all();
    turnUntil([&] { return plain.get_mapped(); });
    Figures floor;
    {
        FrameTimer plainTimer(plain);
        for (int i = 0; i < k_rounds; ++i)
            plainTimer.measure([&] { stack.set_visible_child(*labels[(i + 1) % destinations]); },
                               floor);
    }

    std::printf("next frame after a change, %d rounds, %d destinations built, 1200x800 window\n",
                k_rounds, destinations);
    print("switch destination", switches);
    print("push a detail screen", pushes);
    print("pop a detail screen", pops);
    print("floor: plain GtkStack", floor);
    std::filesystem::remove_all(config);
    return 0;
}
