#pragma once
// The server's process-wide logger: key=value text records appended to server.log.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace dravo::log {

struct Field {
    std::string key;
    std::string value;
    Field(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
    Field(std::string k, const char* v) : key(std::move(k)), value(v ? v : "") {}
    Field(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
    Field(std::string k, int64_t v) : key(std::move(k)), value(std::to_string(v)) {}
    Field(std::string k, int v) : key(std::move(k)), value(std::to_string(v)) {}
    Field(std::string k, bool v) : key(std::move(k)), value(v ? "true" : "false") {}
};

// Opens (appending, mode 0644) the log file; until then records go to standard error.
bool init(const std::string& path, std::string& error);
const std::string& path();

void info(std::string_view msg, std::initializer_list<Field> fields = {});
void warn(std::string_view msg, std::initializer_list<Field> fields = {});
void error(std::string_view msg, std::initializer_list<Field> fields = {});

// One formatted record, without the trailing newline (exposed for tests).
std::string formatRecord(std::string_view level, std::string_view msg, std::initializer_list<Field> fields);

}  // namespace dravo::log
