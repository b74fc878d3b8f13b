/*
 * Runs the tavlo-sync program as a child process and turns what it prints into typed records.
 * StickTool::find() picks the executable; each command then builds an argument list, starts the
 * process within the caller's scope and answers through a callback. The fromJson() functions rest
 * on small readers that give a default for a missing member but throw StickOutputError for one of
 * the wrong type. Commands with a single answer catch such exceptions and deliver them inside the
 * Result, while sync() reads line by line and reports its outcome as events.
 */
#include "core/stick.h"

#include <glib.h>
#include <string.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/child_process.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/platform.h"

namespace tavlo::core {
namespace {

using Json = nlohmann::ordered_json;

// Matched with its trailing space and only at the start of a line; toolErrorText() cuts it off
// before the text is shown.
constexpr std::string_view k_error_prefix = "Fehler: ";

// Strips the space and the control characters from tab to carriage return, whatever the locale: "
// a b\r\n" becomes "a b".
std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

[[noreturn]] void wrongShape(const std::string& what) {
    throw StickOutputError("tavlo-sync gave an unreadable answer: " + what);
}

// Has to run before any member is read: find() on a JSON value that is not an object finds
// nothing, so an answer such as [] would otherwise pass as a record full of defaults.
const Json& requireObject(const Json& value, const char* what) {
    if (!value.is_object())
        wrongShape(std::string(what) + " is not an object");
    return value;
}

// A member; null counts as missing.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The fallback covers a missing or null member, not a wrong one: with a fallback of true,
// {"encrypted": null} gives true, while {"encrypted": "no"} throws.
bool flag(const Json& object, const char* key, bool fallback) {
    const Json* value = member(object, key);
    if (value == nullptr)
        return fallback;
    if (!value->is_boolean())
        wrongShape(std::string("\"") + key + "\" is not true or false");
    return value->get<bool>();
}

// Missing counts as 0. A number written with a fraction is refused even when it is whole: 3
// passes, 3.0 throws.
long long integer(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr)
        return 0;
    if (!value->is_number_integer())
        wrongShape(std::string("\"") + key + "\" is not a whole number");
    return value->get<long long>();
}

// An empty text is a value here; only a missing or null member gives nullopt.
std::optional<std::string> optionalText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_string())
        wrongShape(std::string("\"") + key + "\" is not a text");
    return value->get<std::string>();
}

// Checks the type of a member that is not kept.
void requireType(const Json& object, const char* key, bool (Json::*is)() const noexcept,
                 const char* type) {
    const Json* value = member(object, key);
    if (value != nullptr && !(value->*is)())
        wrongShape(std::string("\"") + key + "\" is not " + type);
}

// Null when the member is missing, so callers can skip their loop; any other type than a list
// throws.
const Json* list(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value != nullptr && !value->is_array())
        wrongShape(std::string("\"") + key + "\" is not a list");
    return value;
}

// A list of texts; empty when missing.
std::vector<std::string> texts(const Json& object, const char* key) {
    std::vector<std::string> values;
    if (const Json* items = list(object, key)) {
        for (const auto& item : *items) {
            if (!item.is_string())
                wrongShape(std::string("\"") + key + "\" holds something that is not a text");
            values.push_back(item.get<std::string>());
        }
    }
    return values;
}

// Text for display: a string comes without its quotes, null becomes empty and everything else
// keeps its JSON spelling, so 3 gives "3" and true gives "true".
std::string textForm(const Json& value) {
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

}  // namespace

// The last non-empty part between slashes or backslashes. "/media/usb/STICK/" gives "STICK": the
// closing slash stores that part in last, and the empty rest does not replace it. A path without
// any part, such as "/", is returned unchanged.
std::string folderName(const std::string& path) {
    std::string part;
    std::string last;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty())
                last = part;
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        last = part;
    return last.empty() ? path : last;
}

namespace {

// Blanks go first, so slashes in front of them are found too: "host// " becomes "host". Letter
// case is kept.
std::string normalisedServer(const std::string& server) {
    std::string text = trimmed(server);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// A folder as one argument of the tool. The tool reads every argument that
// begins with "--" as an option and has no end-of-options marker, so such a
// folder is named relative to the working folder instead.
std::string folderArgument(const std::string& folder) {
    return folder.rfind("--", 0) == 0 ? "./" + folder : folder;
}

// Follows symbolic links and turns down folders, so a folder that happens to be called tavlo-sync
// is passed over in the search.
bool isFile(const std::string& path) {
    return !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR);
}

// Asks the kernel for the running executable, which works whatever the working folder or the name
// the program was started with. Empty when the link cannot be read; findIn() then leaves this
// place out.
std::string programFolder() {
    gchar* target = g_file_read_link("/proc/self/exe", nullptr);
    if (target == nullptr)
        return {};
    gchar* folder = g_path_get_dirname(target);
    std::string text(folder);
    g_free(folder);
    g_free(target);
    return text;
}

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret) {
    // explicit_bzero() is not optimised away as a plain memset() could be. It must come before
    // clear(), after which size() is 0 and nothing would be overwritten.
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

// --- records ---

Json parseToolAnswer(const std::string& out) {
    try {
        return Json::parse(out);
    } catch (const Json::exception& error) {
        // Not only a syntax error: a number beyond what JSON numbers hold
        // ("1e999") fails the parse with another kind of error.
        wrongShape(std::string("no JSON (") + error.what() + ")");
    }
}

StickInfo StickInfo::fromJson(const Json& value) {
    requireObject(value, "a stick");
    StickInfo info;
    const std::optional<std::string> root = optionalText(value, "root");
    // The root is the one member a stick cannot do without; the others have a default or stay
    // unset.
    if (!root)
        wrongShape("a stick has no \"root\"");
    info.root = *root;
    info.marked = flag(value, "marked", false);
    info.same_server = flag(value, "same_server", false);
    // Missing counts as encrypted, unlike the two flags above, which default to false.
    info.encrypted = flag(value, "encrypted", true);
    if (const std::optional<std::string> lastSync = optionalText(value, "last_sync"))
        info.last_sync = parseDateTime(*lastSync);
    info.server = optionalText(value, "server");
    return info;
}

// The configured flag is needed as well: fromJson() stores a missing server as an empty text,
// which would otherwise match an empty address. "host/" and " host" count as the same server.
bool StickStatus::configuredFor(const std::string& other) const {
    return configured && normalisedServer(server) == normalisedServer(other);
}

StickStatus StickStatus::fromJson(const Json& value) {
    requireObject(value, "the status");
    StickStatus status;
    status.configured = flag(value, "configured", false);
    status.server = optionalText(value, "server").value_or("");
    // One unreadable stick throws out of the loop and fails the whole status; no partial list is
    // returned.
    if (const Json* sticks = list(value, "sticks")) {
        for (const auto& stick : *sticks)
            status.sticks.push_back(StickInfo::fromJson(stick));
    }
    return status;
}

SyncReport SyncReport::fromJson(const Json& value) {
    requireObject(value, "the report");
    requireType(value, "ok", &Json::is_boolean, "true or false");
    requireType(value, "bytes", &Json::is_number_integer, "a whole number");
    // "error" is null on success: a missing value, which member() skips.
    requireType(value, "error", &Json::is_string, "a text");
    SyncReport report;
    report.files = integer(value, "files");
    report.copied = integer(value, "copied");
    report.removed = integer(value, "removed");
    return report;
}

StickCheck StickCheck::fromJson(const Json& value) {
    requireObject(value, "the check");
    StickCheck check;
    check.files = integer(value, "files");
    check.ok = integer(value, "ok");
    check.damaged = texts(value, "damaged");
    check.missing = texts(value, "missing");
    check.newCount = integer(value, "new");
    return check;
}

// Joins the trimmed names that are not blank: "Acme " and "Disk" give "Acme Disk", and a blank
// vendor leaves just "Disk" without a leading space. With neither name, the ids stand in, as in
// "USB 1234:abcd".
std::string UsbDevice::label() const {
    std::string text;
    for (const auto& part : {vendor, product}) {
        if (!part)
            continue;
        const std::string name = trimmed(*part);
        if (name.empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += name;
    }
    return text.empty() ? "USB " + vendor_id + ":" + product_id : text;
}

// Without a serial number the key ends in a colon, as in "1234:abcd:", and two devices of the same
// model then share it.
std::string UsbDevice::key() const {
    return vendor_id + ":" + product_id + ":" + serial.value_or("");
}

UsbDevice UsbDevice::fromJson(const Json& value) {
    requireObject(value, "a device");
    requireType(value, "capacity", &Json::is_number_integer, "a whole number");
    UsbDevice device;
    device.vendor = optionalText(value, "vendor");
    device.product = optionalText(value, "product");
    device.serial = optionalText(value, "serial");
    device.vendor_id = optionalText(value, "vendor_id").value_or("");
    device.product_id = optionalText(value, "product_id").value_or("");
    return device;
}

UsbReport UsbReport::fromJson(const Json& value) {
    requireObject(value, "the report");
    UsbReport report;
    report.found = integer(value, "found");
    report.newCount = integer(value, "new");
    if (const Json* known = list(value, "known")) {
        for (const auto& entry : *known) {
            requireObject(entry, "a known device");
            std::map<std::string, std::string> texts;
            // Every member is kept under its own name, whatever it is: {"count": 2, "note": null}
            // becomes "count" with "2" and "note" with an empty text.
            for (const auto& [key, item] : entry.items())
                texts[key] = textForm(item);
            report.known.push_back(std::move(texts));
        }
    }
    return report;
}

UsbScan UsbScan::fromJson(const Json& value) {
    requireObject(value, "the device list");
    UsbScan scan;
    if (const Json* devices = list(value, "devices")) {
        for (const auto& device : *devices)
            scan.devices.push_back(UsbDevice::fromJson(device));
    }
    // Stays unset when the answer carries no report or a null one.
    if (const Json* report = member(value, "report"))
        scan.report = UsbReport::fromJson(*report);
    return scan;
}

// Reads one output line of a sync. ended tells the caller that this was the tool's last word,
// "done" or "error"; everything else is progress, including JSON that is not an object. Throws
// StickOutputError for a "done" whose report is missing or malformed.
SyncEvent syncEventOf(const std::string& line, bool& ended) {
    ended = false;
    Json value;
    try {
        value = Json::parse(line);
    } catch (const Json::exception&) {
        // Also a number no JSON number holds ("1e999"), which is not a
        // parse_error: the line is shown as it is.
        return SyncEvent::progress(line);
    }
    const Json* event = value.is_object() ? member(value, "event") : nullptr;
    // An event that is missing or not a text leaves kind empty, which equals neither "done" nor
    // "error", so the line falls through to progress.
    const std::optional<std::string> kind = event != nullptr && event->is_string()
                                                ? std::optional(event->get<std::string>())
                                                : std::nullopt;
    if (kind == "done") {
        ended = true;
        const Json* report = member(value, "report");
        if (report == nullptr)
            wrongShape("the end of the sync has no report");
        return SyncEvent::end(SyncReport::fromJson(*report));
    }
    const Json* text = value.is_object() ? member(value, "text") : nullptr;
    const std::optional<std::string> message =
        text != nullptr ? std::optional(textForm(*text)) : std::nullopt;
    if (kind == "error") {
        ended = true;
        return SyncEvent::failure(message.value_or(t("common.error")));
    }
    // {"event": "copy", "text": "a.pdf"} shows "a.pdf"; without a text the raw line is shown, so
    // no output is lost.
    return SyncEvent::progress(message.value_or(line));
}

// Picks the message to show for a failed run. "10 %\nFehler: no stick\n" is trimmed, the last line
// break before the prefix is found at 4, and the text from 4 + 1 + 8 = 13 on is "no stick". When
// the prefix opens the whole text, everything after it is kept. Without any prefix the full text
// is used, and with no text at all a message naming the exit code.
std::string toolErrorText(const std::string& standardError, int exitCode) {
    const std::string text = trimmed(standardError);
    if (text.rfind(k_error_prefix, 0) == 0)
        return text.substr(k_error_prefix.size());
    // A check prints its progress on standard error before a failure.
    const std::size_t line = text.rfind("\n" + std::string(k_error_prefix));
    if (line != std::string::npos)
        return text.substr(line + 1 + k_error_prefix.size());
    if (!text.empty())
        return text;
    return t("stick.exit", {{"code", std::to_string(exitCode)}});
}

// --- the tool ---

std::optional<StickTool> StickTool::find() {
    Environment& env = environment();
    return findIn(env.get("TAVLO_SYNC_BIN"), programFolder(), env.get("PATH"));
}

// The order of the candidates is the order of preference: the named file, the folder of the
// program, then the search path. A named file that does not exist is no error; the search moves
// on.
std::optional<StickTool> StickTool::findIn(const std::optional<std::string>& named,
                                           const std::string& folder,
                                           const std::optional<std::string>& searchPath) {
    std::vector<std::string> candidates;
    if (named && !named->empty())
        candidates.push_back(*named);
    if (!folder.empty())
        candidates.push_back(folder + "/tavlo-sync");
    if (searchPath) {
        std::size_t start = 0;
        // Runs up to and including size(), and each round starts one past the last colon. "/a::/b"
        // gives 0 to 2, the empty 3 to 3, and 4 to 6; start is then 7 and the loop ends. Empty
        // entries, which a shell reads as the working folder, are skipped.
        while (start <= searchPath->size()) {
            std::size_t end = searchPath->find(':', start);
            if (end == std::string::npos)
                end = searchPath->size();
            if (end > start)
                candidates.push_back(searchPath->substr(start, end - start) + "/tavlo-sync");
            start = end + 1;
        }
    }
    // Whether a candidate may be run shows when it is run: a file that
    // cannot be started fails there with the system's reason.
    for (const auto& candidate : candidates) {
        if (isFile(candidate))
            return StickTool(candidate);
    }
    return std::nullopt;
}

// Shared path of the commands that give one answer: puts the tool's path in front of the
// arguments, starts it and hands its standard output to parse once it has exited with 0. Any other
// exit code becomes a StickException with the text from toolErrorText(). parse runs later, in the
// callback, so it must not refer to locals of the caller.
template <typename T>
void StickTool::run(Scope& scope, std::vector<std::string> arguments,
                    std::optional<std::string_view> input,
                    std::function<T(const std::string& out)> parse, Callback<T> done) const {
    arguments.insert(arguments.begin(), path_);
    runProcess(scope, arguments, input,
               [parse = std::move(parse), done = std::move(done)](Result<ProcessOutcome> result) {
                   // Only the making of the answer is inside the try. done runs after it, so an
                   // exception thrown by done itself is not caught and cannot lead to a second
                   // call.
                   auto answer = [&]() -> Result<T> {
                       try {
                           const ProcessOutcome& outcome = result.get();
                           if (outcome.exitCode != 0) {
                               throw StickException(toolErrorText(outcome.err, outcome.exitCode));
                           }
                           // Result<void> has no value to take, but parse still runs, so it can
                           // reject the output by throwing.
                           if constexpr (std::is_void_v<T>) {
                               parse(outcome.out);
                               return Result<T>();
                           } else {
                               return Result<T>(parse(outcome.out));
                           }
                       } catch (...) {
                           return Result<T>(std::current_exception());
                       }
                   }();
                   done(std::move(answer));
               });
}

void StickTool::status(Scope& scope, Callback<StickStatus> done) const {
    // The empty braces become an empty folder list and so select the overload below.
    status(scope, {}, std::move(done));
}

void StickTool::status(Scope& scope, const std::vector<std::string>& folders,
                       Callback<StickStatus> done) const {
    std::vector<std::string> arguments = {"status", "--json"};
    for (const auto& folder : folders)
        arguments.push_back(folderArgument(folder));
    run<StickStatus>(
        scope, std::move(arguments), std::nullopt,
        [](const std::string& out) { return StickStatus::fromJson(parseToolAnswer(out)); },
        std::move(done));
}

// The key goes to the tool on standard input, not among its arguments, which the system's process
// list would show. It is taken by value so that this copy can be wiped; a caller that passes a
// copy still has to wipe its own.
void StickTool::setup(Scope& scope, const std::string& server, std::string key,
                      Callback<std::string> done) const {
    std::string input = key + "\n";
    wipe(key);
    // The child reads the key from a pipe that is filled before it starts;
    // this copy is not needed any longer once the run has begun.
    run<std::string>(
        scope, {"einrichten", "--server", server, "--schluessel", "-"}, input,
        [](const std::string& out) { return trimmed(out); }, std::move(done));
    // Not earlier: run() receives a view of this string, not a copy.
    wipe(input);
}

// The output is ignored; an exit code of 0 is the whole answer.
void StickTool::mark(Scope& scope, const std::string& root, Callback<void> done) const {
    run<void>(
        scope, {"markieren", folderArgument(root), "--json"}, std::nullopt,
        [](const std::string&) {}, std::move(done));
}

void StickTool::usb(Scope& scope, bool report, Callback<UsbScan> done) const {
    std::vector<std::string> arguments = {"geraete"};
    // The answer is read the same way in both cases, since UsbScan::fromJson() accepts a missing
    // report.
    if (!report)
        arguments.push_back("--nur-anzeigen");
    arguments.push_back("--json");
    run<UsbScan>(
        scope, std::move(arguments), std::nullopt,
        [](const std::string& out) { return UsbScan::fromJson(parseToolAnswer(out)); },
        std::move(done));
}

// Does not use run(), which takes every exit code but 0 for a failure. Here code 1 with output is
// an answer: {"damaged": ["a.pdf"]} arrives as a StickCheck with one damaged file. Code 1 with
// blank output, or any other code, is an error.
void StickTool::check(Scope& scope, const std::string& root, Callback<StickCheck> done) const {
    runProcess(
        scope, {path_, "pruefen", folderArgument(root), "--json"}, std::nullopt,
        [done = std::move(done)](Result<ProcessOutcome> result) {
            auto answer = [&]() -> Result<StickCheck> {
                try {
                    const ProcessOutcome& outcome = result.get();
                    // Damaged or missing files: the answer, then status 1.
                    const bool answered = outcome.exitCode == 0 ||
                                          (outcome.exitCode == 1 && !trimmed(outcome.out).empty());
                    if (!answered) {
                        throw StickException(toolErrorText(outcome.err, outcome.exitCode));
                    }
                    return Result<StickCheck>(StickCheck::fromJson(parseToolAnswer(outcome.out)));
                } catch (...) {
                    return Result<StickCheck>(std::current_exception());
                }
            }();
            done(std::move(answer));
        });
}

// event receives the progress and the outcome of the sync, finished the end of the process. A
// failure the tool reports arrives as an event, after which finished still gets a success, so a
// caller must watch the events to learn how the sync went.
void StickTool::sync(Scope& scope, const std::string& root, std::function<void(SyncEvent)> event,
                     Callback<void> finished) const {
    // Whether the tool has said its last word; shared by the line reader and
    // the end of the run.
    auto ended = std::make_shared<bool>(false);
    streamProcess(
        scope, {path_, "abgleichen", folderArgument(root), "--json"},
        [event, ended](std::string line) {
            // A blank line is no JSON and would otherwise show up as an empty progress message.
            if (trimmed(line).empty())
                return;
            bool last = false;
            SyncEvent next;
            try {
                next = syncEventOf(line, last);
            } catch (const StickOutputError& error) {
                // A "done" the app cannot read: the run ended, but not in a
                // way it can report.
                last = true;
                next = SyncEvent::failure(error.what());
            }
            // Set but never cleared, so a progress line after the last word does not make the run
            // look unfinished.
            if (last)
                *ended = true;
            event(std::move(next));
        },
        [event, ended, finished = std::move(finished)](Result<ProcessOutcome> result) {
            if (!result.ok()) {
                // No failure event in this case: the error goes to finished alone.
                finished(result.error());
                return;
            }
            // A tool that failed before its first JSON line (no configuration,
            // wrong arguments, a crash) still ends the run with one failure.
            if (!*ended) {
                const ProcessOutcome& outcome = result.get();
                // Also reached when the tool exits with 0 without a "done"; if it printed no error
                // text either, the message names exit code 0.
                event(SyncEvent::failure(toolErrorText(outcome.err, outcome.exitCode)));
            }
            // Success means only that the process ran to its end; the event before it carries the
            // outcome.
            finished(Result<void>());
        });
}

}  // namespace tavlo::core
