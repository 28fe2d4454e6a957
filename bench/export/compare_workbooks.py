#!/usr/bin/python3
"""Compares two accounting workbooks: every part of the package byte by byte (the creation time stamp in
docProps/core.xml aside), then, through openpyxl as a reader sees them, every sheet's cells (value, number
format, font, fill, alignment, borders), merges, filter, frozen panes, column widths and direction.
Prints the first differences and exits 1 when there are any.

    compare_workbooks.py before.xlsx after.xlsx
"""
import re
import sys
import zipfile

import openpyxl

MAX_REPORTED = 20


def parts(path):
    with zipfile.ZipFile(path) as z:
        return {name: z.read(name) for name in z.namelist()}


def without_stamps(name, data):
    # The writer stamps the file with the moment it was made.
    if name == "docProps/core.xml":
        return re.sub(rb"<dcterms:(created|modified)[^>]*>[^<]*</dcterms:\1>", b"", data)
    return data


def color(c):
    if c is None or c.type != "rgb" or not isinstance(c.rgb, str):
        return None
    return c.rgb.upper()


def look(cell):
    f, fill, a, b = cell.font, cell.fill, cell.alignment, cell.border
    return (
        cell.number_format,
        bool(f.b), f.sz, color(f.color),
        fill.fill_type if fill is not None else None,
        color(fill.fgColor) if fill is not None else None,
        a.horizontal, a.vertical, bool(a.wrap_text),
        tuple((getattr(b, side).style, color(getattr(b, side).color)) for side in ("left", "right", "top", "bottom")),
    )


def sheet_layout(path):
    """Merges, filter, panes, widths and direction of every sheet, read from the package (openpyxl's
    read-only mode, which the cell pass needs for a large workbook, does not report them)."""
    out = {}
    with zipfile.ZipFile(path) as z:
        wb = z.read("xl/workbook.xml").decode()
        rels = z.read("xl/_rels/workbook.xml.rels").decode()
        targets = dict(re.findall(r'Id="([^"]+)"[^>]*Target="([^"]+)"', rels))
        targets.update({k: v for v, k in re.findall(r'Target="([^"]+)"[^>]*Id="([^"]+)"', rels)})
        for name, rid in re.findall(r'<sheet name="([^"]+)"[^>]*r:id="([^"]+)"', wb):
            xml = z.read("xl/" + targets[rid].lstrip("/").removeprefix("xl/")).decode()
            out[name] = {
                "merges": sorted(re.findall(r'<mergeCell ref="([^"]+)"', xml)),
                "filter": re.findall(r'<autoFilter ref="([^"]+)"', xml),
                "pane": re.findall(r"<pane [^>]*/>", xml),
                "cols": re.findall(r"<col [^>]*/>", xml),
                "rtl": "rightToLeft=\"1\"" in xml,
            }
    return out


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    a_path, b_path = sys.argv[1], sys.argv[2]
    problems = []

    a_parts, b_parts = parts(a_path), parts(b_path)
    if sorted(a_parts) != sorted(b_parts):
        problems.append(f"package parts differ: {sorted(set(a_parts) ^ set(b_parts))}")
    identical_parts = 0
    for name in sorted(set(a_parts) & set(b_parts)):
        if without_stamps(name, a_parts[name]) == without_stamps(name, b_parts[name]):
            identical_parts += 1
        else:
            problems.append(f"part {name} differs")

    a_layout, b_layout = sheet_layout(a_path), sheet_layout(b_path)
    if list(a_layout) != list(b_layout):
        problems.append(f"sheets differ: {list(a_layout)} vs {list(b_layout)}")
    for name in a_layout:
        if name in b_layout and a_layout[name] != b_layout[name]:
            for key in a_layout[name]:
                if a_layout[name][key] != b_layout[name][key]:
                    problems.append(f"{name}: {key} {a_layout[name][key]!r} vs {b_layout[name][key]!r}")

    wa = openpyxl.load_workbook(a_path, read_only=True)
    wb = openpyxl.load_workbook(b_path, read_only=True)
    cells = 0
    for sa, sb in zip(wa.worksheets, wb.worksheets):
        ra, rb = sa.iter_rows(), sb.iter_rows()
        row = 0
        while True:
            x, y = next(ra, None), next(rb, None)
            if x is None and y is None:
                break
            row += 1
            if x is None or y is None:
                problems.append(f"{sa.title}: row {row} only in {'after' if x is None else 'before'}")
                break
            if len(x) != len(y):
                problems.append(f"{sa.title}: row {row} has {len(x)} vs {len(y)} cells")
            for ca, cb in zip(x, y):
                cells += 1
                if ca.value != cb.value or type(ca.value) is not type(cb.value):
                    problems.append(f"{sa.title}!{ca.coordinate}: {ca.value!r} vs {cb.value!r}")
                else:
                    la, lb = look(ca), look(cb)
                    if la != lb:
                        problems.append(f"{sa.title}!{ca.coordinate}: look {la} vs {lb}")
            if len(problems) > MAX_REPORTED:
                break
        if len(problems) > MAX_REPORTED:
            break

    print(f"{identical_parts}/{len(a_parts)} package parts identical; {len(a_layout)} sheets; {cells} cells compared")
    for p in problems[:MAX_REPORTED]:
        print("DIFF", p)
    if problems:
        print(f"{len(problems)}{'+' if len(problems) > MAX_REPORTED else ''} differences")
        return 1
    print("identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
