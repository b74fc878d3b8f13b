// app_picture_bench: photos in the preview, signed in at the stand-in
// server, with the figures printed beside their floors.
//
// 1. A 4000×3000 JPEG (a photo of about 3 MB, uploaded through the archive's
//    upload): from its bytes' arrival in the preview to its first frame
//    drawn, at fit width in a 900×1000 window; floor: a bare decode of the
//    same bytes to the same size with gdk-pixbuf's loader (its size-prepared
//    asks for the shown size, which libjpeg decodes scaled). Must stay
//    within 1.5× the floor, with no main-loop gap over 16 ms from the bytes
//    to the frame (a 1 ms timer measures the gaps).
// 2. Resident memory while stepping through 50 such photos on the review
//    page (1400×900): must stay within 60 MB of the first one's.
//
// Needs a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/app/app_picture_bench [open memory]

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtkmm.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_app.h"
#include "core/async.h"
#include "dev_server.h"
#include "loop_meter.h"
#include "ui/preview/pdf_preview.h"
#include "ui/review/review.h"
#include "ui/state/app_state.h"

namespace {

using namespace tavlo;
using bench::GapMeter;
using bench::median;
using bench::residentKiB;
using bench::turnFor;
using bench::turnUntil;

constexpr int k_width = 4000;
constexpr int k_height = 3000;

// A photo-like picture: smooth light and colour with fine grain, so the
// JPEG is as large and as slow to decode as a camera's.
std::string photo() {
    GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, k_width, k_height);
    guint8* data = gdk_pixbuf_get_pixels(pixels);
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    guint32 grain = 12345;
    for (int y = 0; y < k_height; ++y) {
        for (int x = 0; x < k_width; ++x) {
            grain = grain * 1664525u + 1013904223u;
            const int noise = static_cast<int>(grain >> 27) - 16;
            const double light = 0.5 + 0.5 * std::sin(x / 310.0) * std::cos(y / 190.0);
            guint8* pixel = data + y * stride + x * 3;
            pixel[0] = static_cast<guint8>(std::clamp(int(200 * light) + noise, 0, 255));
            pixel[1] = static_cast<guint8>(std::clamp(int(90 + 120 * (1 - light)) + noise, 0, 255));
            pixel[2] = static_cast<guint8>(std::clamp(int(255.0 * y / k_height) + noise, 0, 255));
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixels, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr);
    g_object_unref(pixels);
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// The same photo with a comment naming it, so the archive takes each copy
// as a document of its own.
std::string copyOf(const std::string& jpeg, int number) {
    const std::string text = "photo " + std::to_string(number);
    const std::size_t length = text.size() + 2;
    std::string segment = "\xFF\xFE";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    return jpeg.substr(0, 2) + segment + text + jpeg.substr(2);
}

struct Bench {
    testing::DevServer& server;
    ui::AppState& state;
    core::Scope scope;
};

std::vector<std::string> upload(Bench& bench, const std::string& jpeg, int first, int count) {
    std::vector<core::UploadFile> files;
    for (int i = first; i < first + count; ++i)
        files.push_back({"IMG_" + std::to_string(i) + ".jpg", copyOf(jpeg, i)});
    std::vector<std::string> ids;
    bool done = false;
    bench.state.call(bench.scope, &core::TavloApi::upload, std::string("bench"), files,
                     [&](core::Result<std::vector<core::Json>> result) {
                         for (const auto& answer : result.get())
                             ids.push_back(answer["document_id"].get<std::string>());
                         done = true;
                     });
    if (!turnUntil([&] { return done; }, 300)) {
        std::fprintf(stderr, "the upload did not finish\n");
        std::exit(1);
    }
    return ids;
}

struct Size {
    int width = 0;
    int height = 0;
};

void sizeTo(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    const auto* wanted = static_cast<const Size*>(data);
    gdk_pixbuf_loader_set_size(
        loader, wanted->width,
        static_cast<int>(std::lround(double(height) * wanted->width / width)));
}

// The floor: the bytes decoded to `width` pixels wide by gdk-pixbuf, in ms.
double bareDecode(const std::string& jpeg, int width) {
    const gint64 start = g_get_monotonic_time();
    Size wanted{width, 0};
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(sizeTo), &wanted);
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size(),
                            nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixels = gdk_pixbuf_loader_get_pixbuf(loader);
    const double ms = double(g_get_monotonic_time() - start) / 1000.0;
    if (pixels == nullptr || gdk_pixbuf_get_width(pixels) != width)
        std::fprintf(stderr, "the floor decoded no picture of the width asked for\n");
    g_object_unref(loader);
    return ms;
}

// 1. From the bytes to the first frame, beside the bare decode.
void open(Bench& bench, const std::string& jpeg) {
    const std::string id = upload(bench, jpeg, 0, 1).front();
    Gtk::Window window;
    window.set_default_size(900, 1000);
    constexpr int k_runs = 12;  // the first warms up (loaders, fonts) and is not counted
    std::vector<double> ours;
    int shownWidth = 0;
    GapMeter bytesToFrame;
    bytesToFrame.pause();
    double longestOpening = 0;
    for (int run = 0; run < k_runs; ++run) {
        gint64 arrived = 0;
        gint64 drawn = 0;
        {
            ui::PdfPreview preview(bench.state, id);
            preview.signalFileArrived().connect([&] {
                arrived = g_get_monotonic_time();
                if (run > 0)
                    bytesToFrame.resume();
            });
            preview.signalPageDrawn().connect([&](int page) {
                if (page != 0 || drawn != 0)
                    return;
                drawn = g_get_monotonic_time();
                bytesToFrame.pause();
            });
            window.add(preview);
            window.show_all();
            GapMeter opening;
            turnUntil([&] { return drawn != 0; });
            if (run > 0) {
                ours.push_back(double(drawn - arrived) / 1000.0);
                longestOpening = std::max(longestOpening, opening.longestMs());
            }
            shownWidth = (preview.scroller().get_allocated_width() - 32) *
                         preview.scroller().get_scale_factor();
            window.remove();
        }
        turnFor(100);
    }
    std::vector<double> floors;
    for (int run = 0; run < k_runs; ++run) {
        const double ms = bareDecode(jpeg, shownWidth);
        if (run > 0)
            floors.push_back(ms);
    }
    const double median_ours = median(ours);
    const double median_floor = median(floors);
    std::printf("1. a %dx%d JPEG of %.1f MB at fit width (%d px) in a 900x1000 window, %zu runs\n",
                k_width, k_height, jpeg.size() / 1e6, shownWidth, ours.size());
    std::printf("   bytes -> first frame drawn: median %.1f ms, worst %.1f ms\n", median_ours,
                *std::max_element(ours.begin(), ours.end()));
    std::printf("   floor, gdk-pixbuf decoding the bytes to %d px wide: median %.1f ms\n",
                shownWidth, median_floor);
    std::printf("   ratio %.2f (%s 1.5)\n", median_ours / median_floor,
                median_ours <= 1.5 * median_floor ? "within" : "OVER");
    std::printf(
        "   bytes -> frame: longest main-loop gap %.1f ms (%s 16 ms), %.1f ms of it on the "
        "main thread's CPU; most main-thread CPU between two ticks %.1f ms\n",
        bytesToFrame.longestMs(), bytesToFrame.longestMs() < 16.0 ? "under" : "OVER",
        bytesToFrame.cpuInLongestMs(), bytesToFrame.mostCpuMs());
    std::printf("   the whole opening, fetching the 3 MB included: longest gap %.1f ms\n",
                longestOpening);
    std::fflush(stdout);
}

// 2. Resident memory stepping through 50 photos on the review page.
void memory(Bench& bench, const std::string& jpeg) {
    const std::vector<std::string> ids = upload(bench, jpeg, 100, 50);
    Gtk::Window window;
    window.set_default_size(1400, 900);
    ui::ReviewPage page(bench.state);
    window.add(page);
    window.show_all();
    turnUntil([&] { return page.loaded() && page.preview() != nullptr; });
    const auto shown = [&] {
        return turnUntil([&] {
            return page.preview() != nullptr && page.selectedId() &&
                   page.preview()->documentId() == *page.selectedId() &&
                   page.preview()->pageDrawn(0);
        });
    };
    shown();
    turnFor(200);
    const long first = residentKiB();
    long highest = first;
    int stepped = 1;
    for (; stepped < static_cast<int>(page.items().size()); ++stepped) {
        page.step(1);
        if (!shown())
            break;
        highest = std::max(highest, residentKiB());
    }
    turnFor(300);
    malloc_trim(0);
    const long last = residentKiB();
    std::printf(
        "2. resident memory stepping through %d photos on the review page (1400x900): "
        "%.1f MB at the first, highest %.1f MB (+%.1f MB, %s 60 MB), %.1f MB at the end\n",
        stepped, first / 1024.0, highest / 1024.0, (highest - first) / 1024.0,
        highest - first <= 60 * 1024 ? "within" : "OVER", last / 1024.0);
    std::fflush(stdout);
}

}  // namespace

// Without arguments both parts; otherwise the named ones: open memory.
int main(int argc, char** argv) {
    const std::filesystem::path folder = bench::startGtk(argc, argv, "picture-bench");
    testing::DevServer server;
    core::AppConfig settings;
    settings.language = "en";
    ui::AppState state(settings);
    Bench bench{server, state, {}};
    const std::string jpeg = photo();
    if (bench::wanted(argc, argv, "open")) {
        bench::signInAlone(server, state, bench.scope);
        open(bench, jpeg);
    }
    if (bench::wanted(argc, argv, "memory")) {
        bench::signInAlone(server, state, bench.scope);
        memory(bench, jpeg);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
