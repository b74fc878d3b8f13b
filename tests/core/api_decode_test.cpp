// Decoding of answers, the error mapping of failed ones, and the list helpers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/api.h"
#include "core/i18n.h"

namespace tavlo::core {
namespace {

// Status and body are packed into an Answer by hand and passed straight to the static decode(), so
// no server, scope or main loop takes part. A 200 yields a Json value, a failed status ends in an
// ApiException with status, message and optional code, and a body that is not UTF-8 ends in a
// TransferError. Further cases check how exceptions turn into text and which decoded values list()
// and items() accept.
Answer answer(long status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

class ApiDecode : public ::testing::Test {
  protected:
    void SetUp() override { setLanguage("en"); }
};

struct SuccessCase {
    const char* body;
    Json expected;
};

TEST_F(ApiDecode, SuccessfulAnswersCases) {
    // An empty body decodes to JSON null, and text that does not parse comes back whole as a JSON
    // string, so neither is an error at this level.
    const SuccessCase cases[] = {
        {"", Json()},
        {"{\"b\":1,\"a\":[true]}", Json::parse("{\"b\":1,\"a\":[true]}")},
        {"[1,2]", Json::array({1, 2})},
        {"\"text\"", Json("text")},
        {"42", Json(42)},
        {"not json at all", Json("not json at all")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(TavloApi::decode(answer(200, c.body)), c.expected);
    }
    // Key order of the server is kept.
    EXPECT_EQ(TavloApi::decode(answer(200, "{\"z\":1,\"a\":2}")).dump(), "{\"z\":1,\"a\":2}");
}

struct FailureCase {
    long status;
    const char* body;
    const char* message;
    const char* code;  // nullptr: none
};

// The server's detail comes first: a string is shown as it is, a list gives one line per entry, an
// object gives its message and code. With nothing usable there, the status picks the text: 401,
// 403 and 404 have sentences of their own, the other codes here give the likes of "Error 500". A
// body that is no object, such as HTML or a list, is shown itself.
TEST_F(ApiDecode, FailedAnswersCases) {
    // Of loc just the last element is used: ["body","username"] with "field required" gives
    // "username: field required", and an entry without loc leaves the part before the colon empty.
    const FailureCase cases[] = {
        {404, "{\"detail\":\"Document not found\"}", "Document not found", nullptr},
        {404, "", "Not found.", nullptr},
        {401, "", "Not signed in or session expired.", nullptr},
        {403, "{}", "Not allowed.", nullptr},
        {500, "", "Error 500", nullptr},
        {502, "<html><body>Bad Gateway</body></html>", "<html><body>Bad Gateway</body></html>",
         nullptr},
        {422,
         R"({"detail":[{"loc":["body","username"],"msg":"field required"},)"
         R"({"loc":["body","password"],"msg":"too short"}]})",
         "username: field required\npassword: too short", nullptr},
        {401, R"({"detail":{"code":"mfa_required","message":"Code needed"}})", "Code needed",
         "mfa_required"},
        {401, R"({"detail":{"code":"mfa_invalid"}})", "Not signed in or session expired.",
         "mfa_invalid"},
        {400, R"({"detail":[{"file":"a.pdf","reason":"too large"},"plain",7]})",
         "a.pdf: too large\nplain\n7", nullptr},
        {400, R"({"detail":[{"msg":"no loc"}]})", ": no loc", nullptr},
        {400, R"({"detail":[{"loc":["query",3],"msg":"bad"}]})", "3: bad", nullptr},
        {400, R"({"detail":[]})", "Error 400", nullptr},
        {409, R"({"detail":null})", "Error 409", nullptr},
        {409, R"({"message":"not in detail"})", "Error 409", nullptr},
        {400, R"({"detail":""})", "Error 400", nullptr},
        {418, R"(["x","y"])", "x\ny", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            TavloApi::decode(answer(c.status, c.body));
            // Reached when decode() returns normally; the failure is recorded and the remaining
            // cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const ApiException& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.message(), c.message);
            if (c.code != nullptr) {
                EXPECT_EQ(e.code(), std::optional<std::string>(c.code));
            } else {
                // A missing code has to be an empty optional, not an empty string.
                EXPECT_FALSE(e.code());
            }
        }
    }
}

TEST_F(ApiDecode, FallbackTextsFollowTheLanguageAtFailureTime) {
    // Switched after the fixture has set English, so a text looked up once and kept would come out
    // in the wrong language.
    setLanguage("de");
    try {
        TavloApi::decode(answer(403, ""));
        ADD_FAILURE();
    } catch (const ApiException& e) {
        EXPECT_EQ(e.message(), "Keine Berechtigung.");
    }
}

TEST_F(ApiDecode, BodyThatIsNotUtf8IsNotMapped) {
    // The byte 0xff cannot occur in UTF-8, and 0xc3 opens a two-byte sequence that breaks off
    // here. The encoding is judged before the status: even the 500 gives a TransferError.
    EXPECT_THROW(TavloApi::decode(answer(200, "\xff\xfe")), TransferError);
    EXPECT_THROW(TavloApi::decode(answer(500, "\xc3")), TransferError);
}

TEST_F(ApiDecode, ExceptionShowsAsItsMessage) {
    const ApiException error(404, "Not found.");
    EXPECT_STREQ(error.what(), "Not found.");
    std::ostringstream out;
    out << error;
    EXPECT_EQ(out.str(), "Not found.");
    EXPECT_EQ(errorText(std::make_exception_ptr(error)), "Not found.");
    EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
    // Read through the base class the text must be the same, so a general handler for
    // std::exception shows the same message.
    const std::exception& base = error;
    EXPECT_STREQ(base.what(), "Not found.");
}

TEST_F(ApiDecode, ListAndItemsShapes) {
    const auto objects = Json::parse(R"([{"id":1},{"id":2}])");
    const auto list = TavloApi::list(objects);
    // Stops the test on a wrong size, since list[1] below would otherwise reach past the end.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["id"], 2);
    EXPECT_EQ(TavloApi::items(Json::parse(R"({"items":[{"a":1}]})")).size(), 1u);
    EXPECT_TRUE(TavloApi::items(Json::parse(R"({"items":[]})")).empty());

    // One entry that is not an object spoils the whole list: the 2 after {"id":1} is refused, not
    // skipped.
    const char* bad[] = {R"({"id":1})", R"([{"id":1},2])", "null", R"("x")"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(TavloApi::list(Json::parse(text)), AnswerTypeError);
    }
    // items() wants an object whose "items" member is a list of objects. A bare list, another
    // type, a missing member and a number inside the list are each refused, while an empty list
    // passes.
    const char* badItems[] = {R"([])", R"({"items":{}})", R"({"other":[]})", R"({"items":[1]})"};
    for (const char* text : badItems) {
        SCOPED_TRACE(text);
        EXPECT_THROW(TavloApi::items(Json::parse(text)), AnswerTypeError);
    }
}

}  // namespace
}  // namespace tavlo::core
