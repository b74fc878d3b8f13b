// The upload page against the stand-in server: dropped folders and files,
// the tenant choice, runs one at a time with what the server made of each
// file, failures, the list's clearing, drops that reach the page twice,
// large folders and folders that link into themselves, and pictures.

#include "ui/upload/upload.h"

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/i18n.h"
#include "picture_fixtures.h"
#include "screen_fixture.h"
#include "ui/document/document.h"
#include "ui/foundation/theme_gtk.h"
#include "ui/frame/shell.h"

namespace tavlo::ui {
namespace {

namespace fs = std::filesystem;
using logic::JobStatus;

// Gives each test its own folder for files to upload. Tests of the page alone call open(), which
// fills `page`; tests of the whole frame fill `shell` and leave `page` null. drop(), settled() and
// statuses() read `page`, so they need open() first.
class UploadTest : public testing::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // A skip or fatal failure in the base only leaves the base's own SetUp, so it has to be
        // checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string pattern = (fs::temp_directory_path() / "tavlo-drop-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so `pattern` holds the real folder
        // only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        files = pattern;
    }
    void TearDown() override {
        // The order matters: the window goes before the widgets it shows, and the base last,
        // because page and shell were built on its state. The error code keeps a failed removal
        // from throwing.
        closeWindow();
        shell.reset();
        page.reset();
        std::error_code ignored;
        fs::remove_all(files, ignored);
        ScreenTest::TearDown();
    }

    // A file the server takes as a PDF, different from every other one.
    fs::path pdf(const fs::path& relative) {
        // The relative path is part of the content, so files at different paths differ in their
        // bytes and are not taken for duplicates. The same path written twice gives the same
        // bytes.
        return write(relative, "%PDF-1.4\n% " + relative.string() + "\n");
    }
    fs::path write(const fs::path& relative, const std::string& content) {
        const fs::path path = files / relative;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    void open() {
        // Whatever the page should find when it is built, such as last_tenant, has to be set
        // before this call.
        page = std::make_unique<UploadPage>(state());
        show(*page, 1000, 700);
    }

    bool drop(std::vector<std::string> paths) {
        // Addresses the zone by its GTK object, the key for the platform's drop targets. The
        // return value says nothing about the uploads: listing and sending go on afterwards, so
        // callers wait with settled().
        return platform().dropTargets->drop(
            static_cast<core::NativeWidget>(page->dropZone().gobj()), paths);
    }

    // Waits until nothing is being listed or sent any more.
    bool settled() {
        // Both flags are needed, because files are listed before they are sent. Jobs may still be
        // waiting when this returns true: it means that nothing is in progress, not that
        // everything was sent.
        return waitFor([&] { return !page->listing() && !page->running(); },
                       std::chrono::seconds(60));
    }

    std::vector<JobStatus> statuses() const {
        std::vector<JobStatus> out;
        // The jobs come oldest first, so expected vectors name them in the order they were added.
        // shownJobs() has the opposite order.
        for (const auto& [id, job] : page->jobs().all())
            out.push_back(job.status);
        return out;
    }

    fs::path files;
    std::unique_ptr<UploadPage> page;
    std::unique_ptr<Shell> shell;
};

TEST_F(UploadTest, ADroppedFolderSendsItsAcceptedFilesInOneRun) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    pdf("scans/Scan.PDF");
    write("scans/notes.txt", "just notes");
    // Two statements in one file, each opened by ":20:". Its result is expected to name 2 parts,
    // where the other files just read "accepted".
    write("scans/sub/auszug.mt940", ":20:ST1\n:60F:C240301EUR1,00\n:20:ST2\n:60F:C240302EUR2,00\n");
    write("scans/sub/photo.png", "\x89PNG\r\n\x1a\nphoto");
    open();
    ASSERT_EQ(page->tenant(), "firma") << "the first tenant where demo may upload";
    // Cleared after sign-in and opening, since the loop below takes each logged POST for an
    // upload.
    clearLog();
    // Taken before the drop, so a later, higher count proves a new poll. The local hides the
    // method of the same name, hence `this->`.
    const int polls = this->polls();
    ASSERT_TRUE(drop({(files / "scans").string()}));
    ASSERT_TRUE(settled());
    ASSERT_EQ(page->jobs().size(), 3u) << "notes.txt stays out";
    EXPECT_EQ(countRequests("POST", "/api/v1/tenants/firma/inbox"), 3);
    std::map<std::string, std::string> shown;
    for (const auto& [title, subtitle] : page->shownJobs())
        shown[title] = subtitle;
    EXPECT_EQ(shown["Scan.PDF"], "accepted");
    EXPECT_EQ(shown["photo.png"], "accepted");
    EXPECT_EQ(shown["auszug.mt940"], "accepted – 2 parts (separator sheets)");
    // One file per request, named as on disk.
    std::vector<std::string> sent;
    for (const auto& entry : log()) {
        if (entry["method"] != "POST")
            continue;
        std::string body = entry.value("body", "");
        // A body that is not valid text is logged as base64, such as that of the PNG with its
        // first byte 0x89. The size is passed along so that zero bytes survive, and the decoded
        // buffer has to be freed here.
        if (entry.contains("body_base64")) {
            gsize size = 0;
            guchar* bytes = g_base64_decode(entry["body_base64"].get<std::string>().c_str(), &size);
            body.assign(reinterpret_cast<char*>(bytes), size);
            g_free(bytes);
        }
        const std::string disposition =
            "Content-Disposition: form-data; name=\"files\"; filename=\"";
        const auto at = body.find(disposition);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(body.find(disposition, at + 1), std::string::npos) << "one file per request";
        // The name starts right behind the opening quote and runs up to the next one:
        // filename="Scan.PDF" gives Scan.PDF.
        const auto name = at + disposition.size();
        sent.push_back(body.substr(name, body.find('"', name) - name));
        // rfind from position 0 can match only at the very start, so this is a prefix test that
        // leaves the rest of the boundary open.
        EXPECT_EQ(entry["headers"]["content-type"].get<std::string>().rfind(
                      "multipart/form-data; boundary=tavlo-", 0),
                  0u);
    }
    // The order in which a folder is listed is not part of the test. Sorting goes by byte, so the
    // capital S comes before the small a.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"Scan.PDF", "auszug.mt940", "photo.png"}));
    // The run ends with a poll, and the tenant is remembered.
    ASSERT_TRUE(waitFor([&] { return this->polls() > polls; }));
    EXPECT_EQ(configFile()["last_tenant"], "firma");
    EXPECT_TRUE(page->clearButton().get_visible());
}

TEST_F(UploadTest, FilesAddedDuringARunWaitForTheNextOne) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    for (int i = 0; i < 3; ++i)
        pdf("first/f" + std::to_string(i) + ".pdf");
    const fs::path later = pdf("later.pdf");
    open();
    // With 300 ms per request, three files sent one after another keep the run going for about 900
    // ms, long enough for the second drop to fall into it.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/tenants/firma/inbox", "delay_ms": 300})");
    ASSERT_TRUE(drop({(files / "first").string()}));
    // The second drop has to come after the run has begun. Any earlier, later.pdf might still join
    // the first run.
    ASSERT_TRUE(waitFor([&] { return page->running(); }));
    EXPECT_FALSE(page->tenantSelector().get_sensitive()) << "the tenant is locked during a run";
    ASSERT_TRUE(drop({later.string()}));
    ASSERT_TRUE(settled());
    // settled() returns although later.pdf is waiting: the run covers only the three files it
    // started with, and no second run follows by itself.
    std::vector<JobStatus> expected(3, JobStatus::Accepted);
    expected.push_back(JobStatus::Waiting);
    EXPECT_EQ(statuses(), expected);
    EXPECT_EQ(countRequests("POST", "/api/v1/tenants/firma/inbox"), 3);
    EXPECT_TRUE(page->tenantSelector().get_sensitive());
    // Newest first in the list.
    EXPECT_EQ(page->shownJobs().front(),
              std::make_pair(std::string("later.pdf"), std::string("waiting")));

    // The next addition starts the next run, even one that adds nothing.
    server().hook("DELETE", "/__test__/faults");
    // An empty answer stands for a cancelled dialog. It adds no job, yet starts the run that sends
    // later.pdf, the fourth request.
    platform().fileDialogs->openAnswer = {};
    page->pickButton().clicked();
    // Waits for the job itself, since right after the click settled() could be true before
    // anything has started.
    ASSERT_TRUE(
        waitFor([&] { return page->jobs().all().rbegin()->second.status == JobStatus::Accepted; }));
    EXPECT_EQ(countRequests("POST", "/api/v1/tenants/firma/inbox"), 4);
}

TEST_F(UploadTest, TheFileDialogOffersTheAcceptedKindsAndACancelStillRuns) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    state().config.last_tenant = "haus";
    open();
    EXPECT_EQ(page->tenant(), "haus");
    // Row 0 is "firma". Selecting it must neither start a run nor send anything.
    page->tenantSelector().set_active(0);
    EXPECT_EQ(page->tenant(), "firma") << "choosing only selects";
    EXPECT_FALSE(page->running());
    // With no jobs in the list, a cancelled dialog leaves just two traces: the poll that ends the
    // empty run, and the tenant written to the config file. Both are checked below.
    const int polls = this->polls();
    page->pickButton().clicked();
    ASSERT_TRUE(waitFor([&] { return this->polls() > polls; }));
    ASSERT_EQ(platform().fileDialogs->opens.size(), 1u);
    const auto& filters = platform().fileDialogs->opens[0].filters;
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].name, "Documents");
    EXPECT_EQ(filters[0].extensions, logic::acceptedExtensions());
    EXPECT_EQ(filters[1].name, "All files");
    EXPECT_TRUE(filters[1].extensions.empty());
    EXPECT_EQ(page->jobs().size(), 0u);
    EXPECT_EQ(configFile()["last_tenant"], "firma");

    // Chosen files are sent like dropped ones; a file the server refuses
    // is rejected with its reason.
    platform().fileDialogs->openAnswer = {pdf("chosen.pdf").string(),
                                          write("notes.txt", "text").string()};
    page->pickButton().clicked();
    // Waits for the jobs to appear first. settled() alone could be true right after the click,
    // before the listing has begun.
    ASSERT_TRUE(waitFor([&] { return page->jobs().size() == 2; }));
    ASSERT_TRUE(settled());
    // A file named directly is sent whatever its extension, whereas notes.txt inside a dropped
    // folder is left out. So here it is the server that refuses it, and as the later of the two it
    // is the last job.
    EXPECT_EQ(statuses(), (std::vector<JobStatus>{JobStatus::Accepted, JobStatus::Rejected}));
    const auto& rejected = page->jobs().all().rbegin()->second;
    ASSERT_TRUE(rejected.detail.has_value());
    EXPECT_NE(rejected.detail->find("Unsupported file type"), std::string::npos)
        << *rejected.detail;
}

TEST_F(UploadTest, AThreePageTiffShowsAllItsPagesOnItsDocumentPage) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    state().config.last_tenant = "haus";
    open();
    const auto scan = testing::quarters(120, 170);
    platform().fileDialogs->openAnswer = {
        write("drei-seiten.tif", testing::tiff({scan, scan, scan})).string()};
    page->pickButton().clicked();
    ASSERT_TRUE(waitFor([&] { return page->jobs().size() == 1; }));
    ASSERT_TRUE(settled());
    ASSERT_EQ(statuses(), std::vector<JobStatus>{JobStatus::Accepted});

    // The new document waits for review; its document page shows the scan.
    std::optional<std::string> id;
    // `id` stays empty until the review list has arrived and contains the file, so the wait below
    // covers both.
    state().call(scope, &core::TavloApi::review, [&](core::Result<std::vector<core::Json>> items) {
        for (const auto& item : items.get()) {
            if (item["original_filename"] == "drei-seiten.tif")
                id = item["id"].get<std::string>();
        }
    });
    ASSERT_TRUE(waitFor([&] { return id.has_value(); }));
    auto screen = std::make_unique<DocumentPage>(state(), *id);
    // The reference is taken before the move: afterwards `screen` is null and the navigator owns
    // the page.
    DocumentPage& document = *screen;
    navigator().push(std::move(screen));
    ASSERT_TRUE(waitFor([&] { return document.preview().pageDrawn(0); }));
    EXPECT_EQ(document.preview().pageCount(), 3);
    auto vadj = document.preview().scroller().get_vadjustment();
    // An adjustment's highest value is its upper bound less the visible part: with 1500 and 500
    // that is 1000. This scrolls to the end, where the third page, index 2, has to be drawn.
    vadj->set_value(vadj->get_upper() - vadj->get_page_size());
    EXPECT_TRUE(waitFor([&] { return document.preview().pageDrawn(2); }));
    EXPECT_FALSE(screenshot("document-tiff.png").empty());
}

TEST_F(UploadTest, TheLastTenantCountsOnlyWhereTheUserMayStillUpload) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    state().config.last_tenant = "verein";  // demo only reads there
    open();
    EXPECT_EQ(page->tenant(), "firma");
    std::vector<std::string> listed;
    // Reads the rows from the selector's model, where column 0 holds the text. "verein" must be
    // missing from the choice altogether, not merely unselected.
    auto model = page->tenantSelector().get_model();
    for (const auto& row : model->children()) {
        Glib::ustring text;
        row.get_value(0, text);
        listed.push_back(text);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"firma", "haus"}));
}

TEST_F(UploadTest, WithoutAnEditorTenantFilesWait) {
    // The only membership is a reader's, so there is no tenant to upload to.
    fakeSession("demo", {{"verein", "reader"}});
    open();
    EXPECT_TRUE(page->noTenantText().get_visible());
    EXPECT_EQ(page->noTenantText().get_text(),
              "You are not an editor in any tenant – uploading is not possible.");
    EXPECT_FALSE(page->pickButton().get_sensitive());
    EXPECT_EQ(page->tenant(), std::nullopt);
    // The zone still takes drops without a tenant. The file is listed and becomes a job, but no
    // run starts, so settled() here only waits for the listing.
    ASSERT_TRUE(drop({pdf("a.pdf").string()}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(statuses(), std::vector<JobStatus>{JobStatus::Waiting});
    EXPECT_EQ(page->shownJobs().front().second, "waiting");
}

TEST_F(UploadTest, ServerFailuresMarkTheJobAndTheRunGoesOn) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    open();
    // "times": 1 makes just the first upload fail. one.pdf uses the fault up, so two.pdf shows
    // that the run carried on normally.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/tenants/firma/inbox", "status": 500, "times": 1})");
    // Never created, so this job fails while the file is read from disk and shows the system's own
    // message.
    const fs::path missing = files / "gone.pdf";
    ASSERT_TRUE(drop({pdf("one.pdf").string(), missing.string(), pdf("two.pdf").string()}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(statuses(),
              (std::vector<JobStatus>{JobStatus::Error, JobStatus::Error, JobStatus::Accepted}));
    const auto shown = page->shownJobs();
    // shownJobs() is newest first: index 0 is two.pdf, 1 is gone.pdf and 2 is one.pdf, the reverse
    // of statuses() above.
    EXPECT_EQ(shown[1], std::make_pair(std::string("gone.pdf"),
                                       std::string("error – No such file or directory")));
    EXPECT_EQ(shown[2].second.rfind("error – ", 0), 0u) << shown[2].second;

    // Duplicates say so with the server's reason.
    ASSERT_TRUE(drop({(files / "two.pdf").string()}));
    ASSERT_TRUE(settled());
    const auto& duplicate = page->jobs().all().rbegin()->second;
    EXPECT_EQ(duplicate.status, JobStatus::Duplicate);
    ASSERT_TRUE(duplicate.detail.has_value());
    EXPECT_NE(duplicate.detail->find("Already in the archive"), std::string::npos);
}

TEST_F(UploadTest, AnExpiredSignInEndsTheRunWithoutAPoll) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    open();
    // The sessions end on the server only. The page still believes it is signed in and finds out
    // with its first upload.
    server().hook("POST", "/__test__/expire-sessions");
    const int polls = this->polls();
    ASSERT_TRUE(drop({pdf("a.pdf").string(), pdf("b.pdf").string()}));
    ASSERT_TRUE(settled());
    // Unlike the 500 in the test above, a lost session stops the run: a.pdf takes the error and
    // b.pdf is never tried.
    EXPECT_EQ(statuses(), (std::vector<JobStatus>{JobStatus::Error, JobStatus::Waiting}));
    EXPECT_FALSE(state().api) << "signed out";
    // A poll that must not happen cannot be waited for, so the loop runs a little longer to give a
    // stray one time to show up.
    idle(std::chrono::milliseconds(100));
    EXPECT_EQ(this->polls(), polls);
}

TEST_F(UploadTest, ClearingKeepsRunningAndWaitingJobs) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    open();
    // The button shows only while there is a finished job to clear: not for an empty list, and not
    // below, where only a running and a waiting job are left.
    EXPECT_FALSE(page->clearButton().get_visible());
    ASSERT_TRUE(drop({pdf("done.pdf").string()}));
    ASSERT_TRUE(settled());
    // The delay holds slow1.pdf in the running state while the list is cleared, with slow2.pdf
    // waiting behind it.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/tenants/firma/inbox", "delay_ms": 400})");
    ASSERT_TRUE(drop({pdf("slow1.pdf").string(), pdf("slow2.pdf").string()}));
    ASSERT_TRUE(waitFor([&] { return page->running(); }));
    ASSERT_TRUE(page->clearButton().get_visible());
    page->clearButton().clicked();
    ASSERT_EQ(page->jobs().size(), 2u);
    EXPECT_EQ(statuses(), (std::vector<JobStatus>{JobStatus::Running, JobStatus::Waiting}));
    EXPECT_FALSE(page->clearButton().get_visible());
    // Clearing removed done.pdf in the middle of a run. Both jobs that stayed must still be sent
    // and get their results.
    ASSERT_TRUE(settled());
    EXPECT_EQ(statuses(), (std::vector<JobStatus>{JobStatus::Accepted, JobStatus::Accepted}));
    EXPECT_EQ(page->shownJobs().size(), 2u);
}

TEST_F(UploadTest, ADropOverTheZoneReachesThePageOnce) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    shell = std::make_unique<Shell>(state());
    showAlone(*shell, 1000, 700);
    state().goTo(3);
    // The shell makes its own upload page and the fixture's `page` stays null, so this test cannot
    // use drop() or settled() and spells out both.
    auto* upload = dynamic_cast<UploadPage*>(shell->page(PageKind::Upload));
    ASSERT_NE(upload, nullptr);
    auto& drops = *platform().dropTargets;
    // Zone and frame are separate drop targets that lead to the same page.
    auto* zone = static_cast<core::NativeWidget>(upload->dropZone().gobj());
    auto* frame = static_cast<core::NativeWidget>(shell->gobj());
    const std::vector<std::string> paths = {pdf("x.pdf").string(), pdf("y.pdf").string()};

    // The zone's look while files are over it.
    ASSERT_TRUE(drops.enter(zone));
    EXPECT_TRUE(upload->dragging());
    EXPECT_TRUE(upload->dropZone().get_style_context()->has_class("dragging"));
    ASSERT_TRUE(drops.leave(zone));
    EXPECT_FALSE(upload->dropZone().get_style_context()->has_class("dragging"));

    // A toolkit that hands one drop to both targets, in either order.
    ASSERT_TRUE(drops.drop(zone, paths));
    // The same paths arriving through the other target count as the same drop: 2 jobs, not 4. The
    // second round swaps the order, and its one file brings the total to 3.
    ASSERT_TRUE(drops.drop(frame, paths));
    ASSERT_TRUE(waitFor([&] { return !upload->listing() && !upload->running(); }));
    EXPECT_EQ(upload->jobs().size(), 2u);
    const std::vector<std::string> more = {pdf("z.pdf").string()};
    ASSERT_TRUE(drops.drop(frame, more));
    ASSERT_TRUE(drops.drop(zone, more));
    ASSERT_TRUE(waitFor([&] { return !upload->listing() && !upload->running(); }));
    EXPECT_EQ(upload->jobs().size(), 3u);
    EXPECT_EQ(countRequests("POST", "/api/v1/tenants/firma/inbox"), 3);

    // Two drops through the same way are two drops.
    ASSERT_TRUE(drops.drop(zone, more));
    ASSERT_TRUE(waitFor([&] { return upload->jobs().size() == 4; }));
}

TEST_F(UploadTest, FilesDroppedOnTheFrameBeforeThePageExistsAreTaken) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // No page exists yet to take the files, so the state holds them in `dropped` until the shell
    // has built one.
    state().dropFiles({pdf("early.pdf").string()});
    shell = std::make_unique<Shell>(state());
    showAlone(*shell, 1000, 700);
    auto* upload = dynamic_cast<UploadPage*>(shell->page(PageKind::Upload));
    ASSERT_NE(upload, nullptr);
    // The page must empty the list when it takes the files, or they could be taken again. The drop
    // also brings the upload page to the front.
    EXPECT_TRUE(state().dropped.empty());
    EXPECT_EQ(shell->visiblePage(), upload);
    ASSERT_TRUE(waitFor(
        [&] { return upload->jobs().size() == 1 && !upload->listing() && !upload->running(); }));
    EXPECT_EQ(upload->jobs().all().begin()->second.status, JobStatus::Accepted);
}

TEST_F(UploadTest, AHugeFolderAndAFolderThatLinksIntoItselfAreListedOffTheLoop) {
    fakeSession("demo", {{"verein", "reader"}});  // nothing is sent
    // Spreads the files over ten subfolders of 1000 each: number 42 becomes huge/2/scan42.pdf.
    for (int i = 0; i < 10000; ++i)
        write("huge/" + std::to_string(i % 10) + "/scan" + std::to_string(i) + ".pdf", "%PDF");
    // The link in huge/3 points back to huge, so a listing that followed it each time would go
    // round without end, or count files again under longer paths.
    fs::create_directory_symlink(files / "huge", files / "huge/3/back-to-the-top");
    open();
    int ticks = 0;
    // Ticks on the main loop every millisecond while the worker lists. If the listing blocked the
    // loop, the count would stay at 0. Returning true keeps the timer alive.
    sigc::connection tick = Glib::signal_timeout().connect(
        [&] {
            ++ticks;
            return true;
        },
        1);
    ASSERT_TRUE(drop({(files / "huge").string()}));
    // Checked before the loop turns again: the drop has returned, the listing is under way and no
    // job has been added yet.
    EXPECT_TRUE(page->listing()) << "the listing runs on a worker, not inside the drop";
    EXPECT_EQ(page->jobs().size(), 0u);
    ASSERT_TRUE(settled());
    // The timer's callback holds a reference to the local `ticks`, so it has to be gone before the
    // test returns.
    tick.disconnect();
    EXPECT_EQ(page->jobs().size(), 10000u) << "every file once, the link back not followed twice";
    EXPECT_EQ(page->shownJobs().size(), 10000u);
    EXPECT_GT(ticks, 0) << "the loop kept turning";
    ASSERT_TRUE(window().waitDrawn());
}

TEST_F(UploadTest, Screenshots) {
    auto settings = Gtk::Settings::get_default();
    // Without this a picture could catch a widget halfway through a colour transition.
    settings->property_gtk_enable_animations() = false;
    pdf("shots/Rechnung Stadtwerke.pdf");
    pdf("shots/Kontoauszug.pdf");
    write("shots/notizen.txt", "x");
    struct Shot {
        const char* file;
        int width;
        const char* language;
        Brightness brightness;
        bool dragging;
    };
    for (const Shot& shot :
         {Shot{"upload-wide.png", 1000, "en", Brightness::Light, false},
          Shot{"upload-compact.png", 600, "en", Brightness::Light, false},
          Shot{"upload-wide-de-dragging.png", 1000, "de", Brightness::Light, true},
          Shot{"upload-compact-de-dark.png", 600, "de", Brightness::Dark, false}}) {
        SCOPED_TRACE(shot.file);
        // Each round signs in and sends the same files again, so the server is reset first.
        server().hook("POST", "/__test__/reset");
        ASSERT_EQ(signIn("demo"), std::nullopt);
        state().setLanguage(shot.language);
        // Lives for one round, so it outlasts the picture and the next round applies its own
        // brightness.
        ThemeProvider theme;
        theme.apply(shot.brightness);
        page = std::make_unique<UploadPage>(state());
        show(*page, shot.width, 700);
        // The folder leaves notizen.txt out, but naming the file directly sends it, which puts an
        // entry the server refuses into the picture.
        ASSERT_TRUE(drop({(files / "shots").string(), (files / "shots/notizen.txt").string()}));
        ASSERT_TRUE(settled());
        // One more that waits behind a slow request, one that runs.
        server().hook("POST", "/__test__/faults",
                      R"({"path": "/api/v1/tenants/firma/inbox", "hang": true})");
        // The first request never gets its answer, so one job stays running and the other waiting
        // for the picture. settled() would not come true here.
        ASSERT_TRUE(drop({pdf("shots2/gescannt.pdf").string(), pdf("shots2/foto.pdf").string()}));
        ASSERT_TRUE(waitFor([&] { return page->running(); }));
        if (shot.dragging)
            platform().dropTargets->enter(static_cast<core::NativeWidget>(page->dropZone().gobj()));
        ASSERT_TRUE(window().waitDrawn());
        EXPECT_FALSE(screenshot(shot.file).empty());
        // The window and page go while the request still hangs. The fault is lifted only
        // afterwards, so the next round's uploads get through.
        closeWindow();
        page.reset();
        server().hook("DELETE", "/__test__/faults");
    }
}

}  // namespace
}  // namespace tavlo::ui
