#pragma once
// Record layouts of host datasets, read from a guide file: a workbook whose first worksheet lists
// the fields of the record, one a row after a row of headings, with the columns
//   A  field name (trimmed, "-" becomes "_"; an empty name ends the list)
//   B  type code: C characters, N unsigned zoned digits, X filler, P packed decimal, S signed zoned
//      decimal, H binary (upper-cased and trimmed; an empty code ends the list)
//   C  length in bytes of the field in the host record (an integer)
//   D  number of decimals (0 when not an integer; the conversions do not use it)
// and up to three further columns that the conversions do not use.
#include <QByteArray>
#include <QList>
#include <QString>

namespace pkq {

// One field of a guide file, as read.
struct HostField {
    QString name;
    char type = 'C';
    int length = 0;
    int decimals = 0;
};

// The layout derived from a guide file: one type code per byte of the host record (the field's
// code repeated over its bytes; the last byte of an H field carries "h", which marks its end), the
// record length (the length of the type string) and whether any field is numeric (H, P or S).
struct HostRecordLayout {
    QByteArray types;
    bool hasNumericFields = false;
    QList<HostField> fields;

    int recordLength() const { return int(types.size()); }
    bool isEmpty() const { return types.isEmpty(); }
    // Back to an empty layout (empty type string, record length 0, flag off).
    void clear();
};

// The largest record a layout may describe: a length that takes the record past it is refused as
// a length not defined correctly.
constexpr int hostMaxRecordLength = 1024 * 1024;

// The limit of used rows quoted by the column-count message (the rows are not limited).
constexpr int hostGuideMaxRowsQuoted = 500;

// Reads a guide file. No file named, or one that does not exist, gives an empty layout. Errors
// raise PkqError:
//  - a workbook that cannot be read: the reader's text + CR LF + "Errore in apertura file: [" +
//    path + "] .";
//  - used columns not 4 to 7: "Copy File selezionata presenta uno o più parametri non validi.
//    Numero righe [" + used rows + "] ammesse max [500] oppure numero colonne [" + used columns +
//    "], non comprese fra 4 e 7.";
//  - a length that is not an integer: "Lunghezza attributo [" + name + "] non definita
//    correttamente.";
//  - a type code whose first letter is none of C, H, N, P, S, X: "Selezionata tipologia di colonna
//    non ammessa, correggere il file guida, selezionando fra C/H/P/N/S.".
HostRecordLayout tmLoadGuideFile(const QString &qmGuideFile);

} // namespace pkq
