#include "db/record.h"

#include "text/text.h"

namespace dravo::db {

int64_t numericTextValue(const std::string& text) { return parseInt(trim(text)).value_or(0); }

}  // namespace dravo::db
