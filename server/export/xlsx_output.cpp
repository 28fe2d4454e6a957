/*
 * Turns a stream of table and summary calls into an Excel workbook, keeping the current sheet and
 * row itself so that callers name columns and nothing else. A begin call opens a sheet and resets
 * its state, cell calls write into the current row, and endRow moves down. Failures do not
 * interrupt the caller: the first one is kept in error_, and calls without an open sheet do
 * nothing. When a workbook exists, close() reports just the result of saving, so error() has to be
 * read as well.
 */
#include "export/xlsx_output.h"

#include <xlsxwriter.h>

#include <cstring>

namespace dravo::accexport {

namespace {

constexpr lxw_color_t kBorderGrey = 0xD1D5DB;
constexpr lxw_color_t kMutedText = 0x6B7280;
// Excel refuses cells longer than this many characters.
constexpr size_t kMaxCellChars = 32767;

void borders(lxw_format* f) {
    format_set_border(f, LXW_BORDER_THIN);
    format_set_border_color(f, kBorderGrey);
}

// Anything but Center is set to the right, the side where these right-to-left sheets begin.
uint8_t horizontal(Align a) { return a == Align::Center ? LXW_ALIGN_CENTER : LXW_ALIGN_RIGHT; }

// A long note is cut at a character boundary rather than failing the whole export.
const char* fitCell(const char* value, std::string& scratch) {
    // Text never has more characters than bytes, so anything within the limit in bytes skips the
    // count.
    size_t bytes = std::strlen(value);
    if (bytes <= kMaxCellChars) return value;
    size_t chars = 0, i = 0;
    for (; i < bytes; ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops on
        // the first byte of character 32768: for 40000 two-byte letters that is i = 65534, so the
        // cut leaves 32767 whole letters.
        if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80) {
            if (chars == kMaxCellChars) break;
            ++chars;
        }
    }
    // Long in bytes but not in characters, as with 20000 two-byte letters in 40000 bytes: nothing
    // is cut.
    if (i == bytes) return value;
    // The returned pointer now points into scratch, so it holds until the next call that uses the
    // same string.
    scratch.assign(value, i);
    return scratch.c_str();
}

}  // namespace

// The formats belong to the workbook and are freed with it; this class just keeps pointers, which
// must not be used after the workbook is gone.
XlsxStyles::XlsxStyles(lxw_workbook* wb) : wb_(wb) {
    title = workbook_add_format(wb);
    format_set_bold(title);
    format_set_font_size(title, 14);
    format_set_font_color(title, 0x1F2937);
    format_set_align(title, LXW_ALIGN_RIGHT);
    format_set_align(title, LXW_ALIGN_VERTICAL_CENTER);

    subtitle = workbook_add_format(wb);
    format_set_font_size(subtitle, 10);
    format_set_font_color(subtitle, kMutedText);
    format_set_align(subtitle, LXW_ALIGN_RIGHT);
    format_set_align(subtitle, LXW_ALIGN_VERTICAL_CENTER);

    header = workbook_add_format(wb);
    format_set_bold(header);
    format_set_font_size(header, 11);
    format_set_font_color(header, LXW_COLOR_WHITE);
    format_set_pattern(header, LXW_PATTERN_SOLID);
    format_set_bg_color(header, 0x1D4ED8);
    format_set_align(header, LXW_ALIGN_CENTER);
    format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);
    borders(header);

    empty = workbook_add_format(wb);
    format_set_font_color(empty, kMutedText);
    format_set_align(empty, LXW_ALIGN_CENTER);
    format_set_align(empty, LXW_ALIGN_VERTICAL_CENTER);

    heading = workbook_add_format(wb);
    format_set_bold(heading);
    format_set_pattern(heading, LXW_PATTERN_SOLID);
    format_set_bg_color(heading, 0xEFF6FF);
    format_set_align(heading, LXW_ALIGN_RIGHT);
    format_set_align(heading, LXW_ALIGN_VERTICAL_CENTER);
    borders(heading);

    // Comes from the cache, so it is the same format object as a right-aligned text cell: changing
    // one changes both.
    label = cell("", Align::Right);
}

lxw_format* XlsxStyles::make(const char* numFormat, Align align, bool total) {
    lxw_format* f = workbook_add_format(wb_);
    format_set_align(f, horizontal(align));
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    // An empty format text leaves the library's general number format in place.
    if (*numFormat) format_set_num_format(f, numFormat);
    if (total) {
        format_set_bold(f);
        format_set_font_color(f, 0x111827);
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, 0xF3F4F6);
        // Totals get lines above and below but none at the sides, unlike the full box of a record
        // cell.
        format_set_top(f, LXW_BORDER_THIN);
        format_set_top_color(f, 0x9CA3AF);
        format_set_bottom(f, LXW_BORDER_THIN);
        format_set_bottom_color(f, kBorderGrey);
    } else {
        borders(f);
    }
    return f;
}

lxw_format* XlsxStyles::cell(const char* numFormat, Align align) {
    // One format is made for each mix of number format, alignment and totals flag, then shared, so
    // repeated calls do not keep adding formats to the workbook.
    auto key = std::make_tuple(std::string(numFormat), align, false);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    return cache_[key] = make(numFormat, align, false);
}

lxw_format* XlsxStyles::total(const char* numFormat, Align align) {
    auto key = std::make_tuple(std::string(numFormat), align, true);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    return cache_[key] = make(numFormat, align, true);
}

XlsxOutput::XlsxOutput(const std::string& path, const std::string& title, const std::string& author) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;  // a very large export may pass the classic zip limits
    wb_ = workbook_new_opt(path.c_str(), &options);
    // A constructor cannot return the failure, so wb_ stays null: newSheet() then refuses every
    // sheet and close() hands out this message.
    if (!wb_) {
        error_ = "cannot create workbook";
        return;
    }
    styles_ = new XlsxStyles(wb_);
    lxw_doc_properties props{};
    // The library's struct wants non-const pointers, but it copies the texts and does not change
    // them.
    props.title = const_cast<char*>(title.c_str());
    props.author = const_cast<char*>(author.c_str());
    check(workbook_set_properties(wb_, &props), "document properties");
}

XlsxOutput::~XlsxOutput() {
    delete styles_;
    // Reached with a workbook just when close() was not called; this frees the memory without
    // assembling a file.
    if (wb_) lxw_workbook_free(wb_);
}

// Call it once, after the last cell: the sheets and formats are freed along with the workbook. A
// second call returns false.
bool XlsxOutput::close(std::string& error) {
    if (!wb_) {
        error = error_;
        return false;
    }
    lxw_error rc = workbook_close(wb_);  // frees the workbook whatever the outcome
    wb_ = nullptr;
    if (rc != LXW_NO_ERROR) {
        error = lxw_strerror(rc);
        return false;
    }
    return true;
}

void XlsxOutput::check(int lxwError, const char* what) {
    // Later errors are often a result of the first, so the first one stays.
    if (lxwError != LXW_NO_ERROR && error_.empty())
        error_ = std::string(what) + ": " + lxw_strerror(static_cast<lxw_error>(lxwError));
}

bool XlsxOutput::newSheet(const std::string& name, int columns) {
    // Cleared before any check, so that after a refused sheet the following cells are dropped
    // instead of landing in the previous sheet.
    ws_ = nullptr;
    if (!wb_) return false;
    if (columns <= 0) {
        if (error_.empty()) error_ = "sheet \"" + name + "\" has no columns";
        return false;
    }
    ws_ = workbook_add_worksheet(wb_, name.c_str());
    if (!ws_) {
        if (error_.empty()) error_ = "cannot add sheet \"" + name + "\"";
        return false;
    }
    // The first sheet written is the one that opens.
    if (firstSheet_) worksheet_activate(ws_);
    firstSheet_ = false;
    worksheet_right_to_left(ws_);
    lastCol_ = columns - 1;
    row_ = 0;
    records_ = 0;
    inTotals_ = false;
    filterNamed_ = false;
    return true;
}

void XlsxOutput::titleRows(const std::string& title, const std::string& subtitle, int lastCol) {
    check(worksheet_merge_range(ws_, 0, 0, 0, static_cast<lxw_col_t>(lastCol), title.c_str(), styles_->title),
          "title");
    check(worksheet_merge_range(ws_, 1, 0, 1, static_cast<lxw_col_t>(lastCol), subtitle.c_str(), styles_->subtitle),
          "subtitle");
}

void XlsxOutput::beginTable(const TableSpec& spec) {
    if (!newSheet(spec.name, static_cast<int>(spec.columns.size()))) return;
    // Rows 0 to 2 hold title, subtitle and column headers and stay in view; records start at row
    // 3.
    worksheet_freeze_panes(ws_, 3, 0);
    cellFmt_.clear();
    totalFmt_.clear();
    for (size_t i = 0; i < spec.columns.size(); ++i) {
        const Column& c = spec.columns[i];
        check(worksheet_set_column(ws_, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), c.width, nullptr),
              "column width");
        // Both looks are fetched once per column, so writing a cell needs an index and no map
        // lookup. The vectors have lastCol_ + 1 entries, which the column check in text() and
        // number() relies on.
        cellFmt_.push_back(styles_->cell(c.format, c.align));
        totalFmt_.push_back(styles_->total(c.format, c.align));
    }
    titleRows(spec.title, spec.subtitle, lastCol_);
    for (size_t i = 0; i < spec.columns.size(); ++i)
        check(worksheet_write_string(ws_, 2, static_cast<lxw_col_t>(i), spec.columns[i].header, styles_->header),
              "header");
    row_ = 3;
}

void XlsxOutput::text(int col, const char* value) {
    // A column outside the table is skipped without recording an error.
    if (!ws_ || col < 0 || col > lastCol_) return;
    lxw_format* f = inTotals_ ? totalFmt_[col] : cellFmt_[col];
    lxw_error rc = worksheet_write_string(ws_, row_, static_cast<lxw_col_t>(col), fitCell(value, scratch_), f);
    if (rc != LXW_NO_ERROR) check(rc, "cell");
}

void XlsxOutput::number(int col, double value) {
    if (!ws_ || col < 0 || col > lastCol_) return;
    lxw_format* f = inTotals_ ? totalFmt_[col] : cellFmt_[col];
    lxw_error rc = worksheet_write_number(ws_, row_, static_cast<lxw_col_t>(col), value, f);
    if (rc != LXW_NO_ERROR) check(rc, "cell");
}

void XlsxOutput::endRow() {
    if (!ws_) return;
    // The totals row is not counted, which keeps it out of the filter range.
    if (!inTotals_) ++records_;
    ++row_;
}

// The filter range is kept aside and written when the sheet closes, so even in constant-memory mode it can be
// named once the records are counted, as long as its last row is still the row being written: no count has to
// be taken before the rows stream.
void XlsxOutput::nameFilter() {
    if (filterNamed_) return;
    filterNamed_ = true;
    // The range runs from the header in row 2 to the last record: ten records give rows 2 to 12,
    // none gives the header alone.
    check(worksheet_autofilter(ws_, 2, 0, static_cast<lxw_row_t>(2 + records_), static_cast<lxw_col_t>(lastCol_)),
          "auto-filter");
}

void XlsxOutput::beginTotals() {
    if (!ws_) return;
    // Must come before the blanks below, which open the next row; by then the filter's last row
    // would already be written out.
    nameFilter();
    inTotals_ = true;
    // Every cell of the totals row carries its look, also the ones left empty.
    for (int c = 0; c <= lastCol_; ++c) check(worksheet_write_blank(ws_, row_, static_cast<lxw_col_t>(c), totalFmt_[c]), "totals");
}

void XlsxOutput::endTable() {
    if (!ws_) return;
    nameFilter();
    // With a totals row, row 3 is already taken in an empty table, so the note is left out.
    if (records_ == 0 && !inTotals_)
        check(worksheet_merge_range(ws_, 3, 0, 3, static_cast<lxw_col_t>(lastCol_), "موردی یافت نشد", styles_->empty),
              "empty row");
    ws_ = nullptr;
}

// A summary has two columns and neither frozen rows nor a filter. It needs no end call, as the
// next sheet replaces it.
void XlsxOutput::beginSummary(const std::string& name, const std::string& title, const std::string& subtitle) {
    if (!newSheet(name, 2)) return;
    check(worksheet_set_column(ws_, 0, 0, 34, nullptr), "column width");
    check(worksheet_set_column(ws_, 1, 1, 48, nullptr), "column width");
    titleRows(title, subtitle, 1);
    row_ = 2;
}

void XlsxOutput::heading(const std::string& text) {
    if (!ws_) return;
    check(worksheet_merge_range(ws_, row_, 0, row_, 1, text.c_str(), styles_->heading), "heading");
    ++row_;
}

void XlsxOutput::pair(const std::string& label, const std::string& value) {
    if (!ws_) return;
    check(worksheet_write_string(ws_, row_, 0, label.c_str(), styles_->label), "label");
    // Only the value is cut to the cell limit; the label is written as given.
    check(worksheet_write_string(ws_, row_, 1, fitCell(value.c_str(), scratch_), styles_->label), "value");
    ++row_;
}

void XlsxOutput::pair(const std::string& label, double value, const char* format) {
    if (!ws_) return;
    check(worksheet_write_string(ws_, row_, 0, label.c_str(), styles_->label), "label");
    check(worksheet_write_number(ws_, row_, 1, value, styles_->cell(format, Align::Right)), "value");
    ++row_;
}

}  // namespace dravo::accexport
