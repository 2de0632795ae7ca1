/*
 * Builds a small modal yes/no question whose answer is the dialog result itself: both buttons are
 * wired straight to accept and reject, so no further slot or state is kept.
 */
#include "run/widgets/progressbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pkq {

TfrmProgressBar::TfrmProgressBar(const QString &qmPercentText, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmProgressBar"));
    setWindowTitle(QStringLiteral("Conferma interruzione"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    // The percent text is put in once, at construction: with "45%" the label reads "Avanzamento al
    // 45%" until the dialog closes.
    lblAvanzamento = new QLabel(QStringLiteral("Avanzamento al ") + qmPercentText, this);
    lblAvanzamento->setObjectName(QStringLiteral("lblAvanzamento"));
    layout->addWidget(lblAvanzamento);
    auto *buttons = new QHBoxLayout;
    btnInterrompe = new QPushButton(QStringLiteral("Interrompe"), this);
    btnInterrompe->setObjectName(QStringLiteral("btnInterrompe"));
    btnProsegue = new QPushButton(QStringLiteral("Prosegue"), this);
    btnProsegue->setObjectName(QStringLiteral("btnProsegue"));
    // Without auto-default this button doesn't become the default when it gets the focus: Enter
    // still presses btnInterrompe, while Space presses the focused button.
    btnProsegue->setAutoDefault(false);
    btnInterrompe->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(btnInterrompe);
    buttons->addWidget(btnProsegue);
    layout->addLayout(buttons);
    connect(btnInterrompe, &QPushButton::clicked, this, &QDialog::accept);
    // Escape and closing the window also reject, so dismissing the question counts as this answer.
    connect(btnProsegue, &QPushButton::clicked, this, &QDialog::reject);
    btnInterrompe->setFocus();
}

} // namespace pkq
