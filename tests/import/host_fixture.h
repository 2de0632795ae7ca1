#pragma once
// Pieces shared by the import tests: guide workbooks written with our own workbook writer, layouts
// written as a short text, and byte strings written in hexadecimal.
#include "export/spreadsheet/spreadsheet.h"
#include "import/hostlayout.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace hosttest {

// A guide workbook: the first worksheet holds the rows as given (row 0 the headings); a number
// is written as a number cell, a text as a text cell, an invalid variant leaves the cell empty.
inline void writeGuide(const QString &path, const QList<QVariantList> &rows)
{
    pkq::XlsxWriter w(path);
    w.addWorksheet(QStringLiteral("Tracciato"));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows.at(r).size(); ++c) {
            const QVariant &v = rows.at(r).at(c);
            if (!v.isValid())
                continue;
            if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::Double)
                w.writeNumber(r, c, v.toDouble());
            else
                w.writeText(r, c, v.toString());
        }
    w.close();
}

inline QVariantList headings()
{
    return {QStringLiteral("Campo"), QStringLiteral("Tipo"), QStringLiteral("Lunghezza"), QStringLiteral("Decimali")};
}

// A layout from fields written "P3 S3 C2 H2": a type code and a length each.
inline pkq::HostRecordLayout layoutOf(const QString &fields)
{
    pkq::HostRecordLayout layout;
    for (const QString &f : fields.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const char type = f.at(0).toLatin1();
        const int length = f.mid(1).toInt();
        layout.types.append(length, type);
        if (type == 'H')
            layout.types[layout.types.size() - 1] = 'h';
        layout.hasNumericFields = layout.hasNumericFields || type == 'H' || type == 'P' || type == 'S';
        layout.fields.append({f, type, length, 0});
    }
    return layout;
}

// Bytes written as hexadecimal pairs, blanks ignored: "C1 C2" gives 0xC1 0xC2.
inline QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Text in the Windows-1252 bytes of the converted files: "«", "»", "¢", "ø" and the other
// characters of the text as their Latin-1 codes.
inline QByteArray cp1252(const QString &text) { return text.toLatin1(); }

} // namespace hosttest
