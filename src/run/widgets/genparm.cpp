/*
 * Runs the modal dialog that confirms a run and edits its parameter values in a grid, with a
 * larger text editor below the grid for long values. The caller's request is held by reference:
 * the first show prepares it and fills the grid, a run button writes the cell texts back into it,
 * and leaving without a run sets tsStmGO to 0. askParameters reads that field after the dialog
 * ends to tell the two outcomes apart. A value may sit in an open cell editor, so the code commits
 * that editor before it reads or replaces the cells. Enter is routed by hand through the delegate,
 * the event filter and keyPressEvent to the run button in use.
 */
#include "run/widgets/genparm.h"

#include "core/helpers.h"
#include "run/parameterform.h"
#include "texttools/widgets/infomessage.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <functional>

namespace pkq {

namespace {
// The in-place editor of a value cell: Enter commits the value and presses the run button.
class ValueDelegate : public QStyledItemDelegate {
public:
    // Takes a reference to the dialog's own editor pointer, not a copy, so commitCellEditor sees
    // whichever editor this delegate opened last.
    ValueDelegate(std::function<void()> onEnter, QPointer<QWidget> &editor, QObject *parent)
        : QStyledItemDelegate(parent), m_onEnter(std::move(onEnter)), m_editor(editor)
    {
    }
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *w = QStyledItemDelegate::createEditor(parent, option, index);
        // Writing here is possible in a const method because the member is a reference; the
        // QPointer turns null by itself once the editor is deleted.
        m_editor = w;
        return w;
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *editor = qobject_cast<QWidget *>(object);
        if (editor && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // The order matters: the value must be in the item before the run reads the cells,
                // and the pointer must be null before m_onEnter, or commitCellEditor would commit
                // the closing editor a second time.
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                m_editor = nullptr;
                m_onEnter();
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    std::function<void()> m_onEnter;
    QPointer<QWidget> &m_editor;
};

QPushButton *toolButton(const QString &name, const QString &caption, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one
    // of them instead of going through this dialog's own key handling.
    b->setAutoDefault(false);
    b->setMinimumHeight(34);
    return b;
}

// Key_Return is the main key, Key_Enter the one on the keypad.
bool isEnter(const QKeyEvent *e) { return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter; }
} // namespace

TfrmGenParm::TfrmGenParm(ParameterRequest &request, QWidget *parent) : QDialog(parent), m_req(request)
{
    setObjectName(QStringLiteral("frmGenParm"));
    setWindowTitle(QStringLiteral("Conferma esecuzione e impostazione parametri"));
    resize(960, 460);

    auto *menuBar = new QMenuBar(this);
    QMenu *menu = menuBar->addMenu(QStringLiteral("Opzioni"));
    mnuRicVar = menu->addAction(QStringLiteral("Riconoscimento automatico variabili"));
    mnuRicVar->setObjectName(QStringLiteral("mnuRicVar"));
    mnuRicVar->setCheckable(true);
    // triggered fires on a user's choice but not on setChecked, so applyRecognition can set the
    // check mark without calling itself again.
    connect(mnuRicVar, &QAction::triggered, this, [this](bool on) { applyRecognition(on); });

    auto *outer = new QHBoxLayout(this);
    outer->setMenuBar(menuBar);
    auto *left = new QVBoxLayout;
    tmGRD_REC = new QTableWidget(this);
    tmGRD_REC->setObjectName(QStringLiteral("tmGRD_REC"));
    tmGRD_REC->setSelectionMode(QAbstractItemView::SingleSelection);
    tmGRD_REC->setSelectionBehavior(QAbstractItemView::SelectItems);
    tmGRD_REC->verticalHeader()->setVisible(false);
    // Only the value column gets this delegate. While the detail panel is open, Enter still
    // commits the cell but starts no run.
    tmGRD_REC->setItemDelegateForColumn(2, new ValueDelegate(
                                               [this] {
                                                   if (!panDetail->isVisible())
                                                       visibleRunButton()->click();
                                               },
                                               m_cellEditor, tmGRD_REC));
    tmGRD_REC->installEventFilter(this);
    left->addWidget(tmGRD_REC, 1);

    panDetail = new QGroupBox(QStringLiteral("Inserimento di dettaglio della variabile"), this);
    panDetail->setObjectName(QStringLiteral("panDetail"));
    auto *detLayout = new QVBoxLayout(panDetail);
    edtDetail = new QPlainTextEdit(panDetail);
    edtDetail->setObjectName(QStringLiteral("edtDetail"));
    detLayout->addWidget(edtDetail, 1);
    auto *detButtons = new QHBoxLayout;
    btnDetConferma = toolButton(QStringLiteral("btnDetConferma"), QStringLiteral("Conferma"), panDetail);
    btnDetReset = toolButton(QStringLiteral("btnDetReset"), QStringLiteral("Reset"), panDetail);
    btnDetAnnulla = toolButton(QStringLiteral("btnDetAnnulla"), QStringLiteral("Annulla"), panDetail);
    detButtons->addStretch();
    for (QPushButton *b : {btnDetConferma, btnDetReset, btnDetAnnulla})
        detButtons->addWidget(b);
    detLayout->addLayout(detButtons);
    auto *detStatus = new QStatusBar(panDetail);
    detStatus->setSizeGripEnabled(false);
    // Captions and values alternate: label 1 names the length in label 2, label 3 names the
    // preview in label 4. The preview gets four times the stretch of the others.
    for (int i = 0; i < 5; ++i) {
        auto *l = new QLabel(detStatus);
        l->setObjectName(QStringLiteral("panDetail%1").arg(i));
        detStatus->addWidget(l, i == 4 ? 4 : 1);
        detailPanels << l;
    }
    detailPanels[1]->setText(QStringLiteral("Lunghezza"));
    detailPanels[3]->setText(QStringLiteral("Anteprima"));
    detLayout->addWidget(detStatus);
    panDetail->setVisible(false);
    left->addWidget(panDetail, 1);
    outer->addLayout(left, 1);

    auto *right = new QVBoxLayout;
    BtnOpnPkq = toolButton(QStringLiteral("BtnOpnPkq"), QStringLiteral("Visualizza Packed Query"), this);
    BtnExeStd = toolButton(QStringLiteral("BtnExeStd"), QStringLiteral("Esegue Query"), this);
    BtnExeMul = toolButton(QStringLiteral("BtnExeMul"), QStringLiteral("Avvia Esecuzione"), this);
    BtnResPrm = toolButton(QStringLiteral("BtnResPrm"), QStringLiteral("Reset parametri"), this);
    BtnRicVar = toolButton(QStringLiteral("BtnRicVar"), QStringLiteral("Riconoscimento Variabile"), this);
    BtnCloExe = toolButton(QStringLiteral("BtnCloExe"), QStringLiteral("Uscita"), this);
    for (QPushButton *b : {BtnOpnPkq, BtnExeStd, BtnExeMul, BtnResPrm, BtnRicVar})
        right->addWidget(b);
    right->addStretch();
    right->addWidget(BtnCloExe);
    outer->addLayout(right);

    connect(BtnExeStd, &QPushButton::clicked, this, &TfrmGenParm::BtnExeStdClick);
    connect(BtnExeMul, &QPushButton::clicked, this, &TfrmGenParm::BtnExeMulClick);
    connect(BtnResPrm, &QPushButton::clicked, this, &TfrmGenParm::BtnResPrmClick);
    connect(BtnCloExe, &QPushButton::clicked, this, &TfrmGenParm::BtnCloExeClick);
    connect(BtnOpnPkq, &QPushButton::clicked, this, &TfrmGenParm::BtnOpnPkqClick);
    connect(BtnRicVar, &QPushButton::clicked, this, &TfrmGenParm::BtnRicVarClick);
    connect(btnDetConferma, &QPushButton::clicked, this, [this] {
        // The detail text reaches the grid only here. The range check skips the write when no row
        // is being edited (-1) or the row is gone.
        if (m_editingRow >= 0 && m_editingRow < tmGRD_REC->rowCount())
            tmGRD_REC->item(m_editingRow, 2)->setText(edtDetail->toPlainText());
        closeDetail();
    });
    // Empties the editor alone; the cell keeps its value until Conferma is pressed.
    connect(btnDetReset, &QPushButton::clicked, edtDetail, &QPlainTextEdit::clear);
    connect(btnDetAnnulla, &QPushButton::clicked, this, &TfrmGenParm::closeDetail);
    connect(edtDetail, &QPlainTextEdit::textChanged, this, &TfrmGenParm::updateDetailStatus);

    // Column 3 holds the "..." cells. Making one current only marks its row; going to a cell in
    // another column restores in-place editing and closes the detail panel, dropping text that was
    // not confirmed.
    connect(tmGRD_REC, &QTableWidget::currentCellChanged, this, [this](int row, int column) {
        if (column == 3 && row >= 0) {
            m_detailRow = row;
            tmGRD_REC->setEditTriggers(QAbstractItemView::NoEditTriggers);
        } else {
            m_detailRow = -1;
            if (!m_req.selParmCod.isEmpty())
                tmGRD_REC->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                                           | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
            closeDetail();
        }
    });
    // The mouse released on a selected "..." cell opens the editor.
    connect(tmGRD_REC, &QTableWidget::cellClicked, this, [this](int row, int column) {
        // The current cell changes on the mouse press, before this click signal, so m_detailRow
        // already names the row. Reaching the cell with the keyboard marks it without opening the
        // panel.
        if (column == 3 && row == m_detailRow)
            openDetail(row);
    });
}

// Decides from the request, by the same test showEvent uses to show one button and hide the other.
// "Y" gives BtnExeMul, which runs with go 2; any other value gives BtnExeStd with go 1.
QPushButton *TfrmGenParm::visibleRunButton() const
{
    return m_req.selFL_ESE_QRY_ITE == QLatin1String("Y") ? BtnExeMul : BtnExeStd;
}

void TfrmGenParm::showEvent(QShowEvent *event)
{
    // A window can be shown again, for example after being minimised; preparing and filling a
    // second time would overwrite values already typed.
    if (!m_shownOnce) {
        m_shownOnce = true;
        // Comes first because the recognition state, the button visibility and the grid below are
        // all read from m_req.
        ParameterForm::prepare(m_req);
        applyRecognition(m_req.tsSelAutoFill);
        const bool stream = m_req.selFL_ESE_QRY_ITE == QLatin1String("Y");
        BtnExeMul->setVisible(stream);
        BtnExeStd->setVisible(!stream);
        BtnResPrm->setVisible(!m_req.selParmCod.isEmpty());
        BtnRicVar->setVisible(ParameterForm::recognitionVisible(m_req));
        fillGrid();
    }
    QDialog::showEvent(event);
}

// Rebuilds the whole grid from m_req, so cell texts not yet stored there are lost.
void TfrmGenParm::fillGrid()
{
    const bool any = !m_req.selParmCod.isEmpty();
    // Keeps currentCellChanged from running its handler while the rows are half built.
    QSignalBlocker block(tmGRD_REC);
    tmGRD_REC->clear();
    // The "..." column exists only when there are parameters.
    tmGRD_REC->setColumnCount(any ? 4 : 3);
    QStringList headers{QStringLiteral("Numero"), QStringLiteral("Parametro"), QStringLiteral("Valore Associato")};
    if (any)
        headers << QStringLiteral("sel");
    tmGRD_REC->setHorizontalHeaderLabels(headers);
    QFont bold = tmGRD_REC->font();
    bold.setBold(true);
    tmGRD_REC->horizontalHeader()->setFont(bold);
    // The number column is as wide as its title, at least 50 pixels, so that "Numero" is not cut.
    tmGRD_REC->setColumnWidth(0, qMax(50, tmGRD_REC->horizontalHeader()->sectionSizeHint(0)));
    tmGRD_REC->setColumnWidth(1, 200);
    tmGRD_REC->setColumnWidth(2, 425);
    if (any)
        tmGRD_REC->setColumnWidth(3, 20);
    tmGRD_REC->setRowCount(int(m_req.selParmCod.size()));
    selParmCodPrefix.clear();
    const QBrush fixed = palette().button();
    for (int r = 0; r < m_req.selParmCod.size(); ++r) {
        const QString code = m_req.selParmCod.at(r);
        selParmCodPrefix << code.left(1);
        auto *num = new QTableWidgetItem(ParameterForm::rowNumber(r + 1));
        auto *name = new QTableWidgetItem(ParameterForm::parameterCaption(code));
        for (QTableWidgetItem *it : {num, name}) {
            // Leaving out ItemIsEditable makes number and name read-only; the value item below
            // keeps the default flags and stays editable.
            it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            it->setFont(bold);
            it->setBackground(fixed);
        }
        tmGRD_REC->setItem(r, 0, num);
        tmGRD_REC->setItem(r, 1, name);
        // value(r) yields an empty string when selParmVal is shorter than selParmCod.
        tmGRD_REC->setItem(r, 2, new QTableWidgetItem(m_req.selParmVal.value(r)));
        auto *sel = new QTableWidgetItem(QStringLiteral("..."));
        sel->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        sel->setTextAlignment(Qt::AlignCenter);
        tmGRD_REC->setItem(r, 3, sel);
    }
    tmGRD_REC->setEditTriggers(any ? QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                                         | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                                   : QAbstractItemView::NoEditTriggers);
    // With no current cell, the first click on any cell counts as a change and reaches the
    // handler. Signals are still blocked here, so m_detailRow has to be reset by hand.
    tmGRD_REC->setCurrentCell(-1, -1);
    tmGRD_REC->clearSelection();
    m_detailRow = -1;
}

// Brings menu check mark, title, button caption and preview to the same state. The check mark is
// the working copy of the setting: m_req is not touched here, and runClick passes the mark to
// storeValues.
void TfrmGenParm::applyRecognition(bool on)
{
    mnuRicVar->setChecked(on);
    setWindowTitle(ParameterForm::windowCaption(on));
    BtnRicVar->setText(ParameterForm::recognitionCaption(on));
    updateDetailStatus();
}

void TfrmGenParm::BtnRicVarClick() { applyRecognition(!mnuRicVar->isChecked()); }

// Moves the text of an open cell editor into its item, which holds the old text until then: with
// "12" typed over "10", the item still says "10". Does nothing when no editor is open.
void TfrmGenParm::commitCellEditor()
{
    if (m_cellEditor) {
        auto *delegate = tmGRD_REC->itemDelegateForColumn(2);
        QWidget *editor = m_cellEditor;
        emit delegate->commitData(editor);
        emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
        // Closing may delete the editor only later, so the pointer is cleared at once to stop a
        // second commit.
        m_cellEditor = nullptr;
    }
}

// Stores the values and ends the dialog as accepted. Only grid cells are collected, so text in the
// detail editor counts only after Conferma. fillGrid gives every row an item in column 2, which is
// why item() is used unchecked.
void TfrmGenParm::runClick(int go)
{
    commitCellEditor();
    QStringList cells;
    for (int r = 0; r < tmGRD_REC->rowCount(); ++r)
        cells << tmGRD_REC->item(r, 2)->text();
    ParameterForm::storeValues(m_req, cells, mnuRicVar->isChecked(), go);
    accept();
}

void TfrmGenParm::BtnCloExeClick()
{
    // This 0 is what makes askParameters return false.
    m_req.tsStmGO = 0;
    reject();
}

void TfrmGenParm::closeEvent(QCloseEvent *event)
{
    // Covers closing by the window frame. A close event that arrives after accept() leaves the
    // stored run choice alone.
    if (result() != QDialog::Accepted)
        m_req.tsStmGO = 0;
    QDialog::closeEvent(event);
}

void TfrmGenParm::BtnResPrmClick()
{
    const auto answer = QMessageBox::question(this, windowTitle(),
                                              QStringLiteral("Confermi il Reset del valore associato ai parametri ?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The cell editor and the detail panel both refer to rows that fillGrid is about to replace,
    // so they are closed before the reset.
    commitCellEditor();
    closeDetail();
    ParameterForm::resetParameters(m_req);
    // From here on the steps of the first show are repeated without prepare, since the reset may
    // have changed the parameter list and the recognition setting.
    applyRecognition(m_req.tsSelAutoFill);
    BtnResPrm->setVisible(!m_req.selParmCod.isEmpty());
    BtnRicVar->setVisible(ParameterForm::recognitionVisible(m_req));
    fillGrid();
}

void TfrmGenParm::BtnOpnPkqClick()
{
    // expOpSystem is used as the file path and expFTPServer as the statement text, whatever their
    // names suggest. A path ending in "/a.pkq" gives the title "Visualizza [a.pkq]  - Packed
    // Query".
    TfrmInfomessage::showText(this,
                              QStringLiteral("Visualizza [") + QFileInfo(m_req.expOpSystem).fileName()
                                  + QStringLiteral("]  - Packed Query"),
                              QStringLiteral("File Originale:\r\n") + m_req.expOpSystem
                                  + QStringLiteral("\r\n\r\nStatement Originale:\r\n") + m_req.expFTPServer);
}

void TfrmGenParm::openDetail(int row)
{
    // Makes the detail editor start from the latest text when the value was still being typed in
    // its cell.
    commitCellEditor();
    m_editingRow = row;
    {
        // Loading the text would otherwise trigger updateDetailStatus through textChanged; it is
        // called once below instead.
        QSignalBlocker block(edtDetail);
        edtDetail->setPlainText(tmGRD_REC->item(row, 2)->text());
    }
    edtDetail->moveCursor(QTextCursor::End);
    detailPanels[0]->setText(ParameterForm::rowNumber(row + 1));
    updateDetailStatus();
    panDetail->setVisible(true);
    edtDetail->setFocus();
}

// Hides the panel without writing anything back, so Conferma must copy its text first. The old
// text stays in edtDetail until openDetail loads another.
void TfrmGenParm::closeDetail()
{
    m_editingRow = -1;
    panDetail->setVisible(false);
}

void TfrmGenParm::updateDetailStatus()
{
    if (detailPanels.size() < 5)
        return;
    const QString text = edtDetail->toPlainText();
    // Counts UTF-16 units, line breaks included: "ab", a break and "c" make 4.
    detailPanels[2]->setText(tmSetNumFmt(qint64(text.size())));
    detailPanels[4]->setText(ParameterForm::preview(text, mnuRicVar->isChecked()));
}

// Handles keys that no child widget consumed. Enter is swallowed even with the detail panel open,
// when it starts nothing.
void TfrmGenParm::keyPressEvent(QKeyEvent *event)
{
    if (isEnter(event)) {
        if (!panDetail->isVisible())
            visibleRunButton()->click();
        return; // Enter never closes the dialog by itself
    }
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own Escape handling would reject without setting tsStmGO to 0.
        BtnCloExeClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TfrmGenParm::eventFilter(QObject *watched, QEvent *event)
{
    // The cast is valid only because the event type is tested first.
    if (event->type() == QEvent::KeyPress && isEnter(static_cast<QKeyEvent *>(event)) && !panDetail->isVisible()) {
        // Enter in the grid or in a value being edited presses the visible run button.
        if (watched == tmGRD_REC) {
            visibleRunButton()->click();
            // Stops the table from also acting on Enter itself.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The result of exec() is not used; tsStmGO decides. Values are changed directly in the caller's
// request, which must outlive the dialog.
bool TfrmGenParm::askParameters(QWidget *parent, ParameterRequest &request)
{
    TfrmGenParm dlg(request, parent);
    dlg.exec();
    return request.tsStmGO != 0;
}

} // namespace pkq
