#pragma once
#include "core/session.h"

#include <QDialog>

class QTableWidget;

namespace pkq {

// "Corvina Packed Query - Informazioni sul prodotto.": product facts as Parametro/Valore Associato.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    // maskingSyncFailed: whether the last synchronisation of the masking rules failed.
    TAboutBox(const ProfileSettings &profile, bool maskingSyncFailed, QWidget *parent = nullptr);
    QTableWidget *table() const { return m_table; }
    // The text of the masking-centre row.
    static QString maskingCentreText(const ProfileSettings &profile, bool maskingSyncFailed);

private:
    QTableWidget *m_table;
};

} // namespace pkq
