// Guide files: the layout read from a workbook, and every message of a workbook that is refused.
#include "core/pkqerror.h"
#include "import/hostlayout.h"

#include "host_fixture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace pkq;
using hosttest::headings;
using hosttest::writeGuide;

namespace {
// Turns the outcome of a load into one string that EXPECT_EQ can compare: the message of the
// PkqError, or a fixed marker when the load succeeds. A workbook accepted by mistake then shows up
// as "(no error)" against the expected text. An exception of another type is not caught here and
// fails the test.
QString loadError(const QString &path)
{
    try {
        tmLoadGuideFile(path);
    } catch (const PkqError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// Builds the cells in the order in which the guide's columns stand. Passing QVariant() gives a
// cell without a value, which the tests use for a missing name, type or length.
QVariantList row(const QVariant &name, const QVariant &type, const QVariant &length, const QVariant &decimals = 0)
{
    return {name, type, length, decimals};
}
} // namespace

TEST(GuideFile, LayoutOfTheFields)
{
    pkqtest::TempFolder tmp;
    const QString guide = tmp.file(QStringLiteral("guida.xlsx"));
    // lower-case codes and blanks are accepted; the type string repeats each code over the field's
    // bytes, an H field ending with "h"
    writeGuide(guide, {headings() << QStringLiteral("Note"),
                       row(QStringLiteral(" COD-CLI "), QStringLiteral("c"), 3, QVariant()),
                       row(QStringLiteral("IMPORTO"), QStringLiteral(" p "), 4, 2),
                       row(QStringLiteral("SALDO"), QStringLiteral("S"), QStringLiteral("3"), QStringLiteral("x")),
                       row(QStringLiteral("FILLER"), QStringLiteral("x"), 2),
                       row(QStringLiteral("CONTATORE"), QStringLiteral("h"), 4),
                       row(QStringLiteral("UNO"), QStringLiteral("H"), 1),
                       row(QStringLiteral("CAP"), QStringLiteral("N"), 5)});
    // The seven rows take 3, 4, 3, 2, 4, 1 and 5 bytes, 22 in all. The H field of four bytes
    // becomes "HHHh" and the one of a single byte just "h", so two lower-case letters stand side
    // by side in the expected string. The length of SALDO is given as the text "3" and still
    // counts as a number.
    const HostRecordLayout layout = tmLoadGuideFile(guide);
    EXPECT_EQ(layout.types, QByteArray("CCCPPPPSSSXXHHHhhNNNNN"));
    EXPECT_EQ(layout.recordLength(), 22);
    EXPECT_TRUE(layout.hasNumericFields);
    // This has to stop the test when it fails, because the checks below index into the list.
    ASSERT_EQ(layout.fields.size(), 7);
    // The name in the sheet is " COD-CLI ": the outer blanks are dropped and the hyphen becomes an
    // underscore. The refused workbooks below show the same, with IMPORTO-NETTO reported as
    // IMPORTO_NETTO.
    EXPECT_EQ(layout.fields.at(0).name, QStringLiteral("COD_CLI"));
    EXPECT_EQ(layout.fields.at(1).decimals, 2);
    EXPECT_EQ(layout.fields.at(2).decimals, 0); // not an integer
    // The field keeps the upper-case code although its cell holds "h"; the lower-case letter in
    // the type string marks the last byte of an H field and is not a type of its own.
    EXPECT_EQ(layout.fields.at(4).type, 'H');
}

// The field list ends at the first row without a name or a type code; only H, P and S fields are
// numeric.
TEST(GuideFile, EmptyNameOrCodeEndsTheList)
{
    pkqtest::TempFolder tmp;
    // In the first case the rows behind the nameless one are both of type P, so a numeric flag of
    // false proves that they were not read. The rows before it give 1 + 2 + 1 + 1 bytes, "CNNXC".
    // Ending the list early is no error: the load returns what it has read so far.
    const struct {
        const char *name;
        QList<QVariantList> rows;
        QByteArray types;
        bool numeric;
    } cases[] = {
        {"fifth field without a name",
         {headings(), row("A", "C", 1), row("B", "N", 2), row("C", "X", 1), row("D", "C", 1), row(QVariant(), "P", 3),
          row("F", "P", 2)},
         "CNNXC",
         false},
        {"blank name", {headings(), row("A", "C", 2), row("  ", "P", 3), row("F", "P", 2)}, "CC", false},
        {"empty type code", {headings(), row("A", "S", 2), row("B", QVariant(), 3), row("C", "P", 2)}, "SS", true},
        {"headings only", {headings()}, "", false},
    };
    for (const auto &c : cases) {
        const QString guide = tmp.file(QString::fromLatin1(c.name) + QStringLiteral(".xlsx"));
        writeGuide(guide, c.rows);
        const HostRecordLayout layout = tmLoadGuideFile(guide);
        EXPECT_EQ(layout.types, c.types) << c.name;
        EXPECT_EQ(layout.hasNumericFields, c.numeric) << c.name;
    }
}

TEST(GuideFile, NoGuideGivesAnEmptyLayout)
{
    pkqtest::TempFolder tmp;
    // An empty path and the path of a file that does not exist both give an empty layout without
    // an exception, unlike a file that exists but cannot be read as a workbook.
    EXPECT_TRUE(tmLoadGuideFile(QString()).isEmpty());
    const HostRecordLayout missing = tmLoadGuideFile(tmp.file(QStringLiteral("manca.xlsx")));
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_EQ(missing.recordLength(), 0);
    EXPECT_FALSE(missing.hasNumericFields);

    // The layout starts with a P field, so clear() has the numeric flag to reset as well as the
    // field list.
    HostRecordLayout layout = hosttest::layoutOf(QStringLiteral("P3 C2"));
    layout.clear();
    EXPECT_TRUE(layout.isEmpty());
    EXPECT_FALSE(layout.hasNumericFields);
    EXPECT_TRUE(layout.fields.isEmpty());
}

TEST(GuideFile, RefusedWorkbooks)
{
    pkqtest::TempFolder tmp;
    const QString typeMessage = QStringLiteral(
        "Selezionata tipologia di colonna non ammessa, correggere il file guida, selezionando fra C/H/P/N/S.");
    // The row count in the message includes the heading row, so two fields give [3]. In "record
    // too long" field A alone fills the permitted length and the single byte of B goes past it, so
    // the message names B. In the last case both the length and the type are wrong, and the length
    // message must win.
    const struct {
        const char *name;
        QList<QVariantList> rows;
        QString message;
    } cases[] = {
        {"three columns",
         {{"Campo", "Tipo", "Lunghezza"}, {"A", "C", 1}, {"B", "P", 2}},
         QStringLiteral("Copy File selezionata presenta uno o più parametri non validi. Numero righe [3] ammesse max "
                        "[500] oppure numero colonne [3], non comprese fra 4 e 7.")},
        {"eight columns",
         {headings() << "E"
                     << "F"
                     << "G"
                     << "H",
          row("A", "C", 1)},
         QStringLiteral("Copy File selezionata presenta uno o più parametri non validi. Numero righe [2] ammesse max "
                        "[500] oppure numero colonne [8], non comprese fra 4 e 7.")},
        {"empty sheet",
         {},
         QStringLiteral("Copy File selezionata presenta uno o più parametri non validi. Numero righe [0] ammesse max "
                        "[500] oppure numero colonne [0], non comprese fra 4 e 7.")},
        {"length not a number",
         {headings(), row("A", "C", 1), row("IMPORTO-NETTO", "P", "cinque")},
         QStringLiteral("Lunghezza attributo [IMPORTO_NETTO] non definita correttamente.")},
        {"length with decimals",
         {headings(), row("A", "C", 1.5)},
         QStringLiteral("Lunghezza attributo [A] non definita correttamente.")},
        {"length missing",
         {headings(), row("A", "C", QVariant(), 1)},
         QStringLiteral("Lunghezza attributo [A] non definita correttamente.")},
        {"record too long",
         {headings(), row("A", "C", hostMaxRecordLength), row("B", "C", 1)},
         QStringLiteral("Lunghezza attributo [B] non definita correttamente.")},
        {"type Z", {headings(), row("A", "C", 1), row("B", "Z", 2)}, typeMessage},
        {"type word not starting with a code", {headings(), row("A", "Testo", 1)}, typeMessage},
        {"length checked before type",
         {headings(), row("A", "Z", "due")},
         QStringLiteral("Lunghezza attributo [A] non definita correttamente.")},
    };
    for (const auto &c : cases) {
        const QString guide = tmp.file(QString::fromLatin1(c.name) + QStringLiteral(".xlsx"));
        writeGuide(guide, c.rows);
        EXPECT_EQ(loadError(guide), c.message) << c.name;
    }
}

TEST(GuideFile, UnreadableWorkbook)
{
    pkqtest::TempFolder tmp;
    const QString guide = tmp.file(QStringLiteral("guida.xlsx"));
    // Plain text under an .xlsx name: the file exists, so the load gets past the missing-file case
    // and fails when it opens the workbook. The two checks below cover the start and the end of
    // the message and leave open what stands between them.
    pkqtest::writeFile(guide, "Campo;Tipo;Lunghezza;Decimali\r\n");
    const QString message = loadError(guide);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Il file [") + guide)) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("\r\nErrore in apertura file: [") + guide + QStringLiteral("] .")))
        << message.toStdString();
}
