#pragma once
// Shared pieces of the export tests: a special command run as a packed query runs it, and a table
// of numbered rows.
#include "core/dbaccess.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "run/virtualstmt.h"
#include "testsupport.h"

#include <QDir>
#include <QString>
#include <gtest/gtest.h>

namespace pkqtest {

// Runs "CRVN_VTABFUNCTION name target" + CR LF + sql through the special function table, with
// the run context given (its packed file, run state, connection and driver set by the caller).
inline qint64 runSpecialCommand(pkq::VirtualRunContext &ctx, const QString &name, const QString &target,
                                const QString &sql)
{
    pkq::SpecialCommandCall call;
    call.locFromVirtual = name;
    call.locToTable = target;
    call.statement =
        QStringLiteral("CRVN_VTABFUNCTION ") + name + QLatin1Char(' ') + target + QStringLiteral("\r\n") + sql;
    call.upperStatement = call.statement.toUpper();
    call.context = &ctx;
    return pkq::SpecialFunctionRegistry::instance().run(call);
}

// Creates table (idColumn INTEGER, T VARCHAR(60)) in the SQLite file db with rows 1..rows, T being
// text + " " + the row's number.
inline void createNumberedRows(const QString &db, const QString &table, const QString &idColumn, int rows,
                               const QString &text)
{
    pkq::DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + db});
    c.open();
    c.execute(QStringLiteral("CREATE TABLE %1 (%2 INTEGER, T VARCHAR(60))").arg(table, idColumn));
    c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                             "INSERT INTO %2 SELECT i, '%3 ' || i FROM n")
                  .arg(rows)
                  .arg(table, text));
}

// Special commands run as the packed query packedName + ".pkq" of the test's folder runs them, on
// the connection set by the test, with a scripted user interaction.
class SpecialCommandFixture : public ::testing::Test {
protected:
    explicit SpecialCommandFixture(const QString &packedName) : m_packedName(packedName) {}

    qint64 runCommand(const QString &name, const QString &target, const QString &sql)
    {
        ctx.packedFile = tmp.file(m_packedName + QStringLiteral(".pkq"));
        ctx.run = &run;
        ctx.connection = connection;
        ctx.driverId = driverId;
        return runSpecialCommand(ctx, name, target, sql);
    }

    // The error the command ends with, empty when it ends well.
    QString failureOf(const QString &name, const QString &target, const QString &sql)
    {
        try {
            runCommand(name, target, sql);
        } catch (const pkq::PkqError &e) {
            return e.message();
        }
        return QString();
    }

    // The activity log the commands wrote (empty when none).
    QString logText()
    {
        const QString folder = tmp.file(QStringLiteral("PKQLOG/"));
        const QStringList logs = QDir(folder).entryList({m_packedName + QStringLiteral("_PID_*.log")}, QDir::Files);
        return logs.isEmpty() ? QString() : QString::fromLocal8Bit(readFile(folder + logs.first()));
    }

    TempFolder tmp;
    pkq::ScriptedInteraction script;
    pkq::UiScope scope{&script};
    pkq::RunState run;
    pkq::VirtualRunContext ctx;
    pkq::DbConnection *connection = nullptr;
    QString driverId = QStringLiteral("SQLITE");

private:
    QString m_packedName;
};

} // namespace pkqtest
