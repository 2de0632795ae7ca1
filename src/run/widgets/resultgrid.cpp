#include "run/widgets/resultgrid.h"

#include "core/helpers.h"
#include "core/interaction.h"

#include "maintenance/valueliterals.h"
#include "run/widgets/infofield.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVarLengthArray>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace pkq {

namespace {
constexpr int kFilterPauseMs = 400;

QString rowsText(qint64 n) { return tmSetNumFmt(n); }

// Long work on the result database (a copy, a sum) that lets the window's events run every few
// hundredths of a second. The scopes are taken at the first events, once the work's statement
// has begun (a statement refuses a busy database): from then on the grids read nothing from the
// result database and the window starts no other work; what they put off is done when the
// scopes end.
class WindowAlivePace {
public:
    explicit WindowAlivePace(const ResultDatabase &db) : m_db(db) { m_sinceEvents.start(); }
    WindowAlivePace(const WindowAlivePace &) = delete;
    WindowAlivePace &operator=(const WindowAlivePace &) = delete;

    // Called often while the work runs: the window's events, when their time has come.
    void tick()
    {
        if (m_sinceEvents.elapsed() < kEventsEveryMs)
            return;
        if (!m_databaseHeld) {
            m_databaseHeld.emplace(m_db);
            m_windowBusy.emplace();
        }
        ui().processEvents();
        m_sinceEvents.restart();
    }
    // A statement of the work has ended: the database is let go, so that the next one can begin;
    // the window stays busy.
    void releaseDatabase() { m_databaseHeld.reset(); }
    // The work has ended: the window first, then the database.
    void end()
    {
        m_windowBusy.reset();
        m_databaseHeld.reset();
    }

private:
    static constexpr qint64 kEventsEveryMs = 25;
    const ResultDatabase &m_db;
    std::optional<ResultDatabase::BusyScope> m_databaseHeld;
    std::optional<BusyScope> m_windowBusy;
    QElapsedTimer m_sinceEvents;
};
} // namespace

ResultGrid::ResultGrid(const ResultDatabase &db, int table, QWidget *parent)
    : QTableView(parent), m_model(new ResultTableModel(db, table, this)), m_header(new FilterHeader(this))
{
    setObjectName(QStringLiteral("xdbGrd"));
    setHorizontalHeader(m_header);
    setModel(m_model);
    // The corner button switches between the normal and the filter view instead of selecting all.
    m_corner = findChild<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly);
    if (m_corner) {
        m_corner->setObjectName(QStringLiteral("xdbGrdCorner"));
        disconnect(m_corner, SIGNAL(clicked()), this, SLOT(selectAll()));
        connect(m_corner, &QAbstractButton::clicked, this, &ResultGrid::cornerButtonClick);
    }
    setSortingEnabled(false);
    m_header->setSortIndicatorShown(true);
    // A click on a title sorts by that column through the database; the next click reverses it.
    m_header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(m_header, &QHeaderView::sortIndicatorChanged, this, &ResultGrid::sortBy);
    connect(m_model, &ResultTableModel::databaseIdle, this, &ResultGrid::onDatabaseIdle);
    QList<bool> searchable;
    for (int c = 0; c < m_model->columnCount(); ++c)
        searchable << m_model->isSearchable(c);
    m_header->setColumnCount(m_model->columnCount(), searchable);
    m_filterTimer = new QTimer(this);
    m_filterTimer->setSingleShot(true);
    m_filterTimer->setInterval(kFilterPauseMs);
    connect(m_filterTimer, &QTimer::timeout, this, &ResultGrid::applyFilters);
    connect(m_header, &FilterHeader::filterEdited, m_filterTimer, qOverload<>(&QTimer::start));
    connect(m_header, &FilterHeader::filterConfirmed, this, &ResultGrid::applyFilters);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, m_header, &FilterHeader::placeEditors);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { showStatistics(); });

    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);

    // grid menu
    xdbGrdMnu = new QMenu(this);
    xdbGrdMnu->setObjectName(QStringLiteral("xdbGrdMnu"));
    auto addItem = [this](const char *name, const QString &caption, void (ResultGrid::*click)()) {
        QAction *a = xdbGrdMnu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        if (click)
            connect(a, &QAction::triggered, this, click);
        return a;
    };
    edSqlCpyDet = addItem("edSqlCpyDet", QStringLiteral("Dettaglio valore colonna selezionata"), nullptr);
    connect(edSqlCpyDet, &QAction::triggered, this, [this] { openFieldDetail(currentIndex()); });
    xdbGrdMnu->addSeparator();
    xdbSearchDatGrd = addItem("xdbSearchDatGrd", QStringLiteral("Attiva ricerca nella griglia dei dati"),
                              &ResultGrid::xdbSearchDatGrdClick);
    edSQLRowSet = addItem("edSQLRowSet", QStringLiteral("Posizionamento riga"), &ResultGrid::edSQLRowSetClick);
    xdbLisAllCol = addItem("xdbLisAllCol", QStringLiteral("Visualizza le colonne presenti nella griglia"),
                           &ResultGrid::xdbLisAllColClick);
    xdbGrdMnu->addSeparator();
    xdbSelAllRow = addItem("xdbSelAllRow", QStringLiteral("Seleziona tutte le righe presenti nella griglia"),
                           &ResultGrid::xdbSelAllRowClick);
    xdbCpyAllRow = addItem("xdbCpyAllRow", QStringLiteral("Copia in memoria i dati selezionati nella griglia"),
                           &ResultGrid::xdbCpyAllRowClick);
    xdbCpyIntRow =
        addItem("xdbCpyIntRow", QStringLiteral("Copia in memoria i dati selezionati nella griglia con intestazione"),
                &ResultGrid::xdbCpyIntRowClick);
    xdbResAllRow = addItem("xdbResAllRow", QStringLiteral("Deseleziona tutte le righe presenti nella griglia"),
                           &ResultGrid::xdbResAllRowClick);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        updateMenuState();
        xdbGrdMnu->popup(viewport()->mapToGlobal(pos));
    });
    // a cell click remembers its field and copies its value; a title click copies the field name
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (!index.isValid())
            return;
        selDataField = m_model->headerData(index.column(), Qt::Horizontal).toString();
        QApplication::clipboard()->setText(cellCopyText(index));
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) { openFieldDetail(index); });
    connect(m_header, &QHeaderView::sectionClicked, this, [this](int section) {
        QApplication::clipboard()->setText(m_model->headerData(section, Qt::Horizontal).toString());
    });

    // search panel, over the lower edge of the rows
    searchPanel = new QFrame(this);
    searchPanel->setObjectName(QStringLiteral("xdbGrdSearch"));
    searchPanel->setFrameShape(QFrame::StyledPanel);
    searchPanel->setAutoFillBackground(true);
    auto *searchLayout = new QHBoxLayout(searchPanel);
    searchLayout->setContentsMargins(4, 2, 4, 2);
    searchLayout->addWidget(new QLabel(QStringLiteral("Ricerca:"), searchPanel));
    searchEdit = new QLineEdit(searchPanel);
    searchEdit->setObjectName(QStringLiteral("xdbGrdSearchText"));
    searchEdit->setClearButtonEnabled(true);
    searchLayout->addWidget(searchEdit, 1);
    searchNextButton = new QToolButton(searchPanel);
    searchNextButton->setObjectName(QStringLiteral("xdbGrdSearchNext"));
    searchNextButton->setText(QStringLiteral("Successivo"));
    searchNextButton->setToolTip(QStringLiteral("Posiziona sulla riga successiva che contiene il testo"));
    searchLayout->addWidget(searchNextButton);
    searchCloseButton = new QToolButton(searchPanel);
    searchCloseButton->setObjectName(QStringLiteral("xdbGrdSearchClose"));
    searchCloseButton->setText(QStringLiteral("X"));
    searchCloseButton->setToolTip(QStringLiteral("Chiude la ricerca"));
    searchLayout->addWidget(searchCloseButton);
    searchPanel->hide();
    connect(searchEdit, &QLineEdit::returnPressed, this, &ResultGrid::searchNext);
    connect(searchEdit, &QLineEdit::textEdited, this, [this] { searchEdit->setProperty("pkqFromCurrent", true); });
    connect(searchNextButton, &QToolButton::clicked, this, &ResultGrid::searchNext);
    connect(searchCloseButton, &QToolButton::clicked, this, &ResultGrid::hideSearch);

    applyMode(ModeNormal, false);
}

int ResultGrid::cornerImageIndex() const
{
    switch (m_mode) {
    case ModeNormal: return -22;
    case ModeFilter: return -15;
    default: return -1;
    }
}

void ResultGrid::cornerButtonClick()
{
    switch (cornerImageIndex()) {
    case -22:
        tmFormatGrid(ModeFilter);
        xdbSearchDatGrdClick();
        break;
    case -15: tmFormatGrid(ModeNormal); break;
    default: break;
    }
}

void ResultGrid::tmFormatGrid(int mode) { applyMode(mode, true); }

void ResultGrid::sortBy(int section, Qt::SortOrder order)
{
    if (m_model->isDatabaseBusy()) {
        // the title shows the new order; the rows follow when the database is idle
        m_pendingSort = std::make_pair(section, order);
        return;
    }
    m_pendingSort.reset();
    m_model->sort(section, order);
    if (!m_model->lastError().isEmpty())
        ui().showError(m_model->lastError());
    goFirstRow(); // order changed: first row
    showRowPanel();
}

void ResultGrid::onDatabaseIdle()
{
    if (m_pendingSort) {
        const auto [section, order] = *m_pendingSort;
        sortBy(section, order);
    }
    if (m_pendingFilters) {
        m_pendingFilters = false;
        applyFilters();
    }
    if (m_pendingStatistics)
        showStatistics();
}

void ResultGrid::applyMode(int mode, bool panels)
{
    setUpdatesEnabled(false);
    m_filterTimer->stop();
    m_pendingFilters = false;
    if (mode == ModeFilter) {
        m_header->setFiltersVisible(true);
        verticalHeader()->setVisible(true); // the fixed indicator column
        setWordWrap(false);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
    } else {
        mode = mode == ModeNeutral ? ModeNeutral : ModeNormal;
        clearSelection();
        hideSearch();
        m_header->clearTexts();
        m_header->setFiltersVisible(false);
        {
            const QSignalBlocker block(m_header);
            m_header->setSortIndicator(-1, Qt::AscendingOrder);
        }
        m_pendingSort.reset();
        // Back to the table's own rows in its own order: no statement, so also while busy.
        if (m_model->isFiltered() || m_model->sortColumn() >= 0)
            m_model->clearSortAndFilters();
        setWordWrap(false);
        if (mode == ModeNeutral) {
            setSelectionMode(QAbstractItemView::SingleSelection);
            verticalHeader()->setVisible(false);
        } else {
            setSelectionMode(QAbstractItemView::ExtendedSelection);
            verticalHeader()->setVisible(true);
            if (!m_model->isFiltered())
                m_dcMaxCount = m_model->rowCount();
            if (panels) {
                ui().setStatusText(StatusArea::Result, 0, m_tabDescription);
                ui().setStatusText(StatusArea::Result, 1, rowsText(m_dcMaxCount));
                ui().setStatusText(StatusArea::Result, 2, QString());
            }
        }
    }
    m_mode = mode;
    if (m_corner)
        m_corner->setToolTip(mode == ModeNormal   ? QStringLiteral("Attiva filtri e ricerca")
                             : mode == ModeFilter ? QStringLiteral("Torna alla vista normale")
                                                  : QString());
    widenColumns();
    goFirstRow();
    updateGeometries();
    setUpdatesEnabled(true);
}

void ResultGrid::widenColumns()
{
    const QFontMetrics fm = horizontalHeader()->fontMetrics();
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const int minimum = fm.horizontalAdvance(m_model->headerData(c, Qt::Horizontal).toString()) + 55;
        setColumnWidth(c, qMax(minimum, qMin(columnWidth(c), 400)));
    }
}

void ResultGrid::goFirstRow()
{
    if (m_model->rowCount() > 0) {
        const int column = qMax(0, currentIndex().column());
        selectionModel()->setCurrentIndex(m_model->index(0, qMin(column, m_model->columnCount() - 1)),
                                          QItemSelectionModel::NoUpdate);
    }
    scrollToTop();
}

QList<std::pair<int, int>> ResultGrid::pickedSpans() const
{
    const int columns = m_model->columnCount();
    QList<std::pair<int, int>> spans;
    if (columns == 0)
        return spans;
    for (const QItemSelectionRange &r : selectionModel()->selection())
        if (r.left() == 0 && r.right() == columns - 1)
            spans.append({r.top(), r.bottom()});
    std::sort(spans.begin(), spans.end());
    // joined where they touch or overlap
    QList<std::pair<int, int>> merged;
    for (const auto &span : spans) {
        if (!merged.isEmpty() && span.first <= merged.last().second + 1)
            merged.last().second = qMax(merged.last().second, span.second);
        else
            merged.append(span);
    }
    return merged;
}

qint64 ResultGrid::pickedRows() const
{
    qint64 picked = 0;
    for (const auto &[top, bottom] : pickedSpans())
        picked += bottom - top + 1;
    return picked;
}

QList<qint64> ResultGrid::pickedRowNumbers() const
{
    QList<qint64> numbers;
    if (pickedRows() >= m_model->rowCount())
        return numbers; // all picked: all rows
    for (const auto &[top, bottom] : pickedSpans())
        for (qint64 r = top; r <= bottom; ++r)
            numbers << r + 1;
    return numbers;
}

void ResultGrid::applyColumnChoice(const QList<bool> &shown)
{
    xdbGrdColSelected = shown;
    xdbGrdColCountSelected = 0;
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const bool on = c >= shown.size() || shown.at(c);
        setColumnHidden(c, !on);
        if (c < shown.size() && on)
            ++xdbGrdColCountSelected;
    }
    xdbGrdColOneSelected = xdbGrdColCountSelected > 0;
    m_header->placeEditors();
}

QList<int> ResultGrid::exportColumns() const
{
    QList<int> columns;
    if (!xdbGrdColOneSelected)
        return columns; // no choice (or none shown): every column
    for (int c = 0; c < xdbGrdColSelected.size() && c < m_model->columnCount(); ++c)
        if (xdbGrdColSelected.at(c))
            columns << c;
    return columns;
}

void ResultGrid::showRowPanel()
{
    if (!isVisible())
        return; // only the grid on screen speaks in the status bar
    const qint64 rows = m_model->rowCount();
    const qint64 picked = pickedRows();
    QString text;
    if (picked > 0)
        text = rowsText(picked) + QLatin1Char('/') + rowsText(rows);
    else if (m_model->isFiltered())
        text = rowsText(rows) + QLatin1Char('/') + rowsText(m_dcMaxCount);
    else
        text = rowsText(rows);
    ui().setStatusText(StatusArea::Result, 1, text);
}

void ResultGrid::applyFilters()
{
    m_filterTimer->stop();
    if (m_mode != ModeFilter)
        return;
    const QStringList texts = m_header->texts();
    if (texts == m_model->columnFilters())
        return;
    if (m_model->isDatabaseBusy()) {
        // the texts stay in the fields; they are applied when the database is idle
        m_pendingFilters = true;
        return;
    }
    if (!m_model->setColumnFilters(texts))
        ui().showError(m_model->lastError());
    goFirstRow();
    // filter changed: rows shown / rows of the tab
    if (isVisible())
        ui().setStatusText(StatusArea::Result, 1,
                           rowsText(m_model->rowCount()) + QLatin1Char('/') + rowsText(m_dcMaxCount));
}

void ResultGrid::xdbSearchDatGrdClick()
{
    searchPanel->setEnabled(false);
    searchPanel->hide();
    searchEdit->clear();
    placeSearchPanel();
    searchPanel->show();
    searchPanel->raise();
    searchPanel->setEnabled(true);
    searchEdit->setFocus();
    searchEdit->setProperty("pkqFromCurrent", true);
}

void ResultGrid::hideSearch()
{
    searchPanel->setEnabled(false);
    searchEdit->clear();
    searchPanel->hide();
}

bool ResultGrid::searchNext()
{
    const QString text = searchEdit->text();
    if (text.isEmpty() || m_model->isDatabaseBusy())
        return false; // while the database is busy nothing is looked for; the text stays
    // A new text is looked for from the current row on; the same text again from the next row.
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    const bool fromCurrent = searchEdit->property("pkqFromCurrent").toBool();
    const int found = m_model->findRow(text, fromCurrent ? current - 1 : current);
    if (!m_model->lastError().isEmpty()) {
        ui().showError(m_model->lastError());
        return false;
    }
    searchEdit->setProperty("pkqFromCurrent", false);
    if (found < 0) {
        searchEdit->setStyleSheet(QStringLiteral("QLineEdit { background: #f6d0d0; }"));
        return false;
    }
    searchEdit->setStyleSheet(QString());
    int column = 0;
    for (int c = 0; c < m_model->columnCount(); ++c)
        if (m_model->isSearchable(c)
            && m_model->index(found, c).data().toString().contains(text, Qt::CaseInsensitive)) {
            column = c;
            break;
        }
    const QModelIndex at = m_model->index(found, column);
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    scrollTo(at, QAbstractItemView::PositionAtCenter);
    return true;
}

void ResultGrid::placeSearchPanel()
{
    const QRect vp = viewport()->geometry();
    const int h = searchPanel->sizeHint().height();
    const int w = qMax(200, qMin(460, vp.width() - 8));
    searchPanel->setGeometry(vp.x() + 4, qMax(vp.y(), vp.bottom() - h - 3), w, h);
}

void ResultGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    placeSearchPanel();
}

// ---- grid menu -------------------------------------------------------------------------------

void ResultGrid::updateMenuState()
{
    const bool rows = m_model->rowCount() > 0;
    const bool selected = selectionModel()->hasSelection();
    edSqlCpyDet->setText(selDataField.isEmpty() ? QStringLiteral("Dettaglio valore colonna selezionata")
                                                : QStringLiteral("Dettaglio valore colonna selezionata [")
                                                      + selDataField + QLatin1Char(']'));
    edSqlCpyDet->setEnabled(rows && !selDataField.isEmpty());
    for (QAction *a : {xdbSearchDatGrd, edSQLRowSet, xdbLisAllCol, xdbSelAllRow})
        a->setEnabled(rows);
    for (QAction *a : {xdbCpyAllRow, xdbCpyIntRow, xdbResAllRow})
        a->setEnabled(selected);
}

FieldDetailOutcome ResultGrid::openFieldDetail(const QModelIndex &index)
{
    if (!index.isValid() || m_model->rowCount() == 0 || index.column() >= m_model->resultColumns().size())
        return {};
    try {
        const qint64 rowId = m_model->rowIdAt(index.row());
        if (rowId < 0)
            return {};
        const ResultColumn &column = m_model->resultColumns().at(index.column());
        const ResultFieldSource source(m_model->resultDatabase(), m_model->table(), rowId, index.column());
        InfoFieldContext context;
        context.fieldSize = column.size;
        return tmShowFieldDetail(source, ResultTableModel::displayText(source.value(), column), context, this);
    } catch (const std::exception &e) {
        ui().showError(QString::fromUtf8(e.what()));
        return {};
    }
}

void ResultGrid::edSQLRowSetClick()
{
    TextRequest request;
    request.caption = QStringLiteral("Posiziona il cursore su un massimo di [") + rowsText(m_model->rowCount())
                      + QStringLiteral("] occorrenze");
    request.prompt = QStringLiteral("Inserisci numero desiderato della riga:");
    request.value = QString::number(currentIndex().isValid() ? currentIndex().row() + 1 : 1);
    if (ui().askText(request))
        tmSetRowPosition(request.value);
}

bool ResultGrid::tmSetRowPosition(const QString &qmAnswer)
{
    bool ok = false;
    const qint64 n = qmAnswer.trimmed().toLongLong(&ok);
    if (!ok || n < 1) {
        ui().showError(QStringLiteral("Inserito numero riga non valido."));
        return false;
    }
    if (n > m_model->rowCount()) {
        ui().showError(QStringLiteral("Inserito numero riga superiore al numero massimo di record disponibili."));
        return false;
    }
    const QModelIndex at = m_model->index(int(n - 1), qMax(0, currentIndex().column()));
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    scrollTo(at, QAbstractItemView::PositionAtCenter);
    setFocus();
    setToolTip(QStringLiteral("Riga numero [ ") + QString::number(n) + QStringLiteral(" ]"));
    return true;
}

void ResultGrid::xdbLisAllColClick()
{
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("frmLisAllCol"));
    dlg.setWindowTitle(QStringLiteral("Visualizza Colonne"));
    auto *layout = new QVBoxLayout(&dlg);
    auto *list = new QListWidget(&dlg);
    list->setObjectName(QStringLiteral("lstColumns"));
    for (int c = 0; c < m_model->columnCount(); ++c) {
        auto *item = new QListWidgetItem(m_model->headerData(c, Qt::Horizontal).toString(), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(isColumnHidden(c) ? Qt::Unchecked : Qt::Checked);
    }
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted)
        return;
    QList<bool> shown;
    for (int c = 0; c < list->count(); ++c)
        shown << (list->item(c)->checkState() == Qt::Checked);
    applyColumnChoice(shown);
}

void ResultGrid::xdbSelAllRowClick()
{
    selectAll();
    updateMenuState();
    xdbGrdMnu->popup(xdbGrdMnu->pos());
}

void ResultGrid::xdbCpyAllRowClick() { sendCopyKeys(false); }

void ResultGrid::xdbCpyIntRowClick() { sendCopyKeys(true); }

void ResultGrid::xdbResAllRowClick() { clearSelection(); }

void ResultGrid::sendCopyKeys(bool withHeader)
{
    setFocus();
    Qt::KeyboardModifiers mods = Qt::ControlModifier;
    QList<std::pair<int, Qt::KeyboardModifiers>> down{{Qt::Key_Control, Qt::NoModifier}};
    if (withHeader) {
        down.append({Qt::Key_Shift, Qt::ControlModifier});
        mods |= Qt::ShiftModifier;
    }
    down.append({Qt::Key_C, mods});
    for (const auto &[key, held] : down) {
        QKeyEvent press(QEvent::KeyPress, key, held);
        QApplication::sendEvent(this, &press);
    }
    for (auto it = down.crbegin(); it != down.crend(); ++it) {
        QKeyEvent release(QEvent::KeyRelease, it->first, it->second);
        QApplication::sendEvent(this, &release);
    }
}

void ResultGrid::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    if (event->key() == Qt::Key_C && (mods & Qt::ControlModifier)) {
        QApplication::clipboard()->setText(selectionText(mods & Qt::ShiftModifier, Pace::WindowAlive));
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Delete && (mods & Qt::ControlModifier)) {
        event->accept(); // swallowed
        return;
    }
    QTableView::keyPressEvent(event);
}

QString ResultGrid::cellCopyText(const QModelIndex &index) const
{
    const ResultColumn &column = m_model->resultColumns().at(index.column());
    if (column.type == FieldType::ftBlob || column.type == FieldType::ftOraBlob)
        return column.name;
    FieldValue f;
    f.name = column.name;
    f.type = column.type;
    f.size = column.size;
    f.scale = column.scale;
    f.value = m_model->value(index.row(), index.column());
    f.isNull = !f.value.isValid();
    return tmPlainValueText(f, QStringLiteral("SQLITE"), QString()).trimmed();
}

QString ResultGrid::selectionText(bool withHeader, Pace pace) const
{
    const QItemSelection selection = selectionModel()->selection();
    // the shown columns that hold a selected cell, in order, and the selected blocks by first row
    QList<int> columns;
    QList<QItemSelectionRange> blocks;
    for (const QItemSelectionRange &r : selection) {
        blocks << r;
        for (int c = r.left(); c <= r.right(); ++c)
            if (!isColumnHidden(c) && !columns.contains(c))
                columns << c;
    }
    std::sort(columns.begin(), columns.end());
    std::sort(blocks.begin(), blocks.end(),
              [](const QItemSelectionRange &a, const QItemSelectionRange &b) { return a.top() < b.top(); });
    // a tab or a line break inside a value would split it into cells
    auto appendClean = [](QString &out, const QString &text) {
        const qsizetype at = out.size();
        out += text;
        for (qsizetype i = at; i < out.size(); ++i) {
            const QChar ch = out.at(i);
            if (ch == QLatin1Char('\t') || ch == QLatin1Char('\r') || ch == QLatin1Char('\n'))
                out[i] = QLatin1Char(' ');
        }
    };
    QString out;
    if (withHeader) {
        for (qsizetype k = 0; k < columns.size(); ++k) {
            if (k)
                out += QLatin1Char('\t');
            appendClean(out, m_model->headerData(columns.at(k), Qt::Horizontal).toString());
        }
        out += QStringLiteral("\r\n");
    }
    if (columns.isEmpty() || blocks.isEmpty())
        return out;
    const QVector<ResultColumn> &cols = m_model->resultColumns();
    const int firstRow = blocks.first().top();
    int lastRow = firstRow;
    for (const QItemSelectionRange &b : blocks)
        lastRow = qMax(lastRow, b.bottom());
    // The rows are read in one go; a cell is written when a block holding the row also holds its
    // column, else left empty so the columns stay aligned.
    QVarLengthArray<bool, 64> selectedHere(columns.size());
    qsizetype from = 0; // the blocks before this one all end above the current row
    auto appendRow = [&](qint64 r, const QVector<QVariant> *values) {
        bool any = false;
        std::fill(selectedHere.begin(), selectedHere.end(), false);
        while (from < blocks.size() && blocks.at(from).bottom() < r)
            ++from;
        for (qsizetype b = from; b < blocks.size() && blocks.at(b).top() <= r; ++b) {
            const QItemSelectionRange &block = blocks.at(b);
            if (r > block.bottom())
                continue;
            for (qsizetype k = 0; k < columns.size(); ++k)
                if (columns.at(k) >= block.left() && columns.at(k) <= block.right()) {
                    selectedHere[k] = true;
                    any = true;
                }
        }
        if (!any)
            return;
        for (qsizetype k = 0; k < columns.size(); ++k) {
            if (k)
                out += QLatin1Char('\t');
            const int c = columns.at(k);
            if (selectedHere[k] && values && c < values->size() && c < cols.size())
                appendClean(out, ResultTableModel::displayText(values->at(c), cols.at(c)));
        }
        out += QStringLiteral("\r\n");
    };
    const QString header = out;
    // A copy of many rows takes longer than a window may stand still: its events run meanwhile.
    WindowAlivePace pacer(m_model->database());
    try {
        m_model->readRange(firstRow, qint64(lastRow) - firstRow + 1, [&](qint64 r, const QVector<QVariant> &values) {
            appendRow(r, &values);
            if (pace == Pace::WindowAlive)
                pacer.tick();
        });
        pacer.end();
    } catch (const std::exception &) {
        pacer.end();
        // the database cannot read now: the rows the grid holds, page by page
        out = header;
        from = 0;
        for (int r = firstRow; r <= lastRow; ++r)
            appendRow(r, m_model->rowValues(r));
    }
    return out;
}

QString ResultGrid::statisticsText(Pace pace) const
{
    // Every selected cell of a shown column counts; the numeric ones add their value, summed by the
    // database over each selected block of rows, so a large selection costs one statement a block
    // and column, never a visit of its cells.
    // With one cell or none the panel is empty: that is known before any sum is asked (a click
    // on a cell far down a large tab must not cost a statement).
    qint64 cells = 0, numeric = 0;
    double total = 0;
    const QVector<ResultColumn> &cols = m_model->resultColumns();
    const QItemSelection selection = selectionModel()->selection();
    for (const QItemSelectionRange &r : selection)
        for (int c = r.left(); c <= r.right(); ++c)
            if (!isColumnHidden(c))
                cells += r.bottom() - r.top() + 1;
    if (cells <= 1)
        return QString();
    // A sum over many rows takes longer than a window may stand still: its events run meanwhile,
    // as during a long copy. The database is let go after each sum (the next one refuses it while
    // held), the window stays busy to the end of the last.
    WindowAlivePace pacer(m_model->database());
    const std::function<void()> whileSumming = [&] { pacer.tick(); };
    for (const QItemSelectionRange &r : selection) {
        const qint64 rows = r.bottom() - r.top() + 1;
        for (int c = r.left(); c <= r.right(); ++c) {
            if (!isColumnHidden(c) && c < cols.size() && isSummableNumberType(cols.at(c).type)) {
                numeric += rows;
                total += m_model->columnTotal(c, r.top(), rows,
                                              pace == Pace::WindowAlive ? whileSumming : std::function<void()>());
                pacer.releaseDatabase();
            }
        }
    }
    const QString count = QStringLiteral("Conteggio: ") + rowsText(cells);
    if (numeric == 0)
        return count;
    return QStringLiteral("Media: ") + tmSetNumFmtDec2(total / double(numeric)) + QLatin1Char(' ') + count
           + QStringLiteral(" Somma: ") + tmSetNumFmtDec2(total);
}

void ResultGrid::showStatistics()
{
    showRowPanel();
    if (!isVisible())
        return;
    if (m_model->isDatabaseBusy()) {
        // counted when the database is idle again; the panel keeps its text meanwhile
        m_pendingStatistics = true;
        return;
    }
    m_pendingStatistics = false;
    if (!selectionModel()->hasSelection())
        return; // nothing selected: panel 2 keeps its text
    QString text;
    try {
        text = statisticsText(Pace::WindowAlive);
    } catch (const std::exception &) {
        return; // the database could not answer now: the panel keeps its text
    }
    // A selection changed while the sum let events run is counted again when the database is
    // idle; this text is already out of date.
    if (m_pendingStatistics)
        return;
    ui().setStatusText(StatusArea::Result, 2, text);
}

} // namespace pkq
