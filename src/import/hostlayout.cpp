#include "import/hostlayout.h"

#include "core/pkqerror.h"
#include "export/spreadsheet/spreadsheet.h"

#include <QFileInfo>

namespace pkq {

void HostRecordLayout::clear()
{
    types.clear();
    hasNumericFields = false;
    fields.clear();
}

namespace {
// A cell's text, "" past the used columns.
QString cellText(const XlsxRange &range, int row, int column)
{
    return column < range.columnCount ? range.cell(row, column).toText() : QString();
}

// An integer written in a cell (a whole number, or a text of one).
bool cellInteger(const XlsxRange &range, int row, int column, int *value)
{
    bool ok = false;
    *value = cellText(range, row, column).trimmed().toInt(&ok);
    return ok;
}

QString lengthError(const QString &name)
{
    return QStringLiteral("Lunghezza attributo [") + name + QStringLiteral("] non definita correttamente.");
}
} // namespace

HostRecordLayout tmLoadGuideFile(const QString &qmGuideFile)
{
    HostRecordLayout layout;
    if (qmGuideFile.isEmpty() || !QFileInfo(qmGuideFile).isFile())
        return layout;

    // The used range of the first worksheet, read at once.
    XlsxRange range;
    try {
        XlsxReader reader(qmGuideFile);
        range = reader.readUsedRange(0);
    } catch (const std::exception &e) {
        throw PkqError(errorText(e) + QStringLiteral("\r\nErrore in apertura file: [") + qmGuideFile
                       + QStringLiteral("] ."));
    }
    if (range.columnCount < 4 || range.columnCount > 7)
        throw PkqError(QStringLiteral("Copy File selezionata presenta uno o più parametri non validi. Numero righe [")
                       + QString::number(range.rowCount) + QStringLiteral("] ammesse max [")
                       + QString::number(hostGuideMaxRowsQuoted) + QStringLiteral("] oppure numero colonne [")
                       + QString::number(range.columnCount) + QStringLiteral("], non comprese fra 4 e 7."));

    // One field a row after the headings, up to the first row without a name or a type code.
    for (int r = 1; r < range.rowCount; ++r) {
        HostField field;
        field.name = cellText(range, r, 0).trimmed();
        const QString code = cellText(range, r, 1).trimmed().toUpper();
        if (field.name.isEmpty() || code.isEmpty())
            break;
        field.name.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (!cellInteger(range, r, 3, &field.decimals))
            field.decimals = 0;
        if (!cellInteger(range, r, 2, &field.length))
            throw PkqError(lengthError(field.name));
        const char16_t letter = code.at(0).unicode();
        if (letter != u'C' && letter != u'H' && letter != u'N' && letter != u'P' && letter != u'S' && letter != u'X')
            throw PkqError(QStringLiteral("Selezionata tipologia di colonna non ammessa, correggere il file guida, "
                                          "selezionando fra C/H/P/N/S."));
        field.type = char(letter);
        // A negative length gives the field no bytes; a record past the largest one is refused.
        const int bytes = qMax(field.length, 0);
        if (bytes > hostMaxRecordLength - layout.types.size())
            throw PkqError(lengthError(field.name));
        if (letter == u'H' || letter == u'P' || letter == u'S')
            layout.hasNumericFields = true;
        layout.types.append(bytes, field.type);
        if (letter == u'H' && bytes > 0)
            layout.types[layout.types.size() - 1] = 'h';
        layout.fields.append(field);
    }
    return layout;
}

} // namespace pkq
