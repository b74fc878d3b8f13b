#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dev_server.h"
#include "line_reader.h"

// Helpers of the sync tests: temporary folders, the built tavlo-sync as a
// real child process, a sync key from the stand-in server, a private CA.
namespace synctest {

using Json = nlohmann::json;

// The built tavlo-sync.
std::string toolPath();
// The environment of a tool run: this process's, with its own home and
// configuration folder and without proxies.
struct ToolEnv;
std::vector<std::string> environmentFor(const ToolEnv& env);

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void writeText(const std::string& path, const std::string& content);
// Standard base64 with padding, as the stand-in server's hooks take file bytes.
std::string base64(const std::string& bytes);
std::string readText(const std::string& path);
bool exists(const std::string& path);
// Regular files below a folder, relative path -> contents.
std::map<std::string, std::string> tree(const std::string& root);

struct ToolResult {
    int code = -1;
    std::string out;
    std::string err;
    long maxRssKiB = 0;  // the tool's peak resident memory
    std::vector<Json> jsonLines() const;
};

// The environment every tool run gets: its own home and configuration
// folder, so the user's real configuration is never touched.
struct ToolEnv {
    std::string home;
    std::map<std::string, std::string> extra;  // e.g. TZ, PATH
    std::string configFile() const { return home + "/xdg/tavlo-sync/config.json"; }
};

ToolResult runTool(const std::vector<std::string>& args, const ToolEnv& env,
                   const std::string& input = {});
// The same through a program that runs the tool: `wrapper` (e.g. strace and
// its arguments) comes first, then the tool and `args`.
ToolResult runWrapped(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                      const ToolEnv& env, const std::string& input = {});

// A running tool, for the command that never ends by itself.
class ToolProcess {
  public:
    ToolProcess(const std::vector<std::string>& args, const ToolEnv& env);
    ~ToolProcess();
    // Reads standard output until it holds `text`; false on timeout or end.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit);
    // Sends the signal and waits for the exit code (-1 when killed by a signal).
    int stop(int signal);
    const std::string& out() const { return out_.text(); }

  private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    tavlo::testing::LineReader out_;
};

// Lists a file for the stick on the server (its tenant is the path's first
// part), with these bytes and this modification time text; or takes it off.
void putSyncFile(const tavlo::testing::DevServer& server, const std::string& path,
                 const std::string& content, const std::string& mtime);
void deleteSyncFile(const tavlo::testing::DevServer& server, const std::string& path);

// A sync key the real way: sign in as demo and ask for a sync client.
std::string syncKey(const tavlo::testing::DevServer& server);
// Sets the tool up against the server with a fresh key; returns the key.
std::string setUp(const tavlo::testing::DevServer& server, const ToolEnv& env,
                  const std::string& caFile = {});

struct TlsFiles {
    std::string caFile;
    std::string otherCaFile;  // a CA that did not sign the server certificate
    std::string cert;
    std::string key;
    std::string otherNameCert;  // signed by the CA, for another name than 127.0.0.1
    std::string otherNameKey;
};
// A private CA and server certificates for 127.0.0.1 and for another name,
// made with openssl.
TlsFiles makeTls(const std::string& folder);

// Runs a program with exactly these arguments; throws unless it exits 0.
void runProgram(const std::vector<std::string>& argv);

}  // namespace synctest
