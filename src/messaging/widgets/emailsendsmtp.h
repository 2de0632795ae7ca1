#pragma once
// The dialog "Invio eMail via Smtp": recipients, subject, attachment and text of a mail before it
// is sent through the SMTP server.
#include "core/interaction.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace pkq {

class TfrmEMailSendSmtp : public QDialog {
    Q_OBJECT
public:
    TfrmEMailSendSmtp(const MailDialogRequest &request, QWidget *parent = nullptr);

    // The dialog opened with the request's fields; on "Invia" the request takes the fields as the
    // user left them. Returns srcSelected.
    static bool askMailMessage(QWidget *parent, MailDialogRequest &request);

    // The fields as they stand.
    MailDialogRequest fields() const;
    bool srcSelected = false;

    // The filter of the file chooser, and the filter it starts with for an existing file (by its
    // extension: ".TXT" 1, ".CSV" 2, ".XLSX" 3; 0 for any other).
    static QString attachmentFilter();
    static int attachmentFilterIndex(const QString &file);

    QLineEdit *edTo;
    QLineEdit *edCc;
    QLineEdit *edSubject;
    QLineEdit *edAttach;
    QToolButton *btxAttach;
    QPlainTextEdit *memBody;
    QPushButton *btnSend; // "Invia"
    QPushButton *btnExit; // "Uscita"

    void btnSendClick();
    void btxAttachClick();
};

} // namespace pkq
