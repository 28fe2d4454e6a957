#pragma once
// Small string helpers shared by every native program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo {

std::string_view trimView(std::string_view s);
std::string trim(std::string_view s);
std::string toLowerAscii(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);

// The text in double quotes with quotes, backslashes and control characters escaped (Go's %q), for
// messages that name a value someone typed.
std::string quotedText(std::string_view s);

// Whole-text decimal integer (optional sign, no blanks); nullopt otherwise.
std::optional<int64_t> parseInt(std::string_view s);
// Whole-text decimal number; nullopt otherwise.
std::optional<double> parseDouble(std::string_view s);

}  // namespace dravo
