#pragma once
// The print templates every office starts with, one per category.
#include <vector>

namespace dravo::db {

struct DefaultTemplate {
    const char* category;
    const char* name;
    const char* body;  // right-to-left Persian HTML with {{variable}} placeholders
};

const std::vector<DefaultTemplate>& defaultTemplates();

}  // namespace dravo::db
