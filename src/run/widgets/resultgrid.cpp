#include "run/widgets/resultgrid.h"

#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/sqliteutil.h"
#include "run/storedvalue.h"

#include <QAbstractButton>
#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTime>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <sqlite3.h>

namespace pkq {

namespace {
constexpr int kCachedPages = 8;
constexpr int kFilterPauseMs = 400;
const char *const kHasFunction = "pkq_grid_has";

QString decimalText(QString text)
{
    // "0.#######": the value's own digits with "," as separator
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

QString valueText(sqlite3_value *v)
{
    return QString::fromUtf16(static_cast<const char16_t *>(sqlite3_value_text16(v)), sqlite3_value_bytes16(v) / 2);
}

// pkq_grid_has(value, field type, scale, text): 1 when the grid's text of the value contains the
// text, letter case ignored.
void gridHas(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    QString needle;
    if (auto *cached = static_cast<QString *>(sqlite3_get_auxdata(ctx, 3))) {
        needle = *cached;
    } else {
        needle = valueText(argv[3]);
        sqlite3_set_auxdata(ctx, 3, new QString(needle), [](void *p) { delete static_cast<QString *>(p); });
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, needle.isEmpty() ? 1 : 0);
        return;
    }
    ResultColumn c;
    c.type = FieldType(sqlite3_value_int(argv[1]));
    c.scale = sqlite3_value_int(argv[2]);
    const QString shown = ResultTableModel::displayText(stored::decode(argv[0], c), c);
    sqlite3_result_int(ctx, shown.contains(needle, Qt::CaseInsensitive) ? 1 : 0);
}

void registerFunctions(sqlite3 *db)
{
    // Registering again is harmless; while statements run the engine refuses to replace the
    // function, which then is there already.
    sqlite3_create_function_v2(db, kHasFunction, 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, gridHas, nullptr,
                               nullptr, nullptr);
}

[[noreturn]] void raiseEngine(sqlite3 *db)
{
    throw DbError(QString::fromUtf8(sqlite3_errmsg(db)), DbErrorKind::SQLite, QString::number(sqlite3_extended_errcode(db)));
}

// A prepared statement finalized at the end of the scope.
struct Stmt {
    SqliteStmt guard;
    sqlite3_stmt *st = nullptr;
    Stmt(sqlite3 *db, const QString &sql)
    {
        if (sqlitePrepare(db, sql.toUtf8(), guard) != SQLITE_OK)
            raiseEngine(db);
        st = guard.get();
    }
    void bindText(int idx, const QString &s)
    {
        sqlite3_bind_text16(st, idx, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);
    }
    void bindInt(int idx, qint64 v) { sqlite3_bind_int64(st, idx, v); }
};

std::atomic<int> g_viewSerial{0};

QString rowsText(qint64 n) { return tmSetNumFmt(n); }
} // namespace

// ---- model ---------------------------------------------------------------------------------

ResultTableModel::ResultTableModel(const ResultDatabase &db, int table, QObject *parent)
    : QAbstractTableModel(parent), m_db(db), m_table(-2)
{
    if (m_db.handle())
        registerFunctions(m_db.handle());
    setTable(table);
}

ResultTableModel::~ResultTableModel() { dropView(m_view); }

void ResultTableModel::setTable(int table)
{
    beginResetModel();
    m_table = table;
    m_pages.clear();
    m_pageAge.clear();
    if (m_db.isOpen(table))
        m_columns = m_db.columns(table);
    else
        m_columns.clear();
    m_sortColumn = -1;
    rebuildView({}, {});
    endResetModel();
}

void ResultTableModel::dropView(const QString &name) const
{
    if (name.isEmpty() || !m_db.handle())
        return;
    sqlite3_exec(m_db.handle(), ("DROP TABLE IF EXISTS temp." + sqliteQuoted(name).toStdString()).c_str(), nullptr, nullptr,
                 nullptr);
}

QString ResultTableModel::rowIdName() const
{
    // A result column may itself be called ROWID; the engine's other names of the row id then serve.
    for (const char *candidate : {"rowid", "_rowid_", "oid"}) {
        const QString name = QString::fromLatin1(candidate);
        const bool taken = std::any_of(m_columns.cbegin(), m_columns.cend(), [&](const ResultColumn &c) {
            return c.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (!taken)
            return name;
    }
    return QStringLiteral("rowid");
}

bool ResultTableModel::isSearchable(int column) const
{
    return column >= 0 && column < m_columns.size() && !isBlobType(m_columns.at(column).type);
}

QString ResultTableModel::filterCondition(const QStringList &filters, int firstParam, QList<QString> *binds) const
{
    QStringList parts;
    for (int c = 0; c < m_columns.size() && c < filters.size(); ++c) {
        if (filters.at(c).isEmpty() || !isSearchable(c))
            continue;
        const ResultColumn &col = m_columns.at(c);
        parts << QStringLiteral("%1(t.%2, %3, %4, ?%5)")
                     .arg(QLatin1String(kHasFunction), sqliteQuoted(col.name))
                     .arg(int(col.type))
                     .arg(col.scale)
                     .arg(firstParam + int(binds->size()));
        binds->append(filters.at(c));
    }
    return parts.join(QStringLiteral(" AND "));
}

bool ResultTableModel::isFiltered() const
{
    for (int c = 0; c < m_filters.size(); ++c)
        if (!m_filters.at(c).isEmpty() && isSearchable(c))
            return true;
    return false;
}

qint64 ResultTableModel::unfilteredRowCount() const { return m_db.isOpen(m_table) ? m_db.rowCount(m_table) : 0; }

void ResultTableModel::rebuildView(const QStringList &filters, const QString &orderBy, bool forceView)
{
    QList<QString> binds;
    const QString condition = filterCondition(filters, 1, &binds);
    if (!m_db.isOpen(m_table) || !m_db.handle()) {
        dropView(m_view);
        m_view.clear();
        m_filters = filters;
        m_orderBy = orderBy;
        m_rows = 0;
        return;
    }
    if (condition.isEmpty() && orderBy.isEmpty() && !forceView) {
        // rows straight from the table, in its own order
        dropView(m_view);
        m_view.clear();
        m_filters = filters;
        m_orderBy = orderBy;
        m_rows = m_db.rowCount(m_table);
        return;
    }
    sqlite3 *db = m_db.handle();
    registerFunctions(db);
    const QString name = QStringLiteral("pkq_grid_view_%1").arg(++g_viewSerial);
    const QString rid = rowIdName();
    try {
        m_db.exec(QStringLiteral("CREATE TEMP TABLE ") + sqliteQuoted(name) + QStringLiteral("(pos INTEGER PRIMARY KEY, rid INTEGER NOT NULL)"));
        QString sql = QStringLiteral("INSERT INTO temp.") + sqliteQuoted(name) + QStringLiteral("(rid) SELECT t.") + rid
                      + QStringLiteral(" FROM ") + sqliteQuoted(ResultDatabase::tableName(m_table)) + QStringLiteral(" AS t");
        if (!condition.isEmpty())
            sql += QStringLiteral(" WHERE ") + condition;
        sql += m_db.orderClause(m_table, orderBy);
        Stmt ins(db, sql);
        for (int i = 0; i < binds.size(); ++i)
            ins.bindText(i + 1, binds.at(i));
        if (sqlite3_step(ins.st) != SQLITE_DONE)
            raiseEngine(db);
        m_rows = sqlite3_changes64(db);
    } catch (...) {
        dropView(name);
        throw;
    }
    dropView(m_view);
    m_view = name;
    m_filters = filters;
    m_orderBy = orderBy;
}

void ResultTableModel::setColumnFilters(const QStringList &filters)
{
    beginResetModel();
    m_pages.clear();
    m_pageAge.clear();
    try {
        rebuildView(filters, m_orderBy);
    } catch (...) {
        endResetModel();
        throw;
    }
    endResetModel();
}

void ResultTableModel::clearFilters() { setColumnFilters({}); }

void ResultTableModel::clearSortAndFilters()
{
    beginResetModel();
    m_pages.clear();
    m_pageAge.clear();
    rebuildView({}, {}); // the table's own rows in its own order: nothing to build
    m_sortColumn = -1;
    endResetModel();
}

int ResultTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(qMin<qint64>(m_rows, INT_MAX));
}

int ResultTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

const QVector<QVariant> *ResultTableModel::row(int r) const
{
    const qint64 page = r / kPageRows;
    auto it = m_pages.find(page);
    if (it == m_pages.end()) {
        QVector<QVector<QVariant>> rows;
        try {
            if (m_view.isEmpty()) {
                rows = m_db.readRows(m_table, page * kPageRows, kPageRows, m_orderBy);
            } else {
                Stmt st(m_db.handle(), QStringLiteral("SELECT t.* FROM temp.") + sqliteQuoted(m_view) + QStringLiteral(" AS m CROSS JOIN ")
                                           + sqliteQuoted(ResultDatabase::tableName(m_table)) + QStringLiteral(" AS t ON t.")
                                           + rowIdName() + QStringLiteral(" = m.rid WHERE m.pos > ?1 AND m.pos <= ?2 ORDER BY m.pos"));
                st.bindInt(1, page * kPageRows);
                st.bindInt(2, (page + 1) * kPageRows);
                int rc;
                while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
                    QVector<QVariant> values(m_columns.size());
                    for (int i = 0; i < m_columns.size(); ++i)
                        values[i] = ResultDatabase::valueOf(st.st, i, m_columns.at(i));
                    rows << values;
                }
                if (rc != SQLITE_DONE)
                    raiseEngine(m_db.handle());
            }
        } catch (const std::exception &) {
            return nullptr; // a table closed under the grid shows empty cells until it is rebound
        }
        m_rowsRead += rows.size();
        if (m_pages.size() >= kCachedPages && !m_pageAge.isEmpty())
            m_pages.remove(m_pageAge.takeFirst());
        it = m_pages.insert(page, rows);
        m_pageAge.append(page);
    }
    const qsizetype at = r - page * kPageRows;
    return at < it->size() ? &it->at(at) : nullptr;
}

QString ResultTableModel::displayText(const QVariant &v, const ResultColumn &column)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("hh:mm:ss"));
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    case QMetaType::Double: {
        QString t = QString::number(v.toDouble(), 'f', 7);
        while (t.endsWith(QLatin1Char('0')))
            t.chop(1);
        if (t.endsWith(QLatin1Char('.')))
            t.chop(1);
        return decimalText(t);
    }
    case QMetaType::QByteArray:
        return isBlobType(column.type) ? QStringLiteral("(BLOB)") : QString::fromUtf8(v.toByteArray());
    default:
        break;
    }
    if (isDecimalType(column.type))
        return decimalText(v.toString());
    return v.toString();
}

QVariant ResultTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= m_columns.size())
        return QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::TextAlignmentRole)
        return QVariant();
    const QVector<QVariant> *values = row(index.row());
    if (!values || index.column() >= values->size())
        return QVariant();
    const QVariant &v = values->at(index.column());
    if (role == Qt::TextAlignmentRole) {
        const int t = v.typeId();
        const bool number = t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Double
                            || isDecimalType(m_columns.at(index.column()).type);
        return QVariant::fromValue(Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    return displayText(v, m_columns.at(index.column()));
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return section < m_columns.size() ? QVariant(m_columns.at(section).name) : QVariant();
    return QString::number(section + 1);
}

void ResultTableModel::sort(int column, Qt::SortOrder order)
{
    QString orderBy;
    if (column >= 0 && column < m_columns.size())
        orderBy = sqliteQuoted(m_columns.at(column).name) + (order == Qt::AscendingOrder ? QStringLiteral(" ASC") : QStringLiteral(" DESC"))
                  + QStringLiteral(", rowid");
    beginResetModel();
    m_pages.clear();
    m_pageAge.clear();
    try {
        rebuildView(m_filters, orderBy);
        m_sortColumn = orderBy.isEmpty() ? -1 : column;
    } catch (const std::exception &e) {
        endResetModel();
        ui().showError(errorText(e));
        return;
    }
    endResetModel();
}

int ResultTableModel::findRow(const QString &text, int after)
{
    if (text.isEmpty() || m_rows == 0 || !m_db.isOpen(m_table))
        return -1;
    if (m_view.isEmpty())
        rebuildView(m_filters, m_orderBy, true); // same rows in the same order: the pages stay valid
    QStringList any;
    QList<QString> binds;
    for (int c = 0; c < m_columns.size(); ++c) {
        if (!isSearchable(c))
            continue;
        const ResultColumn &col = m_columns.at(c);
        any << QStringLiteral("%1(t.%2, %3, %4, ?3)").arg(QLatin1String(kHasFunction), sqliteQuoted(col.name)).arg(int(col.type)).arg(col.scale);
    }
    if (any.isEmpty())
        return -1;
    const QString sql = QStringLiteral("SELECT m.pos FROM temp.") + sqliteQuoted(m_view) + QStringLiteral(" AS m CROSS JOIN ")
                        + sqliteQuoted(ResultDatabase::tableName(m_table)) + QStringLiteral(" AS t ON t.") + rowIdName()
                        + QStringLiteral(" = m.rid WHERE m.pos > ?1 AND m.pos <= ?2 AND (") + any.join(QStringLiteral(" OR "))
                        + QStringLiteral(") ORDER BY m.pos LIMIT 1");
    registerFunctions(m_db.handle());
    // from the row after `after` to the end, then from the top
    const qint64 start = qBound(qint64(0), qint64(after) + 1, m_rows);
    const std::pair<qint64, qint64> ranges[] = {{start, m_rows}, {0, start}};
    for (const auto &[from, to] : ranges) {
        if (to <= from)
            continue;
        Stmt st(m_db.handle(), sql);
        st.bindInt(1, from);
        st.bindInt(2, to);
        st.bindText(3, text);
        const int rc = sqlite3_step(st.st);
        if (rc == SQLITE_ROW)
            return int(sqlite3_column_int64(st.st, 0) - 1);
        if (rc != SQLITE_DONE)
            raiseEngine(m_db.handle());
    }
    return -1;
}

// ---- filter row ----------------------------------------------------------------------------

FilterHeader::FilterHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("xdbGrdTitles"));
    setSectionsClickable(true);
    setHighlightSections(false);
    connect(this, &QHeaderView::sectionResized, this, &FilterHeader::placeEditors);
    connect(this, &QHeaderView::sectionMoved, this, &FilterHeader::placeEditors);
}

int FilterHeader::editorHeight() const { return fontMetrics().height() + 10; }

QSize FilterHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    if (m_on)
        s.setHeight(s.height() + editorHeight());
    return s;
}

void FilterHeader::updateGeometries()
{
    setViewportMargins(0, 0, 0, m_on ? editorHeight() : 0);
    QHeaderView::updateGeometries();
    placeEditors();
}

void FilterHeader::setFiltersVisible(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    updateGeometries();
    updateGeometry();
}

void FilterHeader::setColumnCount(int columns, const QList<bool> &enabled)
{
    qDeleteAll(m_editors);
    m_editors.clear();
    for (int c = 0; c < columns; ++c) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QStringLiteral("xdbGrdFilter%1").arg(c));
        e->setPlaceholderText(QStringLiteral("Filtro"));
        e->setClearButtonEnabled(true);
        e->setEnabled(c < enabled.size() ? enabled.at(c) : true);
        e->setToolTip(QStringLiteral("Righe che contengono il testo in questa colonna"));
        e->hide();
        connect(e, &QLineEdit::textEdited, this, &FilterHeader::filterEdited);
        connect(e, &QLineEdit::returnPressed, this, &FilterHeader::filterConfirmed);
        // the clear button empties the text without an edit signal
        connect(e, &QLineEdit::textChanged, this, [this, e](const QString &t) {
            if (t.isEmpty() && !e->isModified())
                emit filterEdited();
        });
        m_editors << e;
    }
    placeEditors();
}

QStringList FilterHeader::texts() const
{
    QStringList out;
    for (QLineEdit *e : m_editors)
        out << e->text();
    return out;
}

void FilterHeader::clearTexts()
{
    for (QLineEdit *e : m_editors) {
        const QSignalBlocker block(e);
        e->clear();
    }
}

void FilterHeader::placeEditors()
{
    const QRect vp = viewport()->geometry();
    for (int c = 0; c < m_editors.size(); ++c) {
        QLineEdit *e = m_editors.at(c);
        if (!m_on || c >= count() || isSectionHidden(c)) {
            e->hide();
            continue;
        }
        e->setGeometry(vp.x() + sectionViewportPosition(c), vp.bottom() + 1, qMax(0, sectionSize(c) - 1), editorHeight());
        e->show();
    }
}

// ---- grid ----------------------------------------------------------------------------------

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
    connect(m_header, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        m_model->sort(section, order);
        goFirstRow(); // order changed: first row
        showRowPanel();
    });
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
    case -15:
        tmFormatGrid(ModeNormal);
        break;
    default:
        break;
    }
}

void ResultGrid::tmFormatGrid(int mode) { applyMode(mode, true); }

void ResultGrid::applyMode(int mode, bool panels)
{
    setUpdatesEnabled(false);
    m_filterTimer->stop();
    if (mode == ModeFilter) {
        m_header->setFiltersVisible(true);
        verticalHeader()->setVisible(true);   // the fixed indicator column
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
        if (m_model->isFiltered() || m_model->sortColumn() >= 0) {
            try {
                m_model->clearSortAndFilters();
            } catch (const std::exception &) {
                // the filters stay; callers see a grid that is still filtered
            }
        }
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
    try {
        m_model->setColumnFilters(texts);
    } catch (const std::exception &e) {
        ui().showError(errorText(e));
    }
    goFirstRow();
    // filter changed: rows shown / rows of the tab
    if (isVisible())
        ui().setStatusText(StatusArea::Result, 1, rowsText(m_model->rowCount()) + QLatin1Char('/') + rowsText(m_dcMaxCount));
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
    if (text.isEmpty())
        return false;
    // A new text is looked for from the current row on; the same text again from the next row.
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    const bool fromCurrent = searchEdit->property("pkqFromCurrent").toBool();
    int found = -1;
    try {
        found = m_model->findRow(text, fromCurrent ? current - 1 : current);
    } catch (const std::exception &e) {
        ui().showError(errorText(e));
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
        if (m_model->isSearchable(c) && m_model->index(found, c).data().toString().contains(text, Qt::CaseInsensitive)) {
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
