#include "run/widgets/resultgrid.h"

#include "core/helpers.h"

#include <QDate>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTime>

namespace pkq {

namespace {
constexpr int kCachedPages = 8;

QString quoted(const QString &name)
{
    QString n = name;
    n.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

QString decimalText(QString text)
{
    // "0.#######": the value's own digits with "," as separator
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}
} // namespace

TResultTableModel::TResultTableModel(const ResultDatabase &db, int table, QObject *parent)
    : QAbstractTableModel(parent), m_db(db), m_table(-2)
{
    setTable(table);
}

void TResultTableModel::setTable(int table)
{
    beginResetModel();
    m_table = table;
    m_pages.clear();
    m_pageAge.clear();
    if (m_db.isOpen(table)) {
        m_columns = m_db.columns(table);
        m_rows = m_db.rowCount(table);
    } else {
        m_columns.clear();
        m_rows = 0;
    }
    m_orderBy.clear();
    endResetModel();
}

int TResultTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(qMin<qint64>(m_rows, INT_MAX));
}

int TResultTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

const QVector<QVariant> *TResultTableModel::row(int r) const
{
    const qint64 page = r / kPageRows;
    auto it = m_pages.find(page);
    if (it == m_pages.end()) {
        QVector<QVector<QVariant>> rows;
        try {
            rows = m_db.readRows(m_table, page * kPageRows, kPageRows, m_orderBy);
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

QString TResultTableModel::displayText(const QVariant &v, const ResultColumn &column)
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

QVariant TResultTableModel::data(const QModelIndex &index, int role) const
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

QVariant TResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return section < m_columns.size() ? QVariant(m_columns.at(section).name) : QVariant();
    return QString::number(section + 1);
}

void TResultTableModel::sort(int column, Qt::SortOrder order)
{
    beginResetModel();
    if (column < 0 || column >= m_columns.size())
        m_orderBy.clear();
    else
        m_orderBy = quoted(m_columns.at(column).name) + (order == Qt::AscendingOrder ? QStringLiteral(" ASC") : QStringLiteral(" DESC"))
                    + QStringLiteral(", rowid");
    m_pages.clear();
    m_pageAge.clear();
    endResetModel();
}

TResultGrid::TResultGrid(const ResultDatabase &db, int table, QWidget *parent)
    : QTableView(parent), m_model(new TResultTableModel(db, table, this))
{
    setObjectName(QStringLiteral("xdbGrd"));
    setModel(m_model);
    setSortingEnabled(false);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSectionsClickable(true);
    // A click on a title sorts by that column through the database; the next click reverses it.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int section, Qt::SortOrder order) { m_model->sort(section, order); });
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    tmFormatGrid();
}

void TResultGrid::tmFormatGrid()
{
    const QFontMetrics fm = horizontalHeader()->fontMetrics();
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const int minimum = fm.horizontalAdvance(m_model->headerData(c, Qt::Horizontal).toString()) + 55;
        setColumnWidth(c, qMax(minimum, qMin(columnWidth(c), 400)));
    }
    if (m_model->rowCount() > 0)
        setCurrentIndex(m_model->index(0, 0));
}

} // namespace pkq
