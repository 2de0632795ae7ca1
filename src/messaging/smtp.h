#pragma once
// Sending a message through an SMTP server (libcurl): TLS always on, the server's certificate
// checked against the system's trust store and the installation's extra CA file, login with the
// configured user, who is also the sender. Nothing of it (password included) is written to disk.
#include "core/config.h"
#include "messaging/mail.h"

#include <QString>

namespace pkq {

// Where and how a message is handed to the server.
struct SmtpTransport {
    QString host; // a name or address; "smtps://host" asks for implicit TLS, "smtp://host" for STARTTLS
    int port = 25;
    QString user; // login and sender
    QString password;
    QString caFile;                    // nmTlsCaFile: extra trusted CA certificates (PEM); empty: none
    bool acceptAnyCertificate = false; // nmTlsAcceptAnyCertificate
    int timeoutMs = 400000;

    // The configuration's deciphered SMTP settings and TLS settings.
    static SmtpTransport fromConfig(const ConfigSettings &qmConfig);
    // "smtps://host:port" for implicit TLS (asked for, or port 465), else "smtp://host:port" with
    // STARTTLS required.
    QString url() const;
};

// Sends the message: the envelope's recipients are its To, Cc and Bcc addresses. Each connection
// with acceptAnyCertificate is logged. A server that cannot be reached, a certificate not trusted,
// a refused login or recipient raise PkqError with "Invio eMail via Smtp non riuscito [" + server
// + "]: " + the reason, and the server's last reply when there was one.
void tmSendSmtpMail(const SmtpTransport &qmTransport, const MailMessage &qmMessage);

} // namespace pkq
