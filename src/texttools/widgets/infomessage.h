#pragma once
// The text window: a long text in an SQL editor, with a first button given by the caller
// ("Copia": the whole text to the clipboard) and "Uscita"; its menu copies, pastes, clears,
// searches and replaces ("Ricerca", "Sostituisce stringa nel testo", "Prosegue ricerca o
// sostituzione") and saves the lines as the mass-parameter file.
#include "texttools/textsearch.h"

#include <QDialog>

class QsciScintilla;
class QPushButton;
class QMenu;
class QAction;

namespace pkq {

class TTextSearchDialog;

class TfrmInfomessage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmInfomessage(QWidget *parent = nullptr);

    // Caller's fields, applied when the window is shown.
    QString srcInfoCaption = QStringLiteral("Message Information");
    QString srcMessageExecute;
    QString srcBtnCaption = QStringLiteral("Copia");
    bool srcBtnOk = false;
    // Where "Salvataggio nel file dei parametri Massivi" writes; empty: tmMassParamFileName().
    QString srcMassParamFile;

    QsciScintilla *edtMessage;
    QPushButton *btnExecute;
    QPushButton *btnExit;

    // The editor menu and its entries.
    QMenu *edSQLMnu;
    QAction *selSearch;     // "Ricerca" (Ctrl+F)
    QAction *selSearchNext; // "Prosegue ricerca o sostituzione" (F3)
    QAction *selReplace;    // "Sostituisce stringa nel testo" (Ctrl+R)
    QAction *selCopy;       // "Copia"
    QAction *selPaste;      // "Incolla" (Ctrl+V)
    QAction *selClear;      // "Pulisce"
    QAction *selSaveMass;   // "Salvataggio nel file dei parametri Massivi"

    // The search state, kept while the window is open.
    TextSearchState search;

    // Opens the window modally over parent with the caption, text and "Copia".
    static void showText(QWidget *parent, const QString &caption, const QString &text);

    // The menu commands.
    void selSearchClick();
    void selReplaceClick();
    void selSearchNextClick();
    void selCopyClick();
    void selPasteClick();
    void selClearClick();
    void selSaveMassClick();

    // Runs the search as the state says (one step, or the whole-text pass), with its messages.
    void runSearch();

signals:
    // Emitted with the search or replace dialog just before it runs modally (tests fill it in).
    void searchDialogOpening(pkq::TTextSearchDialog *dialog);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void btnExecuteClick();
    void openSearchDialog(bool replace);
    void searchOneStep();
    void searchWholeText();
    bool m_replaceDialogShown = false;
};

} // namespace pkq
