// The independent workbook writer of the tests and benchmarks (the npm package xlsx-populate):
//   node write-workbook.js XLSX_POPULATE_DIR REQUEST.json
// REQUEST: {"out": path, "sheets": [[row, ...], ...], "password": text or ""}; each row an array of
// cell values, null leaving the cell empty. With a password the workbook is saved encrypted, as a
// spreadsheet program saves it with a password to open.
const XP = require(process.argv[2]);
const request = JSON.parse(require('fs').readFileSync(process.argv[3], 'utf8'));
XP.fromBlankAsync().then(wb => {
  request.sheets.forEach((rows, i) => {
    const sh = i === 0 ? wb.sheet(0) : wb.addSheet('Foglio' + (i + 1));
    rows.forEach((row, r) => row.forEach((v, c) => { if (v !== null) sh.row(r + 1).cell(c + 1).value(v); }));
  });
  return wb.toFileAsync(request.out, request.password ? { password: request.password } : undefined);
}).catch(e => { console.error(e); process.exit(1); });
