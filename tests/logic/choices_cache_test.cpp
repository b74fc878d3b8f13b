// The review page's cache of each tenant's choices without a display: one
// fetch per tenant for everyone who waits, answers from the loop, failures
// not kept, a refresh that keeps no older answer, receivers that went.

#include "logic/choices_cache.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavlo::logic {
namespace {

using core::Json;

// Drives a ChoicesCache whose fetch function merely records the tenant and the completion callback
// in asked, so that a test decides when each fetch ends and with what. A get() starts a fetch,
// joins one under way, or takes kept choices and answers through the main loop, which runLoop()
// turns by hand. Heard collects what a receiver was told, and the Scope given to get() bounds how
// long that receiver is answered.
class ChoicesCacheTest : public ::testing::Test {
  protected:
    struct Asked {
        std::string tenant;
        core::Callback<Json> done;
    };

    // What one receiver heard: the choices' name, or "failed".
    struct Heard {
        std::vector<std::string> answers;
        // The callback holds a pointer to this Heard, which must therefore stay alive and in place
        // until no answer can reach it.
        core::Callback<Json> callback() {
            return [this](core::Result<Json> result) {
                answers.push_back(result.ok() ? result.get().value("name", "?") : "failed");
            };
        }
    };

    // asked is declared after cache and so is constructed later. The lambda may touch it because
    // it first runs from a get() inside a test, when the fixture is complete.
    ChoicesCache cache{[this](const std::string& tenant, core::Callback<Json> done) {
        asked.push_back({tenant, std::move(done)});
    }};
    std::vector<Asked> asked;

    static Json choices(const std::string& name) { return {{"name", name}}; }
    static std::exception_ptr failure() {
        return std::make_exception_ptr(std::runtime_error("Server not reachable"));
    }
    static void runLoop() {
        // FALSE keeps an iteration from blocking when nothing is pending, and the fixed number of
        // turns ends the loop even if sources keep queueing others.
        for (int i = 0; i < 20; ++i)
            g_main_context_iteration(nullptr, FALSE);
    }
};

TEST_F(ChoicesCacheTest, OneFetchPerTenantAnswersEveryoneWhoWaitsAndIsKept) {
    core::Scope receiver;
    Heard first, second, other, later;
    cache.get("acme", receiver, first.callback());
    cache.get("acme", receiver, second.callback());
    cache.get("beta", receiver, other.callback());
    ASSERT_EQ(asked.size(), 2u) << "one fetch per tenant";
    EXPECT_EQ(asked[0].tenant, "acme");
    EXPECT_EQ(asked[1].tenant, "beta");

    // Ending the one acme fetch calls both of its waiters right here, without the loop, and leaves
    // beta waiting.
    asked[0].done(choices("acme 1"));
    EXPECT_EQ(first.answers, std::vector<std::string>{"acme 1"});
    EXPECT_EQ(second.answers, std::vector<std::string>{"acme 1"});
    EXPECT_TRUE(other.answers.empty());
    ASSERT_NE(cache.kept("acme"), nullptr);
    EXPECT_EQ(cache.kept("beta"), nullptr);

    cache.get("acme", receiver, later.callback());
    EXPECT_EQ(asked.size(), 2u) << "kept choices are not fetched again";
    EXPECT_TRUE(later.answers.empty()) << "never inside the call";
    runLoop();
    EXPECT_EQ(later.answers, std::vector<std::string>{"acme 1"});
}

TEST_F(ChoicesCacheTest, AFailureReachesTheWaitingAndIsNotKept) {
    core::Scope receiver;
    Heard heard;
    cache.get("acme", receiver, heard.callback());
    asked[0].done(failure());
    EXPECT_EQ(heard.answers, std::vector<std::string>{"failed"});
    EXPECT_EQ(cache.kept("acme"), nullptr);
    // The failure left neither kept choices nor a fetch to join, so asked grows from 1 to 2.
    cache.get("acme", receiver, heard.callback());
    EXPECT_EQ(asked.size(), 2u) << "the next form asks again";
}

TEST_F(ChoicesCacheTest, AnAnswerFromBeforeARefreshAnswersItsWaitersButIsNotKept) {
    core::Scope receiver;
    Heard before, after;
    cache.get("acme", receiver, before.callback());
    cache.get("acme", receiver, before.callback());
    // Clearing also cuts the running fetch off from later callers: its two waiters stay with
    // asked[0], while the next get() starts asked[1].
    cache.clear();
    cache.get("acme", receiver, after.callback());
    ASSERT_EQ(asked.size(), 2u) << "the refresh fetches anew";

    // The older fetch ends first. One Heard was registered twice, hence two entries of "old".
    asked[0].done(choices("old"));
    EXPECT_EQ(before.answers, (std::vector<std::string>{"old", "old"}));
    EXPECT_EQ(cache.kept("acme"), nullptr) << "the old answer is not kept";
    Heard meanwhile;
    cache.get("acme", receiver, meanwhile.callback());
    EXPECT_EQ(asked.size(), 2u) << "it joins the fetch since the refresh";

    asked[1].done(choices("new"));
    EXPECT_EQ(after.answers, std::vector<std::string>{"new"});
    EXPECT_EQ(meanwhile.answers, std::vector<std::string>{"new"});
    ASSERT_NE(cache.kept("acme"), nullptr);
    EXPECT_EQ(cache.kept("acme")->value("name", ""), "new");
}

TEST_F(ChoicesCacheTest, AReceiverThatWentHearsNothing) {
    Heard gone, stays;
    core::Scope staying;
    {
        // This scope ends before the fetch does. gone lives outside the block, so a wrongly
        // delivered answer would be recorded instead of writing to a dead object.
        core::Scope going;
        cache.get("acme", going, gone.callback());
        cache.get("acme", staying, stays.callback());
    }
    asked[0].done(choices("acme 1"));
    EXPECT_TRUE(gone.answers.empty());
    EXPECT_EQ(stays.answers, std::vector<std::string>{"acme 1"});

    {
        core::Scope going;
        cache.get("acme", going, gone.callback());  // from the cache, through the loop
    }
    // The second answer was already queued when its scope ended, and running the loop shows that
    // it is dropped too.
    runLoop();
    EXPECT_TRUE(gone.answers.empty());
}

}  // namespace
}  // namespace tavlo::logic
