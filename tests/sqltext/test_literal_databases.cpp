// Parameter values as SQL literals reach each database as their exact text: apostrophes through
// the database's own character function, backslashes as themselves on MySQL/MariaDB.
#include "core/dbaccess.h"
#include "sqltext/sqlparser.h"
#include "testsupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>

using namespace pkq;
using pkqtest::env;

// Each value is turned into a literal for the driver, selected back as a column and compared with
// the original, so the database's own parser decides whether the quoting is right.
TEST(LiteralOnDatabases, ApostrophesAndBackslashesArriveAsWritten)
{
    // Declared before the connections so that the folder with the SQLite file outlives them.
    pkqtest::TempFolder tmp;
    const struct {
        const char *driver;
        // Called only when the loop reaches the entry; an empty list means the server is not
        // available, and the entry is skipped.
        std::function<QStringList()> params;
    } databases[] = {
        {"SQLITE",
         [&] {
             return QStringList{QStringLiteral("DriverID=SQLITE"),
                                QStringLiteral("Database=") + tmp.file(QStringLiteral("l.db"))};
         }},
        {"PG",
         [] {
             if (!pkqtest::pgAvailable())
                 return QStringList();
             return QStringList{QStringLiteral("DriverID=PG"),          "Server=" + env("PKQ_TEST_PG_HOST"),
                                "Database=" + env("PKQ_TEST_PG_DB"),    "Port=" + env("PKQ_TEST_PG_PORT"),
                                "User_Name=" + env("PKQ_TEST_PG_USER"), "Password=" + env("PKQ_TEST_PG_PASSWORD")};
         }},
        {"MYSQL",
         [] {
             if (!pkqtest::mariadbAvailable())
                 return QStringList();
             return QStringList{QStringLiteral("DriverID=MYSQL"),       "Server=" + env("PKQ_TEST_MY_HOST"),
                                "Database=" + env("PKQ_TEST_MY_DB"),    "Port=" + env("PKQ_TEST_MY_PORT"),
                                "User_Name=" + env("PKQ_TEST_MY_USER"), "Password=" + env("PKQ_TEST_MY_PASSWORD")};
         }},
    };
    // None of these is a number or already wrapped in quotes, since tmAutoFillParm would leave
    // such a value unquoted. The last one ends in a backslash, which, unless doubled, would escape
    // the closing quote on MySQL with its default settings.
    const QStringList values{QStringLiteral("O'Brien"), QStringLiteral("a''b"),
                             QStringLiteral("fine'"),   QStringLiteral("C:\\temp\\n"),
                             QStringLiteral("\\'"),     QStringLiteral("caff\u00e8 ' \u20ac"),
                             QStringLiteral("x\\")};
    int ran = 0;
    for (const auto &d : databases) {
        SCOPED_TRACE(d.driver);
        const QStringList params = d.params();
        if (params.isEmpty())
            continue;
        DbConnection cnn(params);
        cnn.open();
        for (const QString &v : values) {
            const QString literal = tmAutoFillParm(v, QString::fromLatin1(d.driver));
            SCOPED_TRACE(literal.toStdString());
            DbQuery q(&cnn);
            q.open(QStringLiteral("SELECT ") + literal + QStringLiteral(" AS V"));
            ASSERT_FALSE(q.eof());
            EXPECT_EQ(q.field(0).asString(), v);
        }
        ++ran;
    }
    // SQLite needs no server, so a count of zero means that the loop tested nothing.
    EXPECT_GE(ran, 1);
}
