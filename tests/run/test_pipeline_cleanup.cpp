// Whatever way a run, an export or a special command ends (an error, a stop, a plain end), the
// person is left with a window that is not busy and no progress bar on screen.
#include "app/assembly.h"
#include "core/connsetup.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/session.h"
#include "export/exportformats.h"
#include "packed/packedfile.h"
#include "run/pipeline.h"
#include "run/resulttabs.h"
#include "testsupport.h"

#include <functional>
#include <gtest/gtest.h>

using namespace pkq;

namespace {

// The window's way of counting busy: nested calls add up and only the last one ends the
// hourglass, so a busy-on without its busy-off shows here as a depth left above zero.
class CountingInteraction : public ScriptedInteraction {
public:
    int depth = 0;
    int deepest = 0;
    bool progressSeen = false;
    std::function<void()> onEvents; // what the person does while the window lets messages through

    void setBusy(bool on) override
    {
        // The floor at zero absorbs a surplus busy-off, so from idle the calls off, on, on, off
        // give depths 0, 1, 2, 1. Only a missing busy-off can leave the count above zero.
        depth = on ? depth + 1 : std::max(0, depth - 1);
        deepest = std::max(deepest, depth);
        ScriptedInteraction::setBusy(on);
    }
    void restoreCursor() override
    {
        // One restore clears every nested level at once, so a run left three deep also ends at 0.
        depth = 0;
        ScriptedInteraction::restoreCursor();
    }
    void progressShow(qint64 max) override
    {
        progressSeen = true;
        ScriptedInteraction::progressShow(max);
    }
    void processEvents() override
    {
        // Calling an empty std::function throws std::bad_function_call, and most cases set no
        // action here.
        if (onEvents)
            onEvents();
    }
};

// Public: the cases of the table reach the fixture from their own functions.
class PipelineCleanupTest : public ::testing::Test {
public:
    void SetUp() override
    {
        appPaths().baseFolder = tmp.path();
        session.identity.tmUserName = QStringLiteral("tester");
        dbFile = tmp.file(QStringLiteral("data.db"));
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        c.execute(QStringLiteral("CREATE TABLE CLIENTI (ID INTEGER, NOME VARCHAR(40))"));
        QStringList rows;
        // The single arg() fills both %1 markers, so row 7 reads (7,'Cliente 7'). The 500 rows
        // make the export case's 250th stop check fall half-way.
        for (int i = 1; i <= 500; ++i)
            rows << QStringLiteral("(%1,'Cliente %1')").arg(i);
        c.execute(QStringLiteral("INSERT INTO CLIENTI VALUES ") + rows.join(QLatin1Char(',')));
        c.close();
    }

    QString packed(const QString &sql)
    {
        PackedConnectionSpec connDesc;
        connDesc.driverId = QStringLiteral("SQLITE");
        connDesc.dataBase = dbFile;
        connDesc.expiry = QStringLiteral("31.12.2099");
        connDesc.allowedUsers = {QStringLiteral("*ALL")};
        // The counter goes up before it is used, giving q1.pkq, q2.pkq and so on, so cases sharing
        // this fixture do not overwrite each other's files.
        const QString file = tmp.file(QStringLiteral("q%1.pkq").arg(++m_files));
        tmPackedWriteFile(file, connDesc, sql);
        return file;
    }

    // Declaration order matters from here down. Members are built top to bottom and destroyed in
    // reverse, so the folder outlives the connection and the results, and script, session,
    // connection, tabs and services exist before the members that take their address or a
    // reference to them.
    pkqtest::TempFolder tmp;
    QString dbFile;
    CountingInteraction script;
    UiScope scope{&script};
    PkqSession session;
    DatabaseConnection connection;
    ResultTabs tabs{&session.results};
    BatchPipelineServices services;
    PackedRunner runner{session, connection, tabs, &services};

private:
    int m_files = 0;
};

TEST_F(PipelineCleanupTest, EveryWayOutLeavesTheWindowIdleWithoutProgress)
{
    struct Case {
        const char *what;
        std::function<void(PipelineCleanupTest &)> run;
        bool raises;        // the way out is an error
        bool showsProgress; // the case gets as far as a progress bar
    };
    const Case cases[] = {
        {"a statement of a stream fails",
         [](PipelineCleanupTest &t) {
             t.runner.tmRunPackedList(
                 t.packed(QStringLiteral("SELECT * FROM CLIENTI;\r\nSELECT * FROM NON_ESISTE;\r\n")));
         },
         true, false},
        {"a result-table statement fails",
         [](PipelineCleanupTest &t) {
             // The next case reads the same CRVN_VTAB0 without an error, so what fails here is the
             // unknown column and not the table name.
             t.runner.tmRunPackedList(
                 t.packed(QStringLiteral("SELECT * FROM CLIENTI;\r\nSELECT NON_ESISTE FROM CRVN_VTAB0;\r\n")));
         },
         true, false},
        {"a result-table statement runs",
         [](PipelineCleanupTest &t) {
             t.runner.tmRunPackedList(
                 t.packed(QStringLiteral("SELECT * FROM CLIENTI;\r\nSELECT COUNT(*) AS N FROM CRVN_VTAB0;\r\n")));
         },
         false, false},
        {"a special command that does not exist",
         [](PipelineCleanupTest &t) {
             t.runner.tmRunPackedList(
                 t.packed(QStringLiteral("SELECT * FROM CLIENTI;\r\nCRVN_VTABFUNCTION NONESISTE X;\r\n")));
         },
         true, false},
        {"the stop button during a stream",
         [](PipelineCleanupTest &t) {
             // The stop is requested at every call to processEvents, the first one included. It
             // counts as a plain end, so no exception is expected.
             t.script.onEvents = [&t] { t.runner.requestStop(); };
             t.runner.tmRunPackedList(t.packed(
                 QStringLiteral("SELECT * FROM CLIENTI;\r\nSELECT * FROM CLIENTI;\r\nSELECT * FROM CLIENTI;\r\n")));
             EXPECT_EQ(t.tabs.count(), 1) << "the stream goes on after the stop";
         },
         false, false},
        {"an export that fails half-way through the rows",
         [](PipelineCleanupTest &t) {
             // The run has to finish first, because the export below reads the table of tab 0.
             t.runner.tmRunPackedList(t.packed(QStringLiteral("SELECT * FROM CLIENTI;\r\n")));
             ExportOptions o;
             o.target = t.tmp.file(QStringLiteral("out.csv"));
             o.format = ExportFormat::Csv;
             int asked = 0;
             // The counter is captured by reference, which holds because the export is called
             // before this function returns. The first 249 checks answer false and let the export
             // go on; the 250th throws through it.
             o.stopRequested = [&asked]() -> bool {
                 if (++asked == 250)
                     throw PkqError(QStringLiteral("Disco pieno"));
                 return false;
             };
             tmExportResultTable(t.tabs.db(), t.tabs.tableOf(0), o);
         },
         true, true},
        {"a batch run whose export of the result fails",
         [](PipelineCleanupTest &t) {
             t.session.run.dsnBatchExecution = true;
             // a file where the target's folder should be
             const QString blocking = t.tmp.file(QStringLiteral("non_cartella"));
             // A plain file cannot contain another, so the export fails whatever permissions the
             // account has.
             pkqtest::writeFile(blocking, QByteArray("x"));
             t.session.run.batchExportTarget = blocking + QStringLiteral("/out.csv");
             t.runner.tmRunPackedList(t.packed(QStringLiteral("SELECT * FROM CLIENTI;\r\n")));
         },
         true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cases share one fixture, so whatever an earlier one left is cleared first. The stop case
        // counts exactly one tab and the export case relies on position 0.
        tabs.tmResetResults();
        session.run.dsnBatchExecution = false;
        session.run.batchExportTarget.clear();
        script.depth = script.deepest = 0;
        script.progressSeen = false;
        script.onEvents = nullptr;
        bool raised = false;
        try {
            c.run(*this);
        } catch (const std::exception &) {
            // Catching here lets the checks below see the state after the stack has unwound, and
            // lets the remaining cases run.
            raised = true;
        }
        script.onEvents = nullptr;
        EXPECT_EQ(raised, c.raises);
        // Without this, a case that ended before any work would pass the idle checks below for
        // nothing.
        EXPECT_GT(script.deepest, 0) << "the case never went busy";
        if (c.showsProgress) {
            EXPECT_TRUE(script.progressSeen) << "the case never showed its progress";
        }
        EXPECT_EQ(script.depth, 0) << "left busy";
        EXPECT_FALSE(script.busy);
        EXPECT_FALSE(script.progressVisible) << "progress left on screen";
        EXPECT_FALSE(runner.state().busy);
        // The same runner serves the next case, so a stop request must not outlive the run it was
        // meant for.
        EXPECT_FALSE(runner.state().zptExecRun_STOP);
    }
}

} // namespace
