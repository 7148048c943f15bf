// A JSON record's fields described once: each entry names a key, the member
// it stands for and whether an empty value is left out, and the same table
// writes the record (in table order) and reads it (by the rules of
// base/json.hpp). Tables are constexpr arrays at namespace scope:
//
//   constexpr jsonField<Job> jobFields[] = {
//       field<&Job::ID>("id"),
//       field<&Job::Backend>("backend", whenEmpty::omit),
//       part<&Job::Used, usageFields>(),  // a value whose keys sit in the same object
//   };
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.hpp"

namespace korvane {

enum class whenEmpty { write, omit };

// strict stops at the first field that cannot be read; lenient skips it,
// reads the others and still reports the first failure.
enum class readMode { strict, lenient };

template <class R>
struct jsonField {
    std::string_view name;
    whenEmpty rule;
    void (*write)(Json& obj, std::string_view name, whenEmpty rule, const R& r);
    Status (*read)(const Json& obj, std::string_view name, R& r, readMode mode);
};

namespace jsonDetail {

template <class M>
struct memberOf;
template <class C, class T>
struct memberOf<T C::*> {
    using owner = C;
    using type = T;
};

template <auto first, auto... rest, class R>
constexpr auto& reach(R& r) {
    if constexpr (sizeof...(rest) == 0) {
        return r.*first;
    } else {
        return reach<rest...>(r.*first);
    }
}

inline bool isEmpty(const std::string& v) { return v.empty(); }
inline bool isEmpty(int64_t v) { return v == 0; }
inline bool isEmpty(bool v) { return !v; }
inline bool isEmpty(double v) { return v == 0; }
inline bool isEmpty(const Time& v) { return v.isZero(); }
inline bool isEmpty(std::chrono::nanoseconds v) { return v.count() == 0; }
inline bool isEmpty(const std::vector<std::string>& v) { return v.empty(); }

inline Json valueOf(const std::string& v) { return Json(v); }
inline Json valueOf(int64_t v) { return Json(v); }
inline Json valueOf(bool v) { return Json(v); }
inline Json valueOf(double v) { return Json(v); }
inline Json valueOf(const Time& v) { return toJson(v); }
inline Json valueOf(std::chrono::nanoseconds v) { return Json(int64_t(v.count())); }
inline Json valueOf(const std::vector<std::string>& v) { return Json(v); }

}  // namespace jsonDetail

template <class Table, class R>
void writeFieldsInto(Json& obj, const Table& table, const R& r) {
    for (const auto& f : table) f.write(obj, f.name, f.rule, r);
}

template <class Table, class R>
Json writeFields(const Table& table, const R& r) {
    Json obj = Json::object();
    writeFieldsInto(obj, table, r);
    return obj;
}

template <class Table, class R>
Status readFieldsFrom(const Json& obj, const Table& table, R& r, readMode mode = readMode::strict) {
    std::optional<Error> first;
    for (const auto& f : table) {
        if (auto st = f.read(obj, f.name, r, mode); !st) {
            if (mode == readMode::strict) return st;
            if (!first) first = st.error();
        }
    }
    if (first) return fail(*first);
    return {};
}

// A whole record: null reads as nothing, anything else but an object is
// refused with the record's name.
template <class Table, class R>
Status readRecord(const Json& j, const Table& table, R& r, std::string_view recordName) {
    if (j.is_null()) return {};
    if (!j.is_object())
        return fail(std::string("json: cannot read ") + j.type_name() + " into " + std::string(recordName));
    return readFieldsFrom(j, table, r);
}

// A key for the member reached through `path` (one member pointer, or a chain
// of them into a nested value).
template <auto first, auto... rest>
constexpr auto field(std::string_view name, whenEmpty rule = whenEmpty::write) {
    using R = typename jsonDetail::memberOf<decltype(first)>::owner;
    return jsonField<R>{name, rule,
                        [](Json& obj, std::string_view n, whenEmpty w, const R& r) {
                            const auto& v = jsonDetail::reach<first, rest...>(r);
                            if (w == whenEmpty::omit && jsonDetail::isEmpty(v)) return;
                            obj[std::string(n)] = jsonDetail::valueOf(v);
                        },
                        [](const Json& obj, std::string_view n, R& r, readMode) -> Status {
                            return readField(obj, n, jsonDetail::reach<first, rest...>(r));
                        }};
}

// One value of an enum and the name the wire gives it. A table of them
// starts with the enum's "not known": it is the empty value, and a name the
// table does not hold reads as it, so a newer peer's word is never an error.
template <class E>
struct enumName {
    E value;
    std::string_view name;
};

template <class E, size_t N>
constexpr std::string_view enumText(const enumName<E> (&names)[N], E v) {
    for (const auto& e : names)
        if (e.value == v) return e.name;
    return names[0].name;
}

template <class E, size_t N>
constexpr E enumFromText(const enumName<E> (&names)[N], std::string_view text) {
    for (const auto& e : names)
        if (e.name == text) return e.value;
    return names[0].value;
}

// An enum member written as its name in `names` (see enumName).
template <auto member, const auto& names>
constexpr auto enumField(std::string_view name, whenEmpty rule = whenEmpty::write) {
    using R = typename jsonDetail::memberOf<decltype(member)>::owner;
    return jsonField<R>{name, rule,
                        [](Json& obj, std::string_view n, whenEmpty w, const R& r) {
                            if (w == whenEmpty::omit && r.*member == names[0].value) return;
                            obj[std::string(n)] = std::string(enumText(names, r.*member));
                        },
                        [](const Json& obj, std::string_view n, R& r, readMode) -> Status {
                            const Json* v = findField(obj, n);
                            if (v == nullptr || v->is_null()) return {};
                            std::string text;
                            if (auto st = readField(obj, n, text); !st) return st;
                            r.*member = enumFromText(names, text);
                            return {};
                        }};
}

// A member value whose own table's keys stand in the record's object.
template <auto member, const auto& table>
constexpr auto part() {
    using R = typename jsonDetail::memberOf<decltype(member)>::owner;
    return jsonField<R>{
        {},
        whenEmpty::write,
        [](Json& obj, std::string_view, whenEmpty, const R& r) { writeFieldsInto(obj, table, r.*member); },
        [](const Json& obj, std::string_view, R& r, readMode m) { return readFieldsFrom(obj, table, r.*member, m); }};
}

// A shared, immutable sub-record written as a nested object under `name`
// and left out while the member is empty. Reading makes a new value from
// the nested object.
template <auto member, const auto& table>
constexpr auto child(std::string_view name) {
    using R = typename jsonDetail::memberOf<decltype(member)>::owner;
    using T = typename std::remove_cvref_t<decltype(std::declval<R&>().*member)>::element_type;
    return jsonField<R>{
        name, whenEmpty::omit,
        [](Json& obj, std::string_view n, whenEmpty, const R& r) {
            if (!(r.*member)) return;
            obj[std::string(n)] = writeFields(table, *(r.*member));
        },
        [](const Json& obj, std::string_view n, R& r, readMode m) -> Status {
            const Json* v = findField(obj, n);
            if (v == nullptr || v->is_null()) return {};
            if (!v->is_object())
                return fail("json: field \"" + std::string(n) + "\" must be an object, not " + v->type_name());
            auto made = std::make_shared<std::remove_const_t<T>>();
            Status st = readFieldsFrom(*v, table, *made, m);
            r.*member = std::move(made);
            return st;
        }};
}

// A list of sub-records written as an array of objects under `name`.
template <auto member, const auto& table>
constexpr auto list(std::string_view name, whenEmpty rule = whenEmpty::write) {
    using R = typename jsonDetail::memberOf<decltype(member)>::owner;
    using T = typename std::remove_cvref_t<decltype(std::declval<R&>().*member)>::value_type;
    return jsonField<R>{
        name, rule,
        [](Json& obj, std::string_view n, whenEmpty w, const R& r) {
            const auto& items = r.*member;
            if (w == whenEmpty::omit && items.empty()) return;
            Json arr = Json::array();
            for (const auto& item : items) arr.push_back(writeFields(table, item));
            obj[std::string(n)] = std::move(arr);
        },
        [](const Json& obj, std::string_view n, R& r, readMode m) -> Status {
            const Json* v = findField(obj, n);
            if (v == nullptr || v->is_null()) return {};
            if (!v->is_array())
                return fail("json: field \"" + std::string(n) + "\" must be an array, not " + v->type_name());
            std::vector<T> items;
            items.reserve(v->size());
            std::optional<Error> first;
            for (const auto& item : *v) {
                Status st = item.is_object() ? Status()
                                             : fail("json: field \"" + std::string(n) + "\" must hold objects, not " +
                                                    item.type_name());
                T one;
                if (st) st = readFieldsFrom(item, table, one);
                if (!st) {
                    // lenient: one entry that cannot be read costs that entry alone.
                    if (m == readMode::strict) return st;
                    if (!first) first = st.error();
                    continue;
                }
                items.push_back(std::move(one));
            }
            r.*member = std::move(items);
            if (first) return fail(*first);
            return {};
        }};
}

}  // namespace korvane
