/*
 * Runs the command line from the argument list to the exit code. run() answers help and version
 * itself and passes everything else to command(), which picks the function for the first word;
 * that function parses its own arguments with parseArgs. Commands that talk to the server first
 * get their configuration and client from connect(). Failures travel up as exceptions to run(),
 * which writes them to standard error and returns 1 for the tool's own errors and 2 for others.
 * Where --json is given, JSON replaces the readable text on standard output.
 */
#include "cli.h"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "api.h"
#include "check.h"
#include "config.h"
#include "error.h"
#include "local_time.h"
#include "marker.h"
#include "sync.h"
#include "usb.h"
#include "watch.h"

namespace syncstick {

namespace {

using OJson = nlohmann::ordered_json;

constexpr const char* k_sync_key_prefix = "tsk_";
// Applies when --intervall is missing or empty.
constexpr auto k_default_interval = std::chrono::seconds(10);

// Wrong use of the command line: exit code 2, like every failure that is not
// the tool's own.
[[noreturn]] void usageFail(const std::string& message) {
    throw std::invalid_argument(message);
}

// One value per line, flushed at once, so a program reading the output gets each event as it
// happens. Bytes that are not valid UTF-8, as a path may contain, are replaced instead of making
// dump() throw.
void writeJSON(const OJson& value) {
    std::cout << value.dump(-1, ' ', false, OJson::error_handler_t::replace) << '\n' << std::flush;
}

// The flush brings out a question that ends without a newline before readLine() waits for the
// answer.
void print(const std::string& text) {
    std::cout << text << std::flush;
}

// Text of nothing but white space gives an empty string. The casts are needed because isspace is
// undefined for negative char values, which the bytes of an umlaut can be.
std::string trim(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

// One line of standard input without its newline; at the end of input the
// text read so far.
std::string readLine() {
    std::string line;
    std::getline(std::cin, line);
    return line;
}

struct Session {
    Config config;
    std::unique_ptr<API> client;
};

// Callers mostly do this before they parse their arguments, so a missing setup is reported ahead
// of wrong usage.
Session connect() {
    Session session;
    session.config = LoadConfig();
    session.client =
        std::make_unique<API>(session.config.Server, session.config.Token, session.config.CAFile);
    return session;
}

// A missing member and a null one both count as empty text; any other type makes the answer
// unreadable.
std::string textMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw fail("Antwort von Tavlo unlesbar: %v", {std::string(key) + " ist kein Text"});
    return it->get<std::string>();
}

// The configuration is saved last: a failure while asking the server or reading its answer leaves
// by exception before SaveConfig is reached.
void einrichten(const std::vector<std::string>& rest) {
    const Parsed p = parseArgs(rest, {"--server", "--schluessel", "--ca-datei"}, {});
    const auto value = [&p](const char* name) {
        const auto it = p.values.find(name);
        return it == p.values.end() ? std::string() : it->second;
    };
    const std::string server = value("--server");
    std::string key = value("--schluessel");
    if (server.empty() || key.empty())
        usageFail("einrichten braucht --server und --schluessel");
    // Reading the key from standard input keeps it out of the argument list, which other processes
    // may be able to see.
    if (key == "-") {
        key = trim(readLine());
        if (key.empty())
            usageFail("kein Schlüssel auf stdin");
    }
    std::optional<std::string> caFile;
    if (!value("--ca-datei").empty()) {
        // Saved absolute, so later runs from another folder still find it.
        caFile = std::filesystem::absolute(value("--ca-datei")).lexically_normal().string();
    }
    API client(server, key, caFile);
    const Hello hello = readHello(client.JSON("/api/v1/sync/hallo"));
    std::string tenants;
    for (const auto& code : hello.tenants) {
        if (!tenants.empty())
            tenants += ", ";
        tenants += code;
    }
    if (tenants.empty())
        tenants = "keine (nur als Besitzer)";
    // The address is stored as the client reports it, not as it was typed.
    const std::string path = SaveConfig(Config{client.Server(), key, caFile});
    print(format("Verbunden als %s (%s), Mandanten: %s. Gespeichert in %s.\n",
                 {hello.user, hello.client, tenants, path}));
}

void markieren(const std::vector<std::string>& rest) {
    const Session session = connect();
    const Parsed p = parseArgs(rest, {}, {"--lesbar", "--ja-ich-weiss", "--json"});
    if (p.args.size() != 1)
        usageFail("markieren braucht genau einen Ordner");
    const bool json = p.switches.count("--json") > 0;
    bool readable = p.switches.count("--lesbar") > 0;
    const bool confirmed = p.switches.count("--ja-ich-weiss") > 0;
    // The question below would land in the middle of the JSON output, so the confirmation must
    // already be among the arguments.
    if (json && readable && !confirmed)
        usageFail("--lesbar mit --json braucht --ja-ich-weiss");
    if (readable && !confirmed) {
        print(
            "Lesbar heißt: Wer den Stick findet, kann alle Dokumente lesen. Wirklich? [ja/nein] ");
        // At the end of input this is empty, which counts as a no.
        std::string answer = trim(readLine());
        for (auto& c : answer)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A no drops only the readable mode. The command goes on and marks the stick as encrypted.
        if (answer != "ja") {
            print("Abgebrochen – Stick bleibt verschlüsselt.\n");
            readable = false;
        }
    }
    const StickMarker marker = Mark(p.args[0], session.client->Server(), !readable);
    if (json) {
        std::cout << marker.toJSON(-1) << '\n' << std::flush;
    } else {
        print(format("Markiert (%s).\n", {readable ? "LESBAR" : "verschlüsselt"}));
    }
}

// A run over a large stick reads a few texts of megabytes (the state, the
// manifest) and builds long lists, one after another. Memory it frees stays
// with the process and serves what comes next: handing it back and asking
// again costs a page fault for every page, which on a virtual machine can
// cost more than reading the texts.
void keepFreedMemory() {
    // 268,435,456 bytes, which still fits the int that mallopt takes.
    constexpr int k_bytes = 256 << 20;
    ::mallopt(M_MMAP_THRESHOLD, k_bytes);
    ::mallopt(M_TRIM_THRESHOLD, k_bytes);
}

void abgleichen(const std::vector<std::string>& rest) {
    // Comes before anything large is allocated, so the settings hold for the whole run.
    keepFreedMemory();
    const Session session = connect();
    const Parsed p = parseArgs(rest, {}, {"--json"});
    if (p.args.size() != 1)
        usageFail("abgleichen braucht genau einen Ordner");
    const bool json = p.switches.count("--json") > 0;
    const auto now = Clock::now();
    // With --json each progress text becomes an event of its own on a single line, so the output
    // can be read line by line while the run goes on.
    const Progress progress = [json](const std::string& text) {
        if (json) {
            writeJSON(OJson{{"event", "log"}, {"text", text}});
        } else {
            print(text + "\n");
        }
    };
    Report report;
    try {
        report = Sync(p.args[0], *session.client, now, progress);
    } catch (...) {
        // The event tells a program reading standard output why no "done" follows. Rethrowing
        // still lets run() write the message to standard error and choose the exit code. Wrong
        // arguments or a missing setup fail before this block and go to run() alone.
        if (json)
            writeJSON(OJson{{"event", "error"}, {"text", errText(std::current_exception())}});
        throw;
    }
    if (json) {
        writeJSON(OJson{{"event", "done"}, {"report", report.toJSON()}});
    } else {
        print(format("Fertig: %d Dateien, %d neu/geändert, %d ins Versionsarchiv. Stick kann ab.\n",
                     {std::to_string(report.Files), std::to_string(report.Copied),
                      std::to_string(report.Removed)}));
    }
}

// Progress on standard error, at most once a second: rewritten in place on a
// terminal, one line each time otherwise (a log, a program reading it).
class ProgressLine {
  public:
    ProgressLine() : terminal_(::isatty(STDERR_FILENO) == 1) {}
    // When Check throws, unwinding clears the line before run() prints the failure, so the message
    // does not start behind leftover progress text.
    ~ProgressLine() { clear(); }
    void show(const std::string& text) {
        const auto now = std::chrono::steady_clock::now();
        // A text that comes too early is dropped, not kept for later, so the last count of a check
        // may never appear.
        if (now - last_ < std::chrono::seconds(1))
            return;
        last_ = now;
        if (terminal_) {
            // The carriage return goes back to the start of the line, and the escape sequence
            // erases what a longer text before it left behind.
            std::cerr << '\r' << text << "\033[K" << std::flush;
            shown_ = true;
        } else {
            std::cerr << text << '\n' << std::flush;
        }
    }
    void clear() {
        // shown_ is set only on a terminal, so no control characters reach a log, and a second
        // call does nothing.
        if (shown_)
            std::cerr << "\r\033[K" << std::flush;
        shown_ = false;
    }

  private:
    const bool terminal_;
    bool shown_ = false;
    // The first text after a second of work: a quick check shows none.
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Needs no connect(): the check works from the stick alone.
void pruefen(const std::vector<std::string>& rest) {
    const Parsed p = parseArgs(rest, {}, {"--json"});
    if (p.args.size() != 1)
        usageFail("pruefen braucht genau einen Ordner");
    keepFreedMemory();
    ProgressLine line;
    // The callback holds a reference to the progress line, which outlives the call to Check.
    const CheckResult result = Check(p.args[0], [&line](int64_t checked, int64_t total) {
        line.show(
            format("%d von %d Dateien geprüft", {std::to_string(checked), std::to_string(total)}));
    });
    // Standard error and standard output often share a terminal; the progress has to be gone
    // before the result is printed.
    line.clear();
    if (p.switches.count("--json")) {
        writeJSON(result.toJSON());
    } else {
        // Both lists in path order, as one.
        auto damaged = result.Damaged.begin();
        auto missing = result.Missing.begin();
        std::string lines;
        // Merges two lists that are each sorted already. With damaged "b" and missing "a" and "c",
        // the lines come out as a, b, c. Once one list is used up, the other supplies the rest.
        while (damaged != result.Damaged.end() || missing != result.Missing.end()) {
            if (missing == result.Missing.end() ||
                (damaged != result.Damaged.end() && *damaged < *missing)) {
                lines += format("beschädigt: %s\n", {*damaged++});
            } else {
                lines += format("fehlt: %s\n", {*missing++});
            }
        }
        print(lines + format("Geprüft: %d Dateien, %d in Ordnung, %d beschädigt, %d fehlen, "
                             "%d neu erfasst.\n",
                             {std::to_string(result.Files), std::to_string(result.OK),
                              std::to_string(result.Damaged.size()),
                              std::to_string(result.Missing.size()), std::to_string(result.New)}));
    }
    // The full result is out by now, in either format. The exception then gives the run a non-zero
    // exit code, so a script notices bad copies without reading the text.
    const size_t bad = result.Damaged.size() + result.Missing.size();
    if (bad > 0) {
        throw fail("%d Dateien beschädigt oder fehlend – der nächste Abgleich holt sie neu.",
                   {std::to_string(bad)});
    }
}

// _exit may be called from a signal handler, unlike exit. It runs no destructors and flushes no
// streams, and the 0 makes an interruption count as a normal end.
extern "C" void endOnInterrupt(int) {
    // Ends at once, even in the middle of a sync: a half-fetched file is only
    // a ".tavlo-" leftover and the next run fetches it again.
    ::_exit(0);
}

void beobachten(const std::vector<std::string>& rest, const DeviceSource& devices) {
    const Session session = connect();
    const Parsed p = parseArgs(rest, {"--intervall"}, {"--usb", "--karte-oeffnen"});
    WatchSettings settings;
    settings.devices = devices;
    // A bad interval is refused here, before the waiting line is printed.
    settings.interval = parseInterval(p);
    settings.usb = p.switches.count("--usb") > 0;
    settings.openMap = p.switches.count("--karte-oeffnen") > 0;
    // The handler is in place before the line appears, so whoever waits for
    // the line can interrupt at once.
    struct sigaction action {};
    action.sa_handler = endOnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    print("Warte auf den Backup-Stick (linux) – Strg+C beendet.\n");
    Watch(*session.client, session.config.Server, settings);
}

OJson devicesJSON(const std::vector<Device>& devices) {
    OJson list = OJson::array();
    for (const auto& device : devices)
        list.push_back(device.toJSON());
    return list;
}

void printDevices(const std::vector<Device>& devices) {
    for (const auto& d : devices) {
        print(format("%s – %s  Seriennummer: %s\n",
                     {d.Vendor.value_or("?"), d.Product.value_or("?"), d.Serial.value_or("–")}));
    }
}

// With --nur-anzeigen the devices are listed without configuration or server. That is why the
// arguments are parsed before connect() and, if that failed or the switch is absent, once more
// after it.
void geraete(const std::vector<std::string>& rest, const DeviceSource& source) {
    const std::set<std::string> switches{"--nur-anzeigen", "--json"};
    std::optional<Parsed> first;
    try {
        first = parseArgs(rest, {}, switches);
    } catch (const std::invalid_argument&) {
        // Reported below, after the configuration had its say.
    }
    if (first && first->switches.count("--nur-anzeigen")) {
        const auto devices = source();
        if (first->switches.count("--json")) {
            writeJSON(OJson{{"devices", devicesJSON(devices)}, {"report", nullptr}});
        } else {
            printDevices(devices);
        }
        return;
    }
    const Session session = connect();
    // Repeats the usage failure swallowed above, if there was one; otherwise the result is the
    // same as before.
    const Parsed p = parseArgs(rest, {}, switches);
    const auto devices = source();
    if (p.switches.count("--json")) {
        // Without devices the server is not asked and the report stays null. The JSON form also
        // passes no Notify, unlike the text form below.
        OJson report = nullptr;
        if (!devices.empty())
            report = ReportUSB(*session.client, devices, false, {}).toJSON();
        writeJSON(OJson{{"devices", devicesJSON(devices)}, {"report", report}});
        return;
    }
    printDevices(devices);
    const USBAnswer answer = ReportUSB(*session.client, devices, false, Notify);
    // A missing list of known devices is counted as 0.
    print(format("Gemeldet: %d, neu im Eingang: %d, bekannt: %d\n",
                 {std::to_string(answer.Found), std::to_string(answer.New),
                  std::to_string(answer.Known ? answer.Known->size() : 0)}));
}

// Looks only at the local configuration and the folders and creates no client, so it also answers
// while the server is out of reach. Without arguments the folders come from CandidateRoots().
void status(const std::vector<std::string>& rest) {
    const Parsed p = parseArgs(rest, {}, {"--json"});
    const std::vector<std::string> folders = p.args.empty() ? CandidateRoots() : p.args;
    bool configured = false;
    std::string server;
    try {
        const Config config = LoadConfig();
        // A configuration without a token counts as not set up, and the server then stays empty in
        // the output.
        if (!config.Token.empty()) {
            configured = true;
            server = config.Server;
        }
    } catch (const std::exception&) {
        // Not set up yet is an answer here, not a failure.
    }
    OJson sticks = OJson::array();
    std::string lines;
    for (const auto& folder : folders) {
        OJson stick;
        stick["root"] = folder;
        const auto marker = ReadMarker(folder);
        if (!marker) {
            // These three keys are present for every folder, marked or not, so a reader can rely
            // on them.
            stick["marked"] = false;
            stick["same_server"] = false;
            stick["last_sync"] = nullptr;
            lines += format("%s – nicht markiert\n", {folder});
            sticks.push_back(stick);
            continue;
        }
        // Both addresses go through trimSlashes first, so they are compared in the same form.
        // Without a configuration no stick counts as one of this server.
        const bool same = configured && trimSlashes(marker->Server) == trimSlashes(server);
        std::optional<std::string> lastSync;
        struct stat st {};
        // The time of the last sync is the modification time of the state file. Check puts that
        // time back after it rewrites the file, so a check does not pass for a sync. No state file
        // means never synced.
        if (::stat(statePath(folder).c_str(), &st) == 0)
            lastSync = rfc3339(st.st_mtime);
        stick["marked"] = true;
        // An identifier, server or kind that the marker does not give is left out, not written as
        // null.
        if (!marker->ID.empty())
            stick["id"] = marker->ID;
        if (!marker->Server.empty())
            stick["server"] = marker->Server;
        stick["same_server"] = same;
        if (marker->Encrypted)
            stick["encrypted"] = *marker->Encrypted;
        stick["last_sync"] = lastSync ? OJson(*lastSync) : OJson(nullptr);
        sticks.push_back(stick);
        // The other server is tested first: the text then names it and leaves out the date, which
        // the JSON still carries.
        if (!same) {
            lines +=
                format("%s – Backup-Stick eines anderen Servers (%s)\n", {folder, marker->Server});
        } else if (lastSync) {
            lines += format("%s – Backup-Stick, zuletzt abgeglichen %s\n", {folder, *lastSync});
        } else {
            lines += format("%s – Backup-Stick, noch nie abgeglichen\n", {folder});
        }
    }
    if (p.switches.count("--json")) {
        writeJSON(OJson{{"version", k_protocol_version},
                        {"configured", configured},
                        {"server", server},
                        {"sticks", sticks}});
        return;
    }
    print(configured ? format("Eingerichtet für %s\n", {server})
                     : std::string(k_not_configured) + "\n");
    print(lines);
}

// Words must match exactly. An unknown one is wrong usage, and the whole help text follows the
// message.
void command(const std::string& word, const std::vector<std::string>& rest,
             const DeviceSource& devices) {
    if (word == "einrichten")
        return einrichten(rest);
    if (word == "markieren")
        return markieren(rest);
    if (word == "abgleichen")
        return abgleichen(rest);
    if (word == "pruefen")
        return pruefen(rest);
    if (word == "beobachten")
        return beobachten(rest, devices);
    // An empty source is replaced by the real USB list here, while beobachten hands it to Watch
    // through its settings as it is.
    if (word == "geraete")
        return geraete(rest, devices ? devices : DeviceSource(USBDevices));
    if (word == "status")
        return status(rest);
    usageFail("unbekannter Befehl " + quote(word) + "\n\n" + usageText());
}

}  // namespace

// Turns "0.5" into 500,000,000 nanoseconds. The whole text must be a finite number above zero,
// otherwise it is wrong usage.
std::chrono::nanoseconds parseInterval(const Parsed& p) {
    const auto it = p.values.find("--intervall");
    if (it == p.values.end() || it->second.empty())
        return k_default_interval;
    const std::string& text = it->second;
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    // strtod would skip leading white space. Such text becomes NaN instead, and end stays null, so
    // the test below refuses it. Reading text[0] is fine because empty text has already returned.
    const double seconds =
        std::isspace(static_cast<unsigned char>(text[0])) ? std::nan("") : std::strtod(start, &end);
    const double nanos = seconds * 1e9;
    // "5s" fails because strtod stops after the first of two characters. The limit stays just
    // below the largest int64_t, about 9.22e18, since converting a larger double would be
    // undefined: 1e10 seconds are 1e19 nanoseconds and are refused.
    if (end != start + text.size() || !std::isfinite(seconds) || !(seconds > 0) ||
        nanos >= 9.2e18) {
        usageFail("--intervall braucht eine Zahl größer 0");
    }
    return std::chrono::nanoseconds(static_cast<int64_t>(nanos));
}

// Missing names become empty text and a missing or null tenant list an empty one, which einrichten
// reports as "keine". Members of the wrong type are a failure, so a strange answer cannot end up
// in a saved configuration.
Hello readHello(const nlohmann::json& answer) {
    if (!answer.is_object())
        throw fail("Antwort von Tavlo unlesbar: %v", {"kein JSON-Objekt"});
    Hello hello;
    hello.user = textMember(answer, "user");
    hello.client = textMember(answer, "client");
    if (const auto it = answer.find("tenants"); it != answer.end() && !it->is_null()) {
        if (!it->is_array())
            throw fail("Antwort von Tavlo unlesbar: %v", {"tenants ist keine Liste"});
        for (const auto& code : *it) {
            if (!code.is_string())
                throw fail("Antwort von Tavlo unlesbar: %v", {"tenants enthält keinen Text"});
            hello.tenants.push_back(code.get<std::string>());
        }
    }
    return hello;
}

// Sorts arguments into values, switches and plain ones in a single pass. Options may stand before
// or after the folder, and a repeated value option keeps its last value.
Parsed parseArgs(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                 const std::set<std::string>& switches) {
    Parsed parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const size_t eq = arg.find('=');
        // Only the first equals sign separates: "--server=a=b" gives the name "--server" and the
        // value "a=b". Without one, the name is the whole argument.
        const std::string name = arg.substr(0, eq);
        if (valueOptions.count(name)) {
            if (eq != std::string::npos) {
                parsed.values[name] = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like, even if it starts with
                // dashes; this is how "--schluessel -" gets its "-". Advancing i keeps it from
                // being read again as an argument.
                parsed.values[name] = args[++i];
            } else {
                usageFail(name + " braucht einen Wert");
            }
        } else if (switches.count(arg)) {
            // Switches are compared as a whole, so "--json=1" does not match and ends up as an
            // unknown option.
            parsed.switches.insert(arg);
        } else if (arg.rfind("--", 0) == 0) {
            usageFail("unbekannte Option " + arg);
        } else {
            // Only two leading dashes make an option; "-x" is kept as a plain argument.
            parsed.args.push_back(arg);
        }
    }
    return parsed;
}

std::string usageText() {
    return std::string("Tavlo Sync-Client für den Backup-Stick (Version ") + k_protocol_version +
           ")\n\n  tavlo-sync einrichten --server URL --schluessel " + k_sync_key_prefix +
           "… [--ca-datei DATEI]\n"
           "  tavlo-sync markieren ORDNER [--lesbar [--ja-ich-weiss]]\n"
           "  tavlo-sync abgleichen ORDNER\n"
           "  tavlo-sync pruefen ORDNER [--json]\n"
           "  tavlo-sync beobachten [--intervall SEKUNDEN] [--usb] [--karte-oeffnen]\n"
           "  tavlo-sync geraete [--nur-anzeigen] [--json]\n"
           "  tavlo-sync status [ORDNER…] [--json]\n";
}

int run(const std::vector<std::string>& args, const DeviceSource& devices) {
    // Help and version count only as the first word and work without any setup. Calling the tool
    // with no arguments is not a failure.
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "hilfe") {
        print(usageText());
        return 0;
    }
    if (args[0] == "--version" || args[0] == "version") {
        print(format("tavlo-sync %s (Protokoll %s)\n", {k_program_version, k_protocol_version}));
        return 0;
    }
    try {
        command(args[0], std::vector<std::string>(args.begin() + 1, args.end()), devices);
        return 0;
    } catch (...) {
        const auto failure = std::current_exception();
        // Output already printed goes out before the message, so the two keep their order on a
        // shared terminal.
        std::cout << std::flush;
        std::cerr << "Fehler: " << errText(failure) << '\n' << std::flush;
        return isToolError(failure) ? 1 : 2;
    }
}

int run(int argc, char** argv) {
    std::vector<std::string> args;
    // Starts at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return run(args);
}

}  // namespace syncstick
