// app_review_bench: the review page's filing loop and its PDF preview, signed
// in at the stand-in server, with the figures printed beside their floors.
//
// 1. From the approve answer to the next document's form shown and its first
//    PDF page drawn, for documents of 20 pages, filing one after another;
//    floor: poppler's own time for that first page, `pdftocairo -png -f 1
//    -l 1` on the same file (process start, parse, render at 150 dpi, PNG).
// 2. The longest gap of the main loop while a 50-page PDF renders at fit
//    width and is scrolled through to its end (every page drawn); a 1 ms
//    timer measures the gaps; must stay under 16 ms.
// 3. Resident memory while 200 documents are filed in a row: growth after
//    the first 20 must stay under 10 MB.
//
// Needs a display and pdftocairo (poppler-utils):
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/app/app_review_bench [latency gap memory]
// With TAVLO_BENCH_KEEP_PDF=path the 20-page PDF of part 1 is kept there.

#include <glib.h>
#include <gtkmm.h>
#include <malloc.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "bench_app.h"
#include "core/async.h"
#include "dev_server.h"
#include "loop_meter.h"
#include "ui/preview/pdf_preview.h"
#include "ui/review/review.h"
#include "ui/review/review_form.h"
#include "ui/state/app_state.h"

namespace {

using namespace tavlo;
using bench::GapMeter;
using bench::median;
using bench::residentKiB;
using bench::turnFor;
using bench::turnUntil;

std::vector<std::string> addDocuments(testing::DevServer& server, int count, int pages) {
    const auto answer = nlohmann::json::parse(server.hook(
        "POST", "/__test__/review/add",
        nlohmann::json{{"tenant", "bench"}, {"count", count}, {"pages", pages}}.dump()));
    return answer["ids"].get<std::vector<std::string>>();
}

// Waits until the selected document's form is shown and its first page drawn.
bool settled(ui::ReviewPage& page) {
    return turnUntil([&] {
        return page.form() != nullptr && page.selectedId() &&
               page.form()->form().id() == *page.selectedId() && page.preview() != nullptr &&
               page.preview()->documentId() == *page.selectedId() && page.preview()->pageDrawn(0);
    });
}

// Files the selected document and waits for the next one to settle; the
// time from the approve answer to the next first page, in ms.
double fileOne(ui::ReviewPage& page) {
    gint64 answered = 0;
    gint64 drawn = 0;
    std::string next;
    sigc::connection filed =
        page.signalFiled().connect([&](const std::string&) { answered = g_get_monotonic_time(); });
    sigc::connection shown = page.preview()->signalPageDrawn().connect([&](int index) {
        if (index == 0 && answered != 0 && drawn == 0 && page.form() != nullptr &&
            page.selectedId() && page.form()->form().id() == *page.selectedId() &&
            page.preview()->documentId() == *page.selectedId())
            drawn = g_get_monotonic_time();
    });
    const std::size_t before = page.items().size();
    page.form()->submit();
    turnUntil([&] { return page.items().size() < before && (page.items().empty() || drawn != 0); });
    filed.disconnect();
    shown.disconnect();
    return drawn != 0 ? double(drawn - answered) / 1000.0 : -1.0;
}

// The wall time of one run of pdftocairo on the file, in ms.
double pdftocairoOnce(const std::string& pdf, const std::string& out) {
    gchar* argv[] = {
        const_cast<gchar*>("pdftocairo"), const_cast<gchar*>("-png"),      const_cast<gchar*>("-f"),
        const_cast<gchar*>("1"),          const_cast<gchar*>("-l"),        const_cast<gchar*>("1"),
        const_cast<gchar*>(pdf.c_str()),  const_cast<gchar*>(out.c_str()), nullptr};
    gint status = 0;
    GError* error = nullptr;
    const gint64 start = g_get_monotonic_time();
    const gboolean ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                      nullptr, nullptr, &status, &error);
    const gint64 end = g_get_monotonic_time();
    if (!ran || !g_spawn_check_wait_status(status, nullptr)) {
        g_clear_error(&error);
        return -1;
    }
    return double(end - start) / 1000.0;
}

struct Bench {
    testing::DevServer& server;
    ui::AppState& state;
    std::filesystem::path folder;
    core::Scope scope;
};

ui::ReviewPage& openPage(Bench& bench, Gtk::Window& window, std::unique_ptr<ui::ReviewPage>& page) {
    page = std::make_unique<ui::ReviewPage>(bench.state);
    window.set_default_size(1400, 900);
    window.add(*page);
    window.show_all();
    turnUntil([&] { return page->loaded(); });
    return *page;
}

// 1. From the approve answer to the next first page, 20-page documents.
void latency(Bench& bench) {
    const std::vector<std::string> ids = addDocuments(bench.server, 21, 20);
    Gtk::Window window;
    std::unique_ptr<ui::ReviewPage> holder;
    ui::ReviewPage& page = openPage(bench, window, holder);
    settled(page);
    std::vector<double> latencies;
    while (page.items().size() > 1) {
        const double ms = fileOne(page);
        if (ms >= 0)
            latencies.push_back(ms);
        settled(page);
        turnFor(30);
    }
    std::string bytes;
    bench.state.call(bench.scope, &core::TavloApi::file, ids.back(),
                     [&](core::Result<std::string> result) { bytes = result.get(); });
    turnUntil([&] { return !bytes.empty(); });
    const std::string pdf = (bench.folder / "twenty.pdf").string();
    std::ofstream(pdf, std::ios::binary) << bytes;
    // To time the floor from outside as well: TAVLO_BENCH_KEEP_PDF=path.
    if (const char* keep = getenv("TAVLO_BENCH_KEEP_PDF"))
        std::ofstream(keep, std::ios::binary) << bytes;
    std::vector<double> floors;
    for (int i = 0; i < 11; ++i) {
        const double ms = pdftocairoOnce(pdf, (bench.folder / "page").string());
        if (ms < 0) {
            std::fprintf(stderr, "pdftocairo did not run: install poppler-utils (scripts/deps)\n");
            return;
        }
        floors.push_back(ms);
    }
    const double ours = median(latencies);
    const double floor = median(floors);
    std::printf(
        "1. approve answer -> next form shown and its first PDF page drawn (20 pages, "
        "1400x900 window, %zu filings)\n",
        latencies.size());
    std::printf(
        "   median %.1f ms, worst %.1f ms; floor pdftocairo -png -f 1 -l 1: median %.1f ms\n", ours,
        *std::max_element(latencies.begin(), latencies.end()), floor);
    std::printf("   ratio %.2f (%s 1.5)\n", ours / floor, ours <= 1.5 * floor ? "within" : "OVER");
    std::fflush(stdout);
}

void printGaps(const char* what, const GapMeter& meter) {
    std::printf(
        "   %s: longest main-loop gap %.1f ms (%s 16 ms), %.1f ms of it on the main "
        "thread's CPU; most main-thread CPU between two ticks %.1f ms\n",
        what, meter.longestMs(), meter.longestMs() < 16.0 ? "under" : "OVER",
        meter.cpuInLongestMs(), meter.mostCpuMs());
}

// Scrolls a column `step` pixels each frame (about one notch of a mouse
// wheel) until `done` or its end.
void scrollThrough(Gtk::ScrolledWindow& scroller, const std::function<bool()>& done) {
    auto vadj = scroller.get_vadjustment();
    const gint64 limit = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < limit) {
        const double end = vadj->get_upper() - vadj->get_page_size();
        vadj->set_value(std::min(vadj->get_value() + 60.0, end));
        turnFor(16);
        if (vadj->get_value() >= end && done())
            break;
    }
}

// 2. The main loop while a 50-page PDF renders at fit width, then while it
//    is read to its end.
void mainLoopGap(Bench& bench) {
    const std::string id = addDocuments(bench.server, 1, 50).front();
    Gtk::Window viewer;
    viewer.set_default_size(900, 1000);
    std::set<int> seen;
    gint64 lastDrawn = 0;
    std::printf("2. a 50-page PDF at fit width in a 900x1000 window\n");
    {
        const gint64 start = g_get_monotonic_time();
        ui::PdfPreview preview(bench.state, id);
        preview.signalPageDrawn().connect([&](int index) {
            seen.insert(index);
            lastDrawn = g_get_monotonic_time();
        });
        viewer.add(preview);
        viewer.show_all();
        // The window's first frame (styles, fonts, icons loaded on first
        // use, the waiting spinner) is GTK's; the meter starts once it is
        // painted, before the file has arrived, and covers its arrival and
        // every render.
        bool painted = false;
        sigc::connection firstFrame = preview.signal_draw().connect(
            [&](const Cairo::RefPtr<Cairo::Context>&) {
                painted = true;
                return false;
            },
            false);
        turnUntil([&] { return painted; });
        firstFrame.disconnect();
        GapMeter meter;
        turnUntil([&] { return preview.pageDrawn(0); });
        const double first = double(g_get_monotonic_time() - start) / 1000.0;
        // Rendering goes on near the viewport; settled once nothing new is
        // drawn for half a second.
        turnUntil([&] { return g_get_monotonic_time() - lastDrawn > 500000; });
        std::printf(
            "   opened: first page drawn after %.0f ms, %zu pages drawn near the viewport\n", first,
            seen.size());
        printGaps("opening and rendering", meter);

        GapMeter reading;
        const gint64 readStart = g_get_monotonic_time();
        scrollThrough(preview.scroller(), [&] {
            return preview.pageCount() > 0 && static_cast<int>(seen.size()) == preview.pageCount();
        });
        std::printf("   read to the end 60 px per frame: %zu of %d pages drawn in %.0f ms\n",
                    seen.size(), preview.pageCount(),
                    double(g_get_monotonic_time() - readStart) / 1000.0);
        printGaps("reading", reading);
        viewer.remove();
    }

    // The floor of reading: the same window scrolling a column of as many
    // blank pages, which costs GTK its own redraws and nothing else.
    Gtk::ScrolledWindow plain;
    Gtk::DrawingArea blank;
    blank.set_size_request(-1, 50 * 1088);
    blank.signal_draw().connect([&](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->set_source_rgb(0.9, 0.9, 0.92);
        cr->paint();
        for (int page = 0; page < 50; ++page) {
            cr->set_source_rgb(1, 1, 1);
            cr->rectangle(16, 16 + page * 1088, 868, 1076);
            cr->fill();
        }
        return true;
    });
    plain.add(blank);
    viewer.add(plain);
    viewer.show_all();
    turnFor(300);
    GapMeter floor;
    scrollThrough(plain, [] { return false; });
    printGaps("floor, GTK scrolling blank pages the same way", floor);
    std::fflush(stdout);
}

// 3. Resident memory while 200 documents are filed in a row.
void memory(Bench& bench) {
    addDocuments(bench.server, 221, 3);
    Gtk::Window window;
    std::unique_ptr<ui::ReviewPage> holder;
    ui::ReviewPage& page = openPage(bench, window, holder);
    long afterTwenty = 0;
    for (int i = 1; i <= 200; ++i) {
        settled(page);
        fileOne(page);
        if (i == 20) {
            settled(page);
            turnFor(200);
            malloc_trim(0);
            afterTwenty = residentKiB();
        }
    }
    settled(page);
    turnFor(200);
    malloc_trim(0);
    const long afterAll = residentKiB();
    std::printf(
        "3. resident memory filing 200 documents in a row: %.1f MB after 20, %.1f MB "
        "after 200: growth %.1f MB (%s 10 MB)\n",
        afterTwenty / 1024.0, afterAll / 1024.0, (afterAll - afterTwenty) / 1024.0,
        afterAll - afterTwenty < 10 * 1024 ? "under" : "OVER");
}

}  // namespace

// Without arguments all three; otherwise the named ones: latency gap memory.
int main(int argc, char** argv) {
    const std::filesystem::path folder = bench::startGtk(argc, argv, "review-bench");
    testing::DevServer server;
    core::AppConfig settings;
    settings.language = "en";
    ui::AppState state(settings);
    Bench bench{server, state, folder, {}};
    if (bench::wanted(argc, argv, "latency")) {
        bench::signInAlone(server, state, bench.scope);
        latency(bench);
    }
    if (bench::wanted(argc, argv, "gap")) {
        bench::signInAlone(server, state, bench.scope);
        mainLoopGap(bench);
    }
    if (bench::wanted(argc, argv, "memory")) {
        bench::signInAlone(server, state, bench.scope);
        memory(bench);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
