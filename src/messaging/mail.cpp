/*
 * Builds mails and hands them to one of three carriers: an SMTP server, the local sendmail program
 * or the desktop's mail client. tmSendResultMail works with the user: it reads the mail directives
 * from the statement, asks where something is missing, and reports a refusal as false and a
 * failure as an exception. tmBatchSendMail asks nothing and turns a failure into a log line and
 * false. Both take SMTP when it is configured; without it they go through tmSendEmail, the first
 * to open the mail client, the second to use sendmail.
 */
#include "messaging/mail.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "messaging/smtp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

namespace pkq {

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// Base64 in lines of 76 characters, each ended by CR LF.
QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    out.reserve(b64.size() + (b64.size() / 76 + 1) * 2);
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + kCrLf;
    return out;
}

// Control characters, CR and LF among them, also fail the test, so a subject holding a line break
// is sent encoded and cannot end its header line early. The empty text passes.
bool isPlainAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// A file name inside a quoted header parameter: encoded words when not plain ASCII, else the name
// with its quotes and backslashes escaped.
QByteArray quotedParameter(const QString &name)
{
    if (!isPlainAscii(name))
        return '"' + tmEncodeMailHeaderWord(name) + '"';
    QByteArray n = name.toLatin1();
    // Backslashes first: the other way round, the ones put before the quotes would be doubled as
    // well. The name a"b becomes a\"b.
    n.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + n + '"';
}

QByteArray addressHeader(const char *name, const QStringList &addresses)
{
    // No addresses, no header line. Several addresses are folded one per line; the blank after CR
    // LF marks each further line as a continuation of the same header.
    if (addresses.isEmpty())
        return {};
    return QByteArray(name) + ": " + addresses.join(QStringLiteral(",\r\n ")).toUtf8() + kCrLf;
}

QString missingProgramMessage(const QString &program)
{
    return program + QStringLiteral(" mancante o non correttamente installato.");
}

// The attachment when its file is there; a path that names no file attaches nothing.
QString existingAttachment(const QString &path)
{
    return !path.trimmed().isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

// The local sendmail program sends the message read on its standard input; the recipients come
// from its headers (-t), and a line holding a single dot does not end it (-oi). The window stays
// alive while it works.
void sendThroughSendmail(const MailMessage &message, const QString &program)
{
    const QString path = program.trimmed().isEmpty() ? ConfigSettings::defaultSendmailProgram() : program.trimmed();
    if (!QFileInfo(path).isExecutable())
        throw PkqError(missingProgramMessage(path));
    // Built before the program starts, so an unreadable attachment throws while nothing is running
    // yet. The sender is left for sendmail to fill in, and the Bcc header must be written because
    // -t finds the recipients in the headers.
    const QByteArray bytes = tmBuildMimeMessage(message, QString(), QDateTime::currentDateTime(), true);
    QProcess process;
    process.setProgram(path);
    process.setArguments({QStringLiteral("-t"), QStringLiteral("-oi")});
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(-1))
        throw PkqError(missingProgramMessage(path) + QStringLiteral(" ") + process.errorString());
    process.write(bytes);
    // The end of input is what tells sendmail that the message is complete; without it the program
    // would go on reading and the loop below would not end.
    process.closeWriteChannel();
    while (!process.waitForFinished(50)) {
        // waitForFinished returns false both on its 50 ms timeout and when the process is already
        // over; this test ends the loop in the second case.
        if (process.state() == QProcess::NotRunning)
            break;
        ui().processEvents();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        throw PkqError(QStringLiteral("Invio eMail tramite [") + path + QStringLiteral("] non riuscito (codice ")
                       + QString::number(process.exitCode()) + QStringLiteral(")")
                       + (err.isEmpty() ? QString() : QStringLiteral(": ") + err));
    }
}

// The desktop's mail client opens a new message filled with the fields, for the user to complete
// and send. It is started as an argument list, without a shell, and not awaited.
void showInMailClient(const MailMessage &message)
{
    const QString program = QStandardPaths::findExecutable(mailClientProgram());
    if (program.isEmpty())
        throw PkqError(missingProgramMessage(mailClientProgram()));
    QStringList args{QStringLiteral("--utf8")};
    for (const QString &a : message.cc)
        args << QStringLiteral("--cc") << a;
    for (const QString &a : message.bcc)
        args << QStringLiteral("--bcc") << a;
    if (!message.subject.isEmpty())
        args << QStringLiteral("--subject") << message.subject;
    if (!message.body.isEmpty())
        args << QStringLiteral("--body") << message.body;
    if (!message.attachment.isEmpty())
        args << QStringLiteral("--attach") << message.attachment;
    args += message.to;
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw PkqError(missingProgramMessage(mailClientProgram()) + QStringLiteral(" ") + process.errorString());
}

} // namespace

// ---- addresses and the message ---------------------------------------------------------------

QStringList tmSplitMailAddresses(const QString &qmText)
{
    // The text "x; ; y;" gives x and y. Only the semicolon separates, so a comma stays part of its
    // piece.
    QStringList out;
    for (const QString &piece : qmText.split(QLatin1Char(';'))) {
        const QString a = piece.trimmed();
        if (!a.isEmpty())
            out << a;
    }
    return out;
}

QStringList tmSplitMailAddresses(const QStringList &qmTexts)
{
    QStringList out;
    for (const QString &t : qmTexts)
        out += tmSplitMailAddresses(t);
    return out;
}

QByteArray tmEncodeMailHeaderWord(const QString &qmText)
{
    if (isPlainAscii(qmText))
        return qmText.toLatin1();
    // Encoded words of at most 75 characters: 45 bytes of UTF-8 give 60 of Base64, and a word never
    // cuts a character in two. The words are folded onto continuation lines.
    QByteArray out;
    QByteArray chunk;
    // Closes the collected bytes into one word: 45 bytes give 60 characters and, with the 12 of
    // "=?UTF-8?B?" and "?=", 72. From the second word on, a line break and a blank come first;
    // mail readers drop that gap between neighbouring encoded words, so the text joins up again.
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < qmText.size(); ++i) {
        QString ch(qmText.at(i));
        if (qmText.at(i).isHighSurrogate() && i + 1 < qmText.size())
            ch += qmText.at(++i);
        const QByteArray bytes = ch.toUtf8();
        // Flushes before adding, so a word never passes 45 bytes. With 50 times "è", two bytes
        // each, 22 letters fill 44 bytes and the next would make 46: the words hold 22, 22 and 6
        // letters.
        if (chunk.size() + bytes.size() > 45)
            flush();
        chunk += bytes;
    }
    flush();
    return out;
}

// Returns the whole message as one byte string, attachment included. The file is read first, so a
// failure throws before anything is composed. withBcc is for a carrier that takes its recipients
// from the headers; elsewhere the header would show the hidden recipients to the others.
QByteArray tmBuildMimeMessage(const MailMessage &qmMessage, const QString &qmFrom, const QDateTime &qmDate,
                              bool withBcc)
{
    QByteArray attachment;
    if (!qmMessage.attachment.isEmpty()) {
        QFile f(qmMessage.attachment);
        if (!f.open(QIODevice::ReadOnly))
            throw PkqError(QStringLiteral("Allegato [") + qmMessage.attachment + QStringLiteral("] non leggibile: ")
                           + f.errorString());
        attachment = f.readAll();
    }
    QByteArray m;
    if (!qmFrom.isEmpty())
        m += "From: " + qmFrom.toUtf8() + kCrLf;
    m += addressHeader("To", qmMessage.to);
    m += addressHeader("Cc", qmMessage.cc);
    if (withBcc)
        m += addressHeader("Bcc", qmMessage.bcc);
    m += "Subject: " + tmEncodeMailHeaderWord(qmMessage.subject) + kCrLf;
    m += "Date: " + qmDate.toString(Qt::RFC2822Date).toLatin1() + kCrLf;
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@'
         + (QSysInfo::machineHostName().isEmpty() ? QByteArray("localhost") : QSysInfo::machineHostName().toUtf8())
         + '>' + kCrLf;
    m += "MIME-Version: 1.0" + kCrLf;
    QString body = qmMessage.body;
    // Down to LF first, then up to CR LF: replacing LF alone would turn an existing "\r\n" into
    // "\r\r\n". Mixed line ends come out alike.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // Begins with its own Content headers, so it fits in both places: straight after the mail's
    // headers when there is no attachment, or as the first part of the multipart.
    const QByteArray bodyPart = "Content-Type: text/plain; charset=utf-8" + kCrLf + "Content-Transfer-Encoding: base64"
                                + kCrLf + kCrLf + base64Lines(body.toUtf8());
    if (qmMessage.attachment.isEmpty())
        return m + bodyPart;
    // Base64 has no "_" in its alphabet, so the boundary cannot turn up inside an encoded part.
    const QByteArray boundary = "=_pkq_" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + '"' + kCrLf + kCrLf;
    m += "--" + boundary + kCrLf + bodyPart;
    const QString name = QFileInfo(qmMessage.attachment).fileName();
    const QByteArray type =
        QMimeDatabase().mimeTypeForFile(qmMessage.attachment, QMimeDatabase::MatchExtension).name().toLatin1();
    m += "--" + boundary + kCrLf;
    m += "Content-Type: " + type + "; name=" + quotedParameter(name) + kCrLf;
    m += "Content-Transfer-Encoding: base64" + kCrLf;
    m += "Content-Disposition: attachment; filename=" + quotedParameter(name) + kCrLf + kCrLf;
    m += base64Lines(attachment);
    // The two closing dashes mark the end of the last part. Lines from base64Lines end with CR LF,
    // so the delimiter stands at the start of a line, as it must.
    m += "--" + boundary + "--" + kCrLf;
    return m;
}

// ---- the attachment ----------------------------------------------------------------------------

QString tmAttachedMailFileName(const QString &qmFileNameCreate, const QString &qmFileNameTarget,
                               const QStringList &qmParmCod, const QStringList &qmParmValue)
{
    // Gives the created file the name wanted for the mail, by copying it. With "/tmp/a.csv"
    // created and the target "/out/report.txt", the result is "/out/report.csv" if the folder /out
    // exists, else "/tmp/report.csv", provided the parameters leave the name as it is: the
    // extension comes from the created file. A blank target returns the created path.
    QString path = qmFileNameCreate;
    const QString pattern = tmEnvVarConversion(qmFileNameTarget).trimmed();
    if (pattern.isEmpty())
        return path;
    const QFileInfo target(pattern);
    const QFileInfo created(qmFileNameCreate);
    const QString folder = QFileInfo(target.path()).isDir() ? target.path() : created.path();
    const QString name = tmExtractSpecialChangeValue(target.completeBaseName(), qmParmCod, qmParmValue);
    const QString extension = created.suffix().isEmpty() ? QString() : QLatin1Char('.') + created.suffix();
    path = folder + pathSeparator() + name + extension;
    // Equal paths must skip this block: the removal below, needed because QFile::copy does not
    // overwrite, would delete the created file before it is read.
    if (path.trimmed().compare(qmFileNameCreate.trimmed(), Qt::CaseInsensitive) != 0
        && QFileInfo(qmFileNameCreate).isFile()) {
        if (QFileInfo::exists(path))
            QFile::remove(path);
        QFile source(qmFileNameCreate);
        if (!source.copy(path))
            throw PkqError(source.errorString());
    }
    return path;
}

// ---- without SMTP ------------------------------------------------------------------------------

QString mailClientProgram() { return QStringLiteral("xdg-email"); }

void tmSendEmail(const MailMessage &qmMessage, bool qmSend, const QString &qmSendmailProgram)
{
    MailMessage m = qmMessage;
    m.attachment = existingAttachment(m.attachment);
    // Sending needs a recipient. Without one the message opens in the mail client even when qmSend
    // is set, and the user can add it there.
    if (qmSend && !m.to.isEmpty())
        sendThroughSendmail(m, qmSendmailProgram);
    else
        showInMailClient(m);
}

// ---- the SMTP dialog ---------------------------------------------------------------------------

void tmCheckMailDialog(const MailDialogRequest &qmRequest)
{
    // Both refusals are exceptions, the user's own "no" to the missing subject included, so a
    // normal return means that the sending may go on.
    if (qmRequest.to.trimmed().isEmpty())
        throw PkqError(
            QStringLiteral("Nessun indirizzo di spedizione indicato, impossibile proseguire con invio della eMail."));
    if (qmRequest.subject.trimmed().isEmpty()
        && !ui().askYesNo(QString(),
                          QStringLiteral("Nessun oggetto specificato per la eMail, vuoi proseguire con invio?"), false))
        throw PkqError(QStringLiteral("Richiesta annullata."));
}

// ---- the mails of a result ---------------------------------------------------------------------

namespace {

// The SMTP message of the dialog's fields (or of a batch mail): the body without double quotes.
MailMessage smtpMessage(const QString &to, const QString &cc, const QString &subject, const QString &body,
                        const QString &attachment)
{
    MailMessage m;
    m.to = tmSplitMailAddresses(to);
    m.cc = tmSplitMailAddresses(cc);
    m.subject = subject;
    m.body = QString(body).remove(QLatin1Char('"'));
    if (!attachment.trimmed().isEmpty()) {
        // Unlike existingAttachment, which drops a missing file quietly, this stops the mail.
        if (!QFileInfo(attachment).isFile())
            throw PkqError(QStringLiteral("Allegato [") + attachment + QStringLiteral("] non trovato."));
        m.attachment = attachment;
    }
    return m;
}

} // namespace

bool tmSendResultMail(const ResultMail &qmMail, const ConfigSettings &qmConfig)
{
    SpecialCommands sc;
    tmExtractSpecialCommandFromSQL(qmMail.statement, qmMail.parmCod, qmMail.parmVal, sc);
    QStringList bodyLines = sc.qmMailBody;
    if (sc.qmInBodyAttached)
        bodyLines += qmMail.inBodyData;
    const bool hasPattern = !sc.qmTargetFile.trimmed().isEmpty();
    QString attachment;
    if (!(sc.qmInBodyAttached && hasPattern))
        attachment = tmAttachedMailFileName(qmMail.lastExportFile, sc.qmTargetFile, qmMail.parmCod, qmMail.parmVal);
    // Asks only when the statement named a target file. Without one, a missing export file is
    // simply left out by existingAttachment, with SMTP as well as with the mail client.
    if (hasPattern && !QFileInfo(attachment).isFile()
        && !ui().askYesNo(QString(),
                          QStringLiteral("Nella presente email predefinita è stato previsto un allegato ma che non è "
                                         "disponibile. Vuoi proseguire ?"),
                          false))
        return false;
    const QString body = bodyLines.join(QStringLiteral("\r\n"));
    if (qmConfig.smtpConfigured()) {
        MailDialogRequest dialog;
        dialog.to = sc.qmMailAddressTo.join(QLatin1Char(';'));
        dialog.cc = sc.qmMailAddressCC.join(QLatin1Char(';'));
        dialog.subject = sc.qmMailSubject;
        dialog.attachment = existingAttachment(attachment);
        dialog.body = body;
        // The call's result and srcSelected must both be true. What is sent afterwards are the
        // dialog's fields, not the directives they were filled from.
        if (!ui().askMailMessage(dialog) || !dialog.srcSelected)
            return false;
        {
            // In a block of its own, so that the busy state ends before the message box waits for
            // the user.
            BusyScope busy;
            tmSendSmtpMail(SmtpTransport::fromConfig(qmConfig),
                           smtpMessage(dialog.to, dialog.cc, dialog.subject, dialog.body, dialog.attachment));
        }
        tmMessageZptBox(QStringLiteral("Smtp eMail"), QStringLiteral("Inviata con esito positivo."));
        return true;
    }
    MailMessage m;
    m.to = tmSplitMailAddresses(sc.qmMailAddressTo);
    m.cc = tmSplitMailAddresses(sc.qmMailAddressCC);
    m.bcc = tmSplitMailAddresses(sc.qmMailAddressBCC);
    m.subject = sc.qmMailSubject;
    m.body = body;
    m.attachment = attachment;
    BusyScope busy;
    // With false the mail client opens, so the true returned here means that it was started, not
    // that the mail has left.
    tmSendEmail(m, false, qmConfig.nmSendmailProgram);
    return true;
}

bool tmBatchSendMail(const SpecialCommands &qmDirectives, const QString &qmExportFile, const QStringList &qmInBodyData,
                     qint64 qmTotalRecords, const ConfigSettings &qmConfig)
{
    const QStringList to = tmSplitMailAddresses(qmDirectives.qmMailAddressTo);
    // No recipient or no records: false without a log line, while a failed sending returns false
    // with one.
    if (to.isEmpty() || qmTotalRecords <= 0)
        return false;
    QStringList bodyLines = qmDirectives.qmMailBody;
    QString attachment = qmExportFile;
    if (qmDirectives.qmInBodyAttached) {
        bodyLines += qmInBodyData;
        attachment.clear();
    }
    const QString body = bodyLines.join(QStringLiteral("\r\n"));
    try {
        if (qmConfig.smtpConfigured()) {
            // A missing export file makes smtpMessage throw and ends as a logged failure. On the
            // sendmail way below, tmSendEmail drops the missing file and the mail goes out without
            // it.
            tmSendSmtpMail(SmtpTransport::fromConfig(qmConfig),
                           smtpMessage(qmDirectives.qmMailAddressTo.join(QLatin1Char(';')),
                                       qmDirectives.qmMailAddressCC.join(QLatin1Char(';')), qmDirectives.qmMailSubject,
                                       body, attachment));
        } else {
            MailMessage m;
            m.to = to;
            m.cc = tmSplitMailAddresses(qmDirectives.qmMailAddressCC);
            m.bcc = tmSplitMailAddresses(qmDirectives.qmMailAddressBCC);
            m.subject = qmDirectives.qmMailSubject;
            m.body = body;
            m.attachment = attachment;
            tmSendEmail(m, true, qmConfig.nmSendmailProgram);
        }
    } catch (const std::exception &e) {
        ui().logLine(QStringLiteral("eMail non inviata a [") + to.join(QLatin1Char(';')) + QStringLiteral("]: ")
                     + errorText(e));
        return false;
    }
    return true;
}

} // namespace pkq
