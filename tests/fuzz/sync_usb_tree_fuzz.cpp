// The USB device tree, from a made-up sysfs in a scratch folder: device
// names, serial numbers and sizes come from the devices themselves, so a
// device can present anything there. The input is a list of entries cut at
// NUL bytes, each "f" or "l", a path below "devices/" or "block/", a line
// break, then the file's content or the link's relative target.

#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "usb.h"

namespace fs = std::filesystem;

namespace {

bool plainPart(std::string_view part) {
    if (part.empty() || part == "." || part == "..")
        return false;
    for (const char c : part) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

// A path below the tree made of plain parts only, at most eight deep.
bool plainPath(std::string_view path) {
    int depth = 0;
    while (true) {
        const auto slash = path.find('/');
        if (!plainPart(path.substr(0, slash)) || ++depth > 8)
            return false;
        if (slash == std::string_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}

bool within(const fs::path& place, const fs::path& tree) {
    const std::string text = place.lexically_normal().string();
    const std::string base = tree.string() + "/";
    return text.rfind(base, 0) == 0;
}

void build(const fs::path& tree, const std::string& input) {
    for (const auto& entry : tavlo::fuzz::parts(input, 256)) {
        const auto newline = entry.find('\n');
        if (entry.size() < 2 || newline == std::string::npos)
            continue;
        const char kind = entry[0];
        const std::string path = entry.substr(1, newline - 1);
        const std::string rest = entry.substr(newline + 1);
        if (!plainPath(path))
            continue;
        const fs::path place = tree / path;
        std::error_code ignored;
        fs::create_directories(place.parent_path(), ignored);
        if (kind == 'f') {
            tavlo::fuzz::writeFile(place, rest);
        } else if (kind == 'l' && !rest.empty() && rest[0] != '/' &&
                   rest.find('\0') == std::string::npos &&
                   within(place.parent_path() / rest, tree)) {
            // Links stay inside the tree, as sysfs links stay inside /sys.
            fs::create_symlink(rest, place, ignored);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    const fs::path tree = tavlo::fuzz::scratch() / "tree";
    std::error_code ignored;
    fs::remove_all(tree, ignored);
    fs::create_directories(tree / "devices");
    fs::create_directories(tree / "block");
    build(tree, tavlo::fuzz::text(data, size));

    const auto devices =
        syncstick::USBLinux((tree / "devices").string(), (tree / "block").string());
    for (const auto& device : devices) {
        check(!device.VendorID.empty(), "a device has a vendor id");
        check(!device.Capacity || (*device.Capacity > 0 && *device.Capacity % 512 == 0),
              "a capacity is a whole number of sectors");
        (void)syncstick::usbID(device);
        // `geraete --json` prints it; the report sends it to the server.
        (void)device.toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return 0;
}
