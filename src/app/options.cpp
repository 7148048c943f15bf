/*
 * Turns the argument list into an options value and prints the matching usage text, both from one
 * table. parseOptions splits each argument into a name and an optional value, looks the name up in
 * the table and hands the result to assign, which sets the field. The first error or request for
 * help ends the parsing.
 */
#include "app/options.hpp"

#include <optional>

#include "base/quote.hpp"

namespace korvane {
namespace {

struct optionDef {
    const char* name;
    bool isSwitch;
    const char* help;
};

// A new entry here also needs a branch in assign, which silently ignores names it does not know.
constexpr optionDef kOptions[] = {
    {"web", true, "serve the browser UI instead of the windowed app"},
    {"addr", false, "local web UI address (loopback only, -web mode)"},
    {"no-open", true, "do not open the browser (-web mode)"},
    {"config", false, "config file"},
    {"tray", true, "start hidden in the tray (desktop app)"},
};

const optionDef* findOption(const std::string& name) {
    for (const auto& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// Other spellings, such as "yes" or "tRue", give nullopt, which the caller reports as an error.
std::optional<bool> parseBool(const std::string& v) {
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
    return std::nullopt;
}

void assign(options& out, const std::string& name, const std::string& value, bool boolValue) {
    if (name == "web") out.web = boolValue;
    else if (name == "no-open") out.noOpen = boolValue;
    else if (name == "tray") out.tray = boolValue;
    else if (name == "addr") out.addr = value;
    else if (name == "config") out.config = value;
}

}  // namespace

// Fields are written as their options are read: after an error the earlier ones stay set, and of a
// repeated option the last one wins.
parseOutcome parseOptions(const std::vector<std::string>& args, options& out) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is too short to be an option and ends the parsing as a plain word does.
        if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends parsing
        size_t dashes = (arg[1] == '-') ? 2 : 1;
        if (dashes == 2 && arg.size() == 2) break;  // "--" terminates the options
        std::string body = arg.substr(dashes);
        if (body.empty() || body[0] == '-' || body[0] == '=') return {parseOutcome::error, "bad flag syntax: " + arg};

        std::string name = body;
        std::optional<std::string> value;
        // Only the first equals sign splits: "-config=a=b" gives the value "a=b". "-config=" gives
        // an empty value, which still counts as given.
        if (auto eq = body.find('='); eq != std::string::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
        }

        const optionDef* def = findOption(name);
        if (!def) {
            if (name == "h" || name == "help") return {parseOutcome::help, ""};
            return {parseOutcome::error, "flag provided but not defined: -" + name};
        }
        // A switch takes a value only after an equals sign. In "-web false" the switch becomes
        // true, and "false" then ends the parsing.
        if (def->isSwitch) {
            bool b = true;
            if (value) {
                auto parsed = parseBool(*value);
                if (!parsed)
                    return {parseOutcome::error,
                            "invalid boolean value " + quote(*value) + " for -" + name + ": parse error"};
                b = *parsed;
            }
            assign(out, name, "", b);
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) return {parseOutcome::error, "flag needs an argument: -" + name};
            // The next argument is taken whatever it looks like: "-addr -web" sets the address to
            // "-web".
            value = args[++i];
        }
        assign(out, name, *value, false);
    }
    return {};
}

std::string usageText(const options& defaults) {
    std::string s = "Usage: korvane [options]\n       korvane detect\n\nOptions:\n";
    for (const auto& o : kOptions) {
        s += "  -";
        s += o.name;
        if (!o.isSwitch) s += " string";
        s += "\n    \t";
        s += o.help;
        // Only these two options can show a default, and an empty one is left out.
        std::string def = std::string(o.name) == "addr"     ? defaults.addr
                          : std::string(o.name) == "config" ? defaults.config
                                                            : "";
        if (!def.empty()) s += " (default " + quote(def) + ")";
        s += "\n";
    }
    return s;
}

}  // namespace korvane
