/*
 * Sends one mail to an SMTP server through libcurl, always over TLS, and turns a failed transfer
 * into a PkqError that names the server and the reason. tmSendSmtpMail builds the whole message in
 * memory before connecting, sets up one easy handle, and drives it through a multi handle so that
 * the user interface keeps handling events. During the transfer libcurl calls back into one shared
 * Transfer: one callback hands out the message bytes, the other records the server's replies for
 * the error text. The URL decides between TLS from the first byte and STARTTLS, and CurlTlsTrust
 * decides which certificate is accepted.
 */
#include "messaging/smtp.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "messaging/tlstrust.h"

#include <QByteArray>

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace pkq {

namespace {

// What one transfer reads and remembers: the message going out and the server's last reply.
struct Transfer {
    // The complete message, with sent as the offset of the first byte not yet handed to libcurl; 0
    // <= sent <= message.size() holds throughout.
    QByteArray message;
    qsizetype sent = 0;
    QByteArray lastReply;      // the last reply line the server sent
    QByteArray lastRefusal;    // the last reply that refused something (4xx, 5xx)
};

// Copies the next piece of the message into libcurl's buffer; returning 0 marks the end of the
// data. With 100000 bytes to send and room for 65536, the calls give 65536, then 34464, then 0.
size_t readMessage(char *buffer, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t room = size * count;
    const size_t left = size_t(t->message.size() - t->sent);
    const size_t n = left < room ? left : room;
    std::memcpy(buffer, t->message.constData() + t->sent, n);
    t->sent += qsizetype(n);
    return n;
}

// The server's replies reach libcurl's debug channel as incoming header data: the last complete
// line is kept for the error message.
int watchReplies(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    // Outgoing data passes through the same channel, the login and the message text included;
    // dropping it here keeps it out of the error message.
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto *t = static_cast<Transfer *>(user);
    const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
    if (line.isEmpty())
        return 0;
    t->lastReply = line;
    // An SMTP reply starts with a three-digit code, so the first character gives its class: "550
    // ..." is kept as a refusal, "250 ..." is not. A later positive reply does not clear the
    // refusal.
    if (line.startsWith('4') || line.startsWith('5'))
        t->lastRefusal = line;
    return 0;
}

// Owns a libcurl string list and frees it at the end of the scope. libcurl copies each string on
// append but does not copy the list given to CURLOPT_MAIL_RCPT, so the object has to live until
// the transfer is over.
struct SList {
    curl_slist *list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void append(const QByteArray &text) { list = curl_slist_append(list, text.constData()); }
};

// Cuts the scheme and trailing slashes off the host. Without a scheme implicit is left as the
// caller set it, so the caller's value acts as the default.
QString stripScheme(const QString &host, bool &implicit, bool &explicitScheme)
{
    QString h = host.trimmed();
    explicitScheme = false;
    if (h.startsWith(QLatin1String("smtps://"), Qt::CaseInsensitive)) {
        implicit = true;
        explicitScheme = true;
        h = h.mid(8);
    } else if (h.startsWith(QLatin1String("smtp://"), Qt::CaseInsensitive)) {
        implicit = false;
        explicitScheme = true;
        h = h.mid(7);
    }
    while (h.endsWith(QLatin1Char('/')))
        h.chop(1);
    return h;
}

} // namespace

SmtpTransport SmtpTransport::fromConfig(const ConfigSettings &qmConfig)
{
    SmtpTransport t;
    t.host = qmConfig.smtp.locSmtpHost.trimmed();
    bool ok = false;
    const int port = qmConfig.smtp.locSmtpPort.trimmed().toInt(&ok);
    // Text that is not a number, zero and negative values all fall back to 25: "587" gives 587,
    // "abc" and "0" give 25. The password below is taken with its blanks, unlike the other fields.
    t.port = ok && port > 0 ? port : 25;
    t.user = qmConfig.smtp.locSmtpUser.trimmed();
    t.password = qmConfig.smtp.locSmtpPwd;
    t.caFile = tmEnvVarConversion(qmConfig.nmTlsCaFile).trimmed();
    t.acceptAnyCertificate = qmConfig.nmTlsAcceptAnyCertificate;
    return t;
}

QString SmtpTransport::url() const
{
    bool implicit = port == 465, explicitScheme = false;
    const QString h = stripScheme(host, implicit, explicitScheme);
    // An IPv6 address goes between brackets.
    const QString shown =
        h.contains(QLatin1Char(':')) && !h.startsWith(QLatin1Char('[')) ? QLatin1Char('[') + h + QLatin1Char(']') : h;
    return (implicit ? QStringLiteral("smtps://") : QStringLiteral("smtp://")) + shown + QLatin1Char(':')
           + QString::number(port);
}

void tmSendSmtpMail(const SmtpTransport &qmTransport, const MailMessage &qmMessage)
{
    const QString server = qmTransport.url();
    // Always throws, so the code after each call may rely on the checked condition.
    auto fail = [&server](const QString &reason) {
        throw PkqError(QStringLiteral("Invio eMail via Smtp non riuscito [") + server + QStringLiteral("]: ") + reason);
    };
    const QStringList recipients = qmMessage.to + qmMessage.cc + qmMessage.bcc;
    if (recipients.isEmpty())
        fail(QStringLiteral("nessun destinatario."));

    Transfer t;
    // The configured user becomes the From header. Bcc addresses stay out of the headers because
    // withBcc keeps its default of false; they reach the server only as envelope recipients. An
    // unreadable attachment raises its own error here, before any connection and without the
    // prefix added by fail.
    t.message = tmBuildMimeMessage(qmMessage, qmTransport.user);
    TlsTrust trustSettings;
    trustSettings.caFile = qmTransport.caFile;
    trustSettings.acceptAnyCertificate = qmTransport.acceptAnyCertificate;
    // Declared before the curl handle and therefore destroyed after it: the handle may keep a raw
    // pointer to this object for its TLS callbacks.
    std::unique_ptr<CurlTlsTrust> trust;
    try {
        trust = std::make_unique<CurlTlsTrust>(trustSettings);
    } catch (const PkqError &e) {
        fail(e.message());
    }

    tmCurlGlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!easy || !multi)
        fail(QStringLiteral("libcurl non disponibile."));
    CURL *c = easy.get();
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    const QByteArray url = server.toUtf8();
    const QByteArray user = qmTransport.user.toUtf8();
    const QByteArray password = qmTransport.password.toUtf8();
    const QByteArray from = '<' + user + '>';
    SList rcpt;
    for (const QString &r : recipients)
        rcpt.append('<' + r.toUtf8() + '>');

    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // TLS is always on: STARTTLS required on a plain port, or TLS from the first byte.
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    trust->apply(c);
    if (qmTransport.acceptAnyCertificate)
        ui().logLine(QStringLiteral("Attenzione: certificato del server Smtp [") + server
                     + QStringLiteral("] accettato senza verifica (nmTlsAcceptAnyCertificate=1)."));
    // Without a user no login is attempted.
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.list);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(t.message.size()));
    // Limits the whole transfer, not a single step; the default of 400000 ms is 6 minutes 40
    // seconds.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(qmTransport.timeoutMs));
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watchReplies);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L); // feeds the debug channel, which prints nothing

    // The transfer runs in steps of at most 50 ms; between them the window repaints.
    curl_multi_add_handle(multi.get(), c);
    int running = 1;
    CURLcode result = CURLE_OK;
    while (running) {
        const CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            curl_multi_remove_handle(multi.get(), c);
            fail(QString::fromUtf8(curl_multi_strerror(mc)));
        }
        // The wait ends early when there is network activity. processEvents can run other event
        // handlers while the mail is still being sent.
        if (running) {
            curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
            ui().processEvents();
        }
    }
    int queued = 0;
    // The outcome of the transfer arrives only as a message of the multi handle, and it has to be
    // read before the handle is removed, because removal discards its pending messages.
    while (CURLMsg *msg = curl_multi_info_read(multi.get(), &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c)
            result = msg->data.result;
    curl_multi_remove_handle(multi.get(), c);
    if (result == CURLE_OK)
        return;

    // libcurl may fail without filling the buffer, in which case the general text for the result
    // code is used.
    QString reason = QString::fromUtf8(errorBuffer).trimmed();
    if (reason.isEmpty())
        reason = QString::fromUtf8(curl_easy_strerror(result));
    if (!trust->failureDetail().isEmpty())
        reason += QStringLiteral(" (") + trust->failureDetail() + QLatin1Char(')');
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // The server's own words are preferred; the bare code is added only when no refusal was
    // recorded and the code is 400 or higher.
    if (!t.lastRefusal.isEmpty())
        reason += QStringLiteral(". Risposta del server: ") + QString::fromUtf8(t.lastRefusal);
    else if (code >= 400)
        reason += QStringLiteral(". Codice di risposta del server: ") + QString::number(code);
    fail(reason);
}

} // namespace pkq
