#include "app/flags.h"

#include <functional>

#include "text/text.h"

namespace dravo::server {
namespace {

struct FlagDef {
    const char* name;
    bool isBool;
    const char* help;
    std::function<bool(Flags&, const std::string&)> set;
};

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
    if (!i || *i < -2147483647 || *i > 2147483647) return false;
    target = static_cast<int>(*i);
    return true;
}

const std::vector<FlagDef>& defs() {
    static const std::vector<FlagDef> all = {
        {"basemap-file", false, "with --basemap-index: verify this file instead of the default one",
         [](Flags& f, const std::string& v) { f.basemapFile = v; return true; }},
        {"basemap-index", true, "verify the installed basemap file and exit",
         [](Flags& f, const std::string& v) { return setBool(f.basemapIndex, v); }},
        {"bbox", false, "with --render-tiles: south,west,north,east",
         [](Flags& f, const std::string& v) { f.bbox = v; return true; }},
        {"geo-city-radius", false, "km radius around cities for street names at zoom 14 (default 6)",
         [](Flags& f, const std::string& v) { return setDouble(f.geoCityRadius, v); }},
        {"geo-town-radius", false, "km radius around towns for street names at zoom 14 (default 4)",
         [](Flags& f, const std::string& v) { return setDouble(f.geoTownRadius, v); }},
        {"geocode-index", true, "build the geocoding index and exit",
         [](Flags& f, const std::string& v) { return setBool(f.geocodeIndex, v); }},
        {"maxz", false, "with --render-tiles: highest zoom",
         [](Flags& f, const std::string& v) { return setInt(f.maxz, v); }},
        {"minz", false, "with --render-tiles: lowest zoom",
         [](Flags& f, const std::string& v) { return setInt(f.minz, v); }},
        {"port", false, "listen port (default \"6677\")",
         [](Flags& f, const std::string& v) { f.port = v; return true; }},
        {"render-tiles", true, "pre-render street tiles for bbox/minz/maxz into the tile cache and exit",
         [](Flags& f, const std::string& v) { return setBool(f.renderTiles, v); }},
        {"restore", false, "check this backup file, keep a safety backup of the current database, put the file in "
                           "its place and exit (the server must be stopped)",
         [](Flags& f, const std::string& v) { f.restoreFile = v; return !v.empty(); }},
        {"seed-demo", true, "fill the database with demonstration data and exit",
         [](Flags& f, const std::string& v) { return setBool(f.seedDemo, v); }},
        {"seed-demo-reset", true, "with --seed-demo: wipe business data first",
         [](Flags& f, const std::string& v) { return setBool(f.seedDemoReset, v); }},
        {"warm-tiles", true, "after start, render street tiles around known properties in the background",
         [](Flags& f, const std::string& v) { return setBool(f.warmTiles, v); }},
        {"web", true, "serve the built web frontend from this server",
         [](Flags& f, const std::string& v) { return setBool(f.web, v); }},
        {"web-path", false, "custom path to the frontend dist directory (for --web)",
         [](Flags& f, const std::string& v) { f.webPath = v; return true; }},
    };
    return all;
}

}  // namespace

std::string flagsUsage(const std::string& program) {
    std::string out = "Usage of " + program + ":\n";
    for (const auto& d : defs()) {
        out += "  -" + std::string(d.name) + (d.isBool ? "" : " value") + "\n    \t" + d.help + "\n";
    }
    return out;
}

FlagsOutcome parseFlags(const std::vector<std::string>& args, Flags& out, std::string& message) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (a == "--") break;
        if (a.size() < 2 || a[0] != '-') break;  // first non-flag argument ends the flags
        std::string body = a.substr(a[1] == '-' ? 2 : 1);
        if (body.empty() || body[0] == '-' || body[0] == '=') {
            message = "bad flag syntax: " + a;
            return FlagsOutcome::Error;
        }
        std::string name = body, value;
        bool hasValue = false;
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
        if (def->isBool) {
            if (!hasValue) value = "true";
        } else if (!hasValue) {
            if (i + 1 >= args.size()) {
                message = "flag needs an argument: -" + name;
                return FlagsOutcome::Error;
            }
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
