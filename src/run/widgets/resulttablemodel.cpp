/*
 * Serves the rows of one result table to Qt's views as text, alignment and headers, all taken from
 * the row cache. Changes of table, filters or order run through resetWith, which wraps them in a
 * model reset and turns an exception into the last error. Reads go from data or value to the
 * cache, which may have no row to give while the database is busy; such cells stay empty until the
 * idle listener queues onDatabaseIdle and the views are told to read again.
 */
#include "run/widgets/resulttablemodel.h"

#include "core/pkqerror.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace pkq {

namespace {
QString decimalText(QString text)
{
    // "0.#######": the value's own digits with "," as separator
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

// "dd.MM.yyyy" and "hh:mm:ss" written digit by digit: the same text as QDate/QTime::toString with
// those formats for years 0 to 9999, without reading a format for every cell (a copy of many rows
// formats every date and time it holds).
void appendDigits(QChar *&p, int value, int width)
{
    // Filled from the right, so short values get leading zeros: 7 at width 2 becomes "07". A value
    // with more digits than the width would lose its leading ones, and a negative one would not
    // give digits.
    for (int i = width - 1; i >= 0; --i) {
        p[i] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    }
    p += width;
}

QString dateText(const QDate &d)
{
    // The fixed layout has room for four year digits: 12024 would come out as 2024, so years
    // outside the range take the general formatting.
    if (d.year() < 0 || d.year() > 9999)
        return d.toString(QStringLiteral("dd.MM.yyyy"));
    // Ten characters are 2+1+2+1+4; the buffer starts uninitialized, so each of them has to be
    // written below.
    QString out(10, Qt::Uninitialized);
    QChar *p = out.data();
    appendDigits(p, d.day(), 2);
    *p++ = QLatin1Char('.');
    appendDigits(p, d.month(), 2);
    *p++ = QLatin1Char('.');
    appendDigits(p, d.year(), 4);
    return out;
}

QString timeText(const QTime &t)
{
    QString out(8, Qt::Uninitialized);
    QChar *p = out.data();
    appendDigits(p, t.hour(), 2);
    *p++ = QLatin1Char(':');
    appendDigits(p, t.minute(), 2);
    *p++ = QLatin1Char(':');
    appendDigits(p, t.second(), 2);
    return out;
}

} // namespace

ResultTableModel::ResultTableModel(const ResultDatabase &db, int table, QObject *parent)
    : QAbstractTableModel(parent), m_cache(db)
{
    // The end of long work is told from inside it (the end of its busy scope): the model answers
    // from the event loop, once that work has returned.
    m_idleListener = db.addIdleListener(
        [this] { QMetaObject::invokeMethod(this, &ResultTableModel::onDatabaseIdle, Qt::QueuedConnection); });
    setTable(table);
}

// The listener captures this, so it has to be removed before the model is gone. A call already
// queued is dropped by Qt along with its receiver.
ResultTableModel::~ResultTableModel() { m_cache.database().removeIdleListener(m_idleListener); }

void ResultTableModel::onDatabaseIdle()
{
    if (isDatabaseBusy())
        return; // other work began meanwhile; its end is told again
    // Rows that showed empty while the database was busy are read now.
    if (m_cache.takeMissedWhileBusy() && rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    emit databaseIdle();
}

template <typename Change> bool ResultTableModel::resetWith(Change &&change)
{
    m_lastError.clear();
    beginResetModel();
    m_cache.clearPages();
    bool ok = true;
    // Caught before the end of the reset, so that a failing change still reaches endResetModel and
    // the views are not left inside a half-done reset.
    try {
        change();
    } catch (const std::exception &e) {
        m_lastError = errorText(e);
        ok = false;
    }
    endResetModel();
    return ok;
}

void ResultTableModel::setTable(int table)
{
    resetWith([&] {
        m_sortColumn = -1;
        m_cache.setTable(table);
    });
}

bool ResultTableModel::setColumnFilters(const QStringList &filters)
{
    // The order in force is passed on, so a sort survives new filters; m_sortColumn stays right
    // whether or not the select succeeds.
    return resetWith([&] { m_cache.select(filters, m_cache.orderBy()); });
}

void ResultTableModel::clearFilters() { setColumnFilters({}); }

void ResultTableModel::clearSortAndFilters()
{
    resetWith([&] {
        m_cache.select({}, {}); // the table's own rows in its own order: nothing to build
        m_sortColumn = -1;
    });
}

void ResultTableModel::sort(int column, Qt::SortOrder order)
{
    // A column that is not there, such as -1, gives an empty order text, which select takes as the
    // table's own order.
    const QString orderBy = m_cache.orderByColumn(column, order);
    resetWith([&] {
        m_cache.select(m_cache.filters(), orderBy);
        // Reached only when select did not throw, so after a failure the sort column still matches
        // the order in force.
        m_sortColumn = orderBy.isEmpty() ? -1 : column;
    });
}

int ResultTableModel::findRow(const QString &text, int after)
{
    m_lastError.clear();
    try {
        return m_cache.findRow(text, after);
    } catch (const std::exception &e) {
        m_lastError = errorText(e);
        return -1;
    }
}

int ResultTableModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children, hence 0 under a valid parent. Qt counts rows in int, so
    // 3,000,000,000 rows are shown as 2,147,483,647.
    return parent.isValid() ? 0 : int(qMin<qint64>(m_cache.rowCount(), INT_MAX));
}

int ResultTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_cache.columns().size());
}

QString ResultTableModel::displayText(const QVariant &v, const ResultColumn &column)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::QDate: {
        const QDate d = v.toDate();
        return d.isValid() ? dateText(d) : QString();
    }
    case QMetaType::QTime: {
        const QTime t = v.toTime();
        return t.isValid() ? timeText(t) : QString();
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return dt.isValid() ? dateText(dt.date()) + QLatin1Char(' ') + timeText(dt.time()) : QString();
    }
    case QMetaType::Double: {
        // Seven decimals are written and the trailing zeros cut: 1234.5 goes from "1234.5000000"
        // to "1234,5". The point stops the cutting, so 100 becomes "100." and then "100", not "1".
        QString t = QString::number(v.toDouble(), 'f', 7);
        while (t.endsWith(QLatin1Char('0')))
            t.chop(1);
        if (t.endsWith(QLatin1Char('.')))
            t.chop(1);
        return decimalText(t);
    }
    case QMetaType::QByteArray:
        return isBlobType(column.type) ? QStringLiteral("(BLOB)") : QString::fromUtf8(v.toByteArray());
    default: break;
    }
    // Decimals not held as a double keep their digits as stored, trailing zeros included: "12.50"
    // shows as "12,50".
    if (isDecimalType(column.type))
        return decimalText(v.toString());
    return v.toString();
}

QVariant ResultTableModel::value(int row, int column) const
{
    const QVector<QVariant> *values = m_cache.row(row);
    return values && column >= 0 && column < values->size() ? values->at(column) : QVariant();
}

QVariant ResultTableModel::data(const QModelIndex &index, int role) const
{
    const QVector<ResultColumn> &columns = m_cache.columns();
    if (!index.isValid() || index.column() >= columns.size())
        return QVariant();
    // Other roles are turned away before the cache is asked, so a view's questions about fonts or
    // colours do not cause a page to be read.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::TextAlignmentRole)
        return QVariant();
    const QVector<QVariant> *values = m_cache.row(index.row());
    if (!values || index.column() >= values->size())
        return QVariant();
    const QVariant &v = values->at(index.column());
    if (role == Qt::TextAlignmentRole) {
        // The column type counts as well as the value's own, so a decimal held as text is still
        // aligned to the right.
        const int t = v.typeId();
        const bool number = t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Double
                            || isDecimalType(columns.at(index.column()).type);
        return QVariant::fromValue(Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    return displayText(v, columns.at(index.column()));
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    const QVector<ResultColumn> &columns = m_cache.columns();
    if (orientation == Qt::Horizontal)
        return section < columns.size() ? QVariant(columns.at(section).name) : QVariant();
    return QString::number(section + 1);
}

} // namespace pkq
