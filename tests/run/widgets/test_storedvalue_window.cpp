// Awkward stored values of a result table (the end of the day, dates and timestamps before
// Christ, infinity, timestamp fractions, Null and empty texts, non-ASCII texts, long decimals)
// read the same way everywhere: what the result grid shows, what its filter and its search find
// when the user types the shown text, and what the CSV export writes, by its fast path straight
// from the stored bytes and by the value services alike.
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "export/exportformats.h"
#include "run/resultdb.h"
#include "run/widgets/resultgrid.h"

#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

using namespace pkq;

namespace {

// The result table's columns; the source table of the test declares them with these types.
enum Col { K, D, TM, TS, N, V };
const char *const kSourceTable =
    "CREATE TABLE T (K INTEGER, D DATE, TM TIME, TS TIMESTAMP, N NUMERIC(31,10), V VARCHAR(40))";
const char *const kColumnNames[] = {"K", "D", "TM", "TS", "N", "V"};

struct Case {
    const char *name;
    int column;
    const char *literal; // the source value (SQL)
    bool direct;         // the literal is written straight into the result table (see below)
    const char *stored;  // the value as the result table holds it (SQLite's quote())
    const char *shown;   // the grid's text
    const char *written; // the CSV field (before the code page)
};

// One row of the result table per case, key = position + 1; the other columns are Null. A
// decimal of more than 15 digits cannot come from a SQLite source (its NUMERIC affinity makes it
// a REAL there): that case writes the exact text a PostgreSQL or MariaDB source stores straight
// into the result table.
const Case kCases[] = {
    {"date", D, "'2024-02-29'", false, "'2024-02-29'", "29.02.2024", "29.02.2024"},
    {"date BC", D, "'0044-03-15 BC'", false, "'0044-03-15 BC'", "0044-03-15 BC", "0044-03-15 BC"},
    {"date infinity", D, "'infinity'", false, "'infinity'", "infinity", "infinity"},
    {"date -infinity", D, "'-infinity'", false, "'-infinity'", "-infinity", "-infinity"},
    {"time", TM, "'10:11:12.250'", false, "'10:11:12.250'", "10:11:12", "10:11:12"},
    {"time end of day", TM, "'24:00:00'", false, "'24:00:00'", "24:00:00", "24:00:00"},
    {"timestamp microseconds", TS, "'2024-05-06 07:08:09.123456'", false, "'2024-05-06 07:08:09.123456'",
     "06.05.2024 07:08:09", "2024-05-06 07:08:09.123"},
    {"timestamp end of a leap day", TS, "'2024-02-29 23:59:59.999999'", false, "'2024-02-29 23:59:59.999999'",
     "29.02.2024 23:59:59", "2024-02-29 23:59:59.999"},
    {"time microseconds", TM, "'23:59:59.999999'", false, "'23:59:59.999999'", "23:59:59", "23:59:59"},
    {"timestamp T", TS, "'2023-12-31T23:59:59'", false, "'2023-12-31 23:59:59.000'", "31.12.2023 23:59:59",
     "2023-12-31 23:59:59.000"},
    {"timestamp BC", TS, "'2000-01-01 10:00:00 BC'", false, "'2000-01-01 10:00:00 BC'", "2000-01-01 10:00:00 BC",
     "2000-01-01 10:00:00 BC"},
    {"timestamp infinity", TS, "'infinity'", false, "'infinity'", "infinity", "infinity"},
    {"decimal 31,10 exact text", N, "'123456789012345678901.1234567890'", true, "'123456789012345678901.1234567890'",
     "123456789012345678901,1234567890", "123456789012345678901,1234567890"},
    {"decimal 31,10 as real", N, "'1.5000000000'", false, "1.5", "1,5000000000", "1,5000000000"},
    {"decimal 31,10 whole number", N, "'496'", false, "496", "496,0000000000", "496,0000000000"},
    {"decimal 31,10 small negative", N, "'-0.0000000001'", false, "-1.0e-10", "-0,0000000001", "-0,0000000001"},
    {"text empty", V, "''", false, "''", "", ""},
    {"text null", V, "NULL", false, "NULL", "", ""},
    {"text non-ASCII", V, "'città € 日本 Ω'", false, "'città € 日本 Ω'", "città € 日本 Ω", "città € ?? ?"},
};

QString quoteOf(sqlite3 *db, int table, int column, int key)
{
    const QByteArray sql = QStringLiteral("SELECT quote(%1) FROM %2 WHERE K = %3")
                               .arg(QLatin1String(kColumnNames[column]), ResultDatabase::tableName(table))
                               .arg(key)
                               .toUtf8();
    sqlite3_stmt *st = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

} // namespace

class StoredValueWindowTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir tmp;
    ScriptedInteraction script;
    std::unique_ptr<ResultDatabase> db;
    std::unique_ptr<ResultGrid> grid;
    int table = 1;
    // The CSV lines written by the fast path and by the value services, header first.
    QStringList fastLines, serviceLines;

    QStringList exportCsv(bool perValueServices)
    {
        ExportOptions o;
        o.format = ExportFormat::Csv;
        o.target = tmp.filePath(perValueServices ? QStringLiteral("services.csv") : QStringLiteral("fast.csv"));
        o.perValueServices = perValueServices;
        tmExportResultTable(*db, table, o);
        QFile f(o.target);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return ansiDecode(f.readAll()).split(QStringLiteral("\r\n"));
    }

private slots:
    void initTestCase()
    {
        setUi(&script);
        QVERIFY(tmp.isValid());
        // The source: a SQLite file with one row per case.
        DbConnection src(
            {QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + tmp.filePath(QStringLiteral("src.db"))});
        src.open();
        src.execute(QString::fromLatin1(kSourceTable));
        int key = 0;
        for (const Case &c : kCases) {
            QStringList values;
            for (int col = 0; col <= V; ++col)
                values << (col == K                       ? QString::number(++key)
                           : col == c.column && !c.direct ? QString::fromUtf8(c.literal)
                                                          : QStringLiteral("NULL"));
            src.execute(QStringLiteral("INSERT INTO T VALUES (") + values.join(QLatin1Char(',')) + QLatin1Char(')'));
        }
        // Stored as a result table the way every SQLite result is.
        db = std::make_unique<ResultDatabase>();
        DbSqliteReader reader(&src);
        QVERIFY(reader.start(QStringLiteral("SELECT * FROM T ORDER BY K")));
        QCOMPARE(db->storeSqlite(table, reader), qint64(std::size(kCases)));
        const QVector<ResultColumn> &cols = db->columns(table);
        QCOMPARE(cols.at(D).type, FieldType::ftDate);
        QCOMPARE(cols.at(TM).type, FieldType::ftTime);
        QVERIFY(isDateTimeType(cols.at(TS).type) && cols.at(TS).type != FieldType::ftDate);
        QVERIFY(isDecimalType(cols.at(N).type));
        QCOMPARE(cols.at(N).scale, 10);
        key = 0;
        for (const Case &c : kCases) {
            ++key;
            if (c.direct)
                db->exec(QStringLiteral("UPDATE %1 SET %2 = %3 WHERE K = %4")
                             .arg(ResultDatabase::tableName(table), QLatin1String(kColumnNames[c.column]),
                                  QString::fromUtf8(c.literal))
                             .arg(key));
        }

        grid = std::make_unique<ResultGrid>(*db, table);
        grid->resize(900, 500);
        grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
        grid->tmFormatGrid(ResultGrid::ModeFilter);

        fastLines = exportCsv(false);
        serviceLines = exportCsv(true);
        QCOMPARE(fastLines.value(0), QStringLiteral("K;D;TM;TS;N;V"));
    }

    void cleanupTestCase()
    {
        grid.reset();
        db.reset();
        setUi(nullptr);
    }

    void sameEverywhere_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("written");
        int key = 0;
        for (const Case &c : kCases)
            QTest::newRow(c.name) << ++key << c.column << QString::fromUtf8(c.stored) << QString::fromUtf8(c.shown)
                                  << QString::fromUtf8(c.written);
    }

    void sameEverywhere()
    {
        QFETCH(int, key);
        QFETCH(int, column);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, written);
        ResultTableModel *model = grid->resultModel();
        const int row = key - 1;

        // The value as the result table holds it: the awkward form really is what is stored.
        QCOMPARE(quoteOf(db->handle(), table, column, key), stored);

        // What the grid shows (no filter: the rows in the table's order).
        grid->filterHeader()->clearTexts();
        grid->applyFilters();
        QCOMPARE(model->rowCount(), int(std::size(kCases)));
        QCOMPARE(model->index(row, column).data().toString(), shown);

        // What the CSV export writes, both ways.
        const QString expectedLine = [&] {
            QStringList fields;
            for (int col = 0; col <= V; ++col)
                fields << (col == K ? QString::number(key) : col == column ? written : QString());
            return fields.join(QLatin1Char(';'));
        }();
        QCOMPARE(fastLines.value(key), expectedLine);
        QCOMPARE(serviceLines.value(key), expectedLine);

        if (shown.isEmpty())
            return; // nothing to type
        // The filter of the column, with the shown text typed into it, keeps this row, and every
        // row it keeps shows the text in that column.
        QLineEdit *filter = grid->filterHeader()->editor(column);
        QVERIFY(filter && filter->isEnabled());
        filter->setText(shown);
        QTest::keyClick(filter, Qt::Key_Return);
        QVERIFY2(model->rowCount() > 0, qPrintable(QStringLiteral("the filter finds no row for ") + shown));
        bool kept = false;
        for (int r = 0; r < model->rowCount(); ++r) {
            QVERIFY(model->index(r, column).data().toString().contains(shown, Qt::CaseInsensitive));
            kept = kept || model->index(r, K).data().toString() == QString::number(key);
        }
        QVERIFY2(kept, qPrintable(QStringLiteral("the filter drops the row showing ") + shown));
        grid->filterHeader()->clearTexts();
        grid->applyFilters();

        // The search finds a row showing the text from the top.
        const int found = model->findRow(shown, -1);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("the search finds no row for ") + shown));
        bool shows = false;
        for (int col = 0; col <= V; ++col)
            shows = shows || model->index(found, col).data().toString().contains(shown, Qt::CaseInsensitive);
        QVERIFY(shows);

        QVERIFY(script.events.isEmpty() || script.events.last().kind != QLatin1String("error"));
    }
};

QTEST_MAIN(StoredValueWindowTest)
#include "test_storedvalue_window.moc"
