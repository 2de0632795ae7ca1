#pragma once
// Shared pieces of the mail tests: the SMTP test servers' settings, the messages they saved, and an
// independent reading of those messages (Python's e-mail parser).
#include "core/config.h"
#include "core/interaction.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

namespace pkqtest {

inline bool smtpAvailable()
{
    return required(!env("PKQ_TEST_SMTP_PORT").isEmpty() && QFileInfo(env("PKQ_TEST_SMTP_CA")).isFile(),
                    QStringLiteral("SMTP test servers (scripts/test-servers.sh)"));
}

// An address no other test uses, so that each test finds its own messages in the shared folders.
inline QString uniqueAddress(const QString &who)
{
    return who + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128).left(10) + QStringLiteral("@dest.test");
}

// One message as the server saved it and as an independent parser reads it.
struct SavedMail {
    QByteArray raw;
    QJsonObject envelope; // mail_from, rcpt_tos, auth_user, tls
    QJsonObject parsed;   // to, cc, subject, body, attachments [{filename, base64}]
    bool found = false;
};

// Reads a saved message with Python's e-mail parser: the headers decoded, the text body (its lines
// ended by "\n"), and each attachment's file name and bytes.
inline QJsonObject parseMail(const QString &emlFile)
{
    static const char *script = R"PY(
import sys, json, base64, email
from email import policy
from email.header import decode_header, make_header
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
out = {'to': str(msg.get('To', '')), 'cc': str(msg.get('Cc', '')), 'bcc': str(msg.get('Bcc', '')),
       'subject': str(msg.get('Subject', '')), 'from': str(msg.get('From', '')), 'attachments': []}
body = msg.get_body(preferencelist=('plain',))
out['body'] = body.get_content().replace('\r\n', '\n') if body is not None else ''
for part in msg.iter_attachments():
    name = part.get_param('filename', header='content-disposition')
    name = str(make_header(decode_header(name))) if name else ''
    out['attachments'].append({'filename': name, 'base64': base64.b64encode(part.get_payload(decode=True)).decode()})
print(json.dumps(out))
)PY";
    const ProcessResult r =
        runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), emlFile});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// Waits (up to 10 s) for the message the server saved for the recipient, in the folder given.
inline SavedMail waitForMail(const QString &folder, const QString &recipient, int timeoutMs = 10000)
{
    SavedMail m;
    QElapsedTimer t;
    t.start();
    do {
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files);
        for (const QString &f : files) {
            const QJsonObject env = QJsonDocument::fromJson(readFile(folder + QLatin1Char('/') + f)).object();
            if (!env.value(QStringLiteral("rcpt_tos")).toArray().contains(QJsonValue(recipient)))
                continue;
            const QString eml = folder + QLatin1Char('/') + QFileInfo(f).completeBaseName() + QStringLiteral(".eml");
            m.raw = readFile(eml);
            m.envelope = env;
            m.parsed = parseMail(eml);
            m.found = true;
            return m;
        }
        QThread::msleep(50);
    } while (t.elapsed() < timeoutMs);
    return m;
}

// Whether any message for the recipient was saved.
inline bool mailSaved(const QString &recipient)
{
    for (const char *dir : {"PKQ_TEST_SMTP_MAILDIR", "PKQ_TEST_SMTPS_MAILDIR"})
        if (waitForMail(env(dir), recipient, 0).found)
            return true;
    return false;
}

// The configuration of the STARTTLS server (or the implicit TLS one), trusted through the CA file.
inline pkq::ConfigSettings smtpConfig(bool implicitTls = false, const QString &password = env("PKQ_TEST_SMTP_PASSWORD"))
{
    pkq::ConfigSettings c;
    c.tmPackedSmtpSendEMail = QStringLiteral("configured");
    c.smtp.locSmtpHost = (implicitTls ? QStringLiteral("smtps://") : QString()) + env("PKQ_TEST_SMTP_HOST");
    c.smtp.locSmtpPort = env(implicitTls ? "PKQ_TEST_SMTPS_PORT" : "PKQ_TEST_SMTP_PORT");
    c.smtp.locSmtpNmTls = QStringLiteral("1");
    c.smtp.locSmtpUser = env("PKQ_TEST_SMTP_USER");
    c.smtp.locSmtpPwd = password;
    c.nmTlsCaFile = env("PKQ_TEST_SMTP_CA");
    return c;
}

} // namespace pkqtest
