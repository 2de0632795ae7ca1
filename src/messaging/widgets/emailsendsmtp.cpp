/*
 * Lets the user complete a mail in a modal dialog and hands the edited fields back to the caller;
 * it does not send anything itself. askMailMessage fills the dialog from the request, runs it and
 * copies the fields back only when srcSelected is set. That flag becomes true in btnSendClick
 * alone, after tmCheckMailDialog has accepted the fields. The file chooser only writes a path into
 * the attachment field, which the user can also edit by hand.
 */
#include "messaging/widgets/emailsendsmtp.h"
#include "core/pkqerror.h"
#include "messaging/mail.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace pkq {

// Builds the form and connects the buttons. The widgets have the dialog as parent and the nested
// layouts are taken over by the outer one, so Qt deletes them all with the dialog.
TfrmEMailSendSmtp::TfrmEMailSendSmtp(const MailDialogRequest &request, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmEMailSendSmtp"));
    setWindowTitle(QStringLiteral("Invio eMail via Smtp"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    edTo = new QLineEdit(request.to, this);
    edTo->setObjectName(QStringLiteral("edTo"));
    edCc = new QLineEdit(request.cc, this);
    edCc->setObjectName(QStringLiteral("edCc"));
    edSubject = new QLineEdit(request.subject, this);
    edSubject->setObjectName(QStringLiteral("edSubject"));
    edAttach = new QLineEdit(request.attachment, this);
    edAttach->setObjectName(QStringLiteral("edAttach"));
    btxAttach = new QToolButton(this);
    btxAttach->setObjectName(QStringLiteral("btxAttach"));
    btxAttach->setText(QStringLiteral("..."));
    auto *attachRow = new QHBoxLayout;
    attachRow->addWidget(edAttach, 1);
    attachRow->addWidget(btxAttach);
    form->addRow(QStringLiteral("A"), edTo);
    form->addRow(QStringLiteral("Cc"), edCc);
    form->addRow(QStringLiteral("Oggetto"), edSubject);
    form->addRow(QStringLiteral("Allegato"), attachRow);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Testo della eMail"), this));
    memBody = new QPlainTextEdit(this);
    memBody->setObjectName(QStringLiteral("memBody"));
    // The editor works with LF while the message text uses CR LF; fields() converts back, so
    // "a\r\nb" is shown as two lines and returned as "a\r\nb".
    memBody->setPlainText(QString(request.body).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    layout->addWidget(memBody, 1);
    auto *buttons = new QHBoxLayout;
    btnSend = new QPushButton(QStringLiteral("Invia"), this);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnExit = new QPushButton(QStringLiteral("Uscita"), this);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    buttons->addStretch(1);
    buttons->addWidget(btnSend);
    buttons->addWidget(btnExit);
    layout->addLayout(buttons);
    connect(btnSend, &QPushButton::clicked, this, &TfrmEMailSendSmtp::btnSendClick);
    // Leaving runs no check on the fields, so the dialog can be closed with any content.
    connect(btnExit, &QPushButton::clicked, this, [this] {
        srcSelected = false;
        reject();
    });
    connect(btxAttach, &QToolButton::clicked, this, &TfrmEMailSendSmtp::btxAttachClick);
    resize(640, 480);
}

// Builds a new request from the widgets. Only the attachment path is trimmed; the other texts are
// returned as typed.
MailDialogRequest TfrmEMailSendSmtp::fields() const
{
    MailDialogRequest r;
    r.to = edTo->text();
    r.cc = edCc->text();
    r.subject = edSubject->text();
    r.attachment = edAttach->text().trimmed();
    r.body = memBody->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    r.srcSelected = srcSelected;
    return r;
}

// Validates before closing: the flag is set and the dialog accepted only if the check raises
// nothing. Answering No to the question about an empty subject also raises, so the user returns to
// the dialog with the fields intact.
void TfrmEMailSendSmtp::btnSendClick()
{
    // A check that fails shows its message and leaves the dialog open.
    try {
        tmCheckMailDialog(fields());
    } catch (const std::exception &e) {
        ui().showError(errorText(e));
        return;
    }
    srcSelected = true;
    accept();
}

// The order of the entries is tied to attachmentFilterIndex, which returns their positions counted
// from 1; a change here needs the same change there.
QString TfrmEMailSendSmtp::attachmentFilter()
{
    return QStringLiteral("formato Testo (*.txt);;formato CSV (*.csv);;formato XLS (*.xlsx);;Tutto (*)");
}

int TfrmEMailSendSmtp::attachmentFilterIndex(const QString &file)
{
    // Upper case makes the comparison ignore case, and only the part after the last dot counts:
    // "report.csv" gives 2, "report.csv.zip" gives 0.
    const QString ext = QFileInfo(file).suffix().toUpper();
    if (ext == QLatin1String("TXT"))
        return 1;
    if (ext == QLatin1String("CSV"))
        return 2;
    if (ext == QLatin1String("XLSX"))
        return 3;
    return 0;
}

void TfrmEMailSendSmtp::btxAttachClick()
{
    const QString current = edAttach->text().trimmed();
    const QStringList filters = attachmentFilter().split(QStringLiteral(";;"));
    QString folder, selected;
    // Folder and filter are preset only from a file that exists; otherwise both stay empty and the
    // chooser uses its defaults.
    if (!current.isEmpty() && QFileInfo(current).isFile()) {
        folder = QFileInfo(current).absolutePath();
        const int index = attachmentFilterIndex(current);
        // The index counts from 1 and the list from 0: for a ".csv" file index 2 picks filters[1],
        // "formato CSV (*.csv)". With index 0 the folder is still used, but no filter is
        // preselected.
        if (index > 0)
            selected = filters.value(index - 1);
    }
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Allegato"), folder, attachmentFilter(),
                                                      selected.isEmpty() ? nullptr : &selected);
    // A cancelled chooser returns an empty string, and the field then keeps its path.
    if (!file.isEmpty())
        edAttach->setText(file);
}

// Blocks until the dialog closes. The flag, not the result of exec, decides what happens to the
// request.
bool TfrmEMailSendSmtp::askMailMessage(QWidget *parent, MailDialogRequest &request)
{
    TfrmEMailSendSmtp dlg(request, parent);
    dlg.exec();
    // The whole request is replaced, so a member added to MailDialogRequest must also be filled in
    // fields(), or it returns with its default value. When the user leaves, the request keeps its
    // contents except for srcSelected.
    if (dlg.srcSelected)
        request = dlg.fields();
    request.srcSelected = dlg.srcSelected;
    return dlg.srcSelected;
}

} // namespace pkq
