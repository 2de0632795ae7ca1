#!/usr/bin/env python3
"""Writes small workbooks that are hostile to a naive reader into the folder given as argument:
a used range spanning the whole sheet with two cells, shared-string tables that inflate far beyond
their file size, references with endless column letters and row digits, and thousands of column
spans. Each is a valid ZIP package of a few kilobytes (the inflated parts are large)."""
import os
import sys
import zipfile

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def workbook(path, sheet_xml, shared=None):
    z = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9)
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    z.writestr("_rels/.rels", f'<?xml version="1.0"?><Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook xmlns="{NS}" xmlns:r="{REL}"><sheets><sheet name="Foglio1" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0"?><Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    z.writestr("xl/worksheets/sheet1.xml", f'<?xml version="1.0"?><worksheet xmlns="{NS}">{sheet_xml}</worksheet>')
    if shared is not None:
        with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as f:
            for chunk in shared:
                f.write(chunk)
    z.close()


def strings_bomb_count(n):
    yield f'<?xml version="1.0"?><sst xmlns="{NS}" uniqueCount="2000000000">'.encode()
    block = b"<si/>" * 100000
    for _ in range(n // 100000):
        yield block
    yield b"</sst>"


def strings_bomb_text(megabytes):
    yield f'<?xml version="1.0"?><sst xmlns="{NS}"><si><t>'.encode()
    block = b"a" * (1024 * 1024)
    for _ in range(megabytes):
        yield block
    yield b"</t></si></sst>"


def main(folder):
    os.makedirs(folder, exist_ok=True)
    one_cell = '<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>'
    workbook(os.path.join(folder, "corners.xlsx"),
             '<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>primo</t></is></c></row>'
             '<row r="1048576"><c r="XFD1048576"><v>42</v></c></row></sheetData>')
    workbook(os.path.join(folder, "strings_count.xlsx"), one_cell, strings_bomb_count(17000000))
    workbook(os.path.join(folder, "strings_text.xlsx"), one_cell, strings_bomb_text(200))
    workbook(os.path.join(folder, "letters.xlsx"),
             '<sheetData><row r="1"><c r="' + "Z" * 40 + '1"><v>1</v></c><c r="B' + "9" * 40 + '"><v>2</v></c>'
             '<c r="A1"><v>3</v></c></row><row r="' + "9" * 30 + '"><c><v>4</v></c></row></sheetData>')
    workbook(os.path.join(folder, "columns.xlsx"),
             "<cols>" + '<col min="1" max="16384" width="9" style="0"/>' * 200000 + "</cols>"
             '<sheetData><row r="1"><c r="A1"><v>1</v></c><c r="XFD1"><v>2</v></c></row></sheetData>')


if __name__ == "__main__":
    main(sys.argv[1])
