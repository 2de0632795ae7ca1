/*
 * Draws the title row of a grid and, once filters are switched on, keeps a row of line edits in a
 * bottom margin below the titles. setColumnCount builds one editor per logical column, and
 * placeEditors moves each one under its section after a resize, a move or a geometry update.
 * Typing or Enter in a field is passed on as a signal; the filtering itself is left to the
 * receiver, which reads texts().
 */
#include "run/widgets/filterheader.h"

#include <QLineEdit>
#include <QSignalBlocker>

namespace pkq {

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
    // The margin shrinks the viewport from below, so the titles are not painted where the fields
    // stand.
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
        // A short list leaves the rest enabled: with 3 columns and {false}, only column 0 is
        // disabled.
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
        // Blocked signals keep a reset from emitting filterEdited for each field.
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
        // The editors are children of the header, not of its viewport, hence the vp offsets; a
        // section 120 wide gets a field of 119.
        e->setGeometry(vp.x() + sectionViewportPosition(c), vp.bottom() + 1, qMax(0, sectionSize(c) - 1),
                       editorHeight());
        e->show();
    }
}

} // namespace pkq
