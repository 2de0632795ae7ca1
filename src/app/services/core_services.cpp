// Core services callable through pkqtool call.
#include "app/services/services.h"
#include "core/base64.h"
#include "core/cipher.h"
#include "core/config.h"
#include "core/helpers.h"

#include <QDateTime>

namespace pkq {

namespace {
// Makes the core text, time, password and settings helpers callable by name with JSON input. Each
// lambda reads its inputs, calls one helper and returns the answer under "result"; the SMTP entry
// also returns the fields of its settings structure. Date-time inputs pass through a shared parser
// that accepts two notations and raises an input error for anything else. No state is kept between
// calls.
QDateTime parseMoment(const ServiceArgs &a, const QString &key)
{
    const QString text = a.str(key);
    // ISO 8601 is tried first, and the day-first notation with dots only when that fails. The
    // second form needs its milliseconds part. The two cannot be confused, as ISO puts the year
    // first and uses hyphens.
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(text, QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz"));
    // Raised only after both notations have failed; the message carries the key, so a caller
    // passing two moments learns which one is wrong.
    if (!dt.isValid())
        throw ServiceInputError(("input '" + key + "' must be a date-time (ISO 8601)").toStdString());
    return dt;
}
} // namespace

void registerCoreServices(ServiceRegistry &r)
{
    // The argument object is left unnamed because there is no input to read.
    r.add(QStringLiteral("tmGetTimeStamp"), QStringLiteral("log key yyyy-mm-dd-HH.MM.SS.NNNNNN"),
          [](const ServiceArgs &) {
              return QJsonObject{{QStringLiteral("result"), tmGetTimeStamp()}};
          });
    r.add(QStringLiteral("tmCheckValidB64String"),
          QStringLiteral("whether a text starts as Base64 in lines of 76 characters (qmValue) -> result"),
          [](const ServiceArgs &a) {
              return QJsonObject{{QStringLiteral("result"), tmCheckValidB64String(a.str(QStringLiteral("qmValue")))}};
          });
    r.add(QStringLiteral("tmEnvVarConversion"), QStringLiteral("replace %userprofile% and %userid% (qmText)"),
          [](const ServiceArgs &a) {
              return QJsonObject{{QStringLiteral("result"), tmEnvVarConversion(a.str(QStringLiteral("qmText")))}};
          });
    r.add(QStringLiteral("tmGetConfigSMTP"),
          QStringLiteral("split the SMTP settings text (qmStrValue; previous fields locSmtp*)"),
          [](const ServiceArgs &a) {
              // The structure is filled with the caller's previous values before the split, so a
              // field the settings text does not change comes back as it was given.
              SmtpSettings s;
              s.locSmtpPort = a.str(QStringLiteral("locSmtpPort"));
              s.locSmtpHost = a.str(QStringLiteral("locSmtpHost"));
              s.locSmtpNmTls = a.str(QStringLiteral("locSmtpNmTls"));
              s.locSmtpUser = a.str(QStringLiteral("locSmtpUser"));
              s.locSmtpPwd = a.str(QStringLiteral("locSmtpPwd"));
              // Kept as a separate statement so that the split is complete before the fields are
              // read for the answer.
              const QString result = tmGetConfigSMTP(a.str(QStringLiteral("qmStrValue")), s);
              // All five fields are returned, changed or not, so the caller can pass them back as
              // the previous values of a later call.
              return QJsonObject{{QStringLiteral("result"), result},
                                 {QStringLiteral("locSmtpPort"), s.locSmtpPort},
                                 {QStringLiteral("locSmtpHost"), s.locSmtpHost},
                                 {QStringLiteral("locSmtpNmTls"), s.locSmtpNmTls},
                                 {QStringLiteral("locSmtpUser"), s.locSmtpUser},
                                 {QStringLiteral("locSmtpPwd"), s.locSmtpPwd}};
          });
    // The input key has unusual capitals, shared with the decipher entry below; callers depend on
    // that exact spelling.
    r.add(QStringLiteral("zptCripta"), QStringLiteral("encipher a password (sPAssword)"), [](const ServiceArgs &a) {
        return QJsonObject{{QStringLiteral("result"), zptCripta(a.str(QStringLiteral("sPAssword")))}};
    });
    r.add(QStringLiteral("zptDeCripta"), QStringLiteral("decipher a password (sPAssword)"), [](const ServiceArgs &a) {
        return QJsonObject{{QStringLiteral("result"), zptDeCripta(a.str(QStringLiteral("sPAssword")))}};
    });
    // Start comes before end. A text without a zone offset is taken as local time, so both moments
    // should be written in the same form. If both are invalid, the error may name either one,
    // because C++ does not fix the order in which the arguments are evaluated.
    r.add(QStringLiteral("tmCalExecSQL"),
          QStringLiteral("elapsed HH:MM:SS.mmm between qmStart and qmEnd (ISO date-times)"), [](const ServiceArgs &a) {
              return QJsonObject{{QStringLiteral("result"), tmCalExecSQL(parseMoment(a, QStringLiteral("qmStart")),
                                                                         parseMoment(a, QStringLiteral("qmEnd")))}};
          });
    r.add(QStringLiteral("tmSetNumFmt"), QStringLiteral("integer with thousands separators (qmValue)"),
          [](const ServiceArgs &a) {
              return QJsonObject{{QStringLiteral("result"), tmSetNumFmt(a.number(QStringLiteral("qmValue")))}};
          });
    r.add(QStringLiteral("tmGetApplicationVersion"), QStringLiteral("version text"), [](const ServiceArgs &) {
        return QJsonObject{{QStringLiteral("result"), tmGetApplicationVersion()}};
    });
}

} // namespace pkq
