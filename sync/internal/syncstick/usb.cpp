/*
 * Finds attached USB devices by reading small text files from the kernel's device tree, reports
 * them to the server as JSON and turns the answer into notifications and, on request, opened
 * pages. USBLinux first collects the disks with their sizes, then gives each device the disk whose
 * real path lies below its own. ReportUSB posts that list, has decodeUSBAnswer check the reply and
 * hands the results to the callbacks. Scanning leaves out what it cannot read, whereas a reply
 * with wrong JSON types throws.
 */
#include "usb.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>

#include "api.h"
#include "error.h"
#include "files.h"
#include "process.h"

namespace syncstick {

namespace fs = std::filesystem;

namespace {

constexpr auto k_notify_limit = std::chrono::seconds(10);
// The kernel counts the "size" of a block device in units of 512 bytes, whatever sector size the
// disk itself uses.
constexpr uint64_t k_sector_bytes = 512;

std::string trim(const std::string& text) {
    const auto first =
        std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
    const auto last = std::find_if_not(text.rbegin(), text.rend(),
                                       [](unsigned char c) { return std::isspace(c); });
    // For blank text `first` is the end and `last.base()` the beginning, so building a string from
    // them would run over a reversed range.
    if (first == text.end())
        return {};
    return std::string(first, last.base());
}

// A file that cannot be read and an empty one both give "", so callers need only one check.
// Trimming removes the newline that ends such values.
std::string readSys(const fs::path& path) {
    return trim(readFile(path.string()).value_or(""));
}

std::optional<std::string> present(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> realPath(const fs::path& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

// Accepts plain digits only, without sign or spaces. The limit of 19 digits rules out overflow, as
// the largest such number is below 2^64. When a later character is bad, `value` keeps the digits
// read so far, so it counts only after true.
bool decimal(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Treats a null value like a missing key. The pointer leads into `object` and is valid only as
// long as that lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A missing or null number counts as 0, but one of another type throws; 3.0 is refused too, since
// it is parsed as a floating-point number.
int64_t integerOf(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value)
        return 0;
    if (!value->is_number_integer()) {
        throw std::runtime_error(std::string("\"") + key + "\" ist keine ganze Zahl");
    }
    return value->get<int64_t>();
}

std::string textOf(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value)
        return {};
    if (!value->is_string())
        throw std::runtime_error(std::string("\"") + key + "\" ist kein Text");
    return value->get<std::string>();
}

}  // namespace

nlohmann::ordered_json Device::toJSON() const {
    auto orNull = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json json;
    json["vendor"] = orNull(Vendor);
    json["product"] = orNull(Product);
    json["serial"] = orNull(Serial);
    json["vendor_id"] = VendorID;
    json["product_id"] = ProductID;
    json["capacity"] = Capacity ? nlohmann::ordered_json(*Capacity) : nullptr;
    return json;
}

nlohmann::ordered_json USBAnswer::toJSON() const {
    nlohmann::ordered_json json;
    json["found"] = Found;
    json["new"] = New;
    // A missing list is written as null and an empty one as [], so the two stay distinct in the
    // output.
    if (Known) {
        json["known"] = nlohmann::ordered_json::array();
        for (const auto& item : *Known) {
            nlohmann::ordered_json entry;
            entry["name"] = item.name;
            entry["tenant"] = item.tenant;
            entry["url"] = item.url;
            json["known"].push_back(entry);
        }
    } else {
        json["known"] = nullptr;
    }
    return json;
}

USBAnswer decodeUSBAnswer(const nlohmann::json& json) {
    if (!json.is_object())
        throw std::runtime_error("Antwort ist kein JSON-Objekt");
    USBAnswer answer;
    answer.Found = integerOf(json, "found");
    answer.New = integerOf(json, "new");
    if (const auto* known = member(json, "known")) {
        if (!known->is_array())
            throw std::runtime_error("\"known\" ist keine Liste");
        // Created before the loop so that an empty list from the server still counts as present.
        answer.Known.emplace();
        for (const auto& item : *known) {
            if (item.is_null()) {
                // A null entry becomes an item with empty fields, which keeps the list as long as
                // the server's.
                answer.Known->emplace_back();
                continue;
            }
            if (!item.is_object())
                throw std::runtime_error("\"known\" enthält kein Objekt");
            answer.Known->push_back(
                {textOf(item, "name"), textOf(item, "tenant"), textOf(item, "url")});
        }
    }
    return answer;
}

// The colons stay when the serial is missing, as in "1234:5678:".
std::string usbID(const Device& device) {
    return device.VendorID + ":" + device.ProductID + ":" + device.Serial.value_or("");
}

std::vector<Device> USBLinux(const std::string& deviceFolder, const std::string& blockFolder) {
    std::map<std::string, uint64_t> disks;  // real path of the disk's device -> bytes
    for (const auto& name : sortedEntries(blockFolder)) {
        const fs::path entry = fs::path(blockFolder) / name;
        const auto device = realPath(entry / "device");
        uint64_t sectors = 0;
        // Entries without a "device" link have no hardware behind them, and a size of 0 means no
        // medium; neither can give a capacity. As an example, 2048 sectors become 1048576 bytes
        // below.
        if (!device || !decimal(readSys(entry / "size"), sectors) || sectors == 0)
            continue;
        disks[*device] = sectors * k_sector_bytes;
    }

    std::vector<Device> devices;
    for (const auto& name : sortedEntries(deviceFolder)) {
        if (name.find(':') != std::string::npos)
            continue;  // an interface, not a device
        const fs::path folder = fs::path(deviceFolder) / name;
        const std::string vendorID = readSys(folder / "idVendor");
        if (vendorID.empty())
            continue;
        if (readSys(folder / "bDeviceClass") == "09" || vendorID == "1d6b")
            continue;  // hubs
        Device device;
        device.Vendor = present(readSys(folder / "manufacturer"));
        device.Product = present(readSys(folder / "product"));
        device.Serial = present(readSys(folder / "serial"));
        device.VendorID = vendorID;
        device.ProductID = readSys(folder / "idProduct");
        // Without a real path the device is still listed, just without a capacity.
        if (const auto self = realPath(folder)) {
            // The closing slash keeps ".../1-1" from matching a disk below ".../1-10". Hubs had to
            // be skipped before this point, because a disk behind a hub lies below the hub's path
            // as well.
            const std::string below = *self + "/";
            for (const auto& [disk, bytes] : disks) {
                if (disk.compare(0, below.size(), below) == 0) {
                    device.Capacity = bytes;
                    // A device with several disks gets the size of the first one in path order,
                    // not the sum.
                    break;
                }
            }
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<Device> USBDevices() {
    return USBLinux("/sys/bus/usb/devices", "/sys/block");
}

USBAnswer ReportUSB(API& client, const std::vector<Device>& devices, bool openMap,
                    const NotifyFn& notify, const OpenFn& open) {
    nlohmann::ordered_json body;
    body["devices"] = nlohmann::ordered_json::array();
    for (const auto& device : devices)
        body["devices"].push_back(device.toJSON());
    // The whole answer is decoded before anything is shown, so a malformed one throws without a
    // partial set of notifications.
    const auto answer = decodeUSBAnswer(*client.Post("/api/v1/sync/geraete", body, true));
    if (answer.Known) {
        for (const auto& item : *answer.Known) {
            // The server may send a path instead of a full address: "/x" is then appended to the
            // client's server address.
            const std::string address =
                item.url.rfind("http", 0) == 0 ? item.url : client.Server() + item.url;
            if (notify) {
                notify("Tavlo – bekanntes Gerät",
                       format("%s (%s): %s", {item.name, item.tenant, address}));
            }
            if (openMap)
                (open ? open : openBrowser)(address);
        }
    }
    if (answer.New > 0 && notify) {
        notify("Tavlo", format("%d neue(s) USB-Gerät(e) unter Inventar → Erkannte Geräte",
                               {std::to_string(answer.New)}));
    }
    return answer;
}

void Notify(const std::string& title, const std::string& text) {
    // Printed and flushed first, so the message appears even without notify-send or while that
    // program is slow.
    std::cout << title << ": " << text << '\n' << std::flush;
    const std::string program = findInPath("notify-send");
    if (program.empty())
        return;
    runAndWait(program, {title, text}, k_notify_limit);
}

void openBrowser(const std::string& address) {
    // Addresses come from the server; only web pages are handed to the desktop.
    if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0)
        return;
    const std::string program = findInPath("xdg-open");
    if (program.empty())
        return;
    startDetached(program, {address});
}

}  // namespace syncstick
