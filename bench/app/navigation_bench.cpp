// app_navigation_bench: how long the window takes to show the next frame
// after a switch of destination and after pushing or popping a detail screen,
// with every page of the frame built, signed in at the stand-in server, each
// beside the same figure for a plain GtkStack switch in the same run.
//
// A figure is the time the change itself takes plus the work of the next
// frame (from its before-paint to its after-paint phase), in milliseconds;
// the wait for the frame clock's next tick is not part of it. Each change of
// the app is followed by a switch of the floor, a plain gtkmm window of the
// same size with a GtkStack of labels, so a busy moment of the machine hits
// both alike; each kind of change has its own series of floor switches.
// A third series switches the app's own pages by their stack alone, without
// the frame (rail, title, focus): a switch of destination beside it is what
// the frame adds to drawing the page that comes into view.
// Goal: a switch of destination at most 2x the floor at the median, and every
// switch, push and pop under 16 ms at the worst.
//
// Beside the times it shows where a change's time goes, as the inspector's
// CSS and size pages would: the change itself (building and mapping widgets,
// the app's own code), the frame's style and size work (its layout phase,
// where GTK validates styles and allocates), its drawing (the paint phase),
// how many widgets had their style recomputed ("style-updated"), and the most
// images (theme icons among them) decoded for one change.
//
// Needs a display: run
//   xvfb-run -a -s "-screen 0 2500x1100x24" build/bench/app/app_navigation_bench [ROUNDS]
// The two windows stand side by side: a window that covers the other lets
// the X server skip what it hides, and the hidden one's frames look cheaper.
//
// A frame's drawing includes the X server's: GDK waits for the server at the
// end of every frame. Xvfb keeps pixmaps in its heap and hands freed memory
// back to the system at once; a pop frees the detail screen's scroll cache
// (a pixmap of the window's size) and creates the page's again, so on a
// virtual machine, where page faults are dear, the server spends most of a
// pop faulting those pages in. To see the app's own share, run with
//   MALLOC_TRIM_THRESHOLD_=1000000000 MALLOC_MMAP_THRESHOLD_=1000000000
// in front of xvfb-run (the server then keeps its memory).

#include <gdk/gdk.h>
#include <glib.h>
#include <gtkmm.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async.h"
#include "dev_server.h"
#include "loop_meter.h"
#include "main.h"
#include "signal_count.h"
#include "ui/foundation/navigation.h"
#include "ui/frame/shell.h"
#include "ui/state/app_state.h"

namespace {

using namespace tavlo;
using bench::median;
using bench::turnUntil;

// A detail screen of about the size of a document's details. Its fields
// scroll, as every detail screen's body does: a body taller than the window
// would make the window grow, and every later frame draw more than the
// floor's window of the same size.
class Sample : public ui::DetailScreen {
  public:
    explicit Sample(ui::AppState& state) : ui::DetailScreen(state) {
        setTitle("Rechnung R-2024-117");
        auto* fields = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
        for (int i = 0; i < 30; ++i) {
            auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
            row->pack_start(*Gtk::manage(new Gtk::Label("Field " + std::to_string(i))));
            auto* value = Gtk::manage(new Gtk::Label("Value of the field " + std::to_string(i)));
            value->set_selectable(true);
            row->pack_start(*value);
            fields->pack_start(*row, false, false);
        }
        scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
        scroll_.add(*fields);
        body().pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
        show_all_children();
    }

  private:
    Gtk::ScrolledWindow scroll_;
};

struct Series {
    std::vector<double> frame;   // the change plus the next frame's work, ms
    std::vector<double> change;  // the change alone, ms
    std::vector<double> layout;  // the frame's style and size work, ms
    std::vector<double> paint;   // the frame's drawing, ms
    std::vector<double> restyled;
    std::vector<double> decoded;  // images decoded for the change and its frame
};

// Measures changes of one window: runs a change, then waits for the frame
// that shows it. The phases are told apart by the frame clock's signals:
// emission hooks run before the handlers GTK connected (its style and size
// work in "layout", its drawing in "paint"), and "after-paint" ends it all.
class FrameTimer {
  public:
    FrameTimer(Gtk::Window& window, const testing::SignalCount& restyles,
               const testing::SignalCount& decodes)
        : clock_(gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()))),
          restyles_(restyles),
          decodes_(decodes) {
        hooks_ = {hook("before-paint", &FrameTimer::paintStart_),
                  hook("layout", &FrameTimer::layoutStart_),
                  hook("paint", &FrameTimer::drawStart_)};
        after_ = g_signal_connect(clock_, "after-paint",
                                  G_CALLBACK(+[](GdkFrameClock* clock, gpointer self) {
                                      auto* timer = static_cast<FrameTimer*>(self);
                                      if (clock != timer->clock_)
                                          return;
                                      timer->paintEnd_ = g_get_monotonic_time();
                                      timer->restyledAtEnd_ = timer->restyles_.count();
                                  }),
                                  this);
    }
    ~FrameTimer() {
        for (const Hook& hook : hooks_)
            g_signal_remove_emission_hook(hook.signal, hook.id);
        g_signal_handler_disconnect(clock_, after_);
    }
    FrameTimer(const FrameTimer&) = delete;
    FrameTimer& operator=(const FrameTimer&) = delete;

    void measure(const std::function<void()>& change, Series& series) {
        // Let everything of the last change settle first.
        turnUntil([] { return !g_main_context_pending(nullptr); });
        paintStart_ = layoutStart_ = drawStart_ = paintEnd_ = 0;
        const long restyledBefore = restyles_.count();
        const long decodedBefore = decodes_.count();
        const gint64 start = g_get_monotonic_time();
        change();
        const gint64 changed = g_get_monotonic_time();
        if (!turnUntil([&] { return paintEnd_ > changed && paintStart_ > changed; })) {
            std::fprintf(stderr, "app_navigation_bench: a change drew no frame\n");
            std::exit(1);
        }
        series.frame.push_back(double(changed - start + paintEnd_ - paintStart_) / 1000.0);
        series.change.push_back(double(changed - start) / 1000.0);
        series.layout.push_back(double(drawStart_ - layoutStart_) / 1000.0);
        series.paint.push_back(double(paintEnd_ - drawStart_) / 1000.0);
        series.restyled.push_back(double(restyledAtEnd_ - restyledBefore));
        series.decoded.push_back(double(decodes_.count() - decodedBefore));
    }

  private:
    struct Hook {
        guint signal = 0;
        gulong id = 0;
    };
    struct Target {
        FrameTimer* timer;
        gint64 FrameTimer::*stamp;
    };

    // Notes the time into `stamp` when this window's clock emits `name`.
    Hook hook(const char* name, gint64 FrameTimer::*stamp) {
        targets_.push_back(std::make_unique<Target>(Target{this, stamp}));
        Hook hook;
        hook.signal = g_signal_lookup(name, GDK_TYPE_FRAME_CLOCK);
        hook.id = g_signal_add_emission_hook(
            hook.signal, 0,
            +[](GSignalInvocationHint*, guint count, const GValue* values,
                gpointer data) -> gboolean {
                auto* target = static_cast<Target*>(data);
                if (count > 0 && g_value_get_object(&values[0]) == target->timer->clock_)
                    target->timer->*target->stamp = g_get_monotonic_time();
                return TRUE;
            },
            targets_.back().get(), nullptr);
        return hook;
    }

    GdkFrameClock* clock_;
    const testing::SignalCount& restyles_;  // widgets whose style was recomputed
    const testing::SignalCount& decodes_;   // images decoded
    std::vector<std::unique_ptr<Target>> targets_;
    std::array<Hook, 3> hooks_{};
    gulong after_ = 0;
    gint64 paintStart_ = 0;
    gint64 layoutStart_ = 0;
    gint64 drawStart_ = 0;
    gint64 paintEnd_ = 0;
    long restyledAtEnd_ = 0;
};

double worst(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

void printTimes(const char* what, const Series& app, const Series& floor) {
    const double appMedian = median(app.frame), floorMedian = median(floor.frame);
    const double appWorst = worst(app.frame), floorWorst = worst(floor.frame);
    std::printf("  %-22s %7.2f %7.2f   %7.2f %7.2f   %6.2fx %6.2fx  %s\n", what, appMedian,
                appWorst, floorMedian, floorWorst, appMedian / floorMedian, appWorst / floorWorst,
                appWorst < 16.0 ? "" : "(worst over 16 ms)");
}

void printWork(const char* what, const Series& series) {
    std::printf("  %-22s %7.2f %7.2f %7.2f %9.0f %8.0f\n", what, median(series.change),
                median(series.layout), median(series.paint), median(series.restyled),
                worst(series.decoded));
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
    // The views are linked in here; the renderer module stays in the build's
    // app folder.
    setenv("TAVLO_MODULE_DIR", TAVLO_MODULE_DIR, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    gtk_init(&argc, &argv);
    Gtk::Main::init_gtkmm_internals();
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);

    tavlo::testing::DevServer server;
    core::AppConfig settings;
    settings.language = "en";
    ui::AppState state(settings);
    Gtk::Window window;
    window.set_default_size(1200, 800);
    window.move(0, 0);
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
    const int destinations = static_cast<int>(shell->destinations().size());

    // The floor: a plain gtkmm window of the same size switching between as
    // many labels in a stack.
    Gtk::Window plain;
    plain.set_default_size(1200, 800);
    plain.move(1220, 0);
    Gtk::Stack stack;
    std::vector<std::unique_ptr<Gtk::Label>> labels;
    for (int i = 0; i < destinations; ++i) {
        labels.push_back(std::make_unique<Gtk::Label>("Page " + std::to_string(i)));
        stack.add(*labels.back());
    }
    plain.add(stack);
    plain.show_all();
    turnUntil([&] { return plain.get_mapped(); });
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
    if (screen.width < 1220 + plain.get_allocated_width()) {
        std::fprintf(stderr,
                     "app_navigation_bench: the screen is too narrow for the two windows side "
                     "by side; the figures are not comparable (use -screen 0 2500x1100x24)\n");
    }

    const testing::SignalCount restyles(GTK_TYPE_WIDGET, "style-updated");
    const testing::SignalCount decodes(GDK_TYPE_PIXBUF_LOADER, "closed");
    FrameTimer appTimer(window, restyles, decodes);
    FrameTimer floorTimer(plain, restyles, decodes);

    // Every destination shown once and one push and pop first, each until
    // its frame is drawn: what GTK loads and lays out once per process
    // (icons, the screens' styles, the pages' first answers and first
    // layout) is not what a switch costs.
    Series warmUp;
    for (int i = 0; i < destinations; ++i)
        appTimer.measure([&] { state.goTo(i); }, warmUp);
    appTimer.measure([&] { state.goTo(0); }, warmUp);
    appTimer.measure([&] { shell->navigator().push(std::make_unique<Sample>(state)); }, warmUp);
    appTimer.measure([&] { shell->navigator().pop(); }, warmUp);

    int floorShown = 0;
    const auto floorSwitch = [&](Series& series) {
        floorShown = (floorShown + 1) % destinations;
        floorTimer.measure([&] { stack.set_visible_child(*labels[floorShown]); }, series);
    };
    Series switches, switchFloor, pushes, pushFloor, pops, popFloor;
    for (int i = 0; i < rounds; ++i) {
        appTimer.measure([&] { state.goTo((i + 1) % destinations); }, switches);
        floorSwitch(switchFloor);
    }
    // The same pages switched by their stack alone, as a plain GtkStack
    // would: no rail selection, title or focus moves with them. What this
    // costs is the page's own drawing, and the switch's figure beside it is
    // what the frame adds to that. Each step goes to another page than the
    // one shown: showing the shown one again draws no frame to wait for.
    auto* pages = dynamic_cast<Gtk::Stack*>(shell->visiblePage()->get_parent());
    const std::vector<Gtk::Widget*> pageWidgets = pages->get_children();
    const auto selected = std::find(pageWidgets.begin(), pageWidgets.end(), shell->visiblePage());
    const std::size_t first = static_cast<std::size_t>(selected - pageWidgets.begin());
    Series pagesAlone, pagesAloneFloor;
    for (int i = 0; i < rounds; ++i) {
        Gtk::Widget* next = pageWidgets[(first + i + 1) % pageWidgets.size()];
        appTimer.measure([&] { pages->set_visible_child(*next); }, pagesAlone);
        floorSwitch(pagesAloneFloor);
    }
    pages->set_visible_child(*pageWidgets[first]);
    state.goTo(0);
    for (int i = 0; i < rounds; ++i) {
        appTimer.measure([&] { shell->navigator().push(std::make_unique<Sample>(state)); }, pushes);
        floorSwitch(pushFloor);
        appTimer.measure([&] { shell->navigator().pop(); }, pops);
        floorSwitch(popFloor);
    }

    // Both windows' sizes as they ended: a window that grew draws more in
    // every frame, and the ratios would not compare like with like.
    std::printf(
        "the change plus its next frame's work, %d rounds, %d destinations built, "
        "app window %dx%d, floor window %dx%d\n",
        rounds, destinations, window.get_allocated_width(), window.get_allocated_height(),
        plain.get_allocated_width(), plain.get_allocated_height());
    std::printf("  %-22s %15s   %15s   %15s\n", "", "app (ms)", "floor (ms)", "app / floor");
    std::printf("  %-22s %7s %7s   %7s %7s   %7s %7s\n", "", "median", "worst", "median", "worst",
                "median", "worst");
    printTimes("switch destination", switches, switchFloor);
    printTimes("  the pages alone", pagesAlone, pagesAloneFloor);
    printTimes("push a detail screen", pushes, pushFloor);
    printTimes("pop a detail screen", pops, popFloor);
    std::printf("goal: a switch at most 2.00x the floor at the median; every change under 16 ms\n");
    std::printf(
        "a switch of destination against the same pages switched alone: %.2fx at the median\n",
        median(switches.frame) / median(pagesAlone.frame));
    std::printf(
        "where the time goes (medians, ms; widgets whose style was recomputed; the most "
        "images decoded for one change)\n");
    std::printf("  %-22s %7s %7s %7s %9s %8s\n", "", "change", "layout", "drawing", "restyled",
                "decoded");
    printWork("switch destination", switches);
    printWork("  the pages alone", pagesAlone);
    printWork("push a detail screen", pushes);
    printWork("pop a detail screen", pops);
    printWork("floor: GtkStack switch", switchFloor);
    std::filesystem::remove_all(config);
    return 0;
}
