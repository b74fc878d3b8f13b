// What the app reads from tavlo-sync: the JSON of `status` and `geraete`, the
// event lines of a running `abgleichen` and the JSON of `pruefen` (the input
// cut at NUL bytes: the status, the devices, the lines, then the check),
// shown as the backup-stick page shows them.

#include "app_fuzz.h"
#include "core/stick.h"
#include "logic/stick_page.h"

// Reads up to four parts, and a part that cannot be read leaves its result absent without ending
// the run, so the others are still tried. The event lines are read before the sticks are shown,
// because each stick's tile takes the progress, report and failure they leave.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    namespace core = tavlo::core;
    namespace logic = tavlo::logic;
    // There is at least one part even for empty input, so parts[0] needs no size check, unlike the
    // later ones.
    const auto parts = tavlo::fuzz::parts(tavlo::fuzz::inLanguage(data, size), 4);
    std::optional<core::StickStatus> status;
    try {
        status = core::StickStatus::fromJson(core::parseToolAnswer(parts[0]));
    } catch (const core::StickOutputError&) {
    }
    (void)logic::setupText(status);
    std::optional<core::SyncReport> report;
    std::optional<std::string> progress;
    std::optional<std::string> failure;
    if (parts.size() > 2) {
        std::string_view lines = parts[2];
        bool ended = false;
        while (!lines.empty() && !ended) {
            const auto newline = lines.find('\n');
            const std::string line(lines.substr(0, newline));
            // The last line may lack its newline. Then npos + 1 would wrap to 0, nothing would be
            // removed and the loop would not end, so the whole rest is dropped instead. "a\nb"
            // gives "a", removes two characters, then gives "b".
            lines.remove_prefix(newline == std::string_view::npos ? lines.size() : newline + 1);
            try {
                const core::SyncEvent event = core::syncEventOf(line, ended);
                if (event.report)
                    report = event.report;
                // A failed event leaves the last progress standing, and an event without a text
                // does not clear it.
                if (event.failed)
                    failure = event.text;
                else if (event.text)
                    progress = event.text;
            } catch (const core::StickOutputError&) {
                // An unreadable line ends the reading, but what earlier lines reported is kept and
                // still shown below.
                ended = true;
            }
        }
    }
    if (status) {
        (void)logic::configuredText(*status);
        for (const auto& stick : status->sticks) {
            (void)stick.label();
            (void)logic::markTitle(stick);
            (void)logic::stickTile(stick, progress, report, failure);
        }
    }
    if (parts.size() > 1) {
        try {
            const auto scan = core::UsbScan::fromJson(core::parseToolAnswer(parts[1]));
            for (const auto& device : scan.devices) {
                check(!device.label().empty(), "a device has a label");
                (void)device.key();
            }
            (void)logic::usbSection(scan.devices, scan.report, std::nullopt, false);
        } catch (const core::StickOutputError&) {
        }
    }
    // The fourth part runs to the end of the input, so it may itself contain NUL bytes.
    if (parts.size() > 3) {
        try {
            const auto result = core::StickCheck::fromJson(core::parseToolAnswer(parts[3]));
            check(!logic::checkText(result).empty(), "a check has its outcome");
            (void)logic::checkFiles(result);
        } catch (const core::StickOutputError&) {
        }
    }
    (void)core::toolErrorText(parts.back(), 1);
    return 0;
}
