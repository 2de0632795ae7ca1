#pragma once
// Workbooks made by an independent writer (scripts/write-workbook.js over the npm package
// xlsx-populate, installed by scripts/test-servers.sh), with or without a password to open them.
#include <QList>
#include <QString>
#include <QVariantList>

namespace pkqtest {

using Sheet = QList<QVariantList>; // rows of cells; a null QVariant leaves the cell empty

// The writer's module folder, or empty when the test scripts did not install it.
QString xlsxPopulate();
// Writes the workbook, one worksheet per sheet; true when the writer succeeded (its error text in
// *error otherwise).
bool writeWorkbook(const QString &path, const QList<Sheet> &sheets, const QString &password = QString(),
                   QString *error = nullptr);

} // namespace pkqtest
