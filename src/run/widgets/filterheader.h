#pragma once
// The title row of the result grid, with a filter field under each title in the filter view.
#include <QHeaderView>
#include <QList>
#include <QStringList>

class QLineEdit;

namespace pkq {

// The title row of the grid; in the filter view it carries one filter field under each title.
class FilterHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit FilterHeader(QWidget *parent);
    void setFiltersVisible(bool on);
    bool filtersVisible() const { return m_on; }
    // One editor per column; rebuilt when the columns change.
    void setColumnCount(int columns, const QList<bool> &enabled);
    QLineEdit *editor(int column) const
    {
        return column >= 0 && column < m_editors.size() ? m_editors.at(column) : nullptr;
    }
    QStringList texts() const;
    void clearTexts();

    QSize sizeHint() const override;
    // Puts the filter fields under their titles (after a resize, a move or a scroll).
    void placeEditors();

signals:
    void filterEdited();    // a text changed (applied after a pause)
    void filterConfirmed(); // Enter in a filter field (applied at once)

protected:
    void updateGeometries() override;

private:
    int editorHeight() const;

    bool m_on = false;
    QList<QLineEdit *> m_editors;
};

} // namespace pkq
