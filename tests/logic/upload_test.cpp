// The upload page's rules without a display: the accepted extensions, which
// files a dropped folder gives (links followed, loops listed once), reading
// a file, what an answer or a failure makes of a job, and the job list.

#include "logic/upload.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/i18n.h"

namespace tavlo::logic {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Checks the path from dropped files to finished jobs: uploadPaths turns dropped paths into a file
// list, readWholeFile loads one file, verdictOf and verdictOfFailure turn an answer or an
// exception into a status, and UploadJobs keeps the jobs until they are cleared. The file tests
// work on real files in a temporary folder that the fixture creates for each test and removes
// afterwards. write() and sortedNames() work relative to that folder, and asUser() runs a listing
// without root's rights. The language is shared state, so it is set before and reset after each
// test.
class UploadLogic : public ::testing::Test {
  protected:
    void SetUp() override {
        core::setLanguage("en");
        // mkdtemp replaces the six X in place, so it needs a writable string of our own.
        std::string pattern = (fs::temp_directory_path() / "tavlo-upload-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        // With an error code the calls below do not throw. Most tests have no drop/locked, and the
        // failed permission change is simply ignored.
        std::error_code ignored;
        // One test takes all rights from this folder. They must come back before the removal,
        // because a user other than root could not list the folder to empty it.
        fs::permissions(root / "drop/locked", fs::perms::owner_all, ignored);
        fs::remove_all(root, ignored);
        core::setLanguage("en");
    }

    // Creates the parent folders first, since opening a stream does not. The stream is a temporary
    // that closes at the end of its statement, so the content is written out before the path is
    // returned.
    fs::path write(const fs::path& relative, const std::string& content = "%PDF-1.4") {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Directory iteration has no fixed order, so names are sorted before they are compared.
    // lexically_relative works on the text of the path and resolves no links: a file reached
    // through "link" keeps "link/" in its name.
    std::vector<std::string> sortedNames(const std::vector<std::string>& paths) {
        std::vector<std::string> names;
        for (const std::string& path : paths)
            names.push_back(fs::path(path).lexically_relative(root).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root;
};

TEST_F(UploadLogic, ExtensionsCountAfterTheLastDotOfTheFileName) {
    // Case does not matter, and only the last dot of the last path part counts: "archive.pdf.zip"
    // is a zip, and "folder.pdf/scan" has no extension at all. A name that is nothing but ".pdf"
    // is accepted, while a trailing dot leaves an empty extension and is refused.
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/home/u/Scan.PDF", true},
        {"/a/b.jpg", true},
        {"/a/b.JPEG", true},
        {"/a/b.png", true},
        {"/a/b.Tif", true},
        {"/a/b.tiff", true},
        {"/a/rechnung.xml", true},
        {"/a/kto.sta", true},
        {"/a/auszug.mt940", true},
        {"/a/notes.txt", false},
        {"/a/archive.pdf.zip", false},
        {"/a/folder.pdf/scan", false},
        {"/a/README", false},
        {"noslash.pdf", true},
        {"/a/.pdf", true},
        {"/a/b.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasAcceptedExtension(c.path), c.accepted) << c.path;
    // This comparison fixes the order of the list as well as its content.
    EXPECT_EQ(acceptedExtensions(), (std::vector<std::string>{"pdf", "jpg", "jpeg", "png", "tif",
                                                              "tiff", "xml", "sta", "mt940"}));
}

TEST_F(UploadLogic, AFolderGivesItsAcceptedFilesRecursively) {
    write("drop/Scan.PDF");
    write("drop/notes.txt", "notes");
    write("drop/sub/auszug.mt940", ":20:1\n:60F:x");
    write("drop/sub/deeper/photo.jpg", "\xFF\xD8\xFF");
    // An empty folder adds no entry, neither a file nor the folder itself.
    fs::create_directories(root / "drop/empty");
    const std::vector<std::string> paths = uploadPaths({(root / "drop").string()});
    EXPECT_EQ(sortedNames(paths),
              (std::vector<std::string>{"drop/Scan.PDF", "drop/sub/auszug.mt940",
                                        "drop/sub/deeper/photo.jpg"}));
}

TEST_F(UploadLogic, OtherPathsStayAsTheyAreWhateverTheyHold) {
    const fs::path notes = write("notes.txt", "notes");
    const std::string missing = (root / "gone.pdf").string();
    // The extension filter applies to what a folder holds, not to paths given directly. A text
    // file and a missing file both pass through in the given order, so that a later step can
    // report on them.
    EXPECT_EQ(uploadPaths({notes.string(), missing}),
              (std::vector<std::string>{notes.string(), missing}));
    EXPECT_TRUE(uploadPaths({}).empty());
}

TEST_F(UploadLogic, LinksAreFollowedAndEveryFolderAndFileListedOnce) {
    write("drop/a.pdf");
    write("elsewhere/b.pdf");
    write("elsewhere/c.txt", "x");
    // A link back up into the folder being listed, one to a folder outside,
    // one to that same folder again, one to a file beside it, and one to nothing.
    fs::create_directory_symlink(root / "drop", root / "drop/loop");
    fs::create_directory_symlink(root / "elsewhere", root / "drop/outside");
    fs::create_directory_symlink(root / "elsewhere", root / "drop/outside-again");
    fs::create_symlink(root / "drop/a.pdf", root / "drop/alias.pdf");
    fs::create_symlink(root / "nothing.pdf", root / "drop/dangling.pdf");
    const std::vector<std::string> paths = uploadPaths({(root / "drop").string()});
    // Fatal on purpose, since the two names are indexed below. The text file, the dangling link
    // and the repeated folders must add nothing.
    ASSERT_EQ(paths.size(), 2u) << ::testing::PrintToString(paths);
    // Only file names are compared, because b.pdf may be reached through either of the two links
    // to its folder.
    std::vector<std::string> names;
    for (const std::string& path : paths)
        names.push_back(fs::path(path).filename().string());
    std::sort(names.begin(), names.end());
    // a.pdf or its alias, whichever the listing met first.
    EXPECT_TRUE(names[0] == "a.pdf" || names[0] == "alias.pdf") << names[0];
    EXPECT_EQ(names[1], "b.pdf");

    // A link to a folder counts as the folder; given twice, it is listed once.
    fs::create_directory_symlink(root / "elsewhere", root / "link");
    // The first path given wins: the file is listed under "link/", and the real folder after it
    // adds nothing.
    EXPECT_EQ(sortedNames(uploadPaths({(root / "link").string(), (root / "elsewhere").string()})),
              (std::vector<std::string>{"link/b.pdf"}));
}

// Runs `body` as a user's process would: in a child that gave up root when
// this process is root (root lists and reads every folder), in this process
// otherwise. Returns what the body returned.
std::string asUser(const std::function<std::string()>& body) {
    // Without root the body runs right here, so a gtest failure inside it counts as usual.
    if (geteuid() != 0)
        return body();
    // After the fork the child works on a copy of the memory, so its result can come back only
    // through the pipe.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        constexpr uid_t k_nobody = 65534;
        std::string out;
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. If a step fails, the text below is returned in place of the body's result and
        // the caller's comparison fails.
        if (setgroups(0, nullptr) != 0 || setgid(k_nobody) != 0 || setuid(k_nobody) != 0) {
            out = "cannot give up root";
        } else {
            out = body();
        }
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], out.data(), out.size());
        // Ends the child on the spot. Returning instead would carry on the test a second time in
        // the child, up to the removal of the folder the parent still uses.
        _exit(0);
    }
    // The read loop ends when no write end is open any more. If the parent kept its own, read
    // would wait for good.
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so a child that still has output to write is not
    // left blocked by a waiting parent. It also collects the ended process.
    waitpid(child, &status, 0);
    // A child killed by a signal or ended with an error may have sent part of its text, so that
    // text is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended abnormally";
    return out;
}

TEST_F(UploadLogic, AFolderThatCannotBeListedBecomesAJobThatTellsWhy) {
    write("drop/a.pdf");
    write("drop/locked/b.pdf");
    // With no rights left the folder can be neither listed nor entered, except by root, which is
    // why the listing runs through asUser.
    fs::permissions(root / "drop/locked", fs::perms::none);
    // The user the listing runs as must reach the folder's parent.
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const std::string found = asUser([&] {
        std::string out;
        for (const std::string& name : sortedNames(uploadPaths({(root / "drop").string()})))
            out += name + "\n";
        try {
            // Reads the folder path itself, as an upload of that list entry would, and expects an
            // exception rather than empty content.
            readWholeFile((root / "drop/locked").string());
            out += "read";
        } catch (const FileReadError&) {
            out += "refused";
        }
        return out;
    });
    // The locked folder stands in the list under its own path and b.pdf does not appear. The
    // readable file beside it is still found.
    EXPECT_EQ(found, "drop/a.pdf\ndrop/locked\nrefused");
}

TEST_F(UploadLogic, ListingStopsWhenAsked) {
    for (int i = 0; i < 2000; ++i)
        write("many/f" + std::to_string(i) + ".pdf");
    int asked = 0;
    // The callback says stop from its second call on. Counting the calls proves that the listing
    // asks more than once instead of just at the start.
    const std::vector<std::string> paths =
        uploadPaths({(root / "many").string()}, [&] { return ++asked >= 2; });
    EXPECT_GE(asked, 2);
    // How many files are found before the stop is left open; the list must only be incomplete. The
    // full 2000 in the next call show that the callback caused the gap.
    EXPECT_LT(paths.size(), 2000u);
    EXPECT_EQ(uploadPaths({(root / "many").string()}).size(), 2000u);
}

TEST_F(UploadLogic, ReadingAFileGivesItsBytesOrTheSystemsReason) {
    using namespace std::string_literals;
    // The s suffix keeps the zero byte. As a plain literal the string would end there, after 5 of
    // its 15 bytes, and the test would miss a reader that stops at zero.
    const std::string content = "%PDF-\0\x01\x02 binary"s;
    EXPECT_EQ(readWholeFile(write("a.pdf", content).string()), content);
    // An empty file is a valid result, not an error.
    EXPECT_EQ(readWholeFile(write("empty.pdf", "").string()), "");
    try {
        readWholeFile((root / "gone.pdf").string());
        FAIL() << "no error";
    } catch (const FileReadError& error) {
        EXPECT_STREQ(error.what(), "No such file or directory");
    }
    try {
        // A folder gets the system's own reason, unlike the pipe and the device in the next test,
        // which are called "not a regular file".
        readWholeFile(root.string());
        FAIL() << "no error";
    } catch (const FileReadError& error) {
        EXPECT_STREQ(error.what(), "Is a directory");
    }
}

TEST_F(UploadLogic, OnlyRegularFilesAreRead) {
    // A pipe without a writer would block the reader for good, a device
    // like /dev/zero would fill the memory: both fail at once instead.
    const std::string fifo = (root / "pipe.pdf").string();
    // The mode lets the owner read and write, so the refusal comes from the kind of file and not
    // from its rights.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        try {
            readWholeFile(path);
            // Unlike FAIL, this does not leave the test, so the second path is still tried.
            ADD_FAILURE() << path << ": no error";
        } catch (const FileReadError& error) {
            EXPECT_STREQ(error.what(), "not a regular file") << path;
        }
    }
}

TEST_F(UploadLogic, VerdictsFromTheServersAnswer) {
    const Json accepted = {{"outcome", "accepted"}, {"reason", nullptr}};
    const Json duplicate = {{"outcome", "duplicate"},
                            {"reason", "Already in the archive as document 7."}};
    const Json odd = {{"outcome", "quarantined"}, {"reason", "Virus found."}};
    // A single entry passes on its outcome and its reason. With several, one accepted part makes
    // the whole job accepted, and the count of parts replaces the separate reasons: duplicate,
    // accepted, duplicate gives Accepted with "3 parts". A reason that is null or a number leaves
    // the detail empty instead of failing, and an empty answer counts as rejected.
    const struct {
        const char* name;
        std::vector<Json> results;
        Verdict expected;
    } cases[] = {
        {"accepted", {accepted}, {JobStatus::Accepted, std::nullopt}},
        {"duplicate with its reason",
         {duplicate},
         {JobStatus::Duplicate, "Already in the archive as document 7."}},
        {"another outcome counts as rejected", {odd}, {JobStatus::Rejected, "Virus found."}},
        {"three parts, one accepted",
         {duplicate, accepted, duplicate},
         {JobStatus::Accepted, "3 parts (separator sheets)"}},
        {"two duplicates",
         {duplicate, duplicate},
         {JobStatus::Duplicate, "2 parts (separator sheets)"}},
        {"a reason that is no text",
         {{{"outcome", "accepted"}, {"reason", 5}}},
         {JobStatus::Accepted, std::nullopt}},
        {"no entry at all", {}, {JobStatus::Rejected, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdictOf(c.results), c.expected);
    }
}

TEST_F(UploadLogic, VerdictsFromFailures) {
    // The generic parameter keeps the error's exact type, so the exception pointer holds an
    // ApiException or a FileReadError as thrown and not a sliced base.
    auto of = [](auto error) { return verdictOfFailure(std::make_exception_ptr(error)); };
    // Status 415 is a verdict on the file, so the job is rejected. The other failures here end as
    // Error.
    EXPECT_EQ(of(core::ApiException(415, "a.txt: Unsupported file type")),
              (FailureVerdict{{JobStatus::Rejected, "a.txt: Unsupported file type"}, false}));
    EXPECT_EQ(of(core::ApiException(500, "Error 500")),
              (FailureVerdict{{JobStatus::Error, "Error 500"}, false}));
    // Status 0 goes with a server that gave no answer; the message is passed on as it is.
    EXPECT_EQ(of(core::ApiException(0, "Server not reachable: refused")),
              (FailureVerdict{{JobStatus::Error, "Server not reachable: refused"}, false}));
    // Both 401 cases end as Error with their message. The code "mfa_required" makes the difference
    // in the flag: false with it, true without it.
    EXPECT_EQ(of(core::ApiException(401, "Code needed", "mfa_required")),
              (FailureVerdict{{JobStatus::Error, "Code needed"}, false}));
    EXPECT_EQ(of(core::ApiException(401, "Session expired")),
              (FailureVerdict{{JobStatus::Error, "Session expired"}, true}));
    EXPECT_EQ(of(FileReadError("Permission denied")),
              (FailureVerdict{{JobStatus::Error, "Permission denied"}, false}));
    // The internal message "not a list" is replaced by a sentence for the user.
    EXPECT_EQ(of(core::AnswerTypeError("not a list")),
              (FailureVerdict{{JobStatus::Error, "The server sent an answer the app cannot read."},
                              true}));
}

TEST_F(UploadLogic, JobTextsFollowTheLanguage) {
    Job job{1, "/home/u/scans/Scan 1.pdf", JobStatus::Waiting, std::nullopt};
    EXPECT_EQ(jobTitle(job), "Scan 1.pdf");
    // The detail is added after a dash and stays as it came, whatever the language; only the
    // status word is translated. Without a detail there is no dash.
    const struct {
        JobStatus status;
        std::optional<std::string> detail;
        const char* english;
        const char* german;
    } cases[] = {
        {JobStatus::Waiting, std::nullopt, "waiting", "wartet"},
        {JobStatus::Running, std::nullopt, "running", "läuft"},
        {JobStatus::Accepted, std::nullopt, "accepted", "angenommen"},
        {JobStatus::Duplicate, "Already there.", "already there – Already there.",
         "schon vorhanden – Already there."},
        {JobStatus::Rejected, "Unsupported", "rejected – Unsupported", "abgelehnt – Unsupported"},
        {JobStatus::Error, "Error 500", "error – Error 500", "Fehler – Error 500"},
    };
    for (const auto& c : cases) {
        job.status = c.status;
        job.detail = c.detail;
        core::setLanguage("en");
        EXPECT_EQ(jobSubtitle(job), c.english);
        // The same job is worded again after the switch, so the text is made at each call and not
        // stored in the job.
        core::setLanguage("de");
        EXPECT_EQ(jobSubtitle(job), c.german);
    }
}

TEST_F(UploadLogic, ClearingRemovesFinishedJobsAndKeepsTheOthersInOrder) {
    UploadJobs jobs;
    const auto ids = jobs.add({"/a.pdf", "/b.pdf", "/c.pdf", "/d.pdf"});
    ASSERT_EQ(ids.size(), 4u);
    // add returns the ids in the order of the paths, and waiting lists them in that same order.
    EXPECT_EQ(jobs.waiting(), ids);
    EXPECT_FALSE(jobs.anyFinished());
    jobs.set(ids[0], JobStatus::Accepted);
    jobs.set(ids[1], JobStatus::Running);
    jobs.set(ids[3], JobStatus::Error, "Error 500");
    EXPECT_TRUE(jobs.anyFinished());
    // Only the third job was left untouched. A running job is no longer waiting, but it is not
    // finished either.
    EXPECT_EQ(jobs.waiting(), (std::vector<std::uint64_t>{ids[2]}));
    // The removed ids come back in list order. Accepted and Error count as finished, while the
    // running and the waiting job stay.
    EXPECT_EQ(jobs.clearFinished(), (std::vector<std::uint64_t>{ids[0], ids[3]}));
    EXPECT_FALSE(jobs.anyFinished());
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs.find(ids[0]), nullptr);
    // set reports an unknown id with false and does not create the job again, so a late result for
    // a cleared job does no harm to the list.
    EXPECT_FALSE(jobs.set(ids[0], JobStatus::Error)) << "a cleared job stays gone";
    EXPECT_EQ(jobs.find(ids[1])->status, JobStatus::Running);
    EXPECT_EQ(jobs.find(ids[2])->path, "/c.pdf");
    // New jobs come after the kept ones.
    const auto more = jobs.add({"/e.pdf"});
    EXPECT_EQ(jobs.all().rbegin()->second.path, "/e.pdf");
    // Ids are not reused: the new one is larger than ids[3], although that job is already gone.
    EXPECT_GT(more[0], ids[3]);
    jobs.set(ids[1], JobStatus::Duplicate);
    // A finished job may still change its status, and it remains one finished job.
    jobs.set(ids[1], JobStatus::Rejected);
    EXPECT_TRUE(jobs.anyFinished());
    jobs.clearFinished();
    // Three jobs were left, b, c and e. Clearing takes b, so the two waiting ones remain.
    EXPECT_EQ(jobs.size(), 2u);
}

}  // namespace
}  // namespace tavlo::logic
