/*
 * Shows product name, version, profile, masking state and last connection date in a read-only
 * table of two columns. The values are read once, in the constructor, from the profile and the
 * synchronisation flag passed in, so an open dialog does not follow later changes. A click on a
 * value copies it to the clipboard.
 */
#include "core/widgets/aboutbox.h"
#include "core/config.h"
#include "core/helpers.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pkq {

// Any value but an exact "Y" counts as masking off. With "Y", an alias "A&B", an existing folder
// and no failed synchronisation the text is "[DB2=A&B] [Altro=Attivo]".
QString TAboutBox::maskingCentreText(const ProfileSettings &profile, bool maskingSyncFailed)
{
    if (profile.usrKinAbiModMasked != QLatin1String("Y"))
        return QStringLiteral("[DDM non attivo]");
    QString text = QStringLiteral("[DB2=");
    // An alias without "&" is left out, which gives "[DB2=]".
    if (profile.usrKinDDMskCenterDB2Alias.contains(QLatin1Char('&')))
        text += profile.usrKinDDMskCenterDB2Alias;
    text += QLatin1Char(']');
    // The folder is tested after its variables are expanded; a failed synchronisation is reported
    // only when the folder exists.
    const QString folder = tmEnvVarConversion(profile.usrKinDDMskCenter);
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        text += maskingSyncFailed ? QStringLiteral(" [Altro=Errore in fase di attivazione]")
                                  : QStringLiteral(" [Altro=Attivo]");
    else
        text += QStringLiteral(" [Altro=Non Configurato]");
    return text;
}

TAboutBox::TAboutBox(const ProfileSettings &profile, bool maskingSyncFailed, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("Corvina Packed Query - Informazioni sul prodotto."));
    auto *layout = new QVBoxLayout(this);
    // The size must match the rows array and the loops below.
    m_table = new QTableWidget(5, 2, this);
    m_table->setObjectName(QStringLiteral("lstInfo"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Parametro"), QStringLiteral("Valore Associato")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QString rows[5][2] = {
        {QStringLiteral("Nome Prodotto="), QStringLiteral("Corvina Packed Query")},
        {QStringLiteral("Versione programma="), tmGetApplicationVersion()},
        {QStringLiteral("Profilo="), profile.usrKinLivAbi.isEmpty() ? QStringLiteral(".") : profile.usrKinLivAbi},
        {QStringLiteral("Centro Mascheramento DDM="), maskingCentreText(profile, maskingSyncFailed)},
        {QStringLiteral("Data Ultima Connessione="),
         profile.usrKinDatCon.isEmpty() ? QStringLiteral(".") : profile.usrKinDatCon},
    };
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 2; ++c)
            m_table->setItem(r, c, new QTableWidgetItem(rows[r][c]));
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Done after the cells are filled, since the width comes from their contents.
    m_table->resizeColumnToContents(0);
    // Only the value column reacts; the label column is ignored.
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int column) {
        if (column == 1 && m_table->item(row, column))
            QApplication::clipboard()->setText(m_table->item(row, column)->text());
    });
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(m_table);
    layout->addWidget(buttons);
    resize(620, 260);
}

} // namespace pkq
