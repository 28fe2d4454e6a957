#!/usr/bin/python3
"""Reads an .xlsx with openpyxl and prints what a person would see of it as JSON, so the C++ tests can check
the workbook through a real reader rather than through the writer that made it."""
import json
import sys

import openpyxl


def color(c):
    if c is None or c.type != "rgb" or not isinstance(c.rgb, str):
        return None
    return c.rgb[-6:].upper()


def cell_info(cell):
    fill = cell.fill
    return {
        "v": cell.value,
        "fmt": cell.number_format,
        "bold": bool(cell.font.b),
        "size": cell.font.sz,
        "color": color(cell.font.color),
        "fill": color(fill.fgColor) if fill is not None and fill.fill_type == "solid" else None,
        "align": cell.alignment.horizontal,
        "valign": cell.alignment.vertical,
        "top": cell.border.top.style,
        "top_color": color(cell.border.top.color),
        "bottom": cell.border.bottom.style,
        "bottom_color": color(cell.border.bottom.color),
    }


def main():
    wb = openpyxl.load_workbook(sys.argv[1])
    out = {
        "title": wb.properties.title,
        "creator": wb.properties.creator,
        "active": wb.index(wb.active),
        "sheets": [],
    }
    for ws in wb.worksheets:
        widths = {}
        for key, dim in ws.column_dimensions.items():
            if dim.width:
                for idx in range(dim.min, dim.max + 1):
                    widths[openpyxl.utils.get_column_letter(idx)] = dim.width
        out["sheets"].append({
            "name": ws.title,
            "rtl": bool(ws.sheet_view.rightToLeft),
            "freeze": ws.freeze_panes,
            "filter": ws.auto_filter.ref,
            "merged": sorted(str(r) for r in ws.merged_cells.ranges),
            "widths": widths,
            "rows": [[cell_info(c) for c in row] for row in ws.iter_rows()],
        })
    json.dump(out, sys.stdout, ensure_ascii=False, default=str)


if __name__ == "__main__":
    main()
