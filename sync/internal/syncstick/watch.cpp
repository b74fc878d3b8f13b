/*
 * Polls the attached drives and USB devices and acts on what is new since the previous pass. Watch
 * repeats Watcher::pass, which first reports unseen devices if that is enabled and then syncs
 * sticks whose marker names this server. The members previousUSB_ and handled_ carry the memory
 * between passes, so something left plugged in is handled once.
 */
#include "watch.h"

#include <iostream>
#include <map>
#include <thread>

#include "api.h"
#include "config.h"
#include "error.h"
#include "marker.h"
#include "sync.h"

namespace syncstick {

Watcher::Watcher(API& client, std::string server, WatchSettings settings)
    : client_(client), server_(trimSlashes(std::move(server))), settings_(std::move(settings)) {
    if (!settings_.folders)
        settings_.folders = [] { return CandidateRoots(); };
    if (!settings_.devices)
        settings_.devices = USBDevices;
    if (!settings_.notify)
        settings_.notify = Notify;
    if (!settings_.clock)
        settings_.clock = [] { return Clock::now(); };
    if (!settings_.open)
        settings_.open = openBrowser;
}

void Watcher::pass() {
    if (settings_.usb)
        usbPass();
    stickPass();
}

void Watcher::usbPass() {
    std::map<std::string, Device> current;
    for (auto& device : settings_.devices())
        current[usbID(device)] = std::move(device);
    std::vector<Device> fresh;
    for (const auto& [key, device] : current) {
        if (!previousUSB_ || !previousUSB_->count(key))
            fresh.push_back(device);
    }
    if (!fresh.empty()) {
        // On the first pass everything plugged in counts as new; it is reported, but no pages are
        // opened for it.
        const bool firstPass = !previousUSB_;
        try {
            ReportUSB(client_, fresh, settings_.openMap && !firstPass, settings_.notify,
                      settings_.open);
        } catch (const std::exception& e) {
            std::cerr << "USB-Meldung fehlgeschlagen: " << e.what() << '\n' << std::flush;
        }
    }
    // Replaced even when the report failed, so those devices are not reported again until a pass
    // has missed them.
    previousUSB_.emplace();
    for (const auto& [key, device] : current)
        previousUSB_->insert(key);
}

void Watcher::stickPass() {
    std::set<std::string> present;
    for (const auto& folder : settings_.folders()) {
        const auto marker = ReadMarker(folder);
        if (!marker || trimSlashes(marker->Server) != server_)
            continue;
        present.insert(marker->ID);
        if (handled_.count(marker->ID))
            continue;
        settings_.notify("Tavlo", format("Backup-Stick erkannt (%s) – Abgleich läuft …", {folder}));
        try {
            const Report report = Sync(folder, client_, settings_.clock());
            settings_.notify("Tavlo", format("Fertig – %d Datei(en) aktualisiert. Stick kann ab.",
                                             {std::to_string(report.Copied)}));
        } catch (...) {
            settings_.notify("Tavlo – Fehler", errText(std::current_exception()));
        }
        // Also reached after a failed sync, which keeps a faulty stick from being retried at each
        // interval.
        handled_.insert(marker->ID);
    }
    // Forgetting absent sticks lets them sync again when they return.
    std::erase_if(handled_, [&present](const std::string& id) { return !present.count(id); });
}

void Watch(API& client, const std::string& server, WatchSettings settings) {
    // Both values are copied out first because `settings` is moved into the watcher.
    const auto interval = settings.interval;
    const bool once = settings.singlePass;
    Watcher watcher(client, server, std::move(settings));
    for (;;) {
        watcher.pass();
        if (once)
            return;
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace syncstick
