/*
 * Looks up keys in JSON objects and copies their values into typed variables. Each reader goes
 * through findField, returns success without touching out when the value is absent or null, and
 * assigns out only after its checks have passed, so a failed read leaves the old value in place.
 * Error texts name the key and, for a wrong type, the kind of value found.
 */
#include <cmath>
#include <limits>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"

namespace korvane {

namespace {

const char* kindOf(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
    }
}

std::unexpected<Error> wrongType(std::string_view key, const Json& v, const char* want) {
    return fail("json: field " + quote(key) + " must be " + want + ", not " + kindOf(v));
}

}  // namespace

// The field readers treat a value that is not an object as one without keys and succeed, so this
// check is what refuses it.
Status requireObject(const Json& j) {
    if (!j.is_object()) return fail(std::string("json: expected an object, not ") + kindOf(j));
    return {};
}

// The result points into obj and is valid only as long as that value is neither changed nor
// destroyed.
const Json* findField(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    const Json* folded = nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& k = it.key();
        if (k == key) return &it.value();
        // Only the first case-insensitive match is kept, and the loop goes on because an exact one
        // may follow. In {"Port":1,"port":2}, "port" finds 2 and "PORT" finds 1.
        if (folded == nullptr && equalFoldASCII(k, key)) folded = &it.value();
    }
    return folded;
}

Status readField(const Json& obj, std::string_view key, std::string& out) {
    const Json* v = findField(obj, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return wrongType(key, *v, "a string");
    out = v->get_ref<const std::string&>();
    return {};
}

Status readField(const Json& obj, std::string_view key, int64_t& out) {
    const Json* v = findField(obj, key);
    if (v == nullptr || v->is_null()) return {};
    // The unsigned case must come first: the library's is_number_integer is also true for unsigned
    // values, and converting a large one would wrap to a negative number. 9223372036854775808, one
    // above the int64_t maximum, is refused here.
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) {
            return fail("json: field " + quote(key) + ": number " + std::to_string(u) + " out of range");
        }
        out = int64_t(u);
        return {};
    }
    if (v->is_number_integer()) {
        out = v->get<int64_t>();
        return {};
    }
    if (v->is_number_float()) {
        // Written as a fraction or with an exponent (or too large to be read as
        // an integer): not an integer, whatever its value.
        return fail("json: field " + quote(key) + " must be an integer, not a fractional number");
    }
    return wrongType(key, *v, "an integer");
}

Status readField(const Json& obj, std::string_view key, bool& out) {
    const Json* v = findField(obj, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_boolean()) return wrongType(key, *v, "true or false");
    out = v->get<bool>();
    return {};
}

Status readField(const Json& obj, std::string_view key, double& out) {
    const Json* v = findField(obj, key);
    if (v == nullptr || v->is_null()) return {};
    // Whole numbers are accepted too, so 3 reads as 3.0.
    if (!v->is_number()) return wrongType(key, *v, "a number");
    out = v->get<double>();
    return {};
}

Status readField(const Json& obj, std::string_view key, Time& out) {
    const Json* v = findField(obj, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return wrongType(key, *v, "a time text");
    auto t = Time::parseRFC3339(v->get_ref<const std::string&>());
    if (!t) return fail(Error::withPrefix("json: field " + quote(key) + ": ", t.error()));
    out = *t;
    return {};
}

Status readField(const Json& obj, std::string_view key, std::chrono::nanoseconds& out) {
    // Starting from the current count means that a missing or null key writes the same duration
    // back.
    int64_t n = out.count();
    if (auto r = readField(obj, key, n); !r) return r;
    out = std::chrono::nanoseconds(n);
    return {};
}

Status readField(const Json& obj, std::string_view key, std::vector<std::string>& out) {
    const Json* v = findField(obj, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_array()) return wrongType(key, *v, "an array of strings");
    // Items are collected aside, so a bad item halfway through leaves out as it was. An empty
    // array does replace out with an empty list, unlike null.
    std::vector<std::string> items;
    items.reserve(v->size());
    for (const auto& item : *v) {
        if (!item.is_string())
            return fail("json: field " + quote(key) + " must hold only strings, not a " + kindOf(item));
        items.push_back(item.get<std::string>());
    }
    out = std::move(items);
    return {};
}

}  // namespace korvane
