#include "workbookwriter.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pkqtest {

QString xlsxPopulate()
{
    QString dir = env("PKQ_TEST_XLSX_POPULATE");
    if (dir.isEmpty() && QFile::exists(QStringLiteral(PKQ_BINARY_DIR "/test-fixtures/node_modules/xlsx-populate")))
        dir = QStringLiteral(PKQ_BINARY_DIR "/test-fixtures/node_modules/xlsx-populate");
    return dir;
}

bool writeWorkbook(const QString &path, const QList<Sheet> &sheets, const QString &password, QString *error)
{
    QJsonArray jsSheets;
    for (const Sheet &sheet : sheets) {
        QJsonArray rows;
        for (const QVariantList &row : sheet)
            rows.append(QJsonArray::fromVariantList(row));
        jsSheets.append(rows);
    }
    const QJsonObject request{{"out", path}, {"sheets", jsSheets}, {"password", password}};
    const QString requestFile = path + QStringLiteral(".json");
    writeFile(requestFile, QJsonDocument(request).toJson());
    const ProcessResult r = runProgram(QStringLiteral("node"),
                                       {QStringLiteral(PKQ_SOURCE_DIR "/scripts/write-workbook.js"), xlsxPopulate(),
                                        requestFile},
                                       QByteArray(), QStringList(), 300000);
    QFile::remove(requestFile);
    if (r.exitCode != 0 && error)
        *error = r.err;
    return r.exitCode == 0;
}

} // namespace pkqtest
