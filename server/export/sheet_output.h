#pragma once
// Where the accounting sheets go: the queries produce rows, an output lays them out. The workbook writer is
// the real output; others (a recorder, for instance) see exactly the same cells.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::accexport {

enum class Align { Center, Right };

inline constexpr const char* kMoneyFormat = "#,##0;[Red]-#,##0";
inline constexpr const char* kWholeFormat = "0";
inline constexpr const char* kDecimalFormat = "0.00";

struct Column {
    const char* header;
    double width;        // character units
    const char* format;  // "" for text columns
    Align align;
};

struct TableSpec {
    std::string name;
    std::string title;
    std::string subtitle;
    std::vector<Column> columns;
};

class SheetOutput {
public:
    virtual ~SheetOutput() = default;

    // Table sheet: title, subtitle and header rows, frozen below the header. Then the record rows, each
    // closed by endRow(); then, for a sheet with records, beginTotals(), its cells and endRow(); endTable()
    // writes the empty-state row when no records came. The rows stream: how many there are is known only
    // at endTable().
    virtual void beginTable(const TableSpec& spec) = 0;
    // Text cells take a NUL-terminated text.
    virtual void text(int col, const char* value) = 0;
    void text(int col, const std::string& value) { text(col, value.c_str()); }
    virtual void number(int col, double value) = 0;
    virtual void endRow() = 0;
    virtual void beginTotals() = 0;
    virtual void endTable() = 0;

    // Summary sheet: two columns of label/value rows under the title and subtitle.
    virtual void beginSummary(const std::string& name, const std::string& title, const std::string& subtitle) = 0;
    virtual void heading(const std::string& text) = 0;
    virtual void pair(const std::string& label, const std::string& value) = 0;
    virtual void pair(const std::string& label, double value, const char* format) = 0;

    // The first failure of any call above, "" while all went well.
    virtual const std::string& error() const = 0;
};

}  // namespace dravo::accexport
