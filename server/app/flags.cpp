/*
 * Turns command-line arguments into a Flags value, driven by a single table. Each entry in defs()
 * ties a flag's name and help text to a member of Flags, and the member's type decides how the
 * value is read. parseFlags looks up the entry and lets it convert and store the value, while
 * flagsUsage prints the same table, so a new flag needs a member and an entry but no parsing code.
 * Parsing stops at the first error, and flags read before it are already stored in the result.
 */
#include "app/flags.h"

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "text/text.h"

namespace dravo::server {
namespace {

// Case does not matter, so "TRUE" and "T" both work. Any other text, such as "yes", returns false
// and leaves the target as it was.
bool setBool(bool& target, const std::string& v) {
    std::string l = toLowerAscii(v);
    if (l == "1" || l == "t" || l == "true") target = true;
    else if (l == "0" || l == "f" || l == "false") target = false;
    else return false;
    return true;
}

bool setDouble(double& target, const std::string& v) {
    auto d = parseDouble(v);
    if (!d) return false;
    target = *d;
    return true;
}

bool setInt(int& target, const std::string& v) {
    auto i = parseInt(v);
    // The range is checked on the wider value before the cast, so 3000000000 is refused instead of
    // being cut down to some other int.
    if (!i || *i < -2147483647 || *i > 2147483647) return false;
    target = static_cast<int>(*i);
    return true;
}

// A flag sets one member of Flags, read as the member's type; a boolean one may stand without a value.
struct FlagDef {
    const char* name;
    const char* help;
    std::variant<bool Flags::*, int Flags::*, double Flags::*, std::string Flags::*> member;
    bool nonEmpty = false;  // a text that must not be empty

    bool isBool() const { return std::holds_alternative<bool Flags::*>(member); }
    bool set(Flags& f, const std::string& v) const {
        // The lambda is compiled once for each member type. The branches must be if constexpr,
        // because a call such as setBool(target, v) would not compile for a string member.
        return std::visit(
            [&](auto m) {
                auto& target = f.*m;
                using T = std::decay_t<decltype(target)>;
                if constexpr (std::is_same_v<T, bool>) return setBool(target, v);
                else if constexpr (std::is_same_v<T, int>) return setInt(target, v);
                else if constexpr (std::is_same_v<T, double>) return setDouble(target, v);
                else {
                    target = v;
                    // Matters for "--restore=": its member is empty by default, so an accepted
                    // empty value would look the same as a flag that was not given.
                    return !(nonEmpty && v.empty());
                }
            },
            member);
    }
};

// Built once on the first call and kept for the life of the program, so parseFlags can hold a
// pointer to an entry. The order here is the order of the usage text.
const std::vector<FlagDef>& defs() {
    static const std::vector<FlagDef> all = {
        {"basemap-file", "with --basemap-index: verify this file instead of the default one",
         &Flags::basemapFile},
        {"basemap-index", "verify the installed basemap file and exit",
         &Flags::basemapIndex},
        {"bbox", "with --render-tiles: south,west,north,east",
         &Flags::bbox},
        {"geo-city-radius", "km radius around cities for street names at zoom 14 (default 6)",
         &Flags::geoCityRadius},
        {"geo-town-radius", "km radius around towns for street names at zoom 14 (default 4)",
         &Flags::geoTownRadius},
        {"geocode-index", "build the geocoding index and exit",
         &Flags::geocodeIndex},
        {"maxz", "with --render-tiles: highest zoom",
         &Flags::maxz},
        {"minz", "with --render-tiles: lowest zoom",
         &Flags::minz},
        {"port", "listen port (default \"6677\")",
         &Flags::port},
        {"render-tiles", "pre-render street tiles for bbox/minz/maxz into the tile cache and exit",
         &Flags::renderTiles},
        {"restore", "check this backup file, keep a safety backup of the current database, put the file in its place "
                    "and exit (the server must be stopped)",
         &Flags::restoreFile, true},
        {"seed-demo", "fill the database with demonstration data and exit",
         &Flags::seedDemo},
        {"seed-demo-reset", "with --seed-demo: wipe business data first",
         &Flags::seedDemoReset},
        {"warm-tiles", "after start, render street tiles around known properties in the background",
         &Flags::warmTiles},
        {"web", "serve the built web frontend from this server",
         &Flags::web},
        {"web-path", "custom path to the frontend dist directory (for --web)",
         &Flags::webPath},
    };
    return all;
}

}  // namespace

std::string flagsUsage(const std::string& program) {
    std::string out = "Usage of " + program + ":\n";
    for (const auto& d : defs()) {
        // Boolean flags are listed by name alone, the others with the word "value" after it, as in
        // "-port value".
        out += "  -" + std::string(d.name) + (d.isBool() ? "" : " value") + "\n    \t" + d.help + "\n";
    }
    return out;
}

FlagsOutcome parseFlags(const std::vector<std::string>& args, Flags& out, std::string& message) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        // Both stops end the loop without an error: whatever follows is ignored and the outcome is
        // Run.
        if (a == "--") break;
        if (a.size() < 2 || a[0] != '-') break;  // first non-flag argument ends the flags
        // Removes one or two dashes, so "-port" and "--port" both become "port". A third dash, or
        // a missing name as in "--=5", is refused below.
        std::string body = a.substr(a[1] == '-' ? 2 : 1);
        if (body.empty() || body[0] == '-' || body[0] == '=') {
            message = "bad flag syntax: " + a;
            return FlagsOutcome::Error;
        }
        std::string name = body, value;
        bool hasValue = false;
        // Splits at the first '=' only, so "--web-path=a=b" gives the value "a=b".
        if (auto eq = body.find('='); eq != std::string::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
            hasValue = true;
        }
        if (name == "h" || name == "help") {
            message = "";
            return FlagsOutcome::Help;
        }
        const FlagDef* def = nullptr;
        for (const auto& d : defs())
            if (name == d.name) def = &d;
        if (!def) {
            message = "flag provided but not defined: -" + name;
            return FlagsOutcome::Error;
        }
        if (def->isBool()) {
            // A boolean flag never takes the next argument. In "--web false" the flag becomes
            // true, and "false" ends the flags as the first other argument; switching it off takes
            // "--web=false".
            if (!hasValue) value = "true";
        } else if (!hasValue) {
            if (i + 1 >= args.size()) {
                message = "flag needs an argument: -" + name;
                return FlagsOutcome::Error;
            }
            // The next argument is taken as it stands, even with a leading dash, so "--minz -3"
            // works. Moving i past it keeps the loop from reading it as a flag.
            value = args[++i];
        }
        if (!def->set(out, value)) {
            message = "invalid value \"" + value + "\" for flag -" + name;
            return FlagsOutcome::Error;
        }
    }
    return FlagsOutcome::Run;
}

}  // namespace dravo::server
