// The result grid of the main window on real results of packed queries over an SQLite file: the
// normal, filter and neutral views, filters and search answered by the result database, the status
// texts, tab changes and new runs over a filtered grid, the result tool bar's double click and the
// tabs of a stream showing while the stream runs.
#include "app/widgets/mainwindow.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/startup.h"
#include "packed/packedfile.h"
#include "run/pipeline.h"
#include "run/resulttabs.h"
#include "run/widgets/genparm.h"
#include "run/widgets/resultgrid.h"
#include "windowtestsupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

using namespace pkq;
using namespace windowtest;

namespace {

const QString thousand = tmSetNumFmt(qint64(1000)); // 1000 as the status bar writes it

void clickRowHeader(QTableView *view, int row)
{
    QHeaderView *h = view->verticalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->width() / 2, h->sectionViewportPosition(row) + h->sectionSize(row) / 2));
}

void clickTitle(QTableView *view, int column)
{
    QHeaderView *h = view->horizontalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(column) + 10, 5));
}

} // namespace

class ResultGridWindowTest : public PackedQueryWindowTest {
    Q_OBJECT
private:
    qint64 count(const QString &where) { return scalar(QStringLiteral("SELECT COUNT(*) FROM CLIENTI WHERE ") + where); }

private slots:
    void initTestCase()
    {
        setUpFolder();
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        c.execute(QStringLiteral(
            "CREATE TABLE CLIENTI (ID INTEGER, NOME VARCHAR(40), CITTA VARCHAR(40), SALDO DOUBLE, NOTA BLOB)"));
        c.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
            "INSERT INTO CLIENTI SELECT i, 'Cliente ' || printf('%04d', (i * 7919) % 1000), "
            "CASE i % 3 WHEN 0 THEN 'Milano' WHEN 1 THEN 'Torino' ELSE 'Città di Roma' END, i / 4.0, X'0102' FROM n"));
        c.close();
    }

    // Normal view after a run, the corner button to the filter view, filters typed in the filter
    // row (several columns, letter case, accented letters, numbers by their shown text), sorting
    // and row picks while filtered, back to the normal view, the neutral view.
    void modesFiltersAndStatusTexts()
    {
        catalogue({{QStringLiteral("Tutti"), QStringLiteral("SELECT ID, NOME, CITTA, SALDO, NOTA FROM CLIENTI")}});
        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        run(w, QStringLiteral("Tutti"));
        ResultGrid *grid = w.currentGrid();
        QVERIFY(grid);
        auto *model = grid->resultModel();

        // normal view
        QCOMPARE(grid->mode(), int(ResultGrid::ModeNormal));
        QCOMPARE(grid->cornerImageIndex(), -22);
        QCOMPARE(w.resultPanels[0]->text(), QStringLiteral("Esecuzione query singola"));
        QCOMPARE(w.resultPanels[1]->text(), thousand);
        QCOMPARE(grid->dcMaxCount(), qint64(1000));
        QVERIFY(grid->verticalHeader()->isVisible());
        QVERIFY(!grid->filterHeader()->editor(0)->isVisible());
        QVERIFY(!grid->searchPanel->isVisible());
        QCOMPARE(grid->currentIndex().row(), 0);
        const QFontMetrics fm = grid->horizontalHeader()->fontMetrics();
        for (int c = 0; c < model->columnCount(); ++c)
            QVERIFY(grid->columnWidth(c) >= fm.horizontalAdvance(model->headerData(c, Qt::Horizontal).toString()) + 55);

        // the corner button: filter view with the search panel open
        QVERIFY(grid->cornerButton());
        QTest::mouseClick(grid->cornerButton(), Qt::LeftButton);
        QCOMPARE(grid->mode(), int(ResultGrid::ModeFilter));
        QCOMPARE(grid->cornerImageIndex(), -15);
        QVERIFY(grid->filterHeader()->editor(2)->isVisible());
        QVERIFY(!grid->filterHeader()->editor(4)->isEnabled()); // large objects are not filtered
        QVERIFY(grid->searchPanel->isVisible());
        QVERIFY(grid->searchEdit->text().isEmpty());
        QCOMPARE(model->rowCount(), 1000); // the view alone filters nothing

        // one filter, typed in lower case, confirmed with Enter
        QLineEdit *city = grid->filterHeader()->editor(2);
        QTest::keyClicks(city, QStringLiteral("milano"));
        QTest::keyClick(city, Qt::Key_Return);
        const qint64 milano = count(QStringLiteral("CITTA = 'Milano'"));
        QCOMPARE(model->rowCount(), int(milano));
        QVERIFY(grid->isFiltered());
        QCOMPARE(w.resultPanels[1]->text(), tmSetNumFmt(milano) + QStringLiteral("/") + thousand);
        QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("Milano"));
        QCOMPARE(model->index(int(milano) - 1, 2).data().toString(), QStringLiteral("Milano"));
        screenshot(&w, QStringLiteral("filtro.png"));

        // filters of several columns all hold; accented letters in another case; numbers by their
        // shown text (decimal comma)
        const struct {
            QString nome, citta, saldo;
            QString where;
        } cases[] = {
            {QStringLiteral("CLIENTE 00"), QStringLiteral("milano"), QString(),
             QStringLiteral("CITTA = 'Milano' AND NOME LIKE '%cliente 00%'")},
            {QString(), QStringLiteral("CITTÀ"), QString(), QStringLiteral("CITTA = 'Città di Roma'")},
            {QString(), QString(), QStringLiteral(",75"), QStringLiteral("ID % 4 = 3")},
            {QStringLiteral("nessuno"), QString(), QString(), QStringLiteral("0")},
        };
        for (const auto &c : cases) {
            QLineEdit *nome = grid->filterHeader()->editor(1);
            QLineEdit *saldo = grid->filterHeader()->editor(3);
            for (auto [edit, text] : {std::pair{nome, c.nome}, std::pair{city, c.citta}, std::pair{saldo, c.saldo}}) {
                edit->selectAll();
                QTest::keyClick(edit, Qt::Key_Delete);
                QTest::keyClicks(edit, text);
            }
            QTest::keyClick(saldo, Qt::Key_Return);
            const qint64 expected = count(c.where);
            QCOMPARE(model->rowCount(), int(expected));
            QCOMPARE(w.resultPanels[1]->text(), tmSetNumFmt(expected) + QStringLiteral("/") + thousand);
        }

        // a filter typed without Enter applies after a pause
        for (QLineEdit *e : {grid->filterHeader()->editor(1), grid->filterHeader()->editor(3)}) {
            e->selectAll();
            QTest::keyClick(e, Qt::Key_Delete);
        }
        city->selectAll();
        QTest::keyClicks(city, QStringLiteral("torino"));
        QTRY_COMPARE(model->rowCount(), int(count(QStringLiteral("CITTA = 'Torino'"))));

        // sorting the filtered rows by a title: first row current, order from the database
        const qint64 torino = model->rowCount();
        grid->setCurrentIndex(model->index(20, 1));
        clickTitle(grid, 1);
        QCOMPARE(grid->currentIndex().row(), 0);
        QCOMPARE(model->rowCount(), int(torino));
        QString previous;
        for (int r = 0; r < torino; ++r) {
            const QString nome = model->index(r, 1).data().toString();
            QVERIFY(previous <= nome);
            QCOMPARE(model->index(r, 2).data().toString(), QStringLiteral("Torino"));
            previous = nome;
        }

        // row picks: picked/rows; none picked: rows/dcMaxCount while filtered
        clickRowHeader(grid, 0);
        QCOMPARE(w.resultPanels[1]->text(), QStringLiteral("1/") + tmSetNumFmt(torino));
        // rows 0 to 2 picked (overlapping picks count once), and a single cell is no row pick
        grid->selectionModel()->select(QItemSelection(model->index(0, 0), model->index(2, model->columnCount() - 1)),
                                       QItemSelectionModel::Select);
        grid->selectionModel()->select(model->index(7, 1), QItemSelectionModel::Select);
        QCOMPARE(w.resultPanels[1]->text(), QStringLiteral("3/") + tmSetNumFmt(torino));
        grid->clearSelection();
        QCOMPARE(w.resultPanels[1]->text(), tmSetNumFmt(torino) + QStringLiteral("/") + thousand);

        // the corner button again: the normal view, no filter, no sort
        QTest::mouseClick(grid->cornerButton(), Qt::LeftButton);
        QCOMPARE(grid->mode(), int(ResultGrid::ModeNormal));
        QVERIFY(!grid->isFiltered());
        QVERIFY(city->text().isEmpty());
        QVERIFY(!city->isVisible());
        QCOMPARE(model->rowCount(), 1000);
        QVERIFY(model->orderBy().isEmpty());
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("1"));
        QCOMPARE(w.resultPanels[1]->text(), thousand);
        QVERIFY(w.resultPanels[2]->text().isEmpty());
        // with no filter a row pick reads picked/rows, none picked the rows alone
        clickRowHeader(grid, 5);
        QCOMPARE(w.resultPanels[1]->text(), QStringLiteral("1/") + thousand);
        grid->clearSelection();
        QCOMPARE(w.resultPanels[1]->text(), thousand);

        // neutral view: no indicator column, single selection, the corner button does nothing
        grid->tmFormatGrid(ResultGrid::ModeNeutral);
        QCOMPARE(grid->cornerImageIndex(), -1);
        QVERIFY(!grid->verticalHeader()->isVisible());
        QCOMPARE(grid->selectionMode(), QAbstractItemView::SingleSelection);
        QTest::mouseClick(grid->cornerButton(), Qt::LeftButton);
        QCOMPARE(grid->mode(), int(ResultGrid::ModeNeutral));
        QVERIFY(!grid->filterHeader()->editor(0)->isVisible());
    }

    // The grid menu opens the search panel; Enter and "Successivo" find the next row containing
    // the text (any column, letter case ignored), wrapping to the top; a text nowhere moves nothing.
    void searchPanel()
    {
        catalogue({{QStringLiteral("Tutti"), QStringLiteral("SELECT ID, NOME, CITTA, SALDO FROM CLIENTI")}});
        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        run(w, QStringLiteral("Tutti"));
        ResultGrid *grid = w.currentGrid();
        QVERIFY(grid);
        QCOMPARE(grid->xdbSearchDatGrd->text(), QStringLiteral("Attiva ricerca nella griglia dei dati"));
        grid->searchEdit->setText(QStringLiteral("vecchio"));
        grid->xdbSearchDatGrd->trigger();
        QVERIFY(grid->searchPanel->isVisible());
        QVERIFY(grid->searchEdit->text().isEmpty());

        // "Cliente 0500" belongs to ID 500 (7919 * 500 % 1000 = 500): row 499
        QTest::keyClicks(grid->searchEdit, QStringLiteral("cliente 0500"));
        QTest::keyClick(grid->searchEdit, Qt::Key_Return);
        QCOMPARE(grid->currentIndex().row(), 499);
        QCOMPARE(grid->currentIndex().column(), 1);
        // torino: rows 0, 3, 6, ...; a new text starts at the current row, the same one after it
        grid->searchEdit->clear();
        grid->setCurrentIndex(grid->model()->index(0, 0));
        QTest::keyClicks(grid->searchEdit, QStringLiteral("TORINO"));
        QTest::keyClick(grid->searchEdit, Qt::Key_Return);
        QCOMPARE(grid->currentIndex().row(), 0);
        QTest::mouseClick(grid->searchNextButton, Qt::LeftButton);
        QCOMPARE(grid->currentIndex().row(), 3);
        QCOMPARE(grid->currentIndex().column(), 2);
        // the end wraps to the top
        grid->setCurrentIndex(grid->model()->index(999, 0)); // ID 1000: Torino, the last one
        QTest::mouseClick(grid->searchNextButton, Qt::LeftButton);
        QCOMPARE(grid->currentIndex().row(), 0);
        // in a sorted view the search follows the shown order
        clickTitle(grid, 1);
        grid->searchEdit->clear();
        QTest::keyClicks(grid->searchEdit, QStringLiteral("cliente 0002"));
        QTest::keyClick(grid->searchEdit, Qt::Key_Return);
        QCOMPARE(grid->currentIndex().row(), 2);
        // nowhere: the current row stays
        grid->searchEdit->clear();
        QTest::keyClicks(grid->searchEdit, QStringLiteral("Napoli"));
        QVERIFY(!grid->searchNext());
        QCOMPARE(grid->currentIndex().row(), 2);
        QTest::mouseClick(grid->searchCloseButton, Qt::LeftButton);
        QVERIFY(!grid->searchPanel->isVisible());
    }

    // A tab change or a new run over a filtered grid first puts the grid back to its normal view,
    // then goes on; the double click on the result tool bar tells the last statement.
    void tabChangeNewRunAndToolBar()
    {
        const QString upd = QStringLiteral("UPDATE CLIENTI SET SALDO = SALDO WHERE ID < 3");
        catalogue({{QStringLiteral("Tutti"), QStringLiteral("SELECT ID, NOME, CITTA FROM CLIENTI")},
                   {QStringLiteral("Roma"), QStringLiteral("SELECT ID, CITTA FROM CLIENTI WHERE CITTA LIKE '%Roma'")},
                   {QStringLiteral("Aggiorna"), upd}});
        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        run(w, QStringLiteral("Tutti"));
        run(w, QStringLiteral("Roma"));
        QCOMPARE(w.pgcResult->count(), 2);
        const qint64 roma = count(QStringLiteral("CITTA LIKE '%Roma'"));

        // tab change over a filtered grid
        ResultGrid *grid = w.currentGrid();
        grid->cornerButtonClick();
        QTest::keyClicks(grid->filterHeader()->editor(0), QStringLiteral("7"));
        QTest::keyClick(grid->filterHeader()->editor(0), Qt::Key_Return);
        QVERIFY(grid->isFiltered());
        // a refusal would open its box inside setCurrentIndex: the watcher would close it
        QString shown;
        whenShown<QMessageBox>(
            [&shown](QMessageBox *box) {
                shown = box->text();
                box->accept();
            },
            5);
        w.pgcResult->setCurrentIndex(0);
        QTest::qWait(120); // the watcher runs out
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        QCOMPARE(w.pgcResult->currentIndex(), 0);
        QCOMPARE(grid->mode(), int(ResultGrid::ModeNormal));
        QVERIFY(!grid->isFiltered());
        QCOMPARE(grid->model()->rowCount(), int(roma));
        QCOMPARE(w.resultPanels[0]->text(), QStringLiteral("Esecuzione query singola"));
        QCOMPARE(w.resultPanels[1]->text(), thousand);
        QCOMPARE(w.currentGrid()->mode(), int(ResultGrid::ModeNormal));

        // a new run over a filtered grid
        grid = w.currentGrid();
        grid->cornerButtonClick();
        QTest::keyClicks(grid->filterHeader()->editor(2), QStringLiteral("milano"));
        QTest::keyClick(grid->filterHeader()->editor(2), Qt::Key_Return);
        QVERIFY(grid->isFiltered());
        run(w, QStringLiteral("Aggiorna"));
        QVERIFY(!grid->isFiltered());
        QCOMPARE(grid->mode(), int(ResultGrid::ModeNormal));
        QCOMPARE(grid->model()->rowCount(), 1000);
        QCOMPARE(w.pgcResult->count(), 3);
        QCOMPARE(w.pgcResult->currentIndex(), 2);

        // the result tool bar's double click: shown and in the clipboard
        QVERIFY(w.runner().state().sqlStmExeRUN.startsWith(upd));
        const QString expected =
            QStringLiteral("Stmt Type: DDL\r\nUltima query: \r\n\r\n") + w.runner().state().sqlStmExeRUN;
        QApplication::clipboard()->clear();
        shown.clear();
        answerMessageBox(&shown);
        QTest::mouseDClick(w.tlbResult, Qt::LeftButton, {},
                           QPoint(w.tlbResult->width() - 10, w.tlbResult->height() / 2));
        QCOMPARE(shown, expected);
        QCOMPARE(QApplication::clipboard()->text(), expected);
        run(w, QStringLiteral("Roma"));
        shown.clear();
        answerMessageBox(&shown);
        QTest::mouseDClick(w.tlbResult, Qt::LeftButton, {},
                           QPoint(w.tlbResult->width() - 10, w.tlbResult->height() / 2));
        QVERIFY(QApplication::clipboard()->text().startsWith(QStringLiteral(
            "Stmt Type: SELECT\r\nUltima query: \r\n\r\nSELECT ID, CITTA FROM CLIENTI WHERE CITTA LIKE '%Roma'")));
        QCOMPARE(shown, QApplication::clipboard()->text());
    }

    // A stream of three statements: each tab is on screen when the next statement starts.
    void streamTabsAppearWhileRunning()
    {
        catalogue({{QStringLiteral("Stream"), QStringLiteral("SELECT ID FROM CLIENTI WHERE ID <= 10;\r\n"
                                                             "SELECT NOME FROM CLIENTI WHERE ID <= 20;\r\n"
                                                             "SELECT CITTA FROM CLIENTI WHERE ID <= 30;\r\n")}});
        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        whenShown<TfrmGenParm>([](TfrmGenParm *dlg) { QTest::mouseClick(dlg->BtnExeMul, Qt::LeftButton); });
        // what the window shows whenever it gets to process its messages during the run
        QList<std::pair<int, int>> seen; // (statement of the stream, tabs on screen)
        QTimer probe;
        probe.setInterval(0);
        connect(&probe, &QTimer::timeout, this, [&] {
            const PipelineRunState &st = w.runner().state();
            if (st.dcModExeRun == RunMode::Stream && st.dcMultipleIndex > 0)
                seen.append({st.dcMultipleIndex, w.pgcResult->count()});
        });
        probe.start();
        run(w, QStringLiteral("Stream"));
        probe.stop();
        QCOMPARE(w.pgcResult->count(), 3);
        QVERIFY2(seen.contains(std::pair{1, 1}), "first tab not shown before the second statement");
        QVERIFY2(seen.contains(std::pair{2, 2}), "second tab not shown before the third statement");
        QCOMPARE(w.resultPanels[0]->text(), QStringLiteral("Esecuzione stream di query"));
        QCOMPARE(w.resultPanels[1]->text(), QStringLiteral("30"));
        QCOMPARE(w.currentGrid()->model()->rowCount(), 30);
        QCOMPARE(w.gridAt(0)->model()->rowCount(), 10);
    }
};

QTEST_MAIN(ResultGridWindowTest)
#include "test_resultgrid_window.moc"
