#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "usb.h"

namespace syncstick {

inline constexpr const char* k_program_version = "1.2.0";
inline constexpr const char* k_protocol_version = "2.0";

struct Parsed {
    std::map<std::string, std::string> values;  // "--name" -> value
    std::set<std::string> switches;
    std::vector<std::string> args;
};

// Throws std::invalid_argument with the German message for a bad argument.
Parsed parseArgs(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                 const std::set<std::string>& switches);

std::string usageText();

// Where the commands find the computer's USB devices; empty: its device tree
// (USBDevices). Tests give a device tree of their own.
using DeviceSource = std::function<std::vector<Device>()>;

// The value of "--intervall" (ten seconds without one); throws
// std::invalid_argument with the German message unless it is a number of
// seconds above 0.
std::chrono::nanoseconds parseInterval(const Parsed& parsed);

// The server's answer to "hallo": who the sync key belongs to.
struct Hello {
    std::string user;
    std::string client;  // the key's name
    std::vector<std::string> tenants;
};
// Throws the Error "Antwort von Tavlo unlesbar: …" for an answer of another
// shape.
Hello readHello(const nlohmann::json& answer);

// The whole command line: the arguments after the program name; returns the
// exit code (0 success, 1 tool failure, 2 anything else).
int run(const std::vector<std::string>& args, const DeviceSource& devices = {});
int run(int argc, char** argv);

}  // namespace syncstick
