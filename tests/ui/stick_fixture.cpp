/*
 * Prepares the sync tool a backup-stick test runs against and builds the JSON that the fake one
 * prints. beforeState points TAVLO_SYNC_BIN at the chosen tool and, for the real one, redirects
 * the process environment and fills media_, which SetUp then copies into the controller's folder
 * source, so beforeState has to run first. For the fake, setStatus and setDevices write JSON files
 * into its folder and register shell text that prints them, so a later call changes what the next
 * run answers. TearDown puts the environment back.
 */
#include "stick_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tavlo::ui::testing {

namespace fs = std::filesystem;

namespace {

// Writes beside the target and renames over it, so a script that cats the file at that moment
// reads the old answer or the new one, not half of one. The unnamed stream dies at the end of its
// statement, which closes the file before the rename.
void writeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, path);
}

}  // namespace

void StickTest::beforeState() {
    switch (tool()) {
        case Tool::None:
            break;
        case Tool::Fake:
            platform().environment->variables["TAVLO_SYNC_BIN"] = fake_.path();
            break;
        case Tool::Real:
            platform().environment->variables["TAVLO_SYNC_BIN"] = TAVLO_SYNC_TOOL;
            // The tool is a child process: it reads the real environment.
            // Its configuration goes into this test's folder.
            for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
                const char* value = std::getenv(name);
                // nullopt records that the variable was unset, which TearDown must tell apart from
                // an empty value.
                savedEnvironment_.emplace_back(
                    name, value ? std::optional<std::string>(value) : std::nullopt);
                ::setenv(name, configFolder().c_str(), 1);
            }
            media_ = configFolder() + "/media";
            shelf_ = configFolder() + "/shelf";
            fs::create_directories(media_);
            fs::create_directories(shelf_);
            break;
    }
}

void StickTest::SetUp() {
    ScreenTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it is checked here
    // before stick() dereferences the state's controller.
    if (IsSkipped() || HasFatalFailure() || tool() != Tool::Real)
        return;
    stick().setFolderSource([media = media_] {
        std::vector<std::string> folders;
        std::error_code error;
        // The folder is read anew on each call, so drives can come and go during a test. With the
        // error argument a missing folder gives an empty list instead of an exception.
        for (const auto& entry : fs::directory_iterator(media, error)) {
            if (entry.is_directory())
                folders.push_back(entry.path().string());
        }
        std::sort(folders.begin(), folders.end());
        return folders;
    });
}

void StickTest::TearDown() {
    // The base class shuts down first, while the test's own configuration folder is still in the
    // environment.
    ScreenTest::TearDown();
    for (const auto& [name, value] : savedEnvironment_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

nlohmann::json StickTest::drive(const std::string& root, bool marked, bool sameServer,
                                std::optional<std::string> server,
                                std::optional<std::string> lastSync) {
    nlohmann::json stick = {{"root", root}, {"marked", marked}};
    // Without a server the key is left out, whereas a missing last sync is written as null.
    if (server)
        stick["server"] = *server;
    stick["same_server"] = sameServer;
    if (marked)
        stick["encrypted"] = true;
    stick["last_sync"] = lastSync ? nlohmann::json(*lastSync) : nlohmann::json(nullptr);
    return stick;
}

void StickTest::setStatus(bool configured, const std::string& server,
                          const std::vector<nlohmann::json>& drives) {
    const std::string file = fake_.folder() + "/status.json";
    const nlohmann::json answer = {
        {"version", "2.0"}, {"configured", configured}, {"server", server}, {"sticks", drives}};
    writeFile(file, answer.dump() + "\n");
    fake_.answer("status", "cat '" + file + "'");
}

void StickTest::setOurStatus(const std::vector<nlohmann::json>& drives) {
    setStatus(true, server().url(), drives);
}

nlohmann::json StickTest::device(const std::string& vendorId, const std::string& productId,
                                 std::optional<std::string> serial,
                                 std::optional<std::string> vendor,
                                 std::optional<std::string> product) {
    const auto orNull = [](const std::optional<std::string>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    return {{"vendor", orNull(vendor)}, {"product", orNull(product)}, {"serial", orNull(serial)},
            {"vendor_id", vendorId},    {"product_id", productId},    {"capacity", nullptr}};
}

void StickTest::setDevices(const std::vector<nlohmann::json>& devices, long long newCount,
                           const std::vector<nlohmann::json>& known) {
    const std::string list = fake_.folder() + "/devices.json";
    const std::string report = fake_.folder() + "/report.json";
    writeFile(list, nlohmann::json({{"devices", devices}, {"report", nullptr}}).dump() + "\n");
    const nlohmann::json answer =
        devices.empty()
            ? nlohmann::json(nullptr)
            : nlohmann::json({{"found", devices.size()}, {"new", newCount}, {"known", known}});
    writeFile(report, nlohmann::json({{"devices", devices}, {"report", answer}}).dump() + "\n");
    // With --nur-anzeigen the list is printed at once. Otherwise the script waits at the report
    // gate, which is opened below; a test that closes it again can look at a running report.
    fake_.answer("geraete", "if [ \"$2\" = --nur-anzeigen ]; then cat '" + list +
                                "'; else wait_for \"$gate/report\"; cat '" + report + "'; fi");
    fake_.open("report");
}

int StickTest::calls(const std::string& command, const std::string& second) const {
    int count = 0;
    for (const auto& call : fake_.calls(command)) {
        // args[0] is the command itself, so the second word is args[1].
        if (second.empty() || (call.args.size() > 1 && call.args[1] == second))
            ++count;
    }
    return count;
}

int StickTest::serverReports() {
    return static_cast<int>(
        nlohmann::json::parse(server().hook("GET", "/__test__/sync/reports")).size());
}

bool StickTest::await(const std::function<void(StickController::Done)>& start) {
    bool done = false;
    start([&done] { done = true; });
    return waitFor([&] { return done; }, std::chrono::seconds(60));
}

}  // namespace tavlo::ui::testing
