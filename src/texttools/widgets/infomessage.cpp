/*
 * Shows a long text in an SQL editor window and runs the menu commands on it. Caption, text and
 * button label are taken from the caller's fields when the window is shown. A search goes from
 * openSearchDialog(), which moves values between the dialog and the shared search state, through
 * runSearch() to a single step or the whole-text pass; F3 skips the dialog and starts from the
 * caret. Matching works on lines copied from the editor, and the result is then applied to the
 * editor.
 */
#include "texttools/widgets/infomessage.h"

#include "core/interaction.h"
#include "core/pkqerror.h"
#include "texttools/widgets/dlgsearchtext.h"

#include <Qsci/qscilexersql.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <memory>

namespace pkq {

namespace {

// The SQL lexer, with the directive words of the packed query language coloured as function names
// (first user word set) and SUBSTR as a procedure name (second user word set). The lexer matches
// words in lower case.
class PkqSqlLexer : public QsciLexerSQL {
public:
    // Joins the words once into a single space-separated string, the form in which the lexer
    // expects a word set.
    explicit PkqSqlLexer(QObject *parent) : QsciLexerSQL(parent)
    {
        QStringList words = {"crvn_in",
                             "crvn_mailAddressTo",
                             "crvn_mailAddressCC",
                             "crvn_mailAddressBCC",
                             "crvn_MailSubject",
                             "crvn_MailBody",
                             "crvn_InBodyAttached",
                             "crvn_FileTarget",
                             "crvn_vTabResetAll",
                             "crvn_vTabPkqRenameTab",
                             "crvn_vTabPkqDeleteTab",
                             "crvn_DbChgEnabledAll",
                             "crvn_DbChgEnabledIns",
                             "crvn_DbChgEnabledUpd",
                             "crvn_DbChgEnabledDel",
                             "crvn_DownLoadFromVirtual",
                             "crvn_AutoCheckParmOff",
                             "TabPRI",
                             "TabSEC",
                             "crvn_vtab",
                             "crvn_vTabFunction",
                             "ExportBlobFromSql",
                             "ExportBlobFromSqlB64",
                             "ExecConvertFromB64",
                             "ExecConvertToB64",
                             "ExecMatchFile",
                             "ExportDataFromSql",
                             "ExecSplitFile",
                             "CmdExecW",
                             "CmdExecP",
                             "ImportDataFromFile",
                             "FTPSendDataToHost",
                             "FTPReceiveDataFromHost",
                             "%userprofile%",
                             "%userid%"};
        for (int i = 0; i <= 19; ++i)
            words.append(QStringLiteral("crvn_vtab%1").arg(i));
        m_functions = words.join(QLatin1Char(' ')).toLower().toLatin1();
        setColor(QColor(0x80, 0x00, 0x80), KeywordSet5);
        setColor(QColor(0x00, 0x60, 0xa0), KeywordSet6);
    }
    // Returns a pointer into m_functions, so those bytes must stay a member and unchanged while
    // the lexer is in use. Sets other than 5 and 6 keep the base lexer's words.
    const char *keywords(int set) const override
    {
        if (set == 5)
            return m_functions.constData();
        if (set == 6)
            return "substr";
        return QsciLexerSQL::keywords(set);
    }

private:
    QByteArray m_functions;
};

} // namespace

TfrmInfomessage::TfrmInfomessage(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmInfomessage"));
    setWindowTitle(srcInfoCaption);
    resize(860, 560);
    auto *layout = new QVBoxLayout(this);
    edtMessage = new QsciScintilla(this);
    edtMessage->setObjectName(QStringLiteral("edtMessage"));
    auto *lexer = new PkqSqlLexer(edtMessage);
    lexer->setDefaultFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lexer->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edtMessage->setLexer(lexer);
    edtMessage->setMarginWidth(0, 0);
    edtMessage->setMarginWidth(1, 0);
    edtMessage->setUtf8(true);
    // Line ends typed here are CR LF, the same as searchWholeText() writes when it puts the text
    // back.
    edtMessage->setEolMode(QsciScintilla::EolWindows);
    layout->addWidget(edtMessage, 1);
    auto *buttons = new QHBoxLayout;
    btnExecute = new QPushButton(this);
    btnExecute->setObjectName(QStringLiteral("btnExecute"));
    btnExit = new QPushButton(QStringLiteral("Uscita"), this);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // one of them.
    for (QPushButton *b : {btnExecute, btnExit})
        b->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(btnExecute);
    buttons->addWidget(btnExit);
    layout->addLayout(buttons);
    connect(btnExecute, &QPushButton::clicked, this, &TfrmInfomessage::btnExecuteClick);
    connect(btnExit, &QPushButton::clicked, this, &QDialog::reject);

    // The editor menu; its keys are taken from the editor before its own bindings see them.
    edtMessage->installEventFilter(this);
    edSQLMnu = new QMenu(this);
    edSQLMnu->setObjectName(QStringLiteral("edSQLMnu"));
    // Adds the action to the window as well as to the menu, so its shortcut works while the menu
    // is closed. Commands with an empty key are reached through the menu.
    auto add = [this](const QString &name, const QString &text, const QKeySequence &key,
                      void (TfrmInfomessage::*slot)()) {
        auto *a = new QAction(text, this);
        a->setObjectName(name);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        connect(a, &QAction::triggered, this, slot);
        addAction(a);
        edSQLMnu->addAction(a);
        return a;
    };
    selSearch = add(QStringLiteral("selSearch"), QStringLiteral("Ricerca"), QKeySequence(Qt::CTRL | Qt::Key_F),
                    &TfrmInfomessage::selSearchClick);
    selSearchNext = add(QStringLiteral("selSearchNext"), QStringLiteral("Prosegue ricerca o sostituzione"),
                        QKeySequence(Qt::Key_F3), &TfrmInfomessage::selSearchNextClick);
    selReplace = add(QStringLiteral("selReplace"), QStringLiteral("Sostituisce stringa nel testo"),
                     QKeySequence(Qt::CTRL | Qt::Key_R), &TfrmInfomessage::selReplaceClick);
    edSQLMnu->addSeparator();
    selCopy = add(QStringLiteral("selCopy"), QStringLiteral("Copia"), QKeySequence(), &TfrmInfomessage::selCopyClick);
    selPaste = add(QStringLiteral("selPaste"), QStringLiteral("Incolla"), QKeySequence(Qt::CTRL | Qt::Key_V),
                   &TfrmInfomessage::selPasteClick);
    selClear =
        add(QStringLiteral("selClear"), QStringLiteral("Pulisce"), QKeySequence(), &TfrmInfomessage::selClearClick);
    edSQLMnu->addSeparator();
    selSaveMass = add(QStringLiteral("selSaveMass"), QStringLiteral("Salvataggio nel file dei parametri Massivi"),
                      QKeySequence(), &TfrmInfomessage::selSaveMassClick);
    edtMessage->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(edtMessage, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { edSQLMnu->exec(edtMessage->mapToGlobal(p)); });
}

// Qt sends ShortcutOverride before the key itself. Accepting it stops the shortcut from firing, so
// the key arrives as a KeyPress, and only there is the action triggered; otherwise it would run
// twice. Returning true keeps the key from the editor. With the focus on another widget, the
// actions' own shortcuts apply.
bool TfrmInfomessage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtMessage && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto *ke = static_cast<QKeyEvent *>(event);
        const QKeySequence key(ke->keyCombination());
        // These are the actions that have a key. A new one with a shortcut must be added here too,
        // or the editor's own binding may win.
        for (QAction *a : {selSearch, selSearchNext, selReplace, selPaste})
            if (a->shortcut() == key) {
                if (event->type() == QEvent::KeyPress)
                    a->trigger();
                event->accept();
                return true;
            }
    }
    return QDialog::eventFilter(watched, event);
}

// Reloads the editor from srcMessageExecute, so a text put straight into the editor before showing
// is replaced.
void TfrmInfomessage::showEvent(QShowEvent *event)
{
    setWindowTitle(srcInfoCaption);
    btnExecute->setText(srcBtnCaption);
    btnExecute->setToolTip(QStringLiteral("Esegue operazione di [") + srcBtnCaption + QStringLiteral("]"));
    edtMessage->setText(srcMessageExecute);
    QDialog::showEvent(event);
    edtMessage->setFocus();
}

// Copies the whole text whatever label the caller gave the button, and leaves the window open.
// srcBtnOk stays true, so the caller can see after closing that the button was used.
void TfrmInfomessage::btnExecuteClick()
{
    srcBtnOk = true;
    QApplication::clipboard()->setText(edtMessage->text());
}

// The fields must be set before exec(), because showEvent() reads them. The call blocks until the
// window closes, and edits to the text aren't handed back.
void TfrmInfomessage::showText(QWidget *parent, const QString &caption, const QString &text)
{
    TfrmInfomessage dlg(parent);
    dlg.srcInfoCaption = caption;
    dlg.srcMessageExecute = text;
    dlg.srcBtnCaption = QStringLiteral("Copia");
    dlg.exec();
}

void TfrmInfomessage::selCopyClick() { QApplication::clipboard()->setText(edtMessage->text()); }

// The caret ends up behind the pasted text, which can scroll the view; the first line is then
// brought back to the top.
void TfrmInfomessage::selPasteClick()
{
    edtMessage->paste();
    edtMessage->setFirstVisibleLine(0);
}

void TfrmInfomessage::selClearClick() { edtMessage->clear(); }

// The file name is worked out inside the try block, so a PkqError from that step is shown like one
// from writing. After an error the window stays open with its text; a successful save closes it as
// accepted.
void TfrmInfomessage::selSaveMassClick()
{
    try {
        const QString file = srcMassParamFile.isEmpty() ? tmMassParamFileName() : srcMassParamFile;
        tmSaveMassParamFile(file, edtMessage->text());
    } catch (const PkqError &e) {
        ui().showError(e.message());
        return;
    }
    ui().showMessage(windowTitle(), tmMassParamSavedMessage());
    accept();
}

void TfrmInfomessage::selSearchClick() { openSearchDialog(false); }
void TfrmInfomessage::selReplaceClick() { openSearchDialog(true); }

void TfrmInfomessage::openSearchDialog(bool replace)
{
    if (edtMessage->hasSelectedText()) {
        search.gsSearchText = edtMessage->selectedText();
        int line = 0, index = 0;
        edtMessage->getCursorPosition(&line, &index);
        // With the caret at the end of the selection this is the 1-based column where it starts:
        // "abc" ending at index 7 gives 7 + 1 - 3 = 5. Zero or less becomes 0, any column.
        const int column = index + 1 - int(search.gsSearchText.size());
        search.gnSearchPositionText = column > 0 ? column : 0;
    }
    std::unique_ptr<TTextSearchDialog> dlg;
    // A second pointer to the dialog that dlg owns, used for the replacement fields; it stays null
    // for a plain search.
    TTextReplaceDialog *rdlg = nullptr;
    if (replace) {
        rdlg = new TTextReplaceDialog(this);
        dlg.reset(rdlg);
    } else {
        dlg = std::make_unique<TTextSearchDialog>(this);
    }
    dlg->setSearchTextHistory(search.gsSearchTextHistory);
    dlg->setSearchText(search.gsSearchText);
    dlg->setColumn(search.gnSearchPositionText);
    // The replace dialog starts with "Maiuscole/minuscole" unticked the first time it opens.
    if (!replace || m_replaceDialogShown)
        dlg->chkCaseSensitive->setChecked(search.gbSearchCaseSensitive);
    dlg->chkExactColumn->setChecked(search.gbSearchSelectionOnly);
    dlg->chkWholeText->setChecked(search.gbSearchWholeWords);
    (search.gbSearchGoFromCaret ? dlg->rbFromCaret : dlg->rbFromStart)->setChecked(true);
    if (rdlg) {
        rdlg->setReplaceTextHistory(search.gsReplaceTextHistory);
        rdlg->setReplaceText(search.gsReplaceText);
        // Set before exec(), so a cancelled dialog counts as shown too.
        m_replaceDialogShown = true;
    }
    emit searchDialogOpening(dlg.get());
    if (dlg->exec() != QDialog::Accepted)
        return;
    search.gsSearchText = dlg->searchText();
    search.gsSearchTextHistory = dlg->searchTextHistory();
    search.gbSearchCaseSensitive = dlg->chkCaseSensitive->isChecked();
    search.gbSearchSelectionOnly = dlg->chkExactColumn->isChecked();
    search.gbSearchWholeWords = dlg->chkWholeText->isChecked();
    search.gbSearchGoFromCaret = dlg->rbFromCaret->isChecked();
    // Without the exact-column tick a number left in the field is ignored: 12 becomes 0, any
    // column.
    search.gnSearchPositionText = search.gbSearchSelectionOnly ? dlg->column() : 0;
    search.gbReplace = replace;
    if (rdlg) {
        search.gsReplaceText = rdlg->replaceText();
        search.gsReplaceTextHistory = rdlg->replaceTextHistory();
    }
    // The editor counts characters from 0 and the search from 1, so caret index 4 gives start
    // character 5. Lines are 0-based on both sides.
    if (search.gbSearchGoFromCaret) {
        int line = 0, index = 0;
        edtMessage->getCursorPosition(&line, &index);
        search.gnStartLine = line;
        search.gnStartChar = index + 1;
    } else {
        search.gnStartLine = 0;
        search.gnStartChar = 1;
    }
    runSearch();
}

void TfrmInfomessage::selSearchNextClick()
{
    int line = 0, index = 0;
    edtMessage->getCursorPosition(&line, &index);
    search.gnStartChar = index + 1;
    search.gnStartLine = search.gnSearchPositionText > 0 ? line + 1 : line;
    if (search.gnSearchPositionText > 0)
        search.gnStartChar = 1;
    runSearch();
}

// Without a search text, as when F3 is pressed before any search, it returns with no message.
// gbStartSearch is true while the search and its message run.
void TfrmInfomessage::runSearch()
{
    if (search.gsSearchText.isEmpty())
        return;
    search.gbStartSearch = true;
    if (search.gbSearchWholeWords)
        searchWholeText();
    else
        searchOneStep();
    search.gbStartSearch = false;
}

// tmSearchStep() changes only the copied lines. The editor gets the same replacement as one small
// edit at the reported place, and the copy is dropped.
void TfrmInfomessage::searchOneStep()
{
    QStringList lines = tmSplitTextLines(edtMessage->text());
    const TextStepResult r = tmSearchStep(lines, search);
    if (r.found) {
        const int startIndex = r.charPos - 1;
        if (search.gbReplace) {
            // This selection covers the old text, the one after it what now stands there.
            // Replacing "cat" by "tiger" at character 5 selects index 4 to 7, then 4 to 9.
            edtMessage->setSelection(r.line, startIndex, r.line, startIndex + int(search.gsSearchText.size()));
            edtMessage->replaceSelectedText(search.gsReplaceText);
        }
        edtMessage->setSelection(r.line, startIndex, r.line, startIndex + r.length);
        edtMessage->ensureLineVisible(r.line);
        return;
    }
    if (r.pastLastLine)
        QApplication::beep();
    // Moving the caret to the end of the selection clears it, so the last replacement isn't left
    // marked when nothing more is found.
    if (search.gbReplace && edtMessage->hasSelectedText()) {
        int l1 = 0, i1 = 0, l2 = 0, i2 = 0;
        edtMessage->getSelection(&l1, &i1, &l2, &i2);
        edtMessage->setCursorPosition(l2, i2);
    }
    ui().showMessage(windowTitle(), tmSearchNotFoundMessage(search));
}

// A plain search only counts, leaving the editor's text and caret alone. A replace pass writes the
// lines back only if something was replaced. A count of 0 is reported by the same message.
void TfrmInfomessage::searchWholeText()
{
    QStringList lines = tmSplitTextLines(edtMessage->text());
    const qint64 count = tmSearchWholeText(lines, search);
    if (search.gbReplace && count > 0) {
        // One edit for the whole text (one undo step), caret back where it was.
        int line = 0, index = 0;
        edtMessage->getCursorPosition(&line, &index);
        edtMessage->beginUndoAction();
        edtMessage->selectAll();
        // A final line end was split into a last empty line, so joining restores it. Lines that
        // ended in LF or CR alone now end in CR LF.
        edtMessage->replaceSelectedText(lines.join(QStringLiteral("\r\n")));
        edtMessage->endUndoAction();
        // Keeps the old caret inside the new text: index 40 on a line that is now 25 characters
        // long becomes 25.
        line = qMin(line, edtMessage->lines() - 1);
        edtMessage->setCursorPosition(line, qMin(index, int(lines.value(line).size())));
    }
    ui().showMessage(windowTitle(), tmSearchWholeTextMessage(search, count));
}

} // namespace pkq
