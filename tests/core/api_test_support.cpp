/*
 * Helpers that let a test wait for asynchronous results on GLib's default main context and look at
 * their errors. The loop runs in the calling thread, so a callback can arrive only while one of
 * the waiting functions is iterating. Errors come in as exception pointers and are turned into an
 * ApiException the test can compare. Certificates for HTTPS tests are made by a shell script in a
 * new folder, which stays on disk until the caller removes it.
 */
#include "api_test_support.h"

#include <cstdlib>
#include <stdexcept>

namespace tavlo::testing {

bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A periodic wake-up, so the deadline is seen even when nothing happens.
    const guint ticker = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // The iteration below blocks until some source is ready, and the ticker makes one ready about
    // every 20 ms.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    // The ticker's callback asks to be kept, so without this it would go on firing in later loops.
    g_source_remove(ticker);
    // Asked again because the last iteration may have fulfilled the condition just as the deadline
    // passed.
    return done();
}

void iterateFor(std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    // The condition comes true after one span; the doubled limit is just a backstop.
    iterateUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, span * 2);
}

core::ApiException apiError(const std::exception_ptr& error) {
    if (!error) {
        // This records a failure without leaving the function, so a placeholder with status -1 is
        // returned.
        ADD_FAILURE() << "succeeded, expected an ApiException";
        return core::ApiException(-1, "no error");
    }
    try {
        std::rethrow_exception(error);
    } catch (const core::ApiException& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "failed with another error: " << e.what();
    }
    return core::ApiException(-1, "another error");
}

TestCertificates makeCertificates() {
    char pattern[] = "/tmp/tavlo-api-tls-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the paths can be built only after
    // it.
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    TestCertificates c{pattern,
                       std::string(pattern) + "/ca.pem",
                       std::string(pattern) + "/server.pem",
                       std::string(pattern) + "/server.key",
                       std::string(pattern) + "/other.pem",
                       std::string(pattern) + "/other.key"};
    const std::string f = c.folder;
    const std::string script =
        "set -e; cd '" + f +
        "'; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj '/CN=Tavlo Test CA' 2>/dev/null; "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
        "-subj '/CN=127.0.0.1' 2>/dev/null; "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf 2>/dev/null; "
        "openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr "
        "-subj '/CN=tavlo.example.invalid' 2>/dev/null; "
        "printf 'subjectAltName=DNS:tavlo.example.invalid\\n' > other.cnf; "
        "openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out other.pem -days 2 -extfile other.cnf 2>/dev/null";
    const std::string command = "sh -c \"" + script + "\"";
    // The script holds no double quotes, so it passes through sh -c as it is.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl failed");
    return c;
}

}  // namespace tavlo::testing
