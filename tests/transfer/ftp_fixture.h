#pragma once
// Shared pieces of the host transfer tests: the FTPS test servers (vsftpd with implicit TLS, at
// most TLS 1.2, and the z/OS-like server that accepts SITE commands), their folders and logs.
#include "core/helpers.h"
#include "core/interaction.h"
#include "testsupport.h"
#include "transfer/ftpconnection.h"

#include <QCryptographicHash>
#include <QString>
#include <gtest/gtest.h>

namespace ftptest {

enum class Server { Vsftpd, Zos };

inline QString portOf(Server s)
{
    return pkqtest::env(s == Server::Vsftpd ? "PKQ_TEST_FTPS_PORT" : "PKQ_TEST_FTPS_ZOS_PORT");
}
inline QString serverText(Server s) { return QStringLiteral("127.0.0.1:") + portOf(s); }
inline QString rootOf(Server s)
{
    return pkqtest::env(s == Server::Vsftpd ? "PKQ_TEST_FTPS_ROOT" : "PKQ_TEST_FTPS_ZOS_ROOT") + QLatin1Char('/');
}
inline QString user() { return pkqtest::env("PKQ_TEST_FTPS_USER"); }
// The z/OS-like server takes any user named after the test user + "-" and keeps that user's
// commands in a log of its own: each test logs in under its own name, so tests running side by
// side read only their own commands.
inline QString userFor(Server s)
{
    if (s == Server::Vsftpd)
        return user();
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return user() + QLatin1Char('-') + QString::fromLatin1(info ? info->name() : "test");
}
inline QString logOf(Server s)
{
    return s == Server::Vsftpd ? pkqtest::env("PKQ_TEST_FTPS_LOG")
                               : pkqtest::env("PKQ_TEST_FTPS_ZOS_LOG") + QLatin1Char('.') + userFor(s);
}
inline QString password() { return pkqtest::env("PKQ_TEST_FTPS_PASSWORD"); }

inline bool serverRequired(Server s)
{
    return pkqtest::required(!portOf(s).isEmpty(), s == Server::Vsftpd ? QStringLiteral("vsftpd FTPS test server")
                                                                       : QStringLiteral("z/OS-like FTPS test server"));
}

// The commands the server logged from byte qmFrom of its log on (the z/OS-like server writes one
// a line; vsftpd writes "FTP command: Client ..., "CMD"" lines).
inline QStringList commandsSince(Server s, qint64 qmFrom)
{
    const QByteArray all = pkqtest::readFile(logOf(s)).mid(qmFrom);
    QStringList out;
    for (const QByteArray &raw : all.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        if (s == Server::Zos) {
            out << line;
        } else if (line.contains(QStringLiteral("FTP command:"))) {
            const qsizetype q = line.indexOf(QStringLiteral(", \""));
            out << line.mid(q + 3).chopped(1);
        }
    }
    return out;
}
inline qint64 logSize(Server s) { return pkqtest::readFile(logOf(s)).size(); }

// Only the command words, in order (arguments dropped).
inline QStringList verbs(const QStringList &commands)
{
    QStringList v;
    for (const QString &c : commands)
        v << c.section(QLatin1Char(' '), 0, 0).toUpper();
    return v;
}

// SHA-256 of the DER form of the first certificate of a PEM file, in hexadecimal with colons.
inline QString certificateFingerprint(const QString &pemFile)
{
    const QByteArray pem = pkqtest::readFile(pemFile);
    const qsizetype b = pem.indexOf("-----BEGIN CERTIFICATE-----");
    const qsizetype e = pem.indexOf("-----END CERTIFICATE-----");
    const QByteArray body = pem.mid(b + 27, e - b - 27).simplified().replace(' ', "");
    const QByteArray hex = QCryptographicHash::hash(QByteArray::fromBase64(body), QCryptographicHash::Sha256).toHex(':');
    return QString::fromLatin1(hex).toUpper();
}

// Trust in the test servers' CA; TLS 1.2 allowed for vsftpd.
inline pkq::TlsTrust trustedBy(Server s)
{
    pkq::TlsTrust t;
    t.caFile = pkqtest::env("PKQ_TEST_FTPS_CA");
    t.minVersion = s == Server::Vsftpd ? pkq::TlsMinVersion::Tls12 : pkq::TlsMinVersion::Tls13;
    return t;
}

// The credentials dialog answered as a user would: the proposed user, the password typed.
inline std::function<bool(pkq::CredentialsRequest &)> typePassword(const QString &pw)
{
    return [pw](pkq::CredentialsRequest &r) {
        r.user = r.users.value(r.selected);
        r.password = pw;
        return true;
    };
}

} // namespace ftptest
