#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace syncstick {

class API;

// One USB device as the kernel's device tree describes it.
struct Device {
    std::optional<std::string> Vendor;
    std::optional<std::string> Product;
    std::optional<std::string> Serial;
    std::string VendorID;
    std::string ProductID;
    std::optional<uint64_t> Capacity;

    nlohmann::ordered_json toJSON() const;
};

struct KnownItem {
    std::string name;
    std::string tenant;
    std::string url;
};

// The server's answer to a device report.
struct USBAnswer {
    int64_t Found = 0;
    int64_t New = 0;
    std::optional<std::vector<KnownItem>> Known;  // absent when the server sent none

    nlohmann::ordered_json toJSON() const;
};

// The server's answer to a device report; throws std::runtime_error for an
// answer of another shape.
USBAnswer decodeUSBAnswer(const nlohmann::json& answer);

using NotifyFn = std::function<void(const std::string& title, const std::string& text)>;
using OpenFn = std::function<void(const std::string& address)>;

// "vendor:product:serial"; devices of one model without serial share it.
std::string usbID(const Device& device);

// Scans a device folder like /sys/bus/usb/devices with the disks of a block
// folder like /sys/block. Never fails: unreadable parts are left out.
std::vector<Device> USBLinux(const std::string& deviceFolder, const std::string& blockFolder);
std::vector<Device> USBDevices();

// Reports the devices; tells about known items and new devices through
// `notify` and opens known items with `open` when `openMap` is set.
USBAnswer ReportUSB(API& client, const std::vector<Device>& devices, bool openMap,
                    const NotifyFn& notify, const OpenFn& open = {});

// Prints "title: text" and shows a desktop notification through notify-send
// when it is installed. Never fails.
void Notify(const std::string& title, const std::string& text);
// Opens the address in the desktop's browser through xdg-open. Never fails.
void openBrowser(const std::string& address);

}  // namespace syncstick
