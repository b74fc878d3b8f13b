#pragma once
// The two heavy headers every source of the server needs.
#include <httplib.h>

#include <nlohmann/json.hpp>
