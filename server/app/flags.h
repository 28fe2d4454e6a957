#pragma once
// The server's command line, in the single- or double-dash "name[=value]" style.
#include <string>
#include <vector>

namespace dravo::server {

struct Flags {
    bool web = false;
    std::string webPath;
    std::string port = "6677";
    bool geocodeIndex = false;
    bool seedDemo = false;
    bool seedDemoReset = false;
    double geoCityRadius = 6.0;
    double geoTownRadius = 4.0;
    bool warmTiles = false;
    bool renderTiles = false;
    std::string bbox;
    int minz = 0;
    int maxz = 0;
    bool basemapIndex = false;
    std::string basemapFile;
    std::string restoreFile;
};

enum class FlagsOutcome { Run, Help, Error };

// Parses argv[1..]; on Help or Error `message` holds the text to print (usage included).
FlagsOutcome parseFlags(const std::vector<std::string>& args, Flags& out, std::string& message);
std::string flagsUsage(const std::string& program);

}  // namespace dravo::server
