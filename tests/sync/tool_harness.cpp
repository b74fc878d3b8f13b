/*
 * Runs the sync tool as a child process for the tests and prepares what it works on: folders,
 * files on the dev server, a client key and TLS certificates. Runs that end by themselves go
 * through runWrapped, which feeds stdin, collects both output streams and reaps the child;
 * ToolProcess keeps a child running until it is stopped. Both start it through spawnTool, so they
 * share the same environment rules. setUp needs a running server, because it fetches a key there
 * before it calls the tool.
 */
#include "tool_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace synctest {

namespace fs = std::filesystem;

namespace {

// Limit for one whole run in runWrapped, not for a single poll.
constexpr auto k_tool_limit = std::chrono::seconds(180);

}  // namespace

std::string toolPath() {
    // The same tests also run against the AddressSanitizer build of the tool.
    const char* chosen = std::getenv("TAVLO_SYNC_TOOL");
    // A variable that is set but empty counts as unset, so the compiled-in path is used.
    return chosen != nullptr && *chosen != '\0' ? chosen : TAVLO_SYNC_BIN;
}

// Builds the environment in layers where the later one wins: inherited variables, then the home
// folders, then the proxy removal, then env.extra. Because extra comes last, a test can still
// override HOME or put a proxy back.
std::vector<std::string> environmentFor(const ToolEnv& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        // The split is at the first '=', so "A=b=c" becomes key "A" with value "b=c". An entry
        // without '=' is dropped.
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars["HOME"] = env.home;
    vars["XDG_CONFIG_HOME"] = env.home + "/xdg";
    // No proxy of the test machine may sit between the tool and loopback.
    for (const char* proxy :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        vars.erase(proxy);
    }
    for (const auto& [key, value] : env.extra)
        vars[key] = value;
    std::vector<std::string> list;
    for (const auto& [key, value] : vars)
        list.push_back(key + "=" + value);
    return list;
}

namespace {

// The result points into `texts`, which must stay alive and unchanged until the spawn call has
// returned. The closing nullptr marks the end of the array for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The parent's side of a started child: `in` is the write end of its stdin, `out` and `err` are
// the read ends of its output. Whoever receives this must close all three and reap pid.
struct Spawned {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};

// `wrapper`: a program and its arguments that run the tool (strace).
Spawned spawnTool(const std::vector<std::string>& args, const ToolEnv& env,
                  const std::vector<std::string>& wrapper = {}) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the original pipe ends out of the child, while the copies made by adddup2
    // stay open. Otherwise the child would hold the write end of its own stdin and never see end
    // of input.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> argv = wrapper;
    // With the wrapper {"strace", "-f"} and args {"x"} this gives: strace -f <tool> x. argv[0] is
    // then the wrapper, otherwise the tool itself.
    argv.push_back(toolPath());
    argv.insert(argv.end(), args.begin(), args.end());
    auto envList = environmentFor(env);
    auto argvP = pointers(argv);
    auto envP = pointers(envList);
    Spawned s;
    const int rc =
        posix_spawnp(&s.pid, argv[0].c_str(), &actions, nullptr, argvP.data(), envP.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up the child's ends. If it kept out[1] or err[1], reading the other
    // end would never report end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    s.in = in[1];
    s.out = out[0];
    s.err = err[0];
    return s;
}

// Yields -1 for a child ended by a signal, which cannot be mixed up with a real exit code from 0
// to 255.
int exitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavlo-sync-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards `pattern` holds the name of the
    // new folder.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away rights on the folder, which would block the removal. Errors go
    // into `ignored` because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void writeText(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    // A file that cannot be opened gives an empty string, just like an empty file; use exists() to
    // tell them apart.
    buffer << in.rdbuf();
    return buffer.str();
}

bool exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling symlink counts as existing.
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

// Maps each path relative to `root` to its content, so two folders can be compared directly.
// Folders get no entry, so an empty one leaves no trace. A symlink to a regular file appears with
// the content of its target.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).string()] = readText(entry.path().string());
        }
    }
    return files;
}

std::string base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Three bytes form 24 bits, read as four groups of six: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46 and thus "TWFu". Writing i + 2 < size() avoids the wraparound that size() - 2 would have
    // for short input. The casts keep bytes from 0x80 up from being sign-extended into the other
    // groups.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += table[(n >> s) & 63];
    }
    // One or two bytes are left over and are padded to four characters: "M" gives "TQ==", "Ma"
    // gives "TWE=".
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Expects one JSON document per line of stdout. A blank line is not skipped but handed to the
// parser; a final newline adds no extra entry.
std::vector<Json> ToolResult::jsonLines() const {
    std::vector<Json> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(Json::parse(line));
    return lines;
}

ToolResult runTool(const std::vector<std::string>& args, const ToolEnv& env,
                   const std::string& input) {
    return runWrapped({}, args, env, input);
}

ToolResult runWrapped(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                      const ToolEnv& env, const std::string& input) {
    Spawned s = spawnTool(args, env, wrapper);
    if (!input.empty()) {
        // If the tool exits without reading its input, write then fails instead of SIGPIPE ending
        // the test process. The setting stays in force after this call.
        signal(SIGPIPE, SIG_IGN);
        [[maybe_unused]] const ssize_t n = write(s.in, input.data(), input.size());
    }
    // Tells the tool that its input has ended; with empty `input` it sees that at once.
    close(s.in);
    ToolResult result;
    const auto deadline = std::chrono::steady_clock::now() + k_tool_limit;
    // Both streams are drained together, because a tool blocked on a full stderr pipe would never
    // finish its stdout, and the other way round.
    pollfd fds[2] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // The one-second timeout lets the loop check the deadline even when the tool is silent. An
        // interrupted poll is simply tried again.
        if (poll(fds, 2, 1000) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN. It must still reach read, whose
            // result 0 is what closes this side.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char chunk[8192];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the finished stream no longer
                // wakes the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Streams still open here mean the deadline has passed. Without the kill, wait4 could block
    // for good. The caller gets the output collected so far and, for a killed child, code -1.
    if (open > 0)
        kill(s.pid, SIGKILL);
    for (auto& fd : fds) {
        if (fd.fd >= 0)
            close(fd.fd);
    }
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and also reports its own resource usage; Linux gives ru_maxrss in KiB.
    wait4(s.pid, &status, 0, &usage);
    result.code = exitCode(status);
    result.maxRssKiB = usage.ru_maxrss;
    return result;
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, const ToolEnv& env) {
    Spawned s = spawnTool(args, env);
    // The tool gets no input here and sees end of file on stdin right away.
    close(s.in);
    close(s.err);
    pid_ = s.pid;
    outFd_ = s.out;
    out_.setFd(outFd_);
}

ToolProcess::~ToolProcess() {
    // pid_ is still positive only if stop() was not called, so a child is reaped exactly once.
    if (pid_ > 0)
        stop(SIGKILL);
    if (outFd_ >= 0)
        close(outFd_);
}

bool ToolProcess::waitForOutput(const std::string& text, std::chrono::seconds limit) {
    return out_.waitForText(text, limit);
}

// Sends the signal and blocks until the child has ended. A tool that handles the signal returns
// its own exit code, one that dies from it gives -1. Call it at most once: pid_ is -1 afterwards,
// and kill treats -1 as every process it may signal.
int ToolProcess::stop(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return exitCode(status);
}

// The tenant is the first path segment: "acme/docs/a.txt" belongs to "acme", while `path` is sent
// in full, tenant included. Base64 lets arbitrary bytes travel inside a JSON string.
void putSyncFile(const tavlo::testing::DevServer& server, const std::string& path,
                 const std::string& content, const std::string& mtime) {
    server.hook("PUT", "/__test__/sync/file",
                Json({{"tenant", path.substr(0, path.find('/'))},
                      {"path", path},
                      {"content_base64", base64(content)},
                      {"mtime", mtime}})
                    .dump());
}

void deleteSyncFile(const tavlo::testing::DevServer& server, const std::string& path) {
    server.hook("DELETE", "/__test__/sync/file",
                Json({{"tenant", path.substr(0, path.find('/'))}, {"path", path}}).dump());
}

// Logs in as the demo user and uses that session token to register a sync client. The returned
// token is the client's, not the session's. Every call sends a new registration.
std::string syncKey(const tavlo::testing::DevServer& server) {
    const auto login = Json::parse(
        server.hook("POST", "/api/v1/auth/login", R"({"username":"demo","password":"demo"})"));
    const auto answer =
        server.request("POST", "/api/v1/me/sync-clients", R"({"name":"Sync-Test"})",
                       {"Authorization: Bearer " + login.at("token").get<std::string>()});
    if (answer.status < 200 || answer.status > 299) {
        throw std::runtime_error("sync-clients answered " + std::to_string(answer.status));
    }
    return Json::parse(answer.body).at("token").get<std::string>();
}

// Returns the key so that a test can use it further. An empty caFile leaves out the --ca-datei
// option; a non-zero exit throws with the tool's stderr.
std::string setUp(const tavlo::testing::DevServer& server, const ToolEnv& env,
                  const std::string& caFile) {
    const std::string key = syncKey(server);
    std::vector<std::string> args{"einrichten", "--server", server.url(), "--schluessel", key};
    if (!caFile.empty())
        args.insert(args.end(), {"--ca-datei", caFile});
    const ToolResult result = runTool(args, env);
    if (result.code != 0)
        throw std::runtime_error("einrichten failed: " + result.err);
    return key;
}

// Runs a helper program to its end, with the unchanged environment of the test process and its
// output discarded. `args` must not be empty, and any result but exit code 0 throws.
void runProgram(const std::vector<std::string>& args) {
    std::vector<std::string> argv = args;
    auto argvP = pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, argvP.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (exitCode(status) != 0)
        throw std::runtime_error(args[0] + " failed");
}

// Creates two CAs and two server certificates, both signed by the first CA. The second CA signs
// nothing here, so trusting only it must fail on the chain, whereas the other-name certificate
// fails only on the host name. `folder` must exist already, since the first openssl call writes
// into it.
TlsFiles makeTls(const std::string& folder) {
    TlsFiles files{folder + "/ca.pem",     folder + "/other-ca.pem",   folder + "/server.pem",
                   folder + "/server.key", folder + "/other-name.pem", folder + "/other-name.key"};
    const std::string caKey = folder + "/ca.key";
    const std::string otherKey = folder + "/other-ca.key";
    const std::string csr = folder + "/server.csr";
    const std::string ext = folder + "/server.ext";
    runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey,
                "-out", files.caFile, "-days", "2", "-subj", "/CN=Tavlo Test CA"});
    runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", otherKey,
                "-out", files.otherCaFile, "-days", "2", "-subj", "/CN=Other CA"});
    runProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", files.key, "-out",
                csr, "-subj", "/CN=127.0.0.1"});
    // `openssl x509 -req` takes the extensions from this file. Clients that connect by address
    // compare it with an IP entry in subjectAltName, so a DNS entry would not match.
    writeText(ext,
              "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    runProgram({"openssl", "x509", "-req", "-in", csr, "-CA", files.caFile, "-CAkey", caKey,
                "-CAcreateserial", "-out", files.cert, "-days", "2", "-extfile", ext});
    const std::string otherCsr = folder + "/other-name.csr";
    const std::string otherExt = folder + "/other-name.ext";
    runProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", files.otherNameKey,
                "-out", otherCsr, "-subj", "/CN=tavlo.example.invalid"});
    // Same CA and same usages as above; only the name differs, so it does not match a server
    // reached as 127.0.0.1.
    writeText(otherExt,
              "subjectAltName=DNS:tavlo.example.invalid\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    runProgram({"openssl", "x509", "-req", "-in", otherCsr, "-CA", files.caFile, "-CAkey", caKey,
                "-CAcreateserial", "-out", files.otherNameCert, "-days", "2", "-extfile",
                otherExt});
    return files;
}

}  // namespace synctest
