// app_upload_bench: the upload page sending 200 files of 1 MB one after
// another into a tenant's inbox at the stand-in server, against the floor of
// plain libcurl posting the same multipart bodies one after another from
// this process; and the page's memory on top of what it held before the run
// (the peak resident size, reset before each run). Then the listing of a
// dropped folder of 10,000 files: the time until all are jobs, and the
// longest gap between ticks of a 1 ms timer meanwhile (the window's
// stalls). Needs a display: run
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/app/app_upload_bench [FILES] [ROUNDS]

#include <curl/curl.h>
#include <glib.h>
#include <gtkmm.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/async.h"
#include "dev_server.h"
#include "logic/upload.h"
#include "loop_meter.h"
#include "ui/state/app_state.h"
#include "ui/upload/upload.h"

namespace {

using namespace tavlo;
using Clock = std::chrono::steady_clock;
using bench::median;
namespace fs = std::filesystem;

// This is 1,048,576 bytes, a multiple of 8, so the word-wise fill in writeFiles reaches every
// byte. The memory limit printed in main is derived from the same constant.
constexpr std::size_t k_file_size = 1 << 20;
constexpr int k_listed_files = 10000;
// How long one step may take: 200 uploads on a slow machine take minutes.
constexpr int k_wait_seconds = 600;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts a new peak of the resident size at the current size.
void resetPeak() {
    // On Linux, writing 5 here sets VmHWM back to the current resident size. The temporary stream
    // is flushed and closed at the end of the statement, so the reset has happened when the
    // function returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The fixed seed gives the same bytes on every run of the program, while the generator carries on
// from file to file, so the contents differ within one run. A single buffer is refilled for each
// file.
void writeFiles(const fs::path& folder, int count) {
    fs::create_directories(folder);
    std::mt19937_64 random(42);
    std::string content(k_file_size, '\0');
    for (int i = 0; i < count; ++i) {
        // The bound keeps the 8-byte copy inside the buffer: the last word of a 1,048,576-byte
        // file starts at 1,048,568.
        for (std::size_t at = 0; at + 8 <= content.size(); at += 8) {
            const std::uint64_t value = random();
            std::memcpy(&content[at], &value, 8);
        }
        // The PDF header goes in after the random fill, which would otherwise overwrite it. It is
        // nine bytes long, and the terminating zero is left out.
        std::memcpy(content.data(), "%PDF-1.4\n", 9);
        std::ofstream(folder / ("scan" + std::to_string(i) + ".pdf"), std::ios::binary) << content;
    }
}

// Write callback for libcurl, which may deliver one answer in several pieces, hence the append.
// Returning anything other than the number of bytes received would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The floor: the same multipart bodies posted one after another with plain
// libcurl, each file read right before it is sent, as the page does.
double curlRun(const std::string& url, const std::string& token, const fs::path& folder) {
    // One handle serves all the requests, so libcurl can keep the connection open between them
    // instead of paying for a new one per file.
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    // Each append copies its string and returns the head of the list, so the result must be stored
    // and the temporary authorization string may go away.
    headers = curl_slist_append(headers, "accept: application/json");
    headers = curl_slist_append(headers, "user-agent: Tavlo-Companion/1.0");
    headers = curl_slist_append(headers, ("authorization: Bearer " + token).c_str());
    std::string answer;
    curl_easy_setopt(easy, CURLOPT_URL, (url + "/api/v1/tenants/firma/inbox").c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    // The asterisk turns proxies off for every host, so proxy variables in the environment cannot
    // divert the loopback traffic.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    // The paths are gathered before the clock starts, which keeps the directory walk out of the
    // measured time.
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder))
        paths.push_back(entry.path().string());
    int failures = 0;
    const auto start = Clock::now();
    for (const std::string& path : paths) {
        const std::string boundary = "tavlo-" + std::to_string(g_get_real_time());
        // Reading the file and building its body are part of the timed work. The body must stay
        // alive until the transfer is over, because curl is given only a pointer to it.
        const std::string body = core::TavloApi::multipartBody(
            boundary, {{fs::path(path).filename().string(), logic::readWholeFile(path)}});
        // The list is rebuilt for each file because the content type carries that file's boundary.
        // The empty "expect:" entry stops libcurl from sending Expect: 100-continue, which could
        // add a wait before a large body.
        curl_slist* request =
            curl_slist_append(curl_slist_append(nullptr, "expect:"),
                              ("content-type: multipart/form-data; boundary=" + boundary).c_str());
        // The shared headers are copied over rather than linked in, so freeing the request's list
        // leaves them intact for the next file.
        for (curl_slist* h = headers; h; h = h->next)
            request = curl_slist_append(request, h->data);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        // The size has to be given explicitly: the body is binary, and curl would otherwise
        // measure it as a C string and stop at the first zero byte.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        answer.clear();
        long status = 0;
        if (curl_easy_perform(easy) != CURLE_OK)
            ++failures;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200 || answer.find("\"accepted\"") == std::string::npos)
            ++failures;
        // The handle still points to this list and to the body afterwards. The next pass replaces
        // both before it performs again, and nothing is performed after the last pass.
        curl_slist_free_all(request);
    }
    const double ms = millisSince(start);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (failures > 0)
        std::printf("  (curl: %d failed uploads)\n", failures);
    return ms;
}

struct PageRun {
    double ms = 0;
    // VmHWM after the run minus VmRSS before it. With 90,000 before and a peak of 110,000, the
    // growth is 20,000.
    long peakGrowthKb = 0;
    int accepted = 0;
};

// Measures one upload of the folder through a newly built page; the caller must have signed the
// state in beforehand. The time runs from handing over the folder until the page is neither
// listing nor running.
PageRun pageRun(ui::AppState& state, Gtk::Window& window, const fs::path& folder) {
    PageRun run;
    ui::UploadPage page(state);
    window.add(page);
    window.show_all();
    // Waiting for the page to be mapped, and then for the loop to have nothing pending, keeps the
    // first layout and drawing out of both the time and the memory growth.
    bench::turnUntil([&] { return page.get_mapped(); }, k_wait_seconds);
    bench::turnUntil([] { return !g_main_context_pending(nullptr); }, k_wait_seconds);
    // The baseline is read right before the peak is reset, so both start from about the same size.
    // Without the reset, a higher peak from an earlier round would be counted here.
    const long before = bench::statusKiB("VmRSS");
    resetPeak();
    const auto start = Clock::now();
    page.add({folder.string()});
    bench::turnUntil([&] { return !page.listing() && !page.running(); }, k_wait_seconds);
    run.ms = millisSince(start);
    run.peakGrowthKb = bench::statusKiB("VmHWM") - before;
    for (const auto& [id, job] : page.jobs().all())
        run.accepted += job.status == logic::JobStatus::Accepted ? 1 : 0;
    // The page is a local of this function, so it is taken out of the window before it is
    // destroyed, which leaves the window empty for the next run.
    window.remove();
    return run;
}

// Turns the callback-based sign-in into a blocking call by running the main loop until the
// callback sets the flag. The callback refers to that local flag, so the function has to wait for
// it.
void signIn(ui::AppState& state, const std::string& url) {
    core::Scope scope;
    bool done = false;
    state.signIn(scope, url, "demo", "demo", std::nullopt, false, std::nullopt,
                 [&](core::Result<void> result) {
                     result.get();
                     done = true;
                 });
    bench::turnUntil([&] { return done; }, k_wait_seconds);
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before gtk_init, which would end the process itself if it could not open a display.
    if (getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "app_upload_bench needs a display: run it under xvfb-run\n");
        return 2;
    }
    // Text that is not a number becomes 0 in atoi and is raised to 1, so "abc" means one file and
    // a missing argument means 200. The lower bound also keeps the per-file division and the
    // medians valid.
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // mkdtemp replaces the six X characters in place, so this string has to be writable and holds
    // the real folder name afterwards.
    std::string scratch = (fs::temp_directory_path() / "tavlo-upload-bench-XXXXXX").string();
    if (mkdtemp(scratch.data()) == nullptr)
        return 2;
    // Must come before GTK starts, because GLib remembers the configuration folder once it has
    // looked it up.
    setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
    gtk_init(&argc, &argv);
    // GTK is started through its C function here, so the C++ wrapper types have to be registered
    // separately before any widget is created.
    Gtk::Main::init_gtkmm_internals();
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);

    const fs::path folder = fs::path(scratch) / "scans";
    writeFiles(folder, files);
    testing::DevServer server;
    core::AppConfig settings;
    settings.language = "en";
    ui::AppState state(settings);
    Gtk::Window window;
    window.set_default_size(1000, 700);

    std::printf("app_upload_bench: %d files of %zu bytes, one request each, loopback %s\n", files,
                k_file_size, server.url().c_str());
    std::vector<double> ratios;
    double bestPage = 1e18;
    double bestCurl = 1e18;
    long worstGrowth = 0;
    for (int round = 0; round < rounds; ++round) {
        // Each run starts from the demo data, so every file is new to the
        // server; the two take turns at going first.
        double curl = 0;
        PageRun page;
        for (int turn = 0; turn < 2; ++turn) {
            // The sign-in follows the reset, so the token used by either run was issued after the
            // server's data was put back.
            server.hook("POST", "/__test__/reset");
            signIn(state, server.url());
            // In round 0 the sums are 0 and 1, so curl goes first; in round 1 they are 1 and 2, so
            // the page does. Each side runs exactly once per round.
            if ((turn + round) % 2 == 0)
                curl = curlRun(server.url(), *state.api->token(), folder);
            else
                page = pageRun(state, window, folder);
        }
        if (page.accepted != files)
            std::printf("  (page: %d of %d accepted)\n", page.accepted, files);
        // Both times come from the same round, so a slow spell of the machine tends to affect
        // both. The best times below are picked independently and may come from different rounds,
        // so their quotient can differ from the median ratio.
        ratios.push_back(page.ms / curl);
        bestPage = std::min(bestPage, page.ms);
        bestCurl = std::min(bestCurl, curl);
        worstGrowth = std::max(worstGrowth, page.peakGrowthKb);
        std::printf("  round %d: page %8.1f ms, curl %8.1f ms, ratio %.2fx, peak +%ld kB\n",
                    round + 1, page.ms, curl, page.ms / curl, page.peakGrowthKb);
    }
    std::printf("upload of %d files (best of %d rounds)\n", files, rounds);
    std::printf("  upload page (read on a worker, TavloApi on the loop): %8.1f ms  %6.2f ms/file\n",
                bestPage, bestPage / files);
    std::printf("  plain libcurl, same multipart bodies:                 %8.1f ms  %6.2f ms/file\n",
                bestCurl, bestCurl / files);
    std::printf("  ratio page / curl: median %.2fx (target <= 1.30x)\n", median(ratios));
    // For 1 MiB files this is 1,024 + 30,720 = 31,744 kB.
    const long limitKb = static_cast<long>(k_file_size / 1024) + 30 * 1024;
    std::printf(
        "  memory: peak resident growth during a run %ld kB (limit: one file + 30 MB = %ld kB)\n",
        worstGrowth, limitKb);

    // A dropped folder of 10,000 files, listed without a tenant (nothing is sent).
    const fs::path many = fs::path(scratch) / "many";
    // The subfolders must exist first, since opening a file does not create its parent. Files are
    // dealt out by remainder, so f37.pdf lands in folder 17 and each folder gets 500 files.
    for (int i = 0; i < 20; ++i)
        fs::create_directories(many / std::to_string(i));
    for (int i = 0; i < k_listed_files; ++i)
        std::ofstream(many / std::to_string(i % 20) / ("f" + std::to_string(i) + ".pdf")) << "%PDF";
    state.signOut(std::string("bench"));
    std::vector<double> gaps;
    std::vector<double> listedMs;
    std::size_t jobs = 0;
    for (int round = 0; round < rounds; ++round) {
        ui::UploadPage page(state);
        window.add(page);
        window.show_all();
        bench::turnUntil([&] { return page.get_mapped(); }, k_wait_seconds);
        bench::turnUntil([] { return !g_main_context_pending(nullptr); }, k_wait_seconds);
        double longestGap = 0;
        auto last = Clock::now();
        // The handler runs only when the main loop gets round to it, so anything that blocks the
        // loop stretches the distance between two ticks. Returning true keeps the timer going.
        sigc::connection tick = Glib::signal_timeout().connect(
            [&] {
                const auto now = Clock::now();
                longestGap = std::max(
                    longestGap, std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
                return true;
            },
            1);
        const auto start = Clock::now();
        // Restarts the measurement so that the first gap counts from the moment the folder is
        // handed over.
        last = start;
        page.add({many.string()});
        bench::turnUntil([&] { return !page.listing(); }, k_wait_seconds);
        listedMs.push_back(millisSince(start));
        // The handler refers to locals of this round, so it is disconnected before they go out of
        // scope.
        tick.disconnect();
        gaps.push_back(longestGap);
        jobs = page.jobs().size();
        window.remove();
    }
    std::printf("dropped folder of %zu files (20 subfolders), no tenant, %d rounds\n", jobs,
                rounds);
    std::printf("  all in the job list after: median %.1f ms\n", median(listedMs));
    std::printf("  longest gap between 1 ms ticks meanwhile: median %.1f ms, worst %.1f ms\n",
                median(gaps), *std::max_element(gaps.begin(), gaps.end()));
    fs::remove_all(scratch);
    return 0;
}
