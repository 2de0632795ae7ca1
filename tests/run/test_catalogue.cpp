// The packed query catalogue: pilot encodings, the tree built from the rows, the copy that is read,
// missing and locked pilots, XLSX pilots.
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "export/spreadsheet/spreadsheet.h"
#include "run/catalogue.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace pkq;

namespace {

// Puts the mark in front by hand, since the tests need to control it apart from the text. Marks
// that contain NUL bytes, as the UTF-32 ones do, must come with an explicit length, because a
// QByteArray made from a plain literal stops at the first NUL.
QByteArray withMark(const QByteArray &mark, QStringConverter::Encoding enc, const QString &text)
{
    // With its default flags the encoder writes no byte-order mark of its own, so the bytes carry
    // exactly one.
    QStringEncoder e(enc);
    return mark + QByteArray(e.encode(text));
}

} // namespace

TEST(PilotText, ByteOrderMarksDecideTheEncoding)
{
    // The text mixes ASCII, "à", "€" and a character beyond U+FFFF, which takes a surrogate pair
    // in UTF-16, so a decoder that handles only 16-bit characters would fail here.
    const QString text = QStringLiteral("Area;Funzione;Link\r\nVendite;Città € 𝄞;x.pkq\r\n");
    struct Case {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"utf8", withMark("\xEF\xBB\xBF", QStringConverter::Utf8, text)},
        {"utf16le", withMark("\xFF\xFE", QStringConverter::Utf16LE, text)},
        {"utf16be", withMark("\xFE\xFF", QStringConverter::Utf16BE, text)},
        {"utf32le", withMark(QByteArray("\xFF\xFE\x00\x00", 4), QStringConverter::Utf32LE, text)},
        {"utf32be", withMark(QByteArray("\x00\x00\xFE\xFF", 4), QStringConverter::Utf32BE, text)},
        // UTF-7 written by hand: "à" = +AOA-, "€" = +IKw-, "𝄞" = +2DTdHg-
        {"utf7", QByteArray("+/v8-Area;Funzione;Link\r\nVendite;Citt+AOA- +IKw- +2DTdHg-;x.pkq\r\n")},
    };
    // The expected text has no mark, so decoding must also drop it. The UTF-32 LE mark FF FE 00 00
    // begins with the UTF-16 LE mark FF FE; the longer one has to win, or that case would decode
    // as UTF-16 with NULs.
    for (const Case &c : cases)
        EXPECT_EQ(pilotDecodeText(c.bytes), text) << c.name;
    // without a mark: UTF-8 when the bytes are valid UTF-8 (an editor's default), else the system
    // code page (a lone "à" byte is no UTF-8)
    EXPECT_EQ(pilotDecodeText(QByteArray("Citt\xC3\xA0 \xE2\x82\xAC;x")), QStringLiteral("Città €;x"));
    // E0 followed by a blank is an incomplete UTF-8 sequence, so the fallback applies. Byte 80 is
    // "€" in Windows-1252 but a control character in Latin-1, which tells the two apart.
    EXPECT_EQ(pilotDecodeText(QByteArray("Citt\xE0 \x80;x")), QStringLiteral("Città €;x"));
    EXPECT_EQ(pilotDecodeText(QByteArray("Roma;x")), QStringLiteral("Roma;x"));
    // "+-" stands for a plain plus, "+AGEAYg-" gives "ab" and swallows its closing minus, while
    // "+AGE" gives "a" and is ended by the full stop, which stays in the text.
    EXPECT_EQ(decodeUtf7("a+-b+AGEAYg-c+AGE.d"), QStringLiteral("a+babca.d"));
}

TEST(PilotText, LinesAreTrimmedAndSplitIntoThreeColumns)
{
    // The input uses CR LF, LF and a lone CR as line ends, and each of them closes a row. The
    // final LF adds no empty row, columns after the third are dropped and absent ones come out
    // empty.
    const QVector<PilotRow> rows =
        pilotRowsFromText(QStringLiteral("  Area;Funzione;Link  \r\nG;Solo due\nG;C;L;extra;more\rX\n"));
    const QVector<PilotRow> expected = {
        {QStringLiteral("Area"), QStringLiteral("Funzione"), QStringLiteral("Link")},
        {QStringLiteral("G"), QStringLiteral("Solo due"), QString()},
        {QStringLiteral("G"), QStringLiteral("C"), QStringLiteral("L")},
        {QStringLiteral("X"), QString(), QString()},
    };
    EXPECT_EQ(rows, expected);
}

class CatalogueTest : public ::testing::Test {
protected:
    // Creates one file that exists, so that a test can choose between a found and a missing entry
    // simply by its link.
    void SetUp() override
    {
        present = tmp.file(QStringLiteral("q.pkq"));
        pkqtest::writeFile(present, "[crvnPkq]\r\n");
    }
    PilotRow row(const QString &g, const QString &c, const QString &l) { return {g, c, l}; }
    pkqtest::TempFolder tmp;
    QString present;
};

TEST_F(CatalogueTest, GroupsEntriesPicturesAndStructure)
{
    PackedCatalogue cat;
    // The first row holds the headings and gives no node. " A " continues group A because names
    // are trimmed, an empty link counts as a missing file, and the row with a blank caption ends
    // the reading, so the last row is never reached.
    cat.build({row("Area", "Funzione", "Link"), row("", "Senza gruppo", present), row("A", "Uno", present),
               row(" A ", "Due", tmp.file("manca.pkq")), row("B", "Tre", ""), row("A", "Quattro", present),
               row("B", "", present), row("B", "Dopo il vuoto", present)});
    // top-level entry, group A (two entries), group B, group A again: non-adjacent groups stay apart
    ASSERT_EQ(cat.count(), 8);
    // Each node becomes caption/level/picture/parent. "Due/2/73/1" is thus a level 2 entry with
    // the missing-file picture 73 under node 1, and parent -1 marks a node at the top.
    const QStringList texts = [&] {
        QStringList t;
        for (const TRecTW &n : cat.nodes())
            t << n.ttwStrValue + QLatin1Char('/') + QString::number(n.ttwLevel) + QLatin1Char('/')
                     + QString::number(n.ttwImageIdx) + QLatin1Char('/') + QString::number(n.parent);
        return t;
    }();
    EXPECT_EQ(texts.mid(0, 8), (QStringList{"Senza gruppo/2/7/-1", "A/1/39/-1", "Uno/2/7/1", "Due/2/73/1", "B/1/39/-1",
                                            "Tre/2/73/4", "A/1/39/-1", "Quattro/2/7/6"}));
    // The structure runs parallel to the nodes, so one index serves both; a group's row keeps only
    // its name.
    EXPECT_EQ(cat.zptStructurePKQ().at(1), row("A", "", ""));
    EXPECT_EQ(cat.zptStructurePKQ().at(2), row("A", "Uno", present));
    EXPECT_EQ(cat.previewLink(2), present);
    EXPECT_EQ(cat.previewLink(1), QString()); // a group
    EXPECT_EQ(cat.previewLink(3), QString()); // a missing file
    EXPECT_EQ(cat.runKind(1), PackedCatalogue::RunKind::None);
    EXPECT_EQ(cat.runKind(2), PackedCatalogue::RunKind::Run);
    EXPECT_EQ(cat.runKind(5), PackedCatalogue::RunKind::Missing);
    EXPECT_EQ(cat.missingMessage(5), QStringLiteral("Selezionata Packed Query  [Tre]\r\n], errata o mancante"));
    // a selection in any order gives its links in tree order; groups give empty links, nodes
    // outside the catalogue nothing
    EXPECT_EQ(cat.selectionLinks({7, 3, 1, 99, -1, 0}),
              (QStringList{present, QString(), tmp.file("manca.pkq"), present}));
}

TEST_F(CatalogueTest, BlankCaptionEndsTheCatalogueAndTwentyNodesStayExpanded)
{
    QVector<PilotRow> rows{row("Area", "Funzione", "Link")};
    // Nineteen entries and their group make 20 nodes, the largest tree that still starts expanded;
    // the entry added below makes 21.
    for (int i = 0; i < 19; ++i)
        rows << row("G", QStringLiteral("E%1").arg(i), present);
    PackedCatalogue cat;
    cat.build(rows);
    EXPECT_EQ(cat.count(), 20);
    EXPECT_FALSE(cat.startCollapsed());
    rows << row("G", "E19", present);
    cat.build(rows);
    EXPECT_TRUE(cat.startCollapsed());
    // Index 0 is the heading row and 1 to 4 are E0 to E3, so the blank caption comes right after
    // the fourth entry. The count of 5 also shows that build starts afresh instead of adding to
    // the earlier nodes.
    rows.insert(5, row("G", "", present));
    cat.build(rows);
    EXPECT_EQ(cat.count(), 5); // the group and the four entries before the blank caption
}

TEST_F(CatalogueTest, PlaceholdersInLinksAreExpanded)
{
    // The variable is set in upper case while the link spells it in mixed case, so the lookup may
    // not depend on letter case, although environment names on Linux do.
    qputenv("USERPROFILE", tmp.path().toLocal8Bit());
    PackedCatalogue cat;
    cat.build({row("Area", "Funzione", "Link"), row("G", "Q", "%UserProfile%q.pkq")});
    EXPECT_EQ(cat.zptStructurePKQ().at(1).link, tmp.path() + QStringLiteral("q.pkq"));
    // The expanded path is that of the file made in SetUp. The existence test must therefore
    // follow the expansion, or the entry would get the missing-file picture.
    EXPECT_EQ(cat.nodes().at(1).ttwImageIdx, ImgEntry);
}

TEST_F(CatalogueTest, ReadingCopiesThePilotUnderTheBaseFolder)
{
    // The application paths are shared by the whole process, so the base folder must point into
    // the temporary folder before the pilot is read, as the copy is written below it.
    appPaths().baseFolder = tmp.path() + QStringLiteral("base/");
    const QString pilot = tmp.file(QStringLiteral("pilota.txt"));
    pkqtest::writeFile(pilot,
                       withMark("\xEF\xBB\xBF", QStringConverter::Utf8,
                                QStringLiteral("Area;Funzione;Link\r\nG;Uno;") + present + QStringLiteral("\r\n")));
    PilotLoadResult res = tmReadDriverFile(pilot);
    EXPECT_EQ(res.status, PilotLoadResult::Loaded);
    EXPECT_EQ(res.caption, QStringLiteral("Corvina Packed Query - Driver [") + pilot + QStringLiteral("]"));
    EXPECT_TRUE(res.statusText.isEmpty());
    EXPECT_TRUE(res.copyPath.startsWith(appPaths().baseFolder + QStringLiteral("TXT/DrvPkq_")));
    EXPECT_TRUE(res.copyPath.endsWith(QStringLiteral(".TXT")));
    EXPECT_TRUE(QFile::exists(res.copyPath));
    // The group G and its single entry.
    EXPECT_EQ(res.catalogue.count(), 2);

    // missing
    res = tmReadDriverFile(tmp.file(QStringLiteral("nessuno.txt")));
    EXPECT_EQ(res.status, PilotLoadResult::Missing);
    EXPECT_EQ(res.statusText, QStringLiteral("Driver Packed Query [") + tmp.file(QStringLiteral("nessuno.txt"))
                                  + QStringLiteral("], non rilevato..."));
    EXPECT_EQ(res.caption, QStringLiteral("Corvina Packed Query - Driver [..da definire..]"));

    // locked by another holder: the copy is read anyway
    const int fd = ::open(QFile::encodeName(pilot).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    res = tmReadDriverFile(pilot);
    ::close(fd);
    EXPECT_EQ(res.status, PilotLoadResult::Locked);
    EXPECT_EQ(res.statusText,
              QStringLiteral("Driver Packed Query [") + pilot + QStringLiteral("], impegnato da altro processo..."));
    EXPECT_EQ(res.caption, QStringLiteral("Corvina Packed Query - Driver [..da definire..]"));
    // Locked does not mean empty: a caller must still use the catalogue that comes with this
    // status.
    EXPECT_EQ(res.catalogue.count(), 2);
    // Closing the only descriptor released the lock, so the same test on the file now finds it
    // free.
    EXPECT_FALSE(pilotFileLocked(pilot));
}

TEST_F(CatalogueTest, XlsxPilotReadsTheFirstWorksheet)
{
    appPaths().baseFolder = tmp.path() + QStringLiteral("base/");
    const QString pilot = tmp.file(QStringLiteral("pilota.xlsx"));
    {
        // The inner block destroys the writer before the pilot is read.
        XlsxWriter w(pilot);
        w.addWorksheet(QStringLiteral("Catalogo"));
        w.writeHeader(0, {QStringLiteral("Area"), QStringLiteral("Funzione"), QStringLiteral("Link")});
        w.writeText(1, 0, QStringLiteral("Vendite"));
        w.writeText(1, 1, QStringLiteral("Ordini"));
        w.writeText(1, 2, present);
        // This row gets no third cell, so its link is empty and the entry is shown as missing.
        w.writeText(2, 0, QStringLiteral("Vendite"));
        w.writeText(2, 1, QStringLiteral("Riepilogo"));
        // Later writes go to the newly added sheet, so the text below would show up in the count
        // only if the reader went past the first one.
        w.addWorksheet(QStringLiteral("Altro"));
        w.writeText(0, 0, QStringLiteral("ignorato"));
        w.close();
    }
    const PilotLoadResult res = tmReadDriverFile(pilot);
    EXPECT_TRUE(res.copyPath.startsWith(appPaths().baseFolder + QStringLiteral("XLSX/DrvPkq_")));
    EXPECT_TRUE(res.copyPath.endsWith(QStringLiteral(".XLSX")));
    ASSERT_EQ(res.catalogue.count(), 3);
    EXPECT_EQ(res.catalogue.nodes().at(1).ttwImageIdx, ImgEntry);
    EXPECT_EQ(res.catalogue.nodes().at(2).ttwImageIdx, ImgMissing);

    // a damaged workbook: the reader's text and the pilot named
    pkqtest::writeFile(pilot, "non un file zip");
    // A damaged workbook raises an error instead of returning a status. The message is caught to
    // check its ending only, since its beginning is the reader's own text.
    try {
        tmReadDriverFile(pilot);
        FAIL() << "no error";
    } catch (const PkqError &e) {
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("\r\nErrore in apertura file Driver Packed Query [") + pilot
                                         + QStringLiteral("] .")))
            << e.message().toStdString();
    }
}
