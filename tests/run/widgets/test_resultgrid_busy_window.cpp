// The result grid while long work holds the result database: rows arriving from a database into a
// result tab, and a local SELECT over a result table (whose window events run inside SQLite's
// progress handler). Whatever the window does meanwhile (scrolling, repaints, tab changes, sorts,
// filters, searches, a grid deleted) runs no statement on the busy connection; the grids show
// their rows once the work has ended, and what was asked meanwhile is carried out then.
#include "app/widgets/mainwindow.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "run/resulttabs.h"
#include "run/widgets/resultgrid.h"
#include "windowtestsupport.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>
#include <functional>
#include <memory>
#include <sqlite3.h>

using namespace pkq;
using namespace windowtest;

namespace {

constexpr int kBigRows = 300000;

// Counts the statements started on a connection while `counts` says so (SQLite's statement trace:
// every run of a prepared statement, sqlite3_exec included).
class StatementWatch {
public:
    StatementWatch(sqlite3 *db, std::function<bool()> counts) : m_db(db), m_counts(std::move(counts))
    {
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementWatch::traced, this);
    }
    ~StatementWatch() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    StatementWatch(const StatementWatch &) = delete;
    StatementWatch &operator=(const StatementWatch &) = delete;

    int violations = 0;
    QStringList texts; // the statements counted, for the failure message

private:
    static int traced(unsigned, void *context, void *, void *x)
    {
        auto *self = static_cast<StatementWatch *>(context);
        if (self->m_counts()) {
            ++self->violations;
            self->texts << QString::fromUtf8(static_cast<const char *>(x));
        }
        return 0;
    }

    sqlite3 *m_db;
    std::function<bool()> m_counts;
};

// The window's interaction with a hook into event processing: while the hook runs (and the
// events it lets through) `inside` is set.
class EventHook : public IUserInteraction {
public:
    explicit EventHook(IUserInteraction &inner) : m_inner(inner) {}
    std::function<void()> during;
    bool inside = false;

    void processEvents() override
    {
        inside = true;
        if (during)
            during();
        m_inner.processEvents();
        inside = false;
    }
    void showError(const QString &text) override { m_inner.showError(text); }
    void showMessage(const QString &caption, const QString &text) override { m_inner.showMessage(caption, text); }
    bool askYesNo(const QString &caption, const QString &question, bool defaultAnswer) override
    {
        return m_inner.askYesNo(caption, question, defaultAnswer);
    }
    bool askParameters(ParameterRequest &request) override { return m_inner.askParameters(request); }
    bool askCredentials(CredentialsRequest &request) override { return m_inner.askCredentials(request); }
    void setBusy(bool busy) override { m_inner.setBusy(busy); }
    void restoreCursor() override { m_inner.restoreCursor(); }
    void setStatusText(StatusArea area, int panel, const QString &text) override
    {
        m_inner.setStatusText(area, panel, text);
    }
    void progressShow(qint64 max) override { m_inner.progressShow(max); }
    void progressSet(qint64 position) override { m_inner.progressSet(position); }
    void progressHide() override { m_inner.progressHide(); }
    void notify(const QString &title, const QString &body) override { m_inner.notify(title, body); }
    void logLine(const QString &text) override { m_inner.logLine(text); }

private:
    IUserInteraction &m_inner;
};

// Long work on the result database of a main window, watched from the window's events: the rounds
// of events while the database is busy, whether the window showed busy (stop button shown, tabs
// disabled) in every one, and the statements started on the connection from inside them.
// eachRound, when set, runs in every such round.
class LongWorkWatch {
public:
    LongWorkWatch(TMainForm &w, const ResultDatabase &db)
        : m_hook(w.interaction()), m_scope(&m_hook),
          m_statements(db.handle(), [this, &db] { return m_hook.inside && db.isBusy(); })
    {
        m_hook.during = [this, &w, &db] {
            if (!db.isBusy())
                return;
            ++rounds;
            windowBusy = windowBusy && w.btnStopExec->isVisible() && !w.pgcResult->isEnabled();
            if (eachRound)
                eachRound(rounds);
        };
    }
    LongWorkWatch(const LongWorkWatch &) = delete;
    LongWorkWatch &operator=(const LongWorkWatch &) = delete;

    std::function<void(int round)> eachRound;
    int rounds = 0;
    bool windowBusy = true;
    int violations() const { return m_statements.violations; }
    QByteArray violationTexts() const { return m_statements.texts.join(QStringLiteral(" | ")).toUtf8(); }

private:
    EventHook m_hook;
    UiScope m_scope;
    StatementWatch m_statements;
};

QString nameOf(int id) { return QStringLiteral("Nome %1").arg(id, 6, 10, QLatin1Char('0')); }

} // namespace

class ResultGridBusyWindowTest : public PackedQueryWindowTest {
    Q_OBJECT
private:
    // The temporary positions tables of the grids still in the result database.
    static int gridViews(const ResultDatabase &db)
    {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db.handle(), "SELECT COUNT(*) FROM sqlite_temp_master WHERE name LIKE 'pkq_grid_view_%'", -1,
                           &st, nullptr);
        const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }

    // The main window shown, with the large table run into a tab; null when it could not be shown.
    struct BigTabWindow {
        PkqSession session;
        AppController ctl{session, false, {}};
        TMainForm w{ctl};
    };
    std::unique_ptr<BigTabWindow> openBigTab()
    {
        catalogue({{QStringLiteral("Grande"), QStringLiteral("SELECT ID, NOME, VALORE FROM GRANDE")}});
        auto big = std::make_unique<BigTabWindow>();
        big->w.resize(1000, 700);
        big->w.show();
        if (!QTest::qWaitForWindowExposed(&big->w))
            return nullptr;
        run(big->w, QStringLiteral("Grande"));
        return big;
    }

private slots:
    void initTestCase()
    {
        setUpFolder();
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        c.execute(QStringLiteral("CREATE TABLE GRANDE (ID INTEGER, NOME VARCHAR(40), VALORE DOUBLE)"));
        c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                 "INSERT INTO GRANDE SELECT i, printf('Nome %06d', i), i / 8.0 FROM n")
                      .arg(kBigRows));
        c.close();
    }

    // A long fetch into a new result tab and a long local SELECT over a result table, with the
    // grids of the earlier tabs scrolled to rows they never read, repainted and switched on every
    // round of window events: no statement on the busy connection from inside the events, the
    // right rows in the new tabs, and the old grids asked to read again once the work has ended.
    void longWorkLeavesTheConnectionAlone()
    {
        catalogue({{QStringLiteral("Grande"), QStringLiteral("SELECT ID, NOME, VALORE FROM GRANDE")},
                   {QStringLiteral("Piccola"), QStringLiteral("SELECT ID, NOME FROM GRANDE WHERE ID <= 1000")},
                   {QStringLiteral("Locale"), QStringLiteral("SELECT ID, NOME FROM CRVN_VTAB0 ORDER BY NOME DESC")}});
        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        w.resize(1000, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const ResultDatabase &db = w.results().db();

        EventHook hook(w.interaction());
        const UiScope hookScope(&hook);
        StatementWatch watch(db.handle(), [&] { return hook.inside && db.isBusy(); });

        run(w, QStringLiteral("Grande"));
        run(w, QStringLiteral("Piccola"));
        QCOMPARE(w.pgcResult->count(), 2);
        QCOMPARE(w.gridAt(0)->model()->rowCount(), kBigRows);

        struct Case {
            const char *name;
            QString caption;
            int firstId; // ID of the new tab's first row
        };
        const Case cases[] = {
            {"fetch from the database", QStringLiteral("Grande"), 1},
            {"local SELECT over a result table", QStringLiteral("Locale"), kBigRows},
        };
        for (const Case &c : cases) {
            const int tabsBefore = w.pgcResult->count();
            ResultGrid *old = w.gridAt(0);
            QSignalSpy refreshed(old->model(), &QAbstractItemModel::dataChanged);
            int rounds = 0, emptyRowsSeen = 0;
            QElapsedTimer sinceRound;
            sinceRound.start();
            hook.during = [&] {
                if (!db.isBusy() || sinceRound.elapsed() < 15)
                    return;
                sinceRound.restart();
                ++rounds;
                // switch tabs, then scroll the grid on screen to a page it has not read, repaint
                w.pgcResult->setCurrentIndex(rounds % tabsBefore);
                ResultGrid *grid = w.currentGrid();
                QScrollBar *bar = grid->verticalScrollBar();
                bar->setValue(int((qint64(rounds) * 7919 * ResultTableModel::kPageRows) % qMax(1, bar->maximum())));
                grid->viewport()->repaint();
                const QModelIndex top = grid->indexAt(QPoint(2, 2));
                if (top.isValid() && !top.data().isValid())
                    ++emptyRowsSeen;
                old->verticalScrollBar()->setValue(old->verticalScrollBar()->maximum() / 2 + rounds * 100);
                old->viewport()->repaint();
            };
            run(w, c.caption);
            hook.during = nullptr;

            QVERIFY2(rounds > 0, c.name);
            QVERIFY2(watch.violations == 0, qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ")
                                                       + watch.texts.join(QStringLiteral(" | "))));
            QVERIFY2(emptyRowsSeen > 0, c.name); // uncached rows showed empty instead of being read
            // the run completed with its rows, shown in the new tab
            QCOMPARE(w.pgcResult->count(), tabsBefore + 1);
            ResultGrid *grid = w.currentGrid();
            QCOMPARE(grid, w.gridAt(tabsBefore));
            QCOMPARE(grid->model()->rowCount(), kBigRows);
            grid->viewport()->repaint();
            QCOMPARE(grid->indexAt(QPoint(2, 2)).data().toString(), QString::number(c.firstId));
            QCOMPARE(grid->model()->index(kBigRows - 1, 1).data().toString(), nameOf(kBigRows + 1 - c.firstId));
            // the grid that missed rows is told to read them again
            QTRY_VERIFY2(refreshed.count() > 0, c.name);
            old->verticalScrollBar()->setValue(old->verticalScrollBar()->maximum());
            old->viewport()->repaint();
            QCOMPARE(old->model()->index(kBigRows - 1, 0).data().toString(), QString::number(kBigRows));
        }
    }

    // Ctrl+C on a selection of every row of a large tab: the window's events run while the rows
    // are read (the window busy, the result database held), scrolling and repainting read nothing
    // from it meanwhile, and the clipboard gets the same text as a copy in one go.
    void longCopyLetsTheWindowLive()
    {
        const auto big = openBigTab();
        QVERIFY(big);
        TMainForm &w = big->w;
        const ResultDatabase &db = w.results().db();
        ResultGrid *grid = w.currentGrid();
        QCOMPARE(grid->model()->rowCount(), kBigRows);
        grid->selectAll();
        QCoreApplication::processEvents();

        LongWorkWatch watch(w, db);
        watch.eachRound = [&](int round) {
            QScrollBar *bar = grid->verticalScrollBar();
            bar->setValue(int((qint64(round) * 7919 * ResultTableModel::kPageRows) % qMax(1, bar->maximum())));
            grid->viewport()->repaint();
        };
        QApplication::clipboard()->clear();
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        watch.eachRound = nullptr;

        QVERIFY(watch.rounds > 0);
        QVERIFY(watch.windowBusy);
        QVERIFY2(watch.violations() == 0, watch.violationTexts().constData());
        QVERIFY(!db.isBusy());
        QVERIFY(!w.btnStopExec->isVisible());
        QVERIFY(w.pgcResult->isEnabled());
        const QString copied = QApplication::clipboard()->text();
        QCOMPARE(copied.count(QStringLiteral("\r\n")), kBigRows);
        QVERIFY(copied.startsWith(QStringLiteral("1\tNome 000001\t")));
        QCOMPARE(copied, grid->selectionText(false));
    }

    // Every row of two columns of a large tab selected: the statistics let the window's events
    // run while the database sums (the window busy, nothing read from the database meanwhile) and
    // show what a count in one go shows. A selection changed while the sum runs is counted once
    // it has ended, and its statistics are the ones the panel shows.
    void longStatisticsLetTheWindowLive()
    {
        const auto big = openBigTab();
        QVERIFY(big);
        TMainForm &w = big->w;
        const ResultDatabase &db = w.results().db();
        ResultGrid *grid = w.currentGrid();
        QCOMPARE(grid->model()->rowCount(), kBigRows);
        const QAbstractItemModel *m = grid->model();
        QItemSelection bothColumns(m->index(0, 0), m->index(kBigRows - 1, 0));
        bothColumns.select(m->index(0, 2), m->index(kBigRows - 1, 2));

        LongWorkWatch watch(w, db);
        watch.eachRound = [&](int) {
            grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum() / 2);
            grid->viewport()->repaint();
        };
        grid->selectionModel()->select(bothColumns, QItemSelectionModel::ClearAndSelect);
        watch.eachRound = nullptr;
        QVERIFY(watch.rounds > 0);
        QVERIFY(watch.windowBusy);
        QVERIFY2(watch.violations() == 0, watch.violationTexts().constData());
        QVERIFY(!db.isBusy());
        QVERIFY(w.pgcResult->isEnabled());
        // ID 1..300000 and VALORE = ID / 8 over 600,000 cells
        const double total = double(kBigRows) * (kBigRows + 1) / 2 * 1.125;
        const QString all = QStringLiteral("Media: ") + tmSetNumFmtDec2(total / (2.0 * kBigRows))
                            + QStringLiteral(" Conteggio: ") + tmSetNumFmt(qint64(2) * kBigRows)
                            + QStringLiteral(" Somma: ") + tmSetNumFmtDec2(total);
        QCOMPARE(w.resultPanels[2]->text(), all);
        QCOMPARE(grid->statisticsText(), all);

        // the selection changed to two cells of VALORE at the first events of the sum
        grid->clearSelection();
        QCoreApplication::processEvents();
        bool changed = false;
        watch.eachRound = [&](int) {
            if (changed)
                return;
            changed = true;
            grid->selectionModel()->select(QItemSelection(m->index(0, 2), m->index(1, 2)),
                                           QItemSelectionModel::ClearAndSelect);
        };
        grid->selectionModel()->select(bothColumns, QItemSelectionModel::ClearAndSelect);
        watch.eachRound = nullptr;
        QVERIFY(changed);
        QVERIFY2(watch.violations() == 0, watch.violationTexts().constData());
        const QString two = QStringLiteral("Media: ") + tmSetNumFmtDec2(0.1875)
                            + QStringLiteral(" Conteggio: 2 Somma: ") + tmSetNumFmtDec2(0.375);
        QTRY_COMPARE(w.resultPanels[2]->text(), two);
    }

    // A grid on its own over a result table while the database is held busy: each request that
    // needs the connection runs no statement meanwhile and is carried out (or can be asked again)
    // once the database is idle.
    void requestsWhileBusyWaitForTheEnd()
    {
        ResultTabs tabs;
        {
            DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
            c.open();
            NewResultTexts texts;
            texts.captionPrefix = QStringLiteral("Prova [");
            tabs.addQueryResult(c, QStringLiteral("SELECT ID, NOME FROM GRANDE WHERE ID <= 1000"), texts);
        }
        const ResultDatabase &db = tabs.db();
        bool checking = false; // the test's own look at the temporary tables is not the grid's
        StatementWatch watch(db.handle(), [&] { return db.isBusy() && !checking; });
        const auto views = [&] {
            checking = true;
            const int n = gridViews(db);
            checking = false;
            return n;
        };

        using Grid = std::unique_ptr<ResultGrid>;
        using Step = std::function<void(Grid &)>;
        struct Case {
            const char *name;
            Step prepare;    // with the database idle
            Step whileBusy;  // the request, then what shows meanwhile
            Step afterwards; // once the database is idle again
        };
        const auto typeFilter = [](Grid &g, const QString &text, bool confirm) {
            g->tmFormatGrid(ResultGrid::ModeFilter);
            QTest::keyClicks(g->filterHeader()->editor(1), text);
            if (confirm)
                QTest::keyClick(g->filterHeader()->editor(1), Qt::Key_Return);
        };
        const Case cases[] = {
            {"scroll to rows not read", nullptr,
             [](Grid &g) {
                 g->scrollTo(g->model()->index(900, 0), QAbstractItemView::PositionAtTop);
                 g->viewport()->repaint();
                 QVERIFY(!g->model()->index(900, 0).data().isValid());
             },
             [](Grid &g) {
                 QSignalSpy refreshed(g->model(), &QAbstractItemModel::dataChanged);
                 QVERIFY(refreshed.wait(2000));
                 QCOMPARE(g->model()->index(900, 0).data().toString(), QStringLiteral("901"));
             }},
            {"sort by a title", nullptr,
             [](Grid &g) {
                 g->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
                 QCOMPARE(g->resultModel()->sortColumn(), -1);
             },
             [](Grid &g) {
                 QTRY_COMPARE(g->resultModel()->sortColumn(), 1);
                 QCOMPARE(g->model()->index(0, 1).data().toString(), nameOf(1000));
             }},
            {"filter confirmed with Enter", nullptr,
             [&](Grid &g) {
                 typeFilter(g, QStringLiteral("nome 0001"), true);
                 QCOMPARE(g->model()->rowCount(), 1000);
             },
             [](Grid &g) {
                 QTRY_COMPARE(g->model()->rowCount(), 100); // Nome 000100 .. Nome 000199
                 QVERIFY(g->isFiltered());
             }},
            {"filter applied after the typing pause", nullptr,
             [&](Grid &g) {
                 typeFilter(g, QStringLiteral("nome 0002"), false);
                 QTest::qWait(600); // past the pause: the filter is asked for while busy
                 QCOMPARE(g->model()->rowCount(), 1000);
             },
             [](Grid &g) { QTRY_COMPARE(g->model()->rowCount(), 100); }},
            {"search", [](Grid &g) { g->cornerButtonClick(); },
             [](Grid &g) {
                 QTest::keyClicks(g->searchEdit, QStringLiteral("nome 000500"));
                 QVERIFY(!g->searchNext());
                 QCOMPARE(g->currentIndex().row(), 0);
             },
             [](Grid &g) {
                 QVERIFY(g->searchNext());
                 QCOMPARE(g->currentIndex().row(), 499);
             }},
            {"back to the normal view with a filter and a sort in force",
             [&](Grid &g) {
                 typeFilter(g, QStringLiteral("nome 0003"), true);
                 g->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
                 QCOMPARE(g->model()->rowCount(), 100);
                 QCOMPARE(views(), 1);
             },
             [&](Grid &g) {
                 g->tmFormatGrid(ResultGrid::ModeNormal);
                 QVERIFY(!g->isFiltered());
                 QCOMPARE(g->resultModel()->sortColumn(), -1);
                 QCOMPARE(g->model()->rowCount(), 1000);
                 g->viewport()->repaint();
                 QCOMPARE(views(), 1); // dropped once the database is idle
             },
             [&](Grid &g) {
                 QCOMPARE(views(), 0);
                 QTRY_COMPARE(g->model()->index(0, 1).data().toString(), nameOf(1));
             }},
            {"grid deleted with a sort in force",
             [&](Grid &g) {
                 g->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
                 QCOMPARE(views(), 1);
             },
             [](Grid &g) { g.reset(); }, [&](Grid &) { QCOMPARE(views(), 0); }},
        };
        for (const Case &c : cases) {
            auto g = std::make_unique<ResultGrid>(db, tabs.tableOf(0));
            g->resize(700, 400);
            g->show();
            QVERIFY(QTest::qWaitForWindowExposed(g.get()));
            if (c.prepare)
                c.prepare(g);
            const int before = watch.violations;
            {
                const ResultDatabase::BusyScope busy(db);
                c.whileBusy(g);
            }
            QVERIFY2(watch.violations == before, qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ")
                                                            + watch.texts.join(QStringLiteral(" | "))));
            if (c.afterwards)
                c.afterwards(g);
            QVERIFY2(!QTest::currentTestFailed(), c.name);
        }
    }
};

QTEST_MAIN(ResultGridBusyWindowTest)
#include "test_resultgrid_busy_window.moc"
