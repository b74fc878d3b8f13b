#pragma once

// The bridge to the backup-stick tool. The app never reads or writes a stick
// itself: it runs `tavlo-sync` as a child process, one process per call, and
// turns the tool's JSON answers into the small records below. The tool's
// command line and JSON (docs/sync.md, "For programs that drive the tool")
// are the whole interface; nothing is linked between the two programs.
//
// Every call is asynchronous like the server client's: it takes the caller's
// Scope and a callback, and the answer arrives from the main loop (see
// async.h and child_process.h). Calls may overlap; the tool holds no state
// besides its path.

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"

namespace tavlo::core {

// The tool refused: it exited with a status other than 0. The message is a
// ready display text (the tool's own, without its "Fehler: " prefix); it is
// also what what() gives.
class StickException : public std::runtime_error {
  public:
    explicit StickException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// Output of the tool that does not have the documented shape. Not a
// StickException: the tool broke its contract rather than refused.
class StickOutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using StickTime = std::chrono::system_clock::time_point;

// The name of a drive's folder: its last part split at "/" and "\" (a mount
// folder under /media gives the drive's own name), or the whole folder when
// it has no such part.
std::string folderName(const std::string& folder);

// One folder the tool examined.
struct StickInfo {
    std::string root;
    bool marked = false;
    bool same_server = false;
    bool encrypted = true;
    std::optional<StickTime> last_sync;
    std::optional<std::string> server;  // the marker's server

    // The drive's own name: folderName() of the root.
    std::string label() const { return folderName(root); }
    // Throws StickOutputError for a missing root or a value of the wrong type.
    static StickInfo fromJson(const nlohmann::ordered_json& value);
};

struct StickStatus {
    bool configured = false;
    std::string server;  // the server the tool is set up for; empty when not
    std::vector<StickInfo> sticks;

    // Set up, and for exactly this server (blanks and trailing "/" ignored).
    bool configuredFor(const std::string& server) const;
    static StickStatus fromJson(const nlohmann::ordered_json& value);
};

// The report of a finished sync.
struct SyncReport {
    long long files = 0;
    long long copied = 0;
    long long removed = 0;

    bool operator==(const SyncReport&) const = default;
    static SyncReport fromJson(const nlohmann::ordered_json& value);
};

// The outcome of checking a stick's copies against the checksums recorded
// when they were fetched (`pruefen --json`).
struct StickCheck {
    long long files = 0;               // the documents the stick's state lists
    long long ok = 0;                  // read back as recorded
    std::vector<std::string> damaged;  // server paths
    std::vector<std::string> missing;
    long long newCount = 0;  // fetched before checksums existed: recorded now

    // Nothing damaged or missing.
    bool intact() const { return damaged.empty() && missing.empty(); }
    bool operator==(const StickCheck&) const = default;
    static StickCheck fromJson(const nlohmann::ordered_json& value);
};

// One event of a running sync: progress (a text), its end (a report), or
// its failure (a text, failed).
struct SyncEvent {
    std::optional<std::string> text;
    std::optional<SyncReport> report;
    bool failed = false;

    static SyncEvent progress(std::string text) { return {std::move(text), std::nullopt, false}; }
    static SyncEvent end(SyncReport report) { return {std::nullopt, report, false}; }
    static SyncEvent failure(std::string text) { return {std::move(text), std::nullopt, true}; }
    bool operator==(const SyncEvent&) const = default;
};

struct UsbDevice {
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    std::string vendor_id;
    std::string product_id;

    // "Vendor Product", or "USB 0781:5581" without names.
    std::string label() const;
    // vendor id ":" product id ":" serial (empty without one): identical
    // devices without serial numbers share a key.
    std::string key() const;
    bool operator==(const UsbDevice&) const = default;
    static UsbDevice fromJson(const nlohmann::ordered_json& value);
};

// The server's answer to a report of the devices.
struct UsbReport {
    long long found = 0;
    long long newCount = 0;
    // The known inventory items, each with at least "name", "tenant", "url";
    // every value as text (null as the empty text).
    std::vector<std::map<std::string, std::string>> known;

    static UsbReport fromJson(const nlohmann::ordered_json& value);
};

struct UsbScan {
    std::vector<UsbDevice> devices;
    std::optional<UsbReport> report;

    static UsbScan fromJson(const nlohmann::ordered_json& value);
};

// The tool's standard output as one JSON value; StickOutputError when it is
// none.
nlohmann::ordered_json parseToolAnswer(const std::string& out);

// Turns one line of `abgleichen --json` into its event. A line that is not
// JSON is progress showing the line itself; `ended` tells whether it was the
// run's last word ("done" or "error"). Throws StickOutputError for a "done"
// without a readable report.
SyncEvent syncEventOf(const std::string& line, bool& ended);

// The display text of a failed run: the tool's message, from the line of
// standard error that begins with its "Fehler: " prefix (progress printed
// before it is left out), without that prefix; the whole standard error when
// no line begins so; "stick.exit" with the code when it is empty.
std::string toolErrorText(const std::string& standardError, int exitCode);

class StickTool {
  public:
    explicit StickTool(std::string path) : path_(std::move(path)) {}

    // The tool named by TAVLO_SYNC_BIN, else the one next to the running
    // program, else the first on PATH; none when no candidate is a file.
    static std::optional<StickTool> find();
    // The search behind find(): `named` first (when not empty), then
    // `programFolder`/tavlo-sync (when a folder is given), then every
    // non-empty entry of the colon-separated `searchPath`.
    static std::optional<StickTool> findIn(const std::optional<std::string>& named,
                                           const std::string& programFolder,
                                           const std::optional<std::string>& searchPath);

    const std::string& path() const { return path_; }

    // What is set up and which drives are sticks. Without folders the tool
    // examines the drives it finds itself; with folders, those.
    void status(Scope& scope, Callback<StickStatus> done) const;
    void status(Scope& scope, const std::vector<std::string>& folders,
                Callback<StickStatus> done) const;
    // Connects the tool to `server` with a sync key. The key travels on the
    // tool's standard input only; the tool stores it and no copy is kept
    // here. Gives the tool's confirmation line.
    void setup(Scope& scope, const std::string& server, std::string key,
               Callback<std::string> done) const;
    // Marks the folder as an encrypted backup stick of the configured server.
    void mark(Scope& scope, const std::string& root, Callback<void> done) const;
    // The USB devices; with report, also reported to the server (the report
    // is present when at least one device was found).
    void usb(Scope& scope, bool report, Callback<UsbScan> done) const;
    // Reads every copy on the stick and compares it with its checksum.
    // Damaged or missing files are an answer, not a failure (the tool ends
    // with status 1 after printing them); the next sync fetches them again.
    // A folder that is no marked stick, or one a sync works on, fails with
    // the tool's message. Works without the tool being set up.
    void check(Scope& scope, const std::string& root, Callback<StickCheck> done) const;
    // Synchronises the stick: each event goes to `event` as the tool prints
    // it; `finished` follows the last one. It fails only when the tool could
    // not be started; every other failure is a failure event, and there is
    // exactly one end or failure event per run.
    void sync(Scope& scope, const std::string& root, std::function<void(SyncEvent)> event,
              Callback<void> finished) const;

  private:
    // Runs the tool with arguments; a status other than 0 fails with
    // StickException, otherwise `parse` makes the answer from standard output.
    template <typename T>
    void run(Scope& scope, std::vector<std::string> arguments,
             std::optional<std::string_view> input, std::function<T(const std::string& out)> parse,
             Callback<T> done) const;

    std::string path_;
};

}  // namespace tavlo::core
