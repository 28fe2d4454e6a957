#pragma once
// The accounting workbook written with libxlsxwriter in constant-memory mode: each row goes to disk as soon
// as the next one starts, so a large export never holds its cells in memory. Rows are therefore written
// strictly top to bottom, and merges are set before the rows below them; the filter range, kept aside until
// the sheet closes, is named once the rows are counted.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "export/sheet_output.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace dravo::accexport {

// The workbook's cell styles, made once per workbook.
class XlsxStyles {
public:
    explicit XlsxStyles(lxw_workbook* wb);
    lxw_format* title = nullptr;
    lxw_format* subtitle = nullptr;
    lxw_format* header = nullptr;
    lxw_format* empty = nullptr;
    lxw_format* heading = nullptr;
    lxw_format* label = nullptr;
    // Record cells: borders, vertically centred, the column's alignment and number format ("" for text).
    lxw_format* cell(const char* numFormat, Align align);
    // Totals cells: the record cell's alignment and format on the totals look.
    lxw_format* total(const char* numFormat, Align align);

private:
    lxw_format* make(const char* numFormat, Align align, bool total);
    lxw_workbook* wb_;
    std::map<std::tuple<std::string, Align, bool>, lxw_format*> cache_;
};

class XlsxOutput final : public SheetOutput {
public:
    // Nothing is written to `path` until close().
    XlsxOutput(const std::string& path, const std::string& title, const std::string& author);
    ~XlsxOutput() override;
    XlsxOutput(const XlsxOutput&) = delete;
    XlsxOutput& operator=(const XlsxOutput&) = delete;

    // Assembles the .xlsx file; false with the reason when it could not be written.
    bool close(std::string& error);

    void beginTable(const TableSpec& spec) override;
    using SheetOutput::text;
    void text(int col, const char* value) override;
    void number(int col, double value) override;
    void endRow() override;
    void beginTotals() override;
    void endTable() override;

    void beginSummary(const std::string& name, const std::string& title, const std::string& subtitle) override;
    void heading(const std::string& text) override;
    void pair(const std::string& label, const std::string& value) override;
    void pair(const std::string& label, double value, const char* format) override;

    const std::string& error() const override { return error_; }

private:
    bool newSheet(const std::string& name, int columns);
    void check(int lxwError, const char* what);
    void titleRows(const std::string& title, const std::string& subtitle, int lastCol);
    void nameFilter();

    lxw_workbook* wb_ = nullptr;
    XlsxStyles* styles_ = nullptr;
    lxw_worksheet* ws_ = nullptr;
    std::string error_;
    bool firstSheet_ = true;
    int lastCol_ = 0;
    unsigned row_ = 0;
    int64_t records_ = 0;
    bool inTotals_ = false;
    bool filterNamed_ = false;
    std::vector<lxw_format*> cellFmt_;
    std::vector<lxw_format*> totalFmt_;
    std::string scratch_;
};

}  // namespace dravo::accexport
