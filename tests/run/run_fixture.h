#pragma once
// Shared pieces of the result-tab tests: a scripted user interaction, result tabs of their own,
// source connections on SQLite files and on the live servers.
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "run/resulttabs.h"
#include "run/virtualstmt.h"
#include "testsupport.h"

#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

namespace pkqtest {

inline QString uniqueName(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

inline std::unique_ptr<pkq::DbConnection> sqliteConnection(const QString &file)
{
    return std::make_unique<pkq::DbConnection>(
        QStringList{QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + file});
}

inline std::unique_ptr<pkq::DbConnection> pgConnection()
{
    return std::make_unique<pkq::DbConnection>(QStringList{
        QStringLiteral("DriverID=PG"), QStringLiteral("Server=") + env("PKQ_TEST_PG_HOST"),
        QStringLiteral("Port=") + env("PKQ_TEST_PG_PORT"), QStringLiteral("Database=") + env("PKQ_TEST_PG_DB"),
        QStringLiteral("User_Name=") + env("PKQ_TEST_PG_USER"),
        QStringLiteral("Password=") + env("PKQ_TEST_PG_PASSWORD")});
}

inline std::unique_ptr<pkq::DbConnection> mariadbConnection()
{
    return std::make_unique<pkq::DbConnection>(QStringList{
        QStringLiteral("DriverID=MYSQL"), QStringLiteral("Server=") + env("PKQ_TEST_MY_HOST"),
        QStringLiteral("Port=") + env("PKQ_TEST_MY_PORT"), QStringLiteral("Database=") + env("PKQ_TEST_MY_DB"),
        QStringLiteral("User_Name=") + env("PKQ_TEST_MY_USER"),
        QStringLiteral("Password=") + env("PKQ_TEST_MY_PASSWORD")});
}

// Result tabs of the test with a scripted interaction.
class RunFixture : public ::testing::Test {
protected:
    RunFixture() : scope(&script) {}

    // Runs sql on the source and adds its rows as a new tab.
    int addRead(pkq::DbConnection &conn, const QString &sql, const QString &caption = QStringLiteral("Test"))
    {
        pkq::DbQuery q(&conn);
        q.setUnidirectional(true);
        q.open(sql);
        pkq::NewResultTexts t;
        t.captionPrefix = caption + QStringLiteral(" [");
        t.packedFile = QStringLiteral("test.pkq");
        t.statement = sql;
        t.statementOriginal = sql;
        return tabs.addReadResult(q, t);
    }

    // Every row of a tab's table as text, cells joined by "|".
    QStringList rowsOf(int position)
    {
        QStringList out;
        const int n = tabs.tableOf(position);
        for (const auto &row : tabs.db().readRows(n, 0, 1000000)) {
            QStringList cells;
            for (const QVariant &v : row)
                cells << (v.isValid() ? v.toString() : QStringLiteral("<null>"));
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }

    pkq::VirtualRunContext context(pkq::DbConnection *conn = nullptr, const QString &driver = QStringLiteral("SQLITE"))
    {
        pkq::VirtualRunContext c;
        c.tabs = &tabs;
        c.connection = conn;
        c.driverId = driver;
        c.catalogueCaption = QStringLiteral("Catalogo");
        c.packedFile = QStringLiteral("test.pkq");
        c.run = &run;
        return c;
    }

    pkq::ScriptedInteraction script;
    pkq::UiScope scope;
    pkq::ResultTabs tabs;
    pkq::RunState run;
    TempFolder tmp;
};

} // namespace pkqtest
