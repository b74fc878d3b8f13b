// The launcher's native services, in this process.

#include "native_services.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_platform.h"

namespace tavlo::launcher {
namespace {

TEST(DroppedUris, OnlyLocalFilesBecomePathsInOrder) {
    const std::vector<std::string> uris = {
        "file:///tmp/Rechnung%20M%C3%A4rz.pdf",
        "https://example.org/a.pdf",
        "file:///home/user/Belege",
        "not a uri",
        "file:///tmp/b.png",
    };
    EXPECT_EQ(pathsFromUris(uris), (std::vector<std::string>{"/tmp/Rechnung März.pdf",
                                                             "/home/user/Belege", "/tmp/b.png"}));
    EXPECT_TRUE(pathsFromUris({}).empty());
}

TEST(FileFilterPattern, MatchesTheExtensionInAnyLetterCase) {
    const struct {
        const char* extension;
        const char* pattern;
    } cases[] = {{"pdf", "*.[pP][dD][fF]"},
                 {"7z", "*.7[zZ]"},
                 {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
                 {"a*", "*.[aA][*]"}};
    for (const auto& c : cases) {
        EXPECT_EQ(caseInsensitivePattern(c.extension), c.pattern) << c.extension;
    }
}

TEST(UrlLauncher, AFailureArrivesLaterWithTheReason) {
    auto launcher = makeGioUrlLauncher();
    bool answered = false;
    std::optional<std::string> failure;
    launcher->open("tavlo-no-such-scheme:nothing", [&](std::optional<std::string> error) {
        answered = true;
        failure = std::move(error);
    });
    EXPECT_FALSE(answered) << "answered inside the call";
    ASSERT_TRUE(core::fakes::runUntil([&] { return answered; }));
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
}

TEST(Notifier, WithoutASessionBusTheNotificationIsDroppedQuietly) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavlo-test-bus", 1);
    auto notifier = makeDesktopNotifier();
    // Neither throws nor waits for a service that is not there.
    EXPECT_NO_THROW(notifier->show("Tavlo – 2 new documents", "waiting for review"));
    EXPECT_NO_THROW(notifier->show("second", "also dropped"));
}

}  // namespace
}  // namespace tavlo::launcher
