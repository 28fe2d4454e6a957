#pragma once
// Error texts of the database engine never reach a client: they name tables, columns and constraints, and
// say nothing a user can act on. The database layer notes each such text on the thread that met it; an
// error answer of 500 or more whose message carries one is logged in full and answered with
// kInternalErrorText instead (core/json.cpp). The dispatcher forgets the notes at each request's start.
#include <string_view>

namespace dravo::server {

inline constexpr const char* kInternalErrorText = "خطای داخلی سرور؛ جزئیات در گزارش سرور ثبت شد";

void noteEngineError(std::string_view text);
bool carriesEngineError(std::string_view message);
void forgetEngineErrors();

}  // namespace dravo::server
