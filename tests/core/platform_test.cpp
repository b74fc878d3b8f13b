/*
 * Checks the registry through which the core reaches dialogs, browser, notifications, drop targets
 * and environment. The tests cover the defaults used before anything is registered, the replacing
 * of single services, and the fakes that other tests rely on. Answers must arrive from the main
 * loop and not inside the call that asks, so the tests first check that nothing has happened and
 * then let runUntil turn the loop. A Scope ties an answer to the life of its caller.
 */
#include "core/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "fake_platform.h"

namespace tavlo::core {
namespace {

using fakes::runUntil;

// The registered services are shared by the whole process, so they are reset on both sides of each
// test.
class Platform : public ::testing::Test {
  protected:
    void SetUp() override { resetPlatform(); }
    void TearDown() override { resetPlatform(); }
};

TEST_F(Platform, ServicesNotRegisteredAnswerLaterAsIfCancelled) {
    Scope scope;
    bool opened = false;
    // The starting entry shows that the callback really delivered an empty list; a vector that
    // began empty would prove nothing.
    std::vector<std::string> chosen = {"untouched"};
    fileDialogs().openFiles(scope, "Choose", {{"PDF", {"pdf"}}},
                            [&](std::vector<std::string> paths) {
                                opened = true;
                                chosen = std::move(paths);
                            });
    // The outer optional tells whether the callback ran, the inner one holds its answer. A
    // cancelled dialog is thus a set outer value around an empty inner one.
    std::optional<std::optional<std::string>> saved;
    fileDialogs().saveFile(scope, "Save", "a.pdf",
                           [&](std::optional<std::string> path) { saved = path; });
    std::optional<std::optional<std::string>> launched;
    urlLauncher().open(scope, "https://example.org/",
                       [&](std::optional<std::string> error) { launched = error; });
    // Never inside the call.
    EXPECT_FALSE(opened);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(launched);

    ASSERT_TRUE(runUntil([&] { return opened && saved && launched; }));
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(*saved, std::nullopt);
    // The inner value is an error text, so an empty one would mean that the address was opened.
    EXPECT_TRUE(launched->has_value()) << "a missing launcher must not report success";

    notifier().show("title", "text");  // silently dropped
    bool entered = false;
    auto target = dropTargets().attach(nullptr, {[&] { entered = true; }, {}, {}});
    EXPECT_NE(target, nullptr);
}

TEST_F(Platform, RegisteringKeepsTheServicesNotGiven) {
    auto notifier1 = std::make_shared<fakes::FakeNotifier>();
    PlatformServices first;
    first.notifier = notifier1;
    registerPlatform(first);
    auto dialogs = std::make_shared<fakes::FakeFileDialogs>();
    PlatformServices second;
    second.fileDialogs = dialogs;
    registerPlatform(second);

    // Addresses are compared to make sure it is the very same object. The second registration left
    // its notifier empty, and that must not remove the first one.
    EXPECT_EQ(&notifier(), notifier1.get());
    EXPECT_EQ(&fileDialogs(), dialogs.get());
    EXPECT_EQ(&environment(), systemEnvironment().get());

    resetPlatform();
    EXPECT_NE(&notifier(), notifier1.get());
    EXPECT_NE(&fileDialogs(), dialogs.get());
}

TEST_F(Platform, FakesRecordAndAnswerFromTheMainLoop) {
    fakes::FakePlatform platform;
    platform.fileDialogs->openAnswer = {"/tmp/a.pdf", "/tmp/b.png"};
    platform.urlLauncher->failure = "no browser";

    Scope scope;
    std::optional<std::vector<std::string>> chosen;
    fileDialogs().openFiles(scope, "Choose", {{"Documents", {"pdf", "png"}}, {"All files", {}}},
                            [&](std::vector<std::string> paths) { chosen = std::move(paths); });
    std::optional<std::optional<std::string>> launched;
    urlLauncher().open(scope, "https://example.org/konto",
                       [&](std::optional<std::string> error) { launched = error; });
    notifier().show("Tavlo – Review", "2 new");

    EXPECT_FALSE(chosen);
    ASSERT_TRUE(runUntil([&] { return chosen && launched; }));
    EXPECT_EQ(*chosen, (std::vector<std::string>{"/tmp/a.pdf", "/tmp/b.png"}));
    EXPECT_EQ(*launched, "no browser");
    // Stops the test here if the size is wrong, before the lines below index into the list.
    ASSERT_EQ(platform.fileDialogs->opens.size(), 1u);
    ASSERT_EQ(platform.fileDialogs->opens[0].filters.size(), 2u);
    EXPECT_EQ(platform.fileDialogs->opens[0].filters[1].name, "All files");
    EXPECT_EQ(platform.urlLauncher->opened, std::vector<std::string>{"https://example.org/konto"});
    EXPECT_EQ(platform.notifier->shown,
              (std::vector<fakes::FakeNotifier::Shown>{{"Tavlo – Review", "2 new"}}));
}

// A dialog still open when its caller goes away: the caller never hears the
// answer, and the service learns that nobody waits for it any more.
TEST_F(Platform, AnswerOfADialogWhoseCallerIsGoneIsDropped) {
    fakes::FakePlatform platform;
    // Keeps the dialogs open until the test answers them through answerOpen or answerSave.
    platform.fileDialogs->hold = true;
    int answers = 0;
    // Held by pointer so that the caller can go away in the middle of the test.
    auto scope = std::make_unique<Scope>();
    fileDialogs().openFiles(*scope, "Choose", {}, [&](std::vector<std::string>) { ++answers; });
    fileDialogs().saveFile(*scope, "Save", "a.pdf", [&](std::optional<std::string>) { ++answers; });
    Scope other;
    fileDialogs().saveFile(other, "Save", "b.pdf", [&](std::optional<std::string>) { ++answers; });
    EXPECT_EQ(platform.fileDialogs->openDialogs(), 3u);

    // Ends the caller of the first two dialogs. The one for b.pdf belongs to the other scope and
    // stays wanted.
    scope.reset();
    EXPECT_EQ(platform.fileDialogs->abandoned(), 2);
    EXPECT_TRUE(platform.fileDialogs->answerOpen({"/tmp/a.pdf"}));
    // The oldest open save dialog is answered first, so this reaches the abandoned a.pdf and the
    // later call reaches b.pdf.
    EXPECT_TRUE(platform.fileDialogs->answerSave("/tmp/a.pdf"));
    // The condition is never met, so the loop turns for the whole 100 ms and an answer delivered
    // by mistake would have time to arrive.
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(answers, 0);

    EXPECT_TRUE(platform.fileDialogs->answerSave("/tmp/b.pdf"));
    EXPECT_EQ(answers, 0) << "never inside the call";
    ASSERT_TRUE(runUntil([&] { return answers == 1; }));
    EXPECT_EQ(platform.fileDialogs->abandoned(), 2);
}

TEST_F(Platform, DropHandlersStopWithTheirTarget) {
    fakes::FakePlatform platform;
    int widget = 0;
    std::vector<std::string> log;
    // The returned target keeps the handlers attached. The address of the int serves only to name
    // the widget in the calls below.
    auto target = dropTargets().attach(
        &widget, {[&] { log.push_back("enter"); }, [&] { log.push_back("leave"); },
                  [&](std::vector<std::string> paths) { log.push_back("drop " + paths.at(0)); }});
    EXPECT_TRUE(platform.dropTargets->enter(&widget));
    EXPECT_TRUE(platform.dropTargets->leave(&widget));
    EXPECT_TRUE(platform.dropTargets->drop(&widget, {"/tmp/x"}));
    target.reset();
    // With the target gone, the drop finds no handler and reports false, and the log stays at
    // three entries.
    EXPECT_FALSE(platform.dropTargets->drop(&widget, {"/tmp/y"}));
    EXPECT_EQ(log, (std::vector<std::string>{"enter", "leave", "drop /tmp/x"}));
    EXPECT_EQ(platform.dropTargets->attached(), 0u);
}

TEST_F(Platform, SystemEnvironmentReadsTheProcess) {
    Environment& env = *systemEnvironment();
    setenv("TAVLO_PLATFORM_TEST", "value", 1);
    EXPECT_EQ(env.get("TAVLO_PLATFORM_TEST"), "value");
    // A variable set to an empty text must differ from one that is unset, which gives nullopt.
    setenv("TAVLO_PLATFORM_TEST", "", 1);
    EXPECT_EQ(env.get("TAVLO_PLATFORM_TEST"), "");
    unsetenv("TAVLO_PLATFORM_TEST");
    EXPECT_EQ(env.get("TAVLO_PLATFORM_TEST"), std::nullopt);

    // HOST_NAME_MAX does not count the closing zero byte. The extra byte, zeroed and kept out of
    // the length passed to gethostname, leaves the text terminated in any case.
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(env.hostName(), host);
}

}  // namespace
}  // namespace tavlo::core
