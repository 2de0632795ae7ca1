// The text window and its search and replace dialogs, with real widgets.
#include "core/helpers.h"
#include "core/interaction.h"
#include "texttools/widgets/dlgsearchtext.h"
#include "texttools/widgets/infomessage.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

using namespace pkq;

class InfoMessageTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir tmp;
    ScriptedInteraction scripted;
    UiScope uiScope{&scripted};

    // Fills the next search or replace dialog with fill, then presses "Esegue".
    static void answerDialog(TfrmInfomessage &w, std::function<void(TTextSearchDialog *)> fill)
    {
        auto conn = std::make_shared<QMetaObject::Connection>();
        *conn = QObject::connect(&w, &TfrmInfomessage::searchDialogOpening, &w, [conn, fill](TTextSearchDialog *d) {
            QObject::disconnect(*conn);
            fill(d);
            QTimer::singleShot(0, d, [d] {
                d->btnExecute->click();
                if (d->isVisible())
                    d->reject();
            });
        });
    }

    QString lastMessage() const
    {
        const auto msgs = scripted.eventsOf(QStringLiteral("message"));
        return msgs.isEmpty() ? QString() : msgs.last().text;
    }

    void openWith(TfrmInfomessage &w, const QString &text)
    {
        w.srcInfoCaption = QStringLiteral("Visualizza prova");
        w.srcMessageExecute = text;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
    }

private slots:
    void init() { scripted.events.clear(); }

    void captionsButtonsAndCopy()
    {
        TfrmInfomessage w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Message Information"));
        w.srcBtnCaption = QStringLiteral("Copia");
        openWith(w, QStringLiteral("select * from T"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Visualizza prova"));
        QCOMPARE(w.btnExecute->text(), QStringLiteral("Copia"));
        QCOMPARE(w.btnExecute->toolTip(), QStringLiteral("Esegue operazione di [Copia]"));
        QCOMPARE(w.btnExit->text(), QStringLiteral("Uscita"));
        QCOMPARE(w.edtMessage->marginWidth(0), 0);
        w.btnExecute->click();
        QVERIFY(w.srcBtnOk);
        QVERIFY(w.isVisible());
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("select * from T"));
        const QStringList menu = {
            "Ricerca", "Prosegue ricerca o sostituzione",           "Sostituisce stringa nel testo", "Copia", "Incolla",
            "Pulisce", "Salvataggio nel file dei parametri Massivi"};
        QStringList shown;
        for (QAction *a : w.edSQLMnu->actions())
            if (!a->isSeparator())
                shown.append(a->text());
        QCOMPARE(shown, menu);
        QCOMPARE(w.selSearch->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
        QCOMPARE(w.selSearchNext->shortcut(), QKeySequence(Qt::Key_F3));
        QCOMPARE(w.selReplace->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
        w.edtMessage->setText(QStringLiteral("changed"));
        w.selCopy->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("changed"));
        w.selClear->trigger();
        QCOMPARE(w.edtMessage->text(), QString());
        w.btnExit->click();
        QVERIFY(!w.isVisible());
    }

    void pasteGoesBackToTheFirstLine()
    {
        TfrmInfomessage w;
        openWith(w, QString());
        QStringList many;
        for (int i = 0; i < 500; ++i)
            many.append(QStringLiteral("line %1").arg(i));
        QApplication::clipboard()->setText(many.join(QStringLiteral("\r\n")));
        w.selPaste->trigger();
        QCOMPARE(w.edtMessage->lines(), 500);
        QCOMPARE(w.edtMessage->firstVisibleLine(), 0);
        // Ctrl+V typed in the editor goes through the same command
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.edtMessage->setFocus();
        w.edtMessage->setText(QString());
        QTest::keyClick(w.edtMessage, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(w.edtMessage->lines(), 500);
        QCOMPARE(w.edtMessage->firstVisibleLine(), 0);
    }

    void dialogsCaptionsAndDefaults()
    {
        TTextSearchDialog s;
        QCOMPARE(s.windowTitle(), QStringLiteral("Ricerca testo"));
        QVERIFY(s.chkCaseSensitive->isChecked());
        QCOMPARE(s.chkCaseSensitive->text(), QStringLiteral("Maiuscole/minuscole"));
        QCOMPARE(s.chkExactColumn->text(), QStringLiteral("Posizione Esatta Colonna"));
        QCOMPARE(s.chkWholeText->text(), QStringLiteral("Elaborazione Integrale Testo"));
        QCOMPARE(s.rbFromStart->text(), QStringLiteral("Parte dall'inizio"));
        QCOMPARE(s.rbFromCaret->text(), QStringLiteral("Prosegue dal cursore"));
        QCOMPARE(s.btnExecute->text(), QStringLiteral("Esegue"));
        QCOMPARE(s.btnCancel->text(), QStringLiteral("Annulla"));
        s.cbSearchText->setEditText(QStringLiteral("abcd"));
        QCOMPARE(s.edSearchLength->text(), QStringLiteral("4"));
        QVERIFY(s.edSearchLength->isReadOnly());
        QTest::keyClicks(s.edColumn, QStringLiteral("1x2"));
        QCOMPARE(s.edColumn->text(), QStringLiteral("12"));
        TTextReplaceDialog r;
        QCOMPARE(r.windowTitle(), QStringLiteral("Sostituzione testo"));
        QVERIFY(!r.chkCaseSensitive->isChecked());
        r.cbReplaceText->setEditText(QStringLiteral("xy"));
        QCOMPARE(r.edReplaceLength->text(), QStringLiteral("2"));
    }

    void emptySearchTextKeepsTheDialogOpen()
    {
        TTextReplaceDialog d;
        d.show();
        d.cbSearchText->setEditText(QString());
        d.btnExecute->click();
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(lastMessage(), QStringLiteral("Specificare la stringa di ricerca."));
        d.cbSearchText->setEditText(QStringLiteral("a"));
        d.cbReplaceText->setEditText(QStringLiteral("b"));
        d.btnExecute->click();
        QVERIFY(!d.isVisible());
        QCOMPARE(d.searchTextHistory(), QStringList{QStringLiteral("a")});
        QCOMPARE(d.replaceTextHistory(), QStringList{QStringLiteral("b")});
    }

    void replaceWholeTextCountsAndKeepsHistories()
    {
        TfrmInfomessage w;
        openWith(w, QStringLiteral("AAA\r\nxAx"));
        answerDialog(w, [](TTextSearchDialog *d) {
            auto *r = qobject_cast<TTextReplaceDialog *>(d);
            QVERIFY(r);
            r->cbSearchText->setEditText(QStringLiteral("A"));
            r->cbReplaceText->setEditText(QStringLiteral("AB"));
            r->chkWholeText->setChecked(true);
        });
        w.selReplace->trigger();
        QCOMPARE(w.edtMessage->text(), QStringLiteral("ABABAB\r\nxABx"));
        QCOMPARE(lastMessage(),
                 QStringLiteral("Sostituzione multipla della stringa [A] , è stata processata n. 4 volte."));
        QCOMPARE(w.search.gsSearchTextHistory, QStringList{QStringLiteral("A")});
        QCOMPARE(w.search.gsReplaceTextHistory, QStringList{QStringLiteral("AB")});
        // the next opening shows the state and the histories
        answerDialog(w, [](TTextSearchDialog *d) {
            auto *r = qobject_cast<TTextReplaceDialog *>(d);
            QCOMPARE(r->searchText(), QStringLiteral("A"));
            QCOMPARE(r->replaceText(), QStringLiteral("AB"));
            QVERIFY(r->chkWholeText->isChecked());
            r->cbSearchText->setEditText(QStringLiteral("B"));
            r->cbReplaceText->setEditText(QStringLiteral("C"));
        });
        w.selReplace->trigger();
        QCOMPARE(w.edtMessage->text(), QStringLiteral("ACACAC\r\nxACx"));
        QCOMPARE(w.search.gsSearchTextHistory, (QStringList{"B", "A"}));
        QCOMPARE(w.search.gsReplaceTextHistory, (QStringList{"C", "AB"}));
    }

    void searchStepsWithSelectionAndF3()
    {
        TfrmInfomessage w;
        openWith(w, QStringLiteral("select abc\r\nfrom ABC\r\nwhere x = 'Abc'"));
        w.edtMessage->setSelection(0, 7, 0, 10); // "abc", caret after it
        answerDialog(w, [](TTextSearchDialog *d) {
            QCOMPARE(d->searchText(), QStringLiteral("abc"));
            QCOMPARE(d->column(), 8);
            QVERIFY(d->chkCaseSensitive->isChecked());
            d->rbFromCaret->setChecked(true);
        });
        w.selSearch->trigger();
        // ticked "Maiuscole/minuscole": the next occurrence in any letter case is selected
        int l1, i1, l2, i2;
        w.edtMessage->getSelection(&l1, &i1, &l2, &i2);
        QCOMPARE(QList<int>({l1, i1, l2, i2}), QList<int>({1, 5, 1, 8}));
        QCOMPARE(w.edtMessage->selectedText(), QStringLiteral("ABC"));
        w.selSearchNext->trigger();
        QCOMPARE(w.edtMessage->selectedText(), QStringLiteral("Abc"));
        scripted.events.clear();
        w.selSearchNext->trigger();
        QCOMPARE(lastMessage(), QStringLiteral("Stringa [abc] non rilevata"));
    }

    void replaceStepByStepAndExactColumn()
    {
        TfrmInfomessage w;
        openWith(w, QStringLiteral("xxxxA A\r\nA   A\r\nAAAAAAA"));
        answerDialog(w, [](TTextSearchDialog *d) {
            auto *r = qobject_cast<TTextReplaceDialog *>(d);
            r->cbSearchText->setEditText(QStringLiteral("A"));
            r->cbReplaceText->setEditText(QStringLiteral("#"));
            r->chkExactColumn->setChecked(true);
            r->setColumn(5);
        });
        w.selReplace->trigger();
        QCOMPARE(w.edtMessage->text(), QStringLiteral("xxxx# A\r\nA   A\r\nAAAAAAA"));
        w.selSearchNext->trigger();
        QCOMPARE(w.edtMessage->text(), QStringLiteral("xxxx# A\r\nA   #\r\nAAAAAAA"));
        w.selSearchNext->trigger();
        QCOMPARE(w.edtMessage->text(), QStringLiteral("xxxx# A\r\nA   #\r\nAAAA#AA"));
        w.selSearchNext->trigger();
        QCOMPARE(lastMessage(), QStringLiteral("Stringa da sostituire [A] non rilevata"));
        QVERIFY(!w.edtMessage->hasSelectedText());
    }

    void absentTextInALargeText()
    {
        QStringList lines;
        for (int i = 0; i < 50000; ++i)
            lines.append(QStringLiteral("select col_%1 from tab").arg(i));
        TfrmInfomessage w;
        openWith(w, lines.join(QStringLiteral("\r\n")));
        for (bool whole : {false, true}) {
            answerDialog(w, [whole](TTextSearchDialog *d) {
                d->cbSearchText->setEditText(QStringLiteral("never-there"));
                d->chkWholeText->setChecked(whole);
            });
            w.selSearch->trigger();
            QCOMPARE(lastMessage(), whole ? QStringLiteral("Ricerca multipla della stringa [never-there] , "
                                                           "è stata processata n. 0 volte.")
                                          : QStringLiteral("Stringa [never-there] non rilevata"));
        }
        answerDialog(w, [](TTextSearchDialog *d) {
            auto *r = qobject_cast<TTextReplaceDialog *>(d);
            r->cbSearchText->setEditText(QStringLiteral("tab"));
            r->cbReplaceText->setEditText(QStringLiteral("TABELLA"));
            r->chkWholeText->setChecked(true);
        });
        w.selReplace->trigger();
        QCOMPARE(lastMessage(),
                 QStringLiteral("Sostituzione multipla della stringa [tab] , è stata processata n. 50000 volte."));
        QCOMPARE(w.edtMessage->lines(), 50000);
        QCOMPARE(w.edtMessage->text(49999).trimmed(), QStringLiteral("select col_49999 from TABELLA"));
    }

    void saveMassParameterFile()
    {
        const QString file = tmp.path() + QStringLiteral("/mass.TXT");
        TfrmInfomessage w;
        w.srcMassParamFile = file;
        openWith(w, QString());
        w.selSaveMass->trigger();
        const auto errors = scripted.eventsOf(QStringLiteral("error"));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().text, QStringLiteral("Nessun elemento presente, impossibile proseguire."));
        QVERIFY(w.isVisible());
        w.edtMessage->setText(QStringLiteral("P001\r\nP002"));
        w.selSaveMass->trigger();
        QCOMPARE(lastMessage(), QStringLiteral("[Parametri Massivi]\r\n\r\nSalvataggio elementi nel file dei "
                                               "Parametri Massivi, eseguito con esito positivo."));
        QVERIFY(!w.isVisible());
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("P001\r\nP002\r\n"));
    }
};

QTEST_MAIN(InfoMessageTest)
#include "test_infomessage.moc"
