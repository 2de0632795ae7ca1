/*
 * Runs a modal dialog in which the user can edit one SQL statement and then confirm or refuse it.
 * tmShowCommitBox copies the request into the box, runs it, and copies the edited text and the
 * answer back into the same request. The two buttons set srcSelected before they close the dialog;
 * that flag, not the result of exec(), is the answer.
 */
#include "core/widgets/commitbox.h"

#include "core/interaction.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pkq {

TfrmCommitBox::TfrmCommitBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfrmCommitBox"));
    setWindowTitle(QStringLiteral("RUN Confirmation"));
    auto *layout = new QVBoxLayout(this);
    edtSql = new QPlainTextEdit(this);
    edtSql->setObjectName(QStringLiteral("edtSql"));
    edtSql->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edtSql->setFont(QFont(QStringLiteral("Monospace")));
    layout->addWidget(edtSql, 3);
    // the editor's own menu: copy, paste, clear
    mnuSql = new QMenu(edtSql);
    selCopy = mnuSql->addAction(QStringLiteral("Copia"));
    selPaste = mnuSql->addAction(QStringLiteral("Incolla"));
    selClear = mnuSql->addAction(QStringLiteral("Pulisce"));
    connect(selCopy, &QAction::triggered, edtSql, &QPlainTextEdit::copy);
    connect(selPaste, &QAction::triggered, edtSql, &QPlainTextEdit::paste);
    connect(selClear, &QAction::triggered, edtSql, &QPlainTextEdit::clear);
    // Without this policy the editor would open its standard menu and customContextMenuRequested
    // would not be emitted.
    edtSql->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(edtSql, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { mnuSql->popup(edtSql->viewport()->mapToGlobal(pos)); });
    memMessage = new QPlainTextEdit(this);
    memMessage->setObjectName(QStringLiteral("memMessage"));
    memMessage->setReadOnly(true);
    memMessage->setPlainText(initialMessage());
    memMessage->setMaximumHeight(90);
    layout->addWidget(memMessage, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setToolTip(QStringLiteral("Conferma del comando"));
    btnCancel = new QPushButton(QStringLiteral("Annulla"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setToolTip(QStringLiteral("RollBack del comando"));
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, [this] {
        srcSelected = true;
        accept();
    });
    // Closing the window by its frame runs neither button handler, so srcSelected keeps its
    // initial false and counts as a refusal.
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        srcSelected = false;
        reject();
    });
    resize(620, 380);
}

void TfrmCommitBox::setStatement(const QString &srcRUNSqlExecute) { edtSql->setPlainText(srcRUNSqlExecute); }

void TfrmCommitBox::setMessage(const QString &srcMessageExecute)
{
    // A message of "12" shows as "Il numero di record coinvolti è : 12"; an empty one leaves the
    // opening text without a trailing blank.
    memMessage->setPlainText(srcMessageExecute.isEmpty() ? initialMessage()
                                                         : initialMessage() + QLatin1Char(' ') + srcMessageExecute);
}

QString TfrmCommitBox::srcRUNSqlExecute() const { return edtSql->toPlainText(); }

bool tmShowCommitBox(QWidget *parent, CommitRequest &request)
{
    TfrmCommitBox box(parent);
    box.setStatement(request.srcRUNSqlExecute);
    box.setMessage(request.srcMessageExecute);
    box.exec();
    request.srcSelected = box.srcSelected;
    // The text is copied back whatever the answer, so after a refusal the request may hold an
    // edited statement; callers must go by the returned flag.
    request.srcRUNSqlExecute = box.srcRUNSqlExecute();
    return request.srcSelected;
}

} // namespace pkq
