#include "run/widgets/resultgrid.h"

#include "core/helpers.h"
#include "core/interaction.h"

#include <QAbstractButton>
#include <QAction>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace pkq {

namespace {
constexpr int kFilterPauseMs = 400;

QString rowsText(qint64 n) { return tmSetNumFmt(n); }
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
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { showRowPanel(); });

    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);

    // grid menu
    xdbGrdMnu = new QMenu(this);
    xdbGrdMnu->setObjectName(QStringLiteral("xdbGrdMnu"));
    xdbSearchDatGrd = xdbGrdMnu->addAction(QStringLiteral("Attiva ricerca nella griglia dei dati"));
    xdbSearchDatGrd->setObjectName(QStringLiteral("xdbSearchDatGrd"));
    connect(xdbSearchDatGrd, &QAction::triggered, this, &ResultGrid::xdbSearchDatGrdClick);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        xdbSearchDatGrd->setEnabled(m_model->rowCount() > 0);
        xdbGrdMnu->popup(viewport()->mapToGlobal(pos));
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

qint64 ResultGrid::pickedRows() const
{
    const int columns = m_model->columnCount();
    if (columns == 0)
        return 0;
    QList<std::pair<int, int>> spans;
    for (const QItemSelectionRange &r : selectionModel()->selection())
        if (r.left() == 0 && r.right() == columns - 1)
            spans.append({r.top(), r.bottom()});
    std::sort(spans.begin(), spans.end());
    qint64 picked = 0;
    int end = -1;
    for (const auto &[top, bottom] : spans) {
        const int from = qMax(top, end + 1);
        if (bottom >= from)
            picked += bottom - from + 1;
        end = qMax(end, bottom);
    }
    return picked;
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

} // namespace pkq
