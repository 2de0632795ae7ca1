/*
 * Builds the search dialog and its replace variant; the searching itself is done by the window
 * that opens them. That window fills in texts, histories and ticks before exec() and reads them
 * back after an accepted close. The execute button leads both dialogs through one handler, which
 * checks the search text and then calls the virtual acceptValues() to record the texts. Between
 * filling and reading, a history lives in the combo box items and the current text in the edit
 * line.
 */
#include "texttools/widgets/dlgsearchtext.h"

#include "core/interaction.h"
#include "texttools/textsearch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace pkq {

namespace {
// NoInsert stops Enter from adding typed text to the list, so entries change only through
// fillHistory(). The maximum is one above the history limit, 11 for 10, so a full history fits.
QComboBox *historyCombo(QWidget *parent, const QString &name)
{
    auto *cb = new QComboBox(parent);
    cb->setObjectName(name);
    cb->setEditable(true);
    cb->setInsertPolicy(QComboBox::NoInsert);
    cb->setMaxCount(kTextHistoryMax + 1);
    cb->setMinimumWidth(320);
    return cb;
}

QLineEdit *lengthField(QWidget *parent, const QString &name)
{
    auto *ed = new QLineEdit(parent);
    ed->setObjectName(name);
    ed->setReadOnly(true);
    ed->setMaximumWidth(70);
    ed->setText(QStringLiteral("0"));
    return ed;
}

// clear() also empties the edit line, and adding items to an empty combo makes the first one
// current. The typed text is therefore saved first and put back last.
void fillHistory(QComboBox *cb, const QStringList &history)
{
    const QString current = cb->currentText();
    cb->clear();
    cb->addItems(history);
    cb->setEditText(current);
}

// Reads the entries from top to bottom, which keeps the newest first. Text that stands only in the
// edit line isn't included.
QStringList historyOf(const QComboBox *cb)
{
    QStringList out;
    for (int i = 0; i < cb->count(); ++i)
        out.append(cb->itemText(i));
    return out;
}
} // namespace

// The search text takes grid row 0 and the column field row 10. m_nextRow is left at 1, so a
// derived constructor can add rows between them.
TTextSearchDialog::TTextSearchDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgSearchText"));
    setWindowTitle(QStringLiteral("Ricerca testo"));
    auto *outer = new QVBoxLayout(this);
    m_grid = new QGridLayout;
    outer->addLayout(m_grid);

    cbSearchText = historyCombo(this, QStringLiteral("cbSearchText"));
    edSearchLength = lengthField(this, QStringLiteral("edSearchLength"));
    auto *lbl = new QLabel(QStringLiteral("&Ricerca stringa:"), this);
    lbl->setBuddy(cbSearchText);
    m_grid->addWidget(lbl, m_nextRow, 0);
    m_grid->addWidget(cbSearchText, m_nextRow, 1);
    m_grid->addWidget(new QLabel(QStringLiteral("Lunghezza"), this), m_nextRow, 2);
    m_grid->addWidget(edSearchLength, m_nextRow, 3);
    ++m_nextRow;
    connect(cbSearchText, &QComboBox::editTextChanged, this,
            [this](const QString &t) { edSearchLength->setText(QString::number(t.size())); });

    edColumn = new QLineEdit(this);
    edColumn->setObjectName(QStringLiteral("edColumn"));
    edColumn->setMaximumWidth(70);
    // Nine digits at most, so the largest entry, 999999999, still fits the int that column()
    // returns.
    edColumn->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), edColumn));
    m_grid->addWidget(new QLabel(QStringLiteral("Colonna"), this), 10, 0);
    m_grid->addWidget(edColumn, 10, 1, Qt::AlignLeft);

    auto *boxes = new QHBoxLayout;
    grpOptions = new QGroupBox(QStringLiteral(" Opzione "), this);
    auto *ol = new QVBoxLayout(grpOptions);
    chkCaseSensitive = new QCheckBox(QStringLiteral("Maiuscole/minuscole"), grpOptions);
    chkCaseSensitive->setObjectName(QStringLiteral("chkCaseSensitive"));
    chkCaseSensitive->setChecked(true);
    chkExactColumn = new QCheckBox(QStringLiteral("Posizione Esatta Colonna"), grpOptions);
    chkExactColumn->setObjectName(QStringLiteral("chkExactColumn"));
    chkWholeText = new QCheckBox(QStringLiteral("Elaborazione Integrale Testo"), grpOptions);
    chkWholeText->setObjectName(QStringLiteral("chkWholeText"));
    for (QCheckBox *c : {chkCaseSensitive, chkExactColumn, chkWholeText})
        ol->addWidget(c);
    grpDirection = new QGroupBox(QStringLiteral(" Direzione ricerca "), this);
    auto *dl = new QVBoxLayout(grpDirection);
    // Radio buttons with the same parent exclude each other, so both must belong to grpDirection.
    rbFromStart = new QRadioButton(QStringLiteral("Parte dall'inizio"), grpDirection);
    rbFromStart->setObjectName(QStringLiteral("rbFromStart"));
    rbFromCaret = new QRadioButton(QStringLiteral("Prosegue dal cursore"), grpDirection);
    rbFromCaret->setObjectName(QStringLiteral("rbFromCaret"));
    rbFromStart->setChecked(true);
    dl->addWidget(rbFromStart);
    dl->addWidget(rbFromCaret);
    boxes->addWidget(grpOptions);
    boxes->addWidget(grpDirection);
    outer->addLayout(boxes);

    auto *buttons = new QHBoxLayout;
    btnExecute = new QPushButton(QStringLiteral("Esegue"), this);
    btnExecute->setObjectName(QStringLiteral("btnExecute"));
    btnExecute->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Annulla"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addStretch();
    buttons->addWidget(btnExecute);
    buttons->addWidget(btnCancel);
    outer->addLayout(buttons);
    connect(btnExecute, &QPushButton::clicked, this, &TTextSearchDialog::btnExecuteClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    cbSearchText->setFocus();
}

QString TTextSearchDialog::searchText() const { return cbSearchText->currentText(); }
// The length is also written here because Qt sends no change signal when the new text equals the
// old one.
void TTextSearchDialog::setSearchText(const QString &text)
{
    cbSearchText->setEditText(text);
    edSearchLength->setText(QString::number(text.size()));
}
QStringList TTextSearchDialog::searchTextHistory() const { return historyOf(cbSearchText); }
void TTextSearchDialog::setSearchTextHistory(const QStringList &history) { fillHistory(cbSearchText, history); }
// toInt() gives 0 for an empty field, and setColumn() shows 0 or less as an empty field, so "no
// column" survives the round trip.
int TTextSearchDialog::column() const { return edColumn->text().toInt(); }
void TTextSearchDialog::setColumn(int column) { edColumn->setText(column > 0 ? QString::number(column) : QString()); }

// Only a text of length zero is refused; blanks are accepted as a search text. A refusal records
// nothing in the histories.
void TTextSearchDialog::btnExecuteClick()
{
    if (searchText().isEmpty()) {
        ui().showMessage(windowTitle(), QStringLiteral("Specificare la stringa di ricerca."));
        cbSearchText->setFocus();
        return;
    }
    acceptValues();
    accept();
}

// Works on a copy of the list and then refills the combo. With the entries a, b, c and the text b,
// the list becomes b, a, c.
void TTextSearchDialog::acceptValues()
{
    QStringList h = searchTextHistory();
    const QString text = searchText();
    tmPushHistory(h, text);
    fillHistory(cbSearchText, h);
    setSearchText(text);
}

// The base constructor has already run, so m_nextRow is 1 and the replacement row lands right
// below the search text.
TTextReplaceDialog::TTextReplaceDialog(QWidget *parent) : TTextSearchDialog(parent)
{
    setObjectName(QStringLiteral("dlgReplaceText"));
    setWindowTitle(QStringLiteral("Sostituzione testo"));
    cbReplaceText = historyCombo(this, QStringLiteral("cbReplaceText"));
    edReplaceLength = lengthField(this, QStringLiteral("edReplaceLength"));
    auto *lbl = new QLabel(QStringLiteral("&Sostituisci con:"), this);
    lbl->setBuddy(cbReplaceText);
    m_grid->addWidget(lbl, m_nextRow, 0);
    m_grid->addWidget(cbReplaceText, m_nextRow, 1);
    m_grid->addWidget(new QLabel(QStringLiteral("Lunghezza"), this), m_nextRow, 2);
    m_grid->addWidget(edReplaceLength, m_nextRow, 3);
    ++m_nextRow;
    connect(cbReplaceText, &QComboBox::editTextChanged, this,
            [this](const QString &t) { edReplaceLength->setText(QString::number(t.size())); });
    // Undoes the tick set by the base constructor. The caller can still set the box before exec().
    chkCaseSensitive->setChecked(false);
}

QString TTextReplaceDialog::replaceText() const { return cbReplaceText->currentText(); }
void TTextReplaceDialog::setReplaceText(const QString &text)
{
    cbReplaceText->setEditText(text);
    edReplaceLength->setText(QString::number(text.size()));
}
QStringList TTextReplaceDialog::replaceTextHistory() const { return historyOf(cbReplaceText); }
void TTextReplaceDialog::setReplaceTextHistory(const QStringList &history) { fillHistory(cbReplaceText, history); }

// Reached through the base class's button handler. The replacement isn't checked for being empty,
// so a match can be replaced by nothing; the history then stays as it is.
void TTextReplaceDialog::acceptValues()
{
    TTextSearchDialog::acceptValues();
    QStringList h = replaceTextHistory();
    const QString text = replaceText();
    tmPushHistory(h, text);
    fillHistory(cbReplaceText, h);
    setReplaceText(text);
}

} // namespace pkq
