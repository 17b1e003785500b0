#!/usr/bin/python3
"""Small report folders shaped like the ones analysts are sent, for the header band suggestion.

Each folder below this script's own folder holds a few workbooks or CSV files and a band.json:
the band a person would mark on them (the common word, the header rows above and below it,
the sheet names to use, empty for every one, and the sheets left out per file). The suggestion test loads each
folder, combines it with the proposed band and with this one, and expects equal tables.

Run it again after changing a folder here; the output is the same byte for byte every time
(fixed zip timestamps, no randomness). Standard library only.

  make_report_folders.py [OUT]     (OUT defaults to this script's folder)
"""
import datetime as dt
import json
import os
import sys
import zipfile
from xml.sax.saxutils import escape

STAMP = (2026, 1, 1, 0, 0, 0)
EPOCH = dt.datetime(1899, 12, 30)


def col_name(c):
    s = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def ref(r, c):
    return "%s%d" % (col_name(c), r + 1)


class Sheet:
    """Rows of cells (None: no cell; str, int, float, bool, date or datetime) and merged ranges
    given as (first row, first col, last row, last col) counted from 0."""

    def __init__(self, name, rows, merged=()):
        self.name = name
        self.rows = rows
        self.merged = list(merged)


def sheet_xml(sheet, strings):
    out = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
           '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">']
    width = max([len(r) for r in sheet.rows] + [1])
    out.append('<dimension ref="A1:%s"/><sheetData>' % ref(max(len(sheet.rows) - 1, 0), width - 1))
    for r, row in enumerate(sheet.rows):
        cells = []
        for c, v in enumerate(row):
            if v is None:
                continue
            a = ref(r, c)
            if isinstance(v, bool):
                cells.append('<c r="%s" t="b"><v>%d</v></c>' % (a, int(v)))
            elif isinstance(v, (int, float)):
                cells.append('<c r="%s"><v>%s</v></c>' % (a, repr(v)))
            elif isinstance(v, dt.datetime):
                serial = (v - EPOCH).total_seconds() / 86400.0
                cells.append('<c r="%s" s="2"><v>%s</v></c>' % (a, repr(serial)))
            elif isinstance(v, dt.date):
                serial = (dt.datetime(v.year, v.month, v.day) - EPOCH).days
                cells.append('<c r="%s" s="1"><v>%d</v></c>' % (a, serial))
            else:
                if v not in strings:
                    strings[v] = len(strings)
                cells.append('<c r="%s" t="s"><v>%d</v></c>' % (a, strings[v]))
        if cells:
            out.append('<row r="%d">%s</row>' % (r + 1, "".join(cells)))
    out.append("</sheetData>")
    if sheet.merged:
        out.append('<mergeCells count="%d">' % len(sheet.merged))
        for r0, c0, r1, c1 in sheet.merged:
            out.append('<mergeCell ref="%s:%s"/>' % (ref(r0, c0), ref(r1, c1)))
        out.append("</mergeCells>")
    out.append("</worksheet>")
    return "".join(out)


def write_xlsx(path, sheets):
    strings = {}
    parts = [sheet_xml(s, strings) for s in sheets]
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel_ns = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
    doc = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    ct = "application/vnd.openxmlformats-officedocument.spreadsheetml"
    files = {}
    files["[Content_Types].xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="%s.sheet.main+xml"/>'
        '<Override PartName="/xl/styles.xml" ContentType="%s.styles+xml"/>'
        '<Override PartName="/xl/sharedStrings.xml" ContentType="%s.sharedStrings+xml"/>' % (ct, ct, ct)
        + "".join('<Override PartName="/xl/worksheets/sheet%d.xml" ContentType="%s.worksheet+xml"/>' % (i + 1, ct)
                  for i in range(len(sheets)))
        + "</Types>")
    files["_rels/.rels"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="%s">'
        '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (pkg, doc))
    files["xl/workbook.xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook %s %s><sheets>' % (ns, rel_ns)
        + "".join('<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (escape(s.name, {'"': "&quot;"}), i + 1, i + 1)
                  for i, s in enumerate(sheets))
        + "</sheets></workbook>")
    n = len(sheets)
    files["xl/_rels/workbook.xml.rels"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="%s">' % pkg
        + "".join('<Relationship Id="rId%d" Type="%s/worksheet" Target="worksheets/sheet%d.xml"/>' % (i + 1, doc, i + 1)
                  for i in range(n))
        + '<Relationship Id="rId%d" Type="%s/styles" Target="styles.xml"/>' % (n + 1, doc)
        + '<Relationship Id="rId%d" Type="%s/sharedStrings" Target="sharedStrings.xml"/>' % (n + 2, doc)
        + "</Relationships>")
    files["xl/styles.xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<styleSheet %s>'
        '<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd hh:mm"/></numFmts>'
        '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
        '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
        '<borders count="1"><border/></borders>'
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
        '<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
        '<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
        "</styleSheet>" % ns)
    ordered = sorted(strings, key=strings.get)
    files["xl/sharedStrings.xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst %s count="%d" uniqueCount="%d">' % (
            ns, len(ordered), len(ordered))
        + "".join('<si><t xml:space="preserve">%s</t></si>' % escape(s) for s in ordered)
        + "</sst>")
    for i, p in enumerate(parts):
        files["xl/worksheets/sheet%d.xml" % (i + 1)] = p
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name in ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                     "xl/styles.xml", "xl/sharedStrings.xml"] + ["xl/worksheets/sheet%d.xml" % (i + 1)
                                                                for i in range(n)]:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, files[name].encode("utf-8"))


def write_csv(path, rows, encoding="utf-8"):
    def field(v):
        s = "" if v is None else str(v)
        return '"%s"' % s.replace('"', '""') if any(ch in s for ch in ',"\n') else s
    with open(path, "wb") as f:
        f.write("".join(",".join(field(v) for v in row) + "\r\n" for row in rows).encode(encoding))


def write_band(folder, common_word, upper, lower, sheets, left_out=None, note=""):
    band = {"common_word": common_word, "upper": upper, "lower": lower, "sheets": sheets,
            "left_out": left_out or {}, "note": note}
    with open(os.path.join(folder, "band.json"), "w", encoding="utf-8") as f:
        json.dump(band, f, ensure_ascii=False, indent=1)
        f.write("\n")


# The folders. Values vary by a simple counter so that every file differs.

DEPARTMENTS = ["Finance", "Sales", "Logistics", "IT", "Legal"]
NAMES = ["Ana Silva", "Ben Okafor", "Chloe Martin", "Dev Patel", "Eva Novak", "Femi Ade", "Gao Lin", "Hana Sato"]


def hr_extract(out):
    # Cover, Data with a five-row preamble, Notes: the data sheet is the only table.
    for m in range(1, 5):
        cover = Sheet("Cover", [["Human Resources"], ["Headcount extract"], [],
                                ["Period", "2026-%02d" % m], ["Prepared by", "HR Analytics"],
                                ["Confidential"]])
        rows = [["Headcount extract, monthly"], ["Source: HR system"],
                ["Extracted on", dt.date(2026, m, 28)], ["Scope: all permanent staff"], [],
                ["Employee ID", "Name", "Department", "Start date", "FTE", "Salary"]]
        for i in range(5 + m):
            rows.append(["E%04d" % (100 * m + i), NAMES[(i + m) % len(NAMES)], DEPARTMENTS[(i * 3 + m) % 5],
                         dt.date(2015 + i % 9, 1 + (i * 5) % 12, 1 + i), 1.0 if i % 3 else 0.5,
                         42000 + 1500 * i + 100 * m])
        notes = Sheet("Notes", [["Notes"], ["Salaries are gross yearly amounts in EUR."],
                                ["FTE 1.0 is a full-time post."], ["Leavers are not listed."]])
        write_xlsx(os.path.join(out, "hr_2026_%02d.xlsx" % m), [cover, Sheet("Data", rows), notes])
    write_band(out, "Employee ID", 0, 0, ["Data"],
               note="Cover and Notes hold no table; Data has a five-row preamble.")


def merged_groups(out):
    # A title, then a two-row header whose group names are merged over their columns.
    for f, city in enumerate(["Lisbon", "Porto", "Braga"]):
        rows = [["Branch results %s" % city], [],
                ["Region", "Sales", None, "Cost", None, "Staff"],
                [None, "Q1", "Q2", "Q1", "Q2", None]]
        merged = [(2, 1, 2, 2), (2, 3, 2, 4), (2, 0, 3, 0), (2, 5, 3, 5)]
        for i, region in enumerate(["North", "Centre", "South", "Islands"][: 2 + f]):
            rows.append([region, 100 + 10 * i + f, 110 + 7 * i, 80.5 + i, 81.25 + f, 12 + i])
        write_xlsx(os.path.join(out, "branch_%s.xlsx" % city.lower()), [Sheet("Results", rows, merged)])
    write_band(out, "Region", 0, 1, ["Results"], note="Group names merged over Q1 and Q2.")


def units_row(out):
    # A header with a units row below it.
    for f in range(3):
        rows = [["Product", "Weight", "Quantity", "Price", "Discount"], [None, "kg", "pcs", "EUR", "%"]]
        for i in range(4 + f):
            rows.append(["Item %d-%d" % (f, i), 0.25 * (i + 1), 10 * i + f, 9.99 + i, 5 * (i % 3)])
        write_xlsx(os.path.join(out, "price_list_%d.xlsx" % (f + 1)), [Sheet("Prices", rows)])
    write_band(out, "Product", 0, 1, ["Prices"], note="The units row belongs to the head.")


def year_row(out):
    # Years above the names, units below: three header rows, the years as numbers.
    for f, unit in enumerate(["EUR", "EUR", "USD"]):
        rows = [["Sales by region"], [],
                [None, 2026, 2026, 2025, 2025],
                ["Region", "Sales", "Cost", "Sales", "Cost"],
                [None, unit, unit, unit, unit]]
        for i, region in enumerate(["North", "South", "East", "West"][: 3 + f % 2]):
            rows.append([region, 1000 + 100 * i + f, 700 + 50 * i, 950 + 90 * i, 690 + 45 * i + f])
        write_xlsx(os.path.join(out, "regions_%d.xlsx" % (f + 1)), [Sheet("Sheet1", rows)])
    write_band(out, "Region", 1, 1, ["Sheet1"], note="Years above the names and units below belong to the head.")


def numeric_header(out):
    # The header's names are numbers (years), beside one text.
    for f, topic in enumerate(["GDP growth", "Inflation"]):
        rows = [["%s by country, percent" % topic], [],
                ["Country", 2022, 2023, 2024, 2025]]
        for i, country in enumerate(["Portugal", "Spain", "France", "Italy", "Greece"]):
            rows.append([country, 1.5 + i * 0.1 + f, 2.25 - i * 0.2, 1.75 + f * 0.5, 2.0 + i * 0.05])
        write_xlsx(os.path.join(out, "%s.xlsx" % topic.lower().replace(" ", "_")), [Sheet("Table", rows)])
    write_band(out, "Country", 0, 0, ["Table"], note="Years as numeric header cells.")


def totals_footnotes(out):
    for f, month in enumerate(["January", "February", "March"]):
        rows = [["Store sales, %s 2026" % month], ["Store", "Opened", "Units", "Revenue"]]
        for i, store in enumerate(["Alfama", "Baixa", "Belem", "Chiado"][: 3 + f % 2]):
            rows.append([store, dt.date(2010 + i, 3, 1), 120 + 10 * i + f, 2400.5 + 100 * i])
        rows.append(["Total", None, 400 + f, 8000.75 + f])
        rows.append([])
        rows.append(["Source: store ledger."])
        rows.append(["* Revenue excludes VAT."])
        write_xlsx(os.path.join(out, "stores_%02d.xlsx" % (f + 1)), [Sheet("Sales", rows)])
    write_band(out, "Store", 0, 0, ["Sales"], note="Totals and footnotes after the body.")


def csv_preamble(out):
    for f in range(3):
        rows = [["Sales export"], ["Generated: 2026-02-0%d 08:00" % (f + 1)], ["Filter: all channels"], [],
                ["Order date", "Order", "Channel", "Amount", "Paid"]]
        for i in range(5 + f):
            rows.append(["2026-01-%02d" % (i + 1), "SO-%d%03d" % (f, i), ["Online", "Shop", "Phone"][i % 3],
                         "%.2f" % (19.9 * (i + 1)), "true" if i % 2 else "false"])
        write_csv(os.path.join(out, "export_%d.csv" % (f + 1)), rows)
    write_band(out, "Order", 0, 0, [], note="CSV with a preamble.")


def csv_key_value_preamble(out):
    # The preamble is itself pairs of names and values, as many exports write it.
    for f in range(2):
        rows = [["Report", "Sales export"], ["Generated", "2026-02-0%d" % (f + 1)], ["Region filter", "All"], [],
                ["Date", "Store", "Units", "Amount"]]
        for i in range(3 + f):
            rows.append(["2026-01-%02d" % (i + 1), ["Lisbon", "Porto", "Braga"][i % 3], str(3 + i), "%.1f" % (10.5 + i)])
        write_csv(os.path.join(out, "sales_%d.csv" % (f + 1)), rows)
    write_band(out, "Date", 0, 0, [], note="CSV whose preamble holds names beside values.")


def gbk_csv(out):
    for f, city in enumerate(["北京", "上海"]):
        rows = [["日期", "城市", "门店", "销售额", "数量"]]
        for i in range(4 + f):
            rows.append(["2026-03-%02d" % (i + 1), city, "%s%d号店" % (city, i + 1), "%.1f" % (1200.5 + 30 * i),
                         str(10 + i)])
        write_csv(os.path.join(out, "销售_%d.csv" % (f + 1)), rows, encoding="gbk")
    write_band(out, "城市", 0, 0, [], note="GBK CSV with Chinese headers.")


def chinese_headers(out):
    for f in range(2):
        rows = [["%d年 区域销售汇总" % (2025 + f)], [],
                ["地区", "销售", None, "成本"],
                [None, "一季度", "二季度", "金额"]]
        merged = [(2, 1, 2, 2), (2, 0, 3, 0)]
        for i, region in enumerate(["华东", "华南", "华北"]):
            rows.append([region, 300 + 10 * i + f, 320 + 5 * i, 210.5 + i])
        write_xlsx(os.path.join(out, "区域_%d.xlsx" % (f + 1)), [Sheet("汇总", rows, merged)])
    write_band(out, "地区", 0, 1, ["汇总"], note="Chinese two-row header with merged cells.")


def captioned_tables(out):
    # Several tables in one sheet, each with a caption above it.
    for f in range(2):
        rows = [["Office report %d" % (2025 + f)], []]
        for t, office in enumerate(["North office", "South office", "Head office"]):
            rows.append(["Table %d: %s" % (t + 1, office)])
            rows.append(["Month", "Orders", "Revenue", "Returns"])
            for i in range(3 + (t + f) % 2):
                rows.append([["Jan", "Feb", "Mar", "Apr"][i], 40 + 3 * i + t, 1500.0 + 40 * i + f, i % 2])
            rows.append([])
        write_xlsx(os.path.join(out, "offices_%d.xlsx" % (f + 1)), [Sheet("Offices", rows)])
    write_band(out, "Month", 0, 0, ["Offices"], note="Three tables per sheet, a caption above each.")


def mixed_cover(out):
    # Workbooks with a cover sheet beside others without one, the data sheet named alike.
    for f in range(3):
        sheets = []
        if f != 1:
            sheets.append(Sheet("Cover", [["Quarterly inventory"], ["Warehouse %d" % (f + 1)], ["Do not edit"]]))
        rows = [["SKU", "Description", "On hand", "Reorder level", "Last count"]]
        for i in range(4 + f):
            rows.append(["SKU-%d%02d" % (f, i), "Part %s" % chr(65 + i), 50 + 7 * i, 20, dt.date(2026, 3, 1 + i)])
        sheets.append(Sheet("Stock", rows))
        write_xlsx(os.path.join(out, "inventory_%d.xlsx" % (f + 1)), sheets)
    write_band(out, "SKU", 0, 0, ["Stock"], note="Cover sheets in some files only.")


def payroll_glossary(out):
    # A glossary table in the notes beside the data, listing names of the data's header.
    for f in range(3):
        cover = Sheet("Cover", [["Payroll"], ["Period", "2026-%02d" % (f + 1)]])
        rows = [["Employee ID", "Name", "Gross", "Net"]]
        for i in range(4 + f):
            rows.append(["P%03d" % (10 * f + i), NAMES[(i + f) % len(NAMES)], 3000.5 + 100 * i, 2100.25 + 70 * i])
        rows.append(["Total", None, 12000.0 + f, 8400.0 + f])
        notes = Sheet("Notes", [["Field", "Meaning"], ["Gross", "Before tax"], ["Net", "After tax"]])
        write_xlsx(os.path.join(out, "payroll_%d.xlsx" % (f + 1)), [cover, Sheet("Data", rows), notes])
    write_band(out, "Employee ID", 0, 0, ["Data"], note="The notes hold a glossary table naming the data's columns.")


FOLDERS = [hr_extract, payroll_glossary, merged_groups, units_row, year_row, numeric_header, totals_footnotes, csv_preamble,
           csv_key_value_preamble,
           gbk_csv, chinese_headers, captioned_tables, mixed_cover]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for make in FOLDERS:
        out = os.path.join(root, make.__name__)
        os.makedirs(out, exist_ok=True)
        for name in os.listdir(out):
            os.remove(os.path.join(out, name))
        make(out)


if __name__ == "__main__":
    main()
