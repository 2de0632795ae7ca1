/*
 * Shows the live rows of a database table in an editable grid, with a row of buttons that drives
 * it. Keys, clicks and buttons end in LiveGrid, which passes them to its LiveTableModel; the model
 * holds the pending row and does the writing, so the grid decides when a change is posted or
 * dropped. Moving the cursor to another row posts too, unless m_moving is set, which marks cursor
 * moves made by the code itself. MaintenancePanel must be bound to a grid before its buttons act,
 * and it follows that grid's model through stateChanged.
 */
#include "run/widgets/maintenancegrid.h"
#include "run/widgets/infofield.h"

#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace pkq {

// Searches the whole statement text for markers, wherever they stand. The search is case
// sensitive, so the caller must pass the text already in upper case. The ALL marker wins at once;
// otherwise the three marks add up. A text holding just CRVN_DBCHGENABLEDUPD gives the update
// switch and, through the final OR, the general one.
MaintenanceSwitches MaintenanceSwitches::fromStatement(const QString &qmStatementUpper)
{
    MaintenanceSwitches s;
    if (qmStatementUpper.contains(QLatin1String("CRVN_DBCHGENABLEDALL"))) {
        s.zptAbilitaDataChange = s.zptAbilitaDataChangeINS = s.zptAbilitaDataChangeUPD = s.zptAbilitaDataChangeDEL =
            true;
        return s;
    }
    s.zptAbilitaDataChangeINS = qmStatementUpper.contains(QLatin1String("CRVN_DBCHGENABLEDINS"));
    s.zptAbilitaDataChangeUPD = qmStatementUpper.contains(QLatin1String("CRVN_DBCHGENABLEDUPD"));
    s.zptAbilitaDataChangeDEL = qmStatementUpper.contains(QLatin1String("CRVN_DBCHGENABLEDDEL"));
    s.zptAbilitaDataChange = s.zptAbilitaDataChangeINS || s.zptAbilitaDataChangeUPD || s.zptAbilitaDataChangeDEL;
    return s;
}

// ---- live grid -------------------------------------------------------------------------------

LiveGrid::LiveGrid(LiveTableModel *model, QWidget *parent) : QTableView(parent), m_model(model)
{
    setObjectName(QStringLiteral("xdbGrdLive"));
    // The grid becomes the model's parent, so the model is destroyed with it and must not be
    // deleted by the caller.
    model->setParent(this);
    setModel(model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // typing starts the edit; the model decides which cells take it
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // each column as wide as its values (up to 400 pixels), at least its title plus 55 pixels
    resizeColumnsToContents();
    const QFontMetrics fm = horizontalHeader()->fontMetrics();
    // The title wins over the cap: values 500 pixels wide under a 60 pixel title give max(115,
    // min(508, 400)) = 400, but a 380 pixel title gives 435.
    for (int c = 0; c < model->columnCount(); ++c)
        setColumnWidth(c, qMax(fm.horizontalAdvance(model->headerData(c, Qt::Horizontal).toString()) + 55,
                               qMin(columnWidth(c) + 8, 400)));

    xdbGrdMnu = new QMenu(this);
    xdbGrdMnu->setObjectName(QStringLiteral("xdbGrdMnuLive"));
    edSqlCpyDet = xdbGrdMnu->addAction(QStringLiteral("Dettaglio valore colonna selezionata"));
    edSqlCpyDet->setObjectName(QStringLiteral("edSqlCpyDet"));
    connect(edSqlCpyDet, &QAction::triggered, this, [this] { requestDetail(currentIndex()); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The caption is built anew each time the menu opens because selDataField changes with clicks
    // and detail requests. The position arrives in viewport coordinates, hence the mapping through
    // viewport() and not through the grid.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        edSqlCpyDet->setText(selDataField.isEmpty() ? QStringLiteral("Dettaglio valore colonna selezionata")
                                                    : QStringLiteral("Dettaglio valore colonna selezionata [")
                                                          + selDataField + QLatin1Char(']'));
        edSqlCpyDet->setEnabled(!selDataField.isEmpty() && m_model->rowCount() > 0);
        xdbGrdMnu->popup(viewport()->mapToGlobal(pos));
    });
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            selDataField = m_model->headerData(index.column(), Qt::Horizontal).toString();
    });
    connect(this, &QAbstractItemView::doubleClicked, this, &LiveGrid::requestDetail);
    // after the rows are read again the cursor stays on the same position
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // A reset invalidates the current index, so the position is saved as plain numbers
        // beforehand. Without a current cell the column would be -1 and is stored as 0.
        setProperty("pkqRow", currentRow());
        setProperty("pkqColumn", qMax(0, currentIndex().column()));
    });
    // Connected after setModel, so the view's own reset handling, which clears the cursor, has
    // already run when this puts it back.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        const int rows = m_model->rowCount();
        if (rows == 0)
            return;
        // The row count may have shrunk: with the cursor on row 9 of 10 and one row deleted, the
        // bound gives row 8, the new last one. A saved -1 becomes row 0.
        const int row = qBound(0, property("pkqRow").toInt(), rows - 1);
        m_moving = true;
        setCurrentIndex(m_model->index(row, qMin(property("pkqColumn").toInt(), m_model->columnCount() - 1)));
        m_moving = false;
    });
    if (model->rowCount() > 0)
        setCurrentIndex(model->index(0, 0));
}

// Serves both the double click and the menu entry. The field name is stored and the signal emitted
// before the detail opens; the outcome then goes back to the model through applyFieldOutcome.
void LiveGrid::requestDetail(const QModelIndex &index)
{
    // The column is also checked against columns(), since at() below requires an index within that
    // list.
    if (!index.isValid() || m_model->rowCount() == 0 || index.column() >= m_model->columns().size())
        return;
    selDataField = m_model->headerData(index.column(), Qt::Horizontal).toString();
    emit fieldDetailRequested(index.column(), selDataField);
    // The detail of the value as the row holds it now (its pending value while it is changed).
    const ResultColumn &column = m_model->columns().at(index.column());
    const QVariant value = m_model->value(index.row(), index.column());
    const BytesFieldSource source(column.name, column.type, value);
    InfoFieldContext context;
    context.srcTableName = m_model->tableName();
    context.fieldSize = column.size;
    // Edit and insert state are reported just for the row being changed. For a cell of another row
    // both flags are false, even while a change is pending elsewhere.
    const bool changing = m_model->state() != LiveTableModel::State::Browse && index.row() == m_model->changingRow();
    context.editState = changing && m_model->state() == LiveTableModel::State::Edit;
    context.insertState = changing && m_model->state() == LiveTableModel::State::Insert;
    const FieldDetailOutcome outcome =
        tmShowFieldDetail(source, m_model->data(index, Qt::DisplayRole).toString(), context, this);
    if (outcome.change != FieldDetailOutcome::Change::Unchanged)
        applyFieldOutcome(index.column(), outcome);
}

// Takes an outcome only while the cursor is on the row being changed; otherwise nothing is set and
// the result is false. True means that the model accepted the value into the pending row, not that
// it was written to the table, which is left to a later post.
bool LiveGrid::applyFieldOutcome(int column, const FieldDetailOutcome &outcome)
{
    if (m_model->state() == LiveTableModel::State::Browse || currentRow() != m_model->changingRow())
        return false;
    switch (outcome.change) {
    case FieldDetailOutcome::Change::Unchanged: return false;
    case FieldDetailOutcome::Change::SetNull: return m_model->setFieldNull(column);
    case FieldDetailOutcome::Change::LoadedLargeObject: {
        // the loaded file's content, copied in pieces of 1 MiB; the temporary file goes after
        QFile file(outcome.largeObjectFile);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray bytes;
        // The size just reserves memory ahead; the loop below decides how much is read. The whole
        // content ends up in memory, a 2.5 MiB file arriving as pieces of 1, 1 and 0.5 MiB.
        bytes.reserve(qMax<qint64>(file.size(), 0));
        constexpr qint64 kPiece = 1024 * 1024;
        while (!file.atEnd()) {
            const QByteArray piece = file.read(kPiece);
            // A failed read also gives an empty piece while atEnd() may stay false, so without
            // this exit the loop could run forever.
            if (piece.isEmpty())
                break;
            bytes += piece;
        }
        file.close();
        const bool applied = m_model->setFieldBytes(column, bytes);
        // The file is removed only once the model has taken the bytes; when the model refuses them
        // it stays on disk.
        if (applied)
            QFile::remove(outcome.largeObjectFile);
        return applied;
    }
    case FieldDetailOutcome::Change::NewValue: return m_model->setFieldValue(column, outcome.value);
    }
    return false;
}

bool LiveGrid::insertRow()
{
    // On an empty grid currentRow() is -1: the position becomes 0, while the -1 passed as the row
    // to copy asks for an empty row. With the cursor on row 3 the new row goes in at position 3 as
    // a copy of row 3.
    const int row = qMax(0, currentRow());
    const int column = qMax(0, currentIndex().column());
    if (!m_model->insertRow(row, currentRow()))
        return false;
    m_moving = true;
    // The row comes from changingRow() and not from the position computed above, as the model may
    // post a pending change and read the rows again before inserting.
    setCurrentIndex(m_model->index(m_model->changingRow(), column));
    m_moving = false;
    setFocus();
    return true;
}

bool LiveGrid::editRow()
{
    const bool ok = currentRow() >= 0 && m_model->edit(currentRow());
    if (ok)
        setFocus();
    return ok;
}

// Without a current row the model is not called. Otherwise the model deletes from the table
// directly, so there is no pending step for postRow or cancelRow to finish.
bool LiveGrid::deleteRow() { return currentRow() >= 0 && m_model->deleteRow(currentRow()); }

QWidget *LiveGrid::openEditor() const
{
    // This state() is the view's own, telling whether a cell editor is open. It is separate from
    // m_model->state(), which can be Edit or Insert with no editor open.
    if (state() != QAbstractItemView::EditingState)
        return nullptr;
    // the cell editor is the one widget shown on the rows' area (closed editors are hidden until
    // they are deleted)
    for (QWidget *w : viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (w->isVisible())
            return w;
    return nullptr;
}

bool LiveGrid::postRow()
{
    // what is being typed is taken first, as leaving the cell would
    if (QWidget *editor = openEditor()) {
        // Committing passes the editor's text through the delegate to the model's setData. It has
        // to come before post(), or the row would be written without the text still being typed.
        // NoHint closes the editor without opening one on a neighbouring cell.
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    return m_model->post();
}

void LiveGrid::cancelRow()
{
    if (QWidget *editor = openEditor())
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    m_model->cancel();
}

bool LiveGrid::refreshRows()
{
    // Cancelling first closes an open editor before the rows under it are replaced. The pending
    // change is therefore lost even when the reading then fails.
    cancelRow();
    return m_model->refresh();
}

void LiveGrid::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
        event->accept(); // swallowed
        return;
    }
    // Escape works in two steps: while a cell editor is open it closes just the editor, and
    // pressed again it drops the pending change of the whole row.
    if (event->key() == Qt::Key_Escape && m_model->state() != LiveTableModel::State::Browse
        && state() != QAbstractItemView::EditingState) {
        m_model->cancel();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void LiveGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The base class goes first because it commits an editor still open on the cell being left;
    // the post below then includes that text.
    QTableView::currentChanged(current, previous);
    if (m_moving || m_model->state() == LiveTableModel::State::Browse)
        return;
    // moving off the row being changed writes it; when the database refuses, the cursor goes back
    if (current.isValid() && current.row() != m_model->changingRow()) {
        // Both are read before post(), because a successful post ends the change and changingRow()
        // becomes -1. Going from row 2, being edited, to row 5 posts row 2; if that is refused and
        // the change is still pending, the cursor returns to row 2 in its former column. The guard
        // keeps that return from being handled as another move.
        const int back = m_model->changingRow();
        const int column = qMax(0, previous.column());
        if (!m_model->post() && m_model->changingRow() >= 0) {
            m_moving = true;
            setCurrentIndex(m_model->index(back, column));
            m_moving = false;
        }
    }
}

// ---- maintenance panel ------------------------------------------------------------------------

MaintenancePanel::MaintenancePanel(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("panNavUpd"));
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    xdbNavUpd = new QWidget(this);
    xdbNavUpd->setObjectName(QStringLiteral("xdbNavUpd"));
    auto *nav = new QHBoxLayout(xdbNavUpd);
    nav->setContentsMargins(0, 0, 0, 0);
    nav->setSpacing(2);
    // Each call appends its button to the layout, so the order of the calls below is the order on
    // screen.
    auto button = [this, nav](const char *name, const QString &text, const QString &hint, QStyle::StandardPixmap icon) {
        auto *b = new QToolButton(xdbNavUpd);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(hint);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        nav->addWidget(b);
        return b;
    };
    btnInsert = button("nbInsert", QStringLiteral("Inserisci"), QStringLiteral("Inserisce un record copiando quello corrente"),
                       QStyle::SP_FileDialogNewFolder);
    btnDelete = button("nbDelete", QStringLiteral("Elimina"), QStringLiteral("Cancella il record corrente"),
                       QStyle::SP_TrashIcon);
    btnEdit = button("nbEdit", QStringLiteral("Modifica"), QStringLiteral("Modifica il record corrente"),
                     QStyle::SP_FileDialogDetailedView);
    btnPost = button("nbPost", QStringLiteral("Conferma"), QStringLiteral("Salva le modifiche nel database"),
                     QStyle::SP_DialogApplyButton);
    btnCancel = button("nbCancel", QStringLiteral("Annulla"), QStringLiteral("Annulla le modifiche"),
                       QStyle::SP_DialogCancelButton);
    btnRefresh = button("nbRefresh", QStringLiteral("Aggiorna"), QStringLiteral("Rilegge i dati dal database"),
                        QStyle::SP_BrowserReload);
    layout->addWidget(xdbNavUpd);
    layout->addStretch(1);
    xdbImpDat = new QPushButton(QStringLiteral("Importa Dati"), this);
    xdbImpDat->setObjectName(QStringLiteral("xdbImpDat"));
    xdbImpDat->hide();
    layout->addWidget(xdbImpDat);

    // each button acts on the bound grid's current row
    auto onClick = [this](QToolButton *b, auto action) {
        // The action is a pointer to a LiveGrid method, and its result, where it has one, is
        // ignored. The grid is looked up at the click, so one connection serves whichever grid is
        // bound then and does nothing when there is none.
        connect(b, &QToolButton::clicked, this, [this, action] {
            if (m_grid)
                (m_grid->*action)();
        });
    };
    onClick(btnInsert, &LiveGrid::insertRow);
    onClick(btnDelete, &LiveGrid::deleteRow);
    onClick(btnEdit, &LiveGrid::editRow);
    onClick(btnPost, &LiveGrid::postRow);
    onClick(btnCancel, &LiveGrid::cancelRow);
    onClick(btnRefresh, &LiveGrid::refreshRows);
    connect(xdbImpDat, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function would throw, hence the test. The table is the one of the
        // latest bind.
        if (m_import && !m_table.isEmpty())
            m_import(m_table);
    });
    // Starts hidden, and bind() does not show it: it adjusts the buttons and leaves the panel's
    // own visibility to its user.
    hide();
}

void MaintenancePanel::setImportHandler(std::function<void(const QString &table)> handler)
{
    m_import = std::move(handler);
    updateButtons();
}

// Can be called repeatedly. A null grid unbinds the panel, putting back default switches and an
// empty table whatever was passed with it.
void MaintenancePanel::bind(LiveGrid *grid, const MaintenanceSwitches &switches, const QString &table)
{
    // Without this a grid bound earlier would go on triggering updateButtons. On the first call
    // the connection is still empty and disconnecting it has no effect.
    disconnect(m_stateConnection);
    m_grid = grid;
    m_switches = grid ? switches : MaintenanceSwitches();
    m_table = grid ? table : QString();
    if (grid)
        m_stateConnection =
            connect(grid->liveModel(), &LiveTableModel::stateChanged, this, &MaintenancePanel::updateButtons);
    updateButtons();
}

// Visibility follows the switches, enabling follows the model's state. With the update switch and
// the general one set, edit, post, cancel and refresh are shown; starting an edit disables the
// edit button and enables post and cancel.
void MaintenancePanel::updateButtons()
{
    const MaintenanceSwitches &s = m_switches;
    btnInsert->setVisible(s.zptAbilitaDataChangeINS);
    btnEdit->setVisible(s.zptAbilitaDataChangeUPD);
    btnDelete->setVisible(s.zptAbilitaDataChangeDEL);
    // with the delete grant alone nothing is ever pending
    const bool pending = s.zptAbilitaDataChangeINS || s.zptAbilitaDataChangeUPD;
    btnPost->setVisible(pending);
    btnCancel->setVisible(pending);
    btnRefresh->setVisible(s.zptAbilitaDataChange);
    const bool changing = m_grid && m_grid->liveModel()->state() != LiveTableModel::State::Browse;
    btnInsert->setEnabled(!changing);
    btnEdit->setEnabled(!changing);
    btnDelete->setEnabled(m_grid && m_grid->liveModel()->rowCount() > 0);
    btnPost->setEnabled(changing);
    btnCancel->setEnabled(changing);
    // Import needs the insert switch, a table name and a handler together, which is why
    // setImportHandler and bind both end by calling this method.
    const bool import = s.zptAbilitaDataChangeINS && !m_table.isEmpty() && m_import;
    xdbImpDat->setVisible(import);
    xdbImpDat->setToolTip(import ? QStringLiteral("Importazione dati tabella [") + m_table + QLatin1Char(']')
                                 : QString());
}

} // namespace pkq
