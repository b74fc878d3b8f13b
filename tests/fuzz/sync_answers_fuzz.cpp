// The other answers of the sync API that the tool reads: the first JSON value
// of the body, then the set-up's "hallo" and the device report's "geraete".
// Exports and files are stored, never read, and the report's answer is
// ignored.

#include <string>

#include "api.h"
#include "cli.h"
#include "error.h"
#include "fuzz_input.h"
#include "usb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json answer;
    try {
        answer = syncstick::firstValue(tavlo::fuzz::text(data, size));
    } catch (const std::runtime_error&) {
        return 0;  // "Antwort von Tavlo unlesbar"
    }
    try {
        const syncstick::Hello hello = syncstick::readHello(answer);
        (void)hello;
    } catch (const syncstick::Error&) {
        // the set-up fails with the tool's message
    }
    try {
        const syncstick::USBAnswer report = syncstick::decodeUSBAnswer(answer);
        // `geraete --json` prints it.
        (void)report.toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::runtime_error&) {
        // a malformed answer to a POST: exit 2 with the decoder's message
    }
    return 0;
}
