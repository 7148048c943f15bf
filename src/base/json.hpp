// JSON as every part of the system writes and reads it: keys in the order
// they were set, < > & and U+2028/U+2029 escaped so the text is safe inside
// HTML, bytes that are not UTF-8 written as U+FFFD; reading matches keys
// exactly first and then without regard to ASCII letter case, ignores
// unknown keys, leaves a field alone for null, and refuses a wrong type.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "base/timefmt.hpp"

namespace korvane {

// One line, no spaces.
std::string jsonCompact(const Json& j);
// Two spaces per level, each key on its own line, "key": value; no trailing newline.
std::string jsonIndent(const Json& j);

// Exactly one value with only white space after it.
Result<Json> parseJSONStrict(std::string_view text);
// One value; anything after it is ignored.
Result<Json> parseJSONFirst(std::string_view text);
// One value and the offset just after it, for reading values one after another.
Result<std::pair<Json, size_t>> parseJSONPrefix(std::string_view text);

Status requireObject(const Json& j);

// The value under `key` (exact match first, else ASCII case-insensitive), or
// nullptr when absent. `obj` must be an object (else nullptr).
const Json* findField(const Json& obj, std::string_view key);

// Field readers: a missing key or null leaves `out` unchanged; a wrong type
// fails with a message naming the key.
Status readField(const Json& obj, std::string_view key, std::string& out);
Status readField(const Json& obj, std::string_view key, int64_t& out);
Status readField(const Json& obj, std::string_view key, bool& out);
Status readField(const Json& obj, std::string_view key, double& out);
// A time as an RFC 3339 string.
Status readField(const Json& obj, std::string_view key, Time& out);
// A duration as its whole number of nanoseconds.
Status readField(const Json& obj, std::string_view key, std::chrono::nanoseconds& out);
// An array of strings; every item must be a string.
Status readField(const Json& obj, std::string_view key, std::vector<std::string>& out);

// A Time as it is written into JSON: its RFC 3339 text.
inline Json toJson(const Time& t) { return Json(t.rfc3339()); }

}  // namespace korvane
