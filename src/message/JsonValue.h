#pragma once

#include <nlohmann/json.hpp>

// The JSON value the messages are built from and read into. Objects keep
// their members in the order they were added, so written text follows the
// order the builders use.
using JsonValue = nlohmann::ordered_json;
