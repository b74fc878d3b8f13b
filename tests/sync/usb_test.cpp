// The USB scan on a fake device tree, the report to the server and the two
// desktop helpers with stand-in programs on PATH.
#include "usb.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "api.h"
#include "cli.h"
#include "error.h"
#include "tool_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace syncstick;
using synctest::TempDir;
using synctest::writeText;

// A small /sys: root hub, external hub, a stick with its disk below an
// interface, a keyboard with a blank manufacturer, a device without vendor
// id, and an unrelated disk.
struct FakeSys {
    // Members are initialised in declaration order and both paths below are built from this
    // folder, so it has to stay first.
    TempDir dir;
    std::string bus = dir / "bus/usb/devices";
    std::string block = dir / "block";

    // Devices are nested under devices/ and only linked flat into the bus folder, as in sysfs.
    // That a stick hangs below a hub, or a disk below a stick, shows only in where the links lead.
    FakeSys() {
        const std::string root = dir / "devices/pci0000:00/usb1";
        // Class 09 is the USB hub class. Neither this root hub nor the external one may appear
        // among the two devices the tests expect.
        device(root, "usb1", {{"idVendor", "1d6b"}, {"idProduct", "0002"}, {"bDeviceClass", "09"}});
        device(root + "/1-1", "1-1",
               {{"idVendor", "05e3"}, {"idProduct", "0610"}, {"bDeviceClass", "09"}});
        const std::string stick = root + "/1-1/1-1.2";
        // The line ends and outer blanks are deliberate: the tests expect "0781" and the
        // manufacturer without them.
        device(stick, "1-1.2",
               {{"idVendor", "0781\n"},
                {"idProduct", "5581"},
                {"bDeviceClass", "00"},
                {"manufacturer", " SanDisk \n"},
                {"product", "Extreme"},
                {"serial", "4C530001231122109452\n"}});
        // An interface is linked in the bus folder like a device and even has a vendor id here, so
        // a scan going by idVendor alone would list the stick twice.
        device(stick + "/1-1.2:1.0", "1-1.2:1.0",
               {{"idVendor", "0781"}, {"bInterfaceClass", "08"}});
        // The disk sits four folders below the stick, so its capacity can be found only by
        // matching a path further up, not the direct parent.
        const std::string scsi = stick + "/1-1.2:1.0/host0/target0:0:0/0:0:0:0";
        fs::create_directories(scsi);
        // The size file counts 512-byte sectors: 62521344 * 512 = 32010928128 bytes.
        disk("sda", scsi, "62521344\n");
        // The blank manufacturer has to come out as no value rather than an empty text; the serial
        // file is left out altogether.
        device(root + "/1-3", "1-3",
               {{"idVendor", "046d"},
                {"idProduct", "c31c"},
                {"manufacturer", "   \n"},
                {"product", "USB Keyboard"}});
        device(root + "/1-4", "1-4", {{"idProduct", "0001"}});
        // These disks lead outside the USB tree, so their sizes must not end up as the capacity of
        // a USB device.
        const std::string virt = dir / "devices/virtio0/block";
        fs::create_directories(virt);
        disk("vda", virt, "2097152");
        disk("loop0", dir / "devices/virtual/loop0", "0");
    }

    // The folder may already exist, but the link may not: create_directory_symlink throws on a
    // second call with the same name in one tree.
    void device(const std::string& folder, const std::string& name,
                const std::map<std::string, std::string>& files) {
        fs::create_directories(folder);
        for (const auto& [file, content] : files)
            writeText(folder + "/" + file, content);
        fs::create_directories(bus);
        fs::create_directory_symlink(folder, bus + "/" + name);
    }
    void disk(const std::string& name, const std::string& deviceFolder, const std::string& size) {
        fs::create_directories(block + "/" + name);
        fs::create_directories(deviceFolder);
        fs::create_directory_symlink(deviceFolder, block + "/" + name + "/device");
        writeText(block + "/" + name + "/size", size);
    }
};

TEST(USBLinux, ListsRealDevicesWithDiskCapacity) {
    FakeSys sys;
    const auto devices = USBLinux(sys.bus, sys.block);
    // The checks below go by position and expect 1-1.2 before 1-3. A folder listing has no
    // promised order, so the scan's result has to be ordered.
    ASSERT_EQ(devices.size(), 2u);
    const Device& stick = devices[0];
    EXPECT_EQ(stick.Vendor, "SanDisk");
    EXPECT_EQ(stick.Product, "Extreme");
    EXPECT_EQ(stick.Serial, "4C530001231122109452");
    EXPECT_EQ(stick.VendorID, "0781");
    EXPECT_EQ(stick.ProductID, "5581");
    // The product is above the 32-bit limit of 4294967295, hence the ull suffix.
    EXPECT_EQ(stick.Capacity, 62521344ull * 512);
    EXPECT_EQ(usbID(stick), "0781:5581:4C530001231122109452");

    const Device& keyboard = devices[1];
    EXPECT_EQ(keyboard.Vendor, std::nullopt);
    EXPECT_EQ(keyboard.Serial, std::nullopt);
    EXPECT_EQ(keyboard.Capacity, std::nullopt);
    // Without a serial the last colon stays, so the id still has three parts.
    EXPECT_EQ(usbID(keyboard), "046d:c31c:");
    // Comparing the dumped text also pins the key order, and that absent values are written as
    // null instead of being dropped.
    EXPECT_EQ(keyboard.toJSON().dump(),
              R"({"vendor":null,"product":"USB Keyboard","serial":null,"vendor_id":"046d",)"
              R"("product_id":"c31c","capacity":null})");
}

TEST(USBLinux, UnlistableFolderGivesNoDevices) {
    FakeSys sys;
    // An exception would fail the test as well: a folder that is not there has to give an empty
    // list.
    EXPECT_TRUE(USBLinux(sys.dir / "fehlt", sys.block).empty());
    // Without the block folder the devices are still there, without capacity.
    const auto devices = USBLinux(sys.bus, sys.dir / "fehlt");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].Capacity, std::nullopt);
}

// The callbacks keep a pointer to this object, so it must outlive them and stay where it is while
// they are in use.
struct Recorded {
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<std::string> opened;
    NotifyFn notify() {
        return [this](const std::string& t, const std::string& x) { notes.emplace_back(t, x); };
    }
    OpenFn open() {
        return [this](const std::string& a) { opened.push_back(a); };
    }
};

TEST(ReportUSB, KnownItemsAndNewDevicesAreAnnounced) {
    tavlo::testing::DevServer server;
    // The address ends in a slash here, while the page expected below has a single one, so joining
    // must not double it.
    API client(server.url() + "/", synctest::syncKey(server));
    FakeSys sys;
    const auto devices = USBLinux(sys.bus, sys.block);
    Recorded rec;
    // The stick matches an inventory item and the keyboard does not, which gives two found, one
    // new and one known.
    const USBAnswer answer = ReportUSB(client, devices, true, rec.notify(), rec.open());
    EXPECT_EQ(answer.Found, 2);
    EXPECT_EQ(answer.New, 1);
    ASSERT_TRUE(answer.Known);
    ASSERT_EQ(answer.Known->size(), 1u);
    // The answer holds a path on the server; the notification and the browser both have to get the
    // full address.
    const std::string page = server.url() + (*answer.Known)[0].url;
    EXPECT_EQ(rec.notes,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Tavlo – bekanntes Gerät",
                   "Backup-Stick SanDisk Extreme (Schublade Flur) (haus): " + page},
                  {"Tavlo", "1 neue(s) USB-Gerät(e) unter Inventar → Erkannte Geräte"}}));
    EXPECT_EQ(rec.opened, std::vector<std::string>{page});

    // The server got exactly the device objects, keys in order.
    const auto log = synctest::Json::parse(server.hook("GET", "/__test__/log"));
    // The last entry is the report, whatever requests the sign-in made before it.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["path"], "/api/v1/sync/geraete");
    EXPECT_EQ(log.back()["headers"]["content-type"], "application/json");
    EXPECT_EQ(log.back()["body"], "{\"devices\":[" + devices[0].toJSON().dump() + "," +
                                      devices[1].toJSON().dump() + "]}");

    // Reported again: nothing new, and without open map nothing is opened.
    Recorded again;
    // The server has now seen the keyboard, so the count of new devices drops to 0 and the summary
    // note is left out. Only the note for the known stick remains.
    const USBAnswer second = ReportUSB(client, devices, false, again.notify(), again.open());
    EXPECT_EQ(second.New, 0);
    ASSERT_EQ(again.notes.size(), 1u);
    EXPECT_EQ(again.notes[0].first, "Tavlo – bekanntes Gerät");
    EXPECT_TRUE(again.opened.empty());
}

TEST(ReportUSB, MalformedAnswerIsNoToolError) {
    tavlo::testing::DevServer server;
    API client(server.url(), synctest::syncKey(server));
    // Status 200 with a body that is no JSON lets the request itself succeed, so that only the
    // decoding can fail.
    server.hook("POST", "/__test__/faults",
                R"({"path":"/api/v1/sync/geraete","status":200,"body":"kein json",)"
                R"("content_type":"application/json"})");
    try {
        // Returning normally fails the test and so does Error; any other standard exception
        // passes. The Error handler stands first because a general handler before it could catch
        // an Error too.
        ReportUSB(client, {Device{}}, false, {});
        ADD_FAILURE();
    } catch (const Error&) {
        ADD_FAILURE() << "a decoding failure must not be a tool Error";
    } catch (const std::exception&) {
    }
}

// PATH with a folder of stand-in desktop programs in front, for one test.
class DesktopPrograms : public ::testing::Test {
  protected:
    TempDir bin;
    // Read while the fixture is constructed, before SetUp changes PATH.
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    void SetUp() override { setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1); }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
    void program(const std::string& name, const std::string& script) {
        const std::string path = bin / name;
        writeText(path, "#!/bin/sh\n" + script);
        fs::permissions(path, fs::perms::owner_all);
    }
    // For programs that run on after their starter has returned: looks up to 600 times, 50 ms
    // apart, so about 30 seconds before giving up.
    static bool waitFor(const std::string& path, const std::string& text) {
        for (int i = 0; i < 600; ++i) {
            if (synctest::readText(path).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(DesktopPrograms, NotifyPassesTitleAndTextAsTwoArguments) {
    // Logging $# shows whether the text was split, and appending would show a second start as an
    // additional line.
    program("notify-send", "printf '%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" >> " + bin / "log" + "\n");
    // Passed through a shell, this text would lose its quotes and run touch. The log is read
    // straight afterwards, so Notify has to return only once the program is done.
    Notify("Tavlo", "Stick \"A\"; $(touch " + bin / "pwned" + ")");
    EXPECT_EQ(synctest::readText(bin / "log"),
              "2|Tavlo|Stick \"A\"; $(touch " + bin / "pwned" + ")\n");
    EXPECT_FALSE(synctest::exists(bin / "pwned"));
}

TEST_F(DesktopPrograms, NotifyStopsAHangingProgram) {
    // exec replaces the shell by sleep under the same process id, so the id in the file is that of
    // the process that hangs.
    program("notify-send", "echo $$ > " + bin / "pid" + "\nexec sleep 300\n");
    Notify("Tavlo", "hängt");
    const pid_t pid = std::stoi(synctest::readText(bin / "pid"));
    // Signal 0 only asks whether the process exists. A killed but unreaped child would still be
    // found and give 0.
    EXPECT_EQ(kill(pid, 0), -1);  // killed and reaped
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(DesktopPrograms, OpenBrowserStartsXdgOpenAndLeavesNoChild) {
    program("xdg-open", "printf '%s\\n' \"$1\" >> " + bin / "opened" + "\n");
    openBrowser("file:///etc/passwd");  // not a web page: not handed on
    openBrowser("https://tavlo.local/inventar/17?a=1&b=2");
    // The program runs in the background, so its output has to be awaited before the exact
    // comparison, which would also reveal a line from the refused address.
    ASSERT_TRUE(waitFor(bin / "opened", "https://tavlo.local/inventar/17?a=1&b=2\n"));
    EXPECT_EQ(synctest::readText(bin / "opened"), "https://tavlo.local/inventar/17?a=1&b=2\n");
    // ECHILD means the test process has no child at all, neither running (that would give 0) nor
    // ended and unreaped. A child left by an earlier test would fail this too.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Sets environment variables for the life of the object, then puts them back.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The old value is copied before setenv, which may invalidate the pointer from getenv.
            // An unset variable is kept apart from an empty one so that it can be unset again.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, old] : saved_) {
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct CommandResult {
    int code = -1;
    std::string out;
    std::string err;
};

// The command line in this process, with the devices of `source`.
CommandResult command(const std::vector<std::string>& args, const DeviceSource& source) {
    std::ostringstream out;
    std::ostringstream err;
    // Only what goes through the C++ streams is captured; output written directly to the file
    // descriptors would pass by.
    auto* oldOut = std::cout.rdbuf(out.rdbuf());
    auto* oldErr = std::cerr.rdbuf(err.rdbuf());
    CommandResult result;
    result.code = run(args, source);
    // The old buffers go back before the local streams are destroyed, otherwise std::cout and
    // std::cerr would point to freed buffers.
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// The command on the devices of a fake device tree: what it shows, what it
// prints as JSON and what it reports, as literal text.
TEST(Geraete, ShowsAndReportsTheDevicesOfTheDeviceTree) {
    tavlo::testing::DevServer server;
    TempDir home;
    TempDir noPrograms;  // no notify-send to start
    // The command runs in this process and finds its configuration through these variables, in the
    // same place as ToolEnv::configFile(). The server is declared earlier and so starts with the
    // usual PATH.
    const ScopedEnvironment environment(
        {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home / "xdg"}, {"PATH", noPrograms.path()}});
    FakeSys sys;
    const DeviceSource tree = [&] { return USBLinux(sys.bus, sys.block); };
    // The closing brace is left off so that either a report or just "}" can follow.
    const std::string devices =
        R"({"devices":[{"vendor":"SanDisk","product":"Extreme","serial":"4C530001231122109452",)"
        R"("vendor_id":"0781","product_id":"5581","capacity":32010928128},)"
        R"({"vendor":null,"product":"USB Keyboard","serial":null,"vendor_id":"046d",)"
        R"("product_id":"c31c","capacity":null}])";

    // Only shown: nothing needs the server.
    auto r = command({"geraete", "--nur-anzeigen", "--json"}, tree);
    // setUp has not run yet, so this also shows that no stored key is needed.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, devices + R"(,"report":null})" + "\n");
    r = command({"geraete", "--nur-anzeigen"}, tree);
    EXPECT_EQ(r.out,
              "SanDisk – Extreme  Seriennummer: 4C530001231122109452\n"
              "? – USB Keyboard  Seriennummer: –\n");

    // Reported: the stick is a known item of the demo inventory, the
    // keyboard is new.
    synctest::setUp(server, synctest::ToolEnv{home.path(), {}});
    // Drops the requests made by setUp, so that the log holds exactly the one report.
    server.hook("DELETE", "/__test__/log");
    r = command({"geraete", "--json"}, tree);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto known = synctest::Json::parse(r.out)["report"]["known"];
    ASSERT_EQ(known.size(), 1u) << r.out;
    // The item's address is taken from the output, as the test cannot know it beforehand.
    const std::string page = known[0]["url"];
    const std::string report =
        R"j(,"report":{"found":2,"new":1,"known":[{"name":"Backup-Stick SanDisk Extreme )j"
        R"j((Schublade Flur)","tenant":"haus","url":")j" +
        page + R"j("}]}})j" + "\n";
    EXPECT_EQ(r.out, devices + report);
    const auto log = synctest::Json::parse(server.hook("GET", "/__test__/log"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["body"], devices + "}");

    // A second report of the same devices: the keyboard is no longer new, and the text output
    // shows the full address where the JSON had only the path.
    r = command({"geraete"}, tree);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "SanDisk – Extreme  Seriennummer: 4C530001231122109452\n"
              "? – USB Keyboard  Seriennummer: –\n"
              "Tavlo – bekanntes Gerät: Backup-Stick SanDisk Extreme (Schublade Flur) (haus): " +
                  server.url() + page +
                  "\n"
                  "Gemeldet: 2, neu im Eingang: 0, bekannt: 1\n");

    // Without devices: with --json nothing is sent, without it the empty
    // report is.
    FakeSys none;
    // The folder is emptied but kept, so this is a successful listing without devices and not a
    // missing folder.
    fs::remove_all(none.bus);
    fs::create_directories(none.bus);
    const DeviceSource empty = [&] { return USBLinux(none.bus, none.block); };
    server.hook("DELETE", "/__test__/log");
    r = command({"geraete", "--json"}, empty);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"devices":[],"report":null})"
                     "\n");
    EXPECT_TRUE(synctest::Json::parse(server.hook("GET", "/__test__/log")).empty());
    r = command({"geraete"}, empty);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Gemeldet: 0, neu im Eingang: 0, bekannt: 0\n");
}

}  // namespace
