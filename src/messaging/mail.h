#pragma once
// E-mail of results: the message, its recipients and attachment, and the three ways it leaves:
// an SMTP server (smtp.h), the desktop's mail client that shows it to the user, or the local
// sendmail program that sends it at once. The user is reached only through the user interaction.
#include "core/config.h"
#include "sqltext/directives.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace pkq {

// One message as it leaves.
struct MailMessage {
    QStringList to, cc, bcc; // one address each
    QString subject;
    QString body;       // lines separated by CR LF
    QString attachment; // path of the attached file; empty: none
};

// The addresses of a recipient text: cut at every ";", each piece trimmed, the empty ones left
// out. A list of texts gives the addresses of each in order.
QStringList tmSplitMailAddresses(const QString &qmText);
QStringList tmSplitMailAddresses(const QStringList &qmTexts);

// The message in Internet form: headers (From when given, To, Cc, Subject encoded when it is not
// ASCII, Date, Message-ID, MIME-Version), the body as UTF-8 text and the attachment as a part of
// its own named by its file name, both in Base64 with lines of 76 characters; CR LF line ends.
// Bcc addresses are not written (they travel in the envelope only) unless withBcc (the local
// sendmail program reads them from the headers and removes them). Raises PkqError when the
// attachment cannot be read.
QByteArray tmBuildMimeMessage(const MailMessage &qmMessage, const QString &qmFrom,
                              const QDateTime &qmDate = QDateTime::currentDateTime(), bool withBcc = false);

// A header value as RFC 2047 encoded words (UTF-8, Base64) when it holds anything but printable
// ASCII; unchanged otherwise.
QByteArray tmEncodeMailHeaderWord(const QString &qmText);

// The file attached to a mail: the export file, or, with a target pattern, a copy of it named
// after the pattern: the pattern's folder (the export file's when the pattern's does not exist),
// the pattern's file name without extension with the parameter placeholders replaced, the export
// file's extension. A file already at that path is replaced; a failing copy raises the system's
// error text. An export file that does not exist is not copied: the path is returned all the
// same.
QString tmAttachedMailFileName(const QString &qmFileNameCreate, const QString &qmFileNameTarget,
                               const QStringList &qmParmCod, const QStringList &qmParmValue);

// The program of the desktop's mail client, which shows a prepared message to the user.
QString mailClientProgram();

// The message prepared without SMTP: with qmSend false the desktop's mail client shows it to the
// user; with qmSend true and at least one "To" address the local sendmail program
// (qmSendmailProgram) sends it at once, otherwise it is shown. A program that is missing raises
// "<program> mancante o non correttamente installato."; sendmail ending in error raises its
// message.
void tmSendEmail(const MailMessage &qmMessage, bool qmSend, const QString &qmSendmailProgram);

// The answer to "Invia" of the SMTP dialog: an empty "A" field raises "Nessun indirizzo di
// spedizione indicato, ..."; an empty subject asks whether to go on, and No raises "Richiesta
// annullata.".
struct MailDialogRequest;
void tmCheckMailDialog(const MailDialogRequest &qmRequest);

// "Invia eMail" of the result area, for the tab whose statement (as read from the packed file) is
// given: the mail fields come from its directives, the attachment from the last export; a
// missing attachment asks whether to go on. With SMTP configured the SMTP dialog opens and the
// message is sent through the server ("Inviata con esito positivo."); otherwise the mail client
// shows it. False when the user left; errors are raised.
struct ResultMail {
    QString statement;            // fdMemSQLStmOriginal of the active tab
    QStringList parmCod, parmVal; // the general parameter lists
    QString lastExportFile;       // tmLastExportFile
    QStringList inBodyData;       // the attached data text of the last export
};
bool tmSendResultMail(const ResultMail &qmMail, const ConfigSettings &qmConfig);

// The mail after a packed query of a batch run, from its directives: sent when they name "To"
// recipients and qmTotalRecords is above 0, with the export file attached (with
// CRVN_INBODYATTACHED the data goes into the body instead): through SMTP when configured, else
// through the local sendmail program. A mail that cannot be sent is logged and the run goes on.
// True when a mail left.
bool tmBatchSendMail(const SpecialCommands &qmDirectives, const QString &qmExportFile, const QStringList &qmInBodyData,
                     qint64 qmTotalRecords, const ConfigSettings &qmConfig);

} // namespace pkq
