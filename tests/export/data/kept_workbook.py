#!/usr/bin/env python3
"""A workbook of an independent writer, for the append tests.

make PATH   writes a workbook of two sheets: "Dati" (a header, two rows with numbers in column A
            only, a formula in D1, a number format on A2) and "Note" (a text, a formula naming the
            first sheet, merged cells, a defined name).
dump PATH   prints what openpyxl reads back as JSON: the sheet names, the formulas and texts the
            make step wrote, every row of the first sheet (values, number formats), and its size
            as the read-only reader takes it from the sheet's dimension."""
import json
import sys

import openpyxl


def make(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Dati"
    ws.append(["NUM", "V"])
    ws.append([10])
    ws.append([20])
    ws["A2"].number_format = "0.00"
    ws["D1"] = "=SUM(A2:A3)"
    note = wb.create_sheet("Note")
    note["A1"] = "tenere"
    note["B2"] = "=Dati!A2*10"
    note.merge_cells("A5:C5")
    wb.defined_names.append(openpyxl.workbook.defined_name.DefinedName("Totale", attr_text="Dati!$D$1"))
    wb.save(path)


def dump(path):
    wb = openpyxl.load_workbook(path)
    ws, note = wb["Dati"], wb["Note"]
    rows = [[[c.value if not hasattr(c.value, "isoformat") else c.value.isoformat(), c.number_format] for c in r]
            for r in ws.iter_rows()]
    ro = openpyxl.load_workbook(path, read_only=True)["Dati"]
    print(json.dumps({
        "sheets": wb.sheetnames,
        "d1": ws["D1"].value,
        "noteA1": note["A1"].value,
        "noteB2": note["B2"].value,
        "merged": [str(m) for m in note.merged_cells.ranges],
        "names": sorted(wb.defined_names.keys()) if hasattr(wb.defined_names, "keys")
        else sorted(n.name for n in wb.defined_names.definedName),
        "rows": rows,
        "readOnlyMaxRow": ro.max_row,
    }))


if __name__ == "__main__":
    {"make": make, "dump": dump}[sys.argv[1]](sys.argv[2])
