#include "texttools/widgets/infomessage.h"

#include <Qsci/qscilexersql.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace pkq {

TfrmInfomessage::TfrmInfomessage(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmInfomessage"));
    setWindowTitle(srcInfoCaption);
    resize(860, 560);
    auto *layout = new QVBoxLayout(this);
    edtMessage = new QsciScintilla(this);
    edtMessage->setObjectName(QStringLiteral("edtMessage"));
    auto *lexer = new QsciLexerSQL(edtMessage);
    lexer->setDefaultFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lexer->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edtMessage->setLexer(lexer);
    edtMessage->setMarginWidth(0, 0);
    edtMessage->setMarginWidth(1, 0);
    edtMessage->setUtf8(true);
    edtMessage->setEolMode(QsciScintilla::EolWindows);
    layout->addWidget(edtMessage, 1);
    auto *buttons = new QHBoxLayout;
    btnExecute = new QPushButton(this);
    btnExecute->setObjectName(QStringLiteral("btnExecute"));
    btnExit = new QPushButton(QStringLiteral("Uscita"), this);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    for (QPushButton *b : {btnExecute, btnExit})
        b->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(btnExecute);
    buttons->addWidget(btnExit);
    layout->addLayout(buttons);
    connect(btnExecute, &QPushButton::clicked, this, &TfrmInfomessage::btnExecuteClick);
    connect(btnExit, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmInfomessage::showEvent(QShowEvent *event)
{
    setWindowTitle(srcInfoCaption);
    btnExecute->setText(srcBtnCaption);
    btnExecute->setToolTip(QStringLiteral("Esegue operazione di [") + srcBtnCaption + QStringLiteral("]"));
    edtMessage->setText(srcMessageExecute);
    QDialog::showEvent(event);
    edtMessage->setFocus();
}

void TfrmInfomessage::btnExecuteClick()
{
    srcBtnOk = true;
    QApplication::clipboard()->setText(edtMessage->text());
}

void TfrmInfomessage::showText(QWidget *parent, const QString &caption, const QString &text)
{
    TfrmInfomessage dlg(parent);
    dlg.srcInfoCaption = caption;
    dlg.srcMessageExecute = text;
    dlg.srcBtnCaption = QStringLiteral("Copia");
    dlg.exec();
}

} // namespace pkq
