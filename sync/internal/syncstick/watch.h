#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "local_time.h"
#include "usb.h"

namespace syncstick {

class API;

struct WatchSettings {
    std::chrono::nanoseconds interval = std::chrono::seconds(10);
    bool singlePass = false;
    bool usb = false;
    bool openMap = false;
    // Empty functions take the system's: CandidateRoots, USBDevices, Notify,
    // the system clock and openBrowser.
    std::function<std::vector<std::string>()> folders;
    std::function<std::vector<Device>()> devices;
    NotifyFn notify;
    std::function<Clock::time_point()> clock;
    OpenFn open;
};

// The loop's memory between passes; one pass() is one look at the drives.
class Watcher {
  public:
    Watcher(API& client, std::string server, WatchSettings settings);
    void pass();

  private:
    void usbPass();
    void stickPass();

    API& client_;
    std::string server_;
    WatchSettings settings_;
    std::set<std::string> handled_;
    std::optional<std::set<std::string>> previousUSB_;
};

// Runs until the process ends, or after one pass in single-pass mode.
void Watch(API& client, const std::string& server, WatchSettings settings);

}  // namespace syncstick
