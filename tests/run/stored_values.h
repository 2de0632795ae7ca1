#pragma once
// Shared pieces of the tests that compare a result read a faster way with the same result read
// through the driver: the texts of a new tab and every value of a tab exactly as SQLite holds it.
#include "run/resultdb.h"
#include "run/resulttabs.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <initializer_list>
#include <sqlite3.h>

namespace pkqtest {

// Texts of a new result tab for sql, its caption starting with captionPrefix (as "Copy [").
inline pkq::NewResultTexts resultTexts(const QString &captionPrefix, const QString &sql)
{
    pkq::NewResultTexts t;
    t.captionPrefix = captionPrefix;
    t.statement = sql;
    return t;
}

// Every stored value of a tab as SQLite holds it, a line a row: storage class and exact value
// (reals to 17 digits, blobs in hex, texts in hex too when hexText, else quoted).
inline QStringList storedValues(const pkq::ResultTabs &tabs, int position, bool hexText = false)
{
    const int n = tabs.tableOf(position);
    QStringList exprs;
    for (const pkq::ResultColumn &c : tabs.db().columns(n)) {
        const QString q = QLatin1Char('"') + c.name + QLatin1Char('"');
        exprs << QStringLiteral("typeof(%1) || ':' || CASE typeof(%1) WHEN 'real' THEN printf('%!.17g', %1) "
                                "WHEN 'blob' THEN hex(%1) %2ELSE quote(%1) END")
                     .arg(q, hexText ? QStringLiteral("WHEN 'text' THEN hex(%1) ").arg(q) : QString());
    }
    // One result column a value, joined here: a single expression over hundreds of columns would
    // be deeper than the engine allows.
    const QByteArray sql = (QStringLiteral("SELECT ") + exprs.join(QStringLiteral(", ")) + QStringLiteral(" FROM ")
                            + pkq::ResultDatabase::tableName(n) + QStringLiteral(" ORDER BY rowid"))
                               .toUtf8();
    sqlite3_stmt *st = nullptr;
    QStringList out;
    EXPECT_EQ(sqlite3_prepare_v2(tabs.db().handle(), sql.constData(), -1, &st, nullptr), SQLITE_OK);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        QStringList values;
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            values << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)));
        out << values.join(QStringLiteral(" | "));
    }
    sqlite3_finalize(st);
    return out;
}

// Each way's tab (its name and position) holds exactly the expected lines of storedValues() with
// the texts quoted, row by row.
struct TabOfAWay {
    const char *name;
    int position;
};
inline void expectStoredLines(const pkq::ResultTabs &tabs, std::initializer_list<TabOfAWay> ways,
                              const QStringList &expected)
{
    for (const TabOfAWay &w : ways) {
        SCOPED_TRACE(w.name);
        const QStringList got = storedValues(tabs, w.position);
        ASSERT_EQ(got.size(), expected.size());
        for (int r = 0; r < got.size(); ++r)
            EXPECT_EQ(got.at(r).toStdString(), expected.at(r).toStdString()) << "row " << r + 1;
    }
}

} // namespace pkqtest
