#!/usr/bin/env python3
"""A workbook of an independent writer, for the append tests.

make PATH   writes a workbook of two sheets: "Dati" (a header, two rows with numbers in column A
            only, a formula in D1, a number format on A2) and "Note" (a text, a formula naming the
            first sheet, merged cells, a defined name).
prefixed PATH  writes a package by hand whose worksheet names its elements with the prefix "x:"
            and holds two rows.
bare PATH   writes a package by hand with an empty worksheet (<sheetData/>) and no styles part.
dump PATH   prints what openpyxl reads back as JSON: the sheet names, the formulas and texts the
            make step wrote, every row of the first sheet (values, number formats), and its size
            as the read-only reader takes it from the sheet's dimension."""
import json
import sys
import zipfile

import openpyxl

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = "http://schemas.openxmlformats.org/package/2006/content-types"
STYLES = (f'<?xml version="1.0"?><styleSheet xmlns="{NS}"><fonts count="1"><font/></fonts>'
          '<fills count="1"><fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/></borders>'
          '<cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="1"><xf numFmtId="0"/></cellXfs></styleSheet>')


def package(path, sheet_xml, styles):
    types = (f'<?xml version="1.0"?><Types xmlns="{CT}">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/xl/workbook.xml" '
             'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
             '<Override PartName="/xl/worksheets/sheet1.xml" '
             'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
             + ('<Override PartName="/xl/styles.xml" '
                'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>' if styles else '')
             + '</Types>')
    rels = (f'<?xml version="1.0"?><Relationships xmlns="{PKG}">'
            f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
            + (f'<Relationship Id="rId2" Type="{REL}/styles" Target="styles.xml"/>' if styles else '')
            + '</Relationships>')
    z = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
    z.writestr("[Content_Types].xml", types)
    z.writestr("_rels/.rels", f'<?xml version="1.0"?><Relationships xmlns="{PKG}"><Relationship Id="rId1" '
                              f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook xmlns="{NS}" xmlns:r="{REL}"><sheets>'
                                  '<sheet name="Grezzo" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", rels)
    z.writestr("xl/worksheets/sheet1.xml", sheet_xml)
    if styles:
        z.writestr("xl/styles.xml", styles)
    z.close()


def prefixed(path):
    package(path, f'<?xml version="1.0"?><x:worksheet xmlns:x="{NS}"><x:dimension ref="A1:B2"/><x:sheetData>'
                  '<x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>NUM</x:t></x:is></x:c></x:row>'
                  '<x:row r="2"><x:c r="A2"><x:v>5</x:v></x:c></x:row></x:sheetData></x:worksheet>', STYLES)


def bare(path):
    package(path, f'<?xml version="1.0"?><worksheet xmlns="{NS}"><sheetData/></worksheet>', None)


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
    if "Dati" not in wb.sheetnames:
        ws = wb.worksheets[0]
        print(json.dumps({"sheets": wb.sheetnames, "rows": [[c.value for c in r] for r in ws.iter_rows()]}))
        return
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
    {"make": make, "prefixed": prefixed, "bare": bare, "dump": dump}[sys.argv[1]](sys.argv[2])
