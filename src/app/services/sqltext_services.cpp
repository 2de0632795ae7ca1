// Services of this subsystem callable through pkqtool call.
#include "app/services/services.h"
#include "sqltext/directives.h"
#include "sqltext/sqlclassify.h"
#include "sqltext/sqlparser.h"
#include "sqltext/stmthelpers.h"

#include <QDateTime>

namespace pkq {

namespace {
using J = QJsonObject;
// Has static storage, so the lambdas below use it without capturing it.
const QString kResult = QStringLiteral("result");

// Reads an input that must be a single character. The size counts UTF-16 units, so an empty text
// and a symbol stored as a surrogate pair (size 2) are both refused. A JSON number 5 arrives as
// "5" and passes.
QChar oneChar(const ServiceArgs &a, const QString &key)
{
    const QString s = a.str(key);
    if (s.size() != 1)
        throw ServiceInputError(("input '" + key + "' must be one character").toStdString());
    return s.at(0);
}

// Gives the moment that date placeholders are worked out from. With qmNow a caller fixes it and
// gets the same answer at each run; without it the clock decides.
QDateTime nowOf(const ServiceArgs &a)
{
    // has() tests for the key and not for its value: a qmNow of null counts as given, str() turns
    // it into an empty text and the check below refuses it instead of falling back to the clock.
    if (!a.has(QStringLiteral("qmNow")))
        return QDateTime::currentDateTime();
    const QDateTime dt = QDateTime::fromString(a.str(QStringLiteral("qmNow")), Qt::ISODate);
    if (!dt.isValid())
        throw ServiceInputError("input 'qmNow' must be an ISO 8601 date-time");
    return dt;
}

// Adds the four parameter lists to an answer. The object comes in as a copy and goes back by
// value, so a caller can pass a temporary. The order of the arguments is the generated pair first,
// codes before values; four parameters of one type let a swap compile unnoticed.
J listsOut(J o, const QStringList &cg, const QStringList &vg, const QStringList &c, const QStringList &v)
{
    o.insert(QStringLiteral("qmParmCodGen"), toJsonArray(cg));
    o.insert(QStringLiteral("qmParmValGen"), toJsonArray(vg));
    o.insert(QStringLiteral("qmParmCod"), toJsonArray(c));
    o.insert(QStringLiteral("qmParmVal"), toJsonArray(v));
    return o;
}
} // namespace

// Registers the text functions one by one. The pattern is the same throughout: read the inputs by
// name, call the function, put its return value under "result" and its reference parameters under
// their own names. Helpers that throw ServiceInputError end the call before an answer is made.
void registerSqltextServices(ServiceRegistry &r)
{
    r.add(QStringLiteral("tmAddStatementSQL"), QStringLiteral("read-only decision, Db2 WITH UR (qmDriverId, qmSQL)"),
          [](const ServiceArgs &a) {
              bool ro = true;
              // ro is set by this call through a reference, so the text is taken into a variable
              // first and the answer is put together afterwards.
              const QString s =
                  tmAddStatementSQL(a.str(QStringLiteral("qmDriverId")), a.str(QStringLiteral("qmSQL")), ro);
              return J{{kResult, s}, {QStringLiteral("qmReadOnly"), ro}};
          });
    r.add(QStringLiteral("parseSQL_HasLimitClause"), QStringLiteral("row-limit clause present (qmDriverId, qmSQL)"),
          [](const ServiceArgs &a) {
              return J{{kResult,
                        parseSQL_HasLimitClause(a.str(QStringLiteral("qmDriverId")), a.str(QStringLiteral("qmSQL")))}};
          });
    r.add(QStringLiteral("tmGetCommandKeyword"), QStringLiteral("first bounded command keyword (qmSQL)"),
          [](const ServiceArgs &a) {
              // The answer is whatever the function finds in the text as sent; letter case and
              // blanks aren't touched here.
              return J{{kResult, tmGetCommandKeyword(a.str(QStringLiteral("qmSQL")))}};
          });
    r.add(QStringLiteral("parseSQL_StmtSQL"),
          QStringLiteral("parse a packed query text (qmStmtSQL, qmDriverId, qmParseMode, four parameter lists)"),
          [](const ServiceArgs &a) {
              // The four lists are copies of the inputs and go in by reference. The parser may
              // change them, and listsOut() returns them in their state after the call, so a
              // caller should go on with the returned lists and not with its own.
              QStringList cg = a.list(QStringLiteral("qmParmCodGen")), vg = a.list(QStringLiteral("qmParmValGen"));
              QStringList c = a.list(QStringLiteral("qmParmCod")), v = a.list(QStringLiteral("qmParmVal"));
              // These four receive the parser's side results. They are set here so that the answer
              // holds plain values even where the parser leaves one alone.
              int lenOrigin = 0, endPos = 0;
              bool err = false, limit = false;
              // A qmParseMode that is missing reads as 0. The parser sees the lists in the order
              // generated codes, generated values, codes, values, the same order listsOut()
              // expects.
              const QString s = parseSQL_StmtSQL(
                  a.str(QStringLiteral("qmStmtSQL")), a.str(QStringLiteral("qmDriverId")),
                  int(a.integer(QStringLiteral("qmParseMode"))), cg, vg, c, v, lenOrigin, endPos, err, limit);
              // An error in the statement is reported in qmErroreStmSQL and doesn't raise an
              // exception here, so "result" must be read together with that flag.
              J o{{kResult, s},
                  {QStringLiteral("qmLenOrigin"), lenOrigin},
                  {QStringLiteral("qmChrEndPosition"), endPos},
                  {QStringLiteral("qmErroreStmSQL"), err},
                  {QStringLiteral("qmHasLimitClause"), limit}};
              return listsOut(o, cg, vg, c, v);
          });
    r.add(QStringLiteral("parseSQL_StmtSQLParm"),
          QStringLiteral("substitute parameter values (qmDriverID, qmStmtSQL, qmAutoFillParm, four parameter lists)"),
          [](const ServiceArgs &a) {
              // As in the parser service, these are working copies that go in by reference and
              // come back in the answer.
              QStringList cg = a.list(QStringLiteral("qmParmCodGen")), vg = a.list(QStringLiteral("qmParmValGen"));
              QStringList c = a.list(QStringLiteral("qmParmCod")), v = a.list(QStringLiteral("qmParmVal"));
              // This service accepts two spellings of the driver input. qmDriverID wins if it is
              // there; a qmDriverId sent along with it is then not looked at and turns up in the
              // unread list. With neither the driver is an empty text.
              const QString driver = a.has(QStringLiteral("qmDriverID")) ? a.str(QStringLiteral("qmDriverID"))
                                                                         : a.str(QStringLiteral("qmDriverId"));
              // qmAutoFillParm is false unless given. It must be a JSON Boolean or a number, as
              // the text "true" ends in an input error.
              const QString s = parseSQL_StmtSQLParm(driver, a.str(QStringLiteral("qmStmtSQL")),
                                                     a.boolean(QStringLiteral("qmAutoFillParm")), cg, vg, c, v);
              // The lists are read out after the substitution, so they show what it made of them.
              return listsOut(J{{kResult, s}}, cg, vg, c, v);
          });
    r.add(QStringLiteral("tmAutoFillParm"), QStringLiteral("value as SQL literal unless a number (qmValue)"),
          [](const ServiceArgs &a) {
              return J{{kResult, tmAutoFillParm(a.str(QStringLiteral("qmValue")))}};
          });
    r.add(QStringLiteral("tmCheckParams"), QStringLiteral("false when a value already looks like SQL (qmParams)"),
          [](const ServiceArgs &a) {
              // The values are checked as one list and give a single answer; it doesn't tell which
              // of them was the cause.
              return J{{kResult, tmCheckParams(a.list(QStringLiteral("qmParams")))}};
          });
    r.add(QStringLiteral("tmCheckIsStrANumber"), QStringLiteral("whether the value is a number (qmValue)"),
          [](const ServiceArgs &a) {
              // A JSON number is turned into text before the test, so 12 and "12" are judged
              // alike.
              return J{{kResult, tmCheckIsStrANumber(a.str(QStringLiteral("qmValue")))}};
          });
    r.add(QStringLiteral("tmStringReplacePos"),
          QStringLiteral("replace delimited occurrences (qmValueNew, qmValueOld, qmStatement)"),
          [](const ServiceArgs &a) {
              // The new value comes before the old one, the other way round from
              // QString::replace(). Mixing them up would still compile, as all three are texts.
              return J{
                  {kResult, tmStringReplacePos(a.str(QStringLiteral("qmValueNew")), a.str(QStringLiteral("qmValueOld")),
                                               a.str(QStringLiteral("qmStatement")))}};
          });
    r.add(QStringLiteral("parseSQL_tmCountChar"), QStringLiteral("odd number of qmRDA in qmSTR"),
          [](const ServiceArgs &a) {
              // The counted character passes through oneChar(), so a missing qmRDA is an input
              // error and not a count of zero.
              return J{
                  {kResult, parseSQL_tmCountChar(a.str(QStringLiteral("qmSTR")), oneChar(a, QStringLiteral("qmRDA")))}};
          });
    r.add(QStringLiteral("tmExtractSpecialChangeValue"),
          QStringLiteral(
              "date placeholders and parameter codes in a value (qmStringValue, qmParmCod, qmParmValue[, qmNow])"),
          [](const ServiceArgs &a) {
              // The codes and the values are two separate lists matched outside this service, so a
              // caller has to send them in the same order. qmNow is optional and read by nowOf().
              return J{{kResult, tmExtractSpecialChangeValue(a.str(QStringLiteral("qmStringValue")),
                                                             a.list(QStringLiteral("qmParmCod")),
                                                             a.list(QStringLiteral("qmParmValue")), nowOf(a))}};
          });
    r.add(QStringLiteral("tmExtractSpecialCommandFromSQL"),
          QStringLiteral("directives of a packed query text (qmStmtSQL, qmParmCod, qmParmValue[, qmNow])"),
          [](const ServiceArgs &a) {
              // Starts with the defaults of SpecialCommands. Four of its texts are then loaded
              // from the inputs before the call, so a caller can hand over values from an earlier
              // step and see what the directives make of them.
              SpecialCommands sc;
              sc.qmMailSubject = a.str(QStringLiteral("qmMailSubject"));
              sc.qmTargetFile = a.str(QStringLiteral("qmTargetFile"));
              sc.qmFromVirtual = a.str(QStringLiteral("qmFromVirtual"));
              sc.qmToTable = a.str(QStringLiteral("qmToTable"));
              // sc is filled by reference and is the whole outcome of the call, which is why the
              // preloading above has to come first.
              tmExtractSpecialCommandFromSQL(a.str(QStringLiteral("qmStmtSQL")), a.list(QStringLiteral("qmParmCod")),
                                             a.list(QStringLiteral("qmParmValue")), sc, nowOf(a));
              // This answer has no "result" key, since the outcome is the set of fields. The mail
              // addresses and the body are arrays, the last three entries Booleans. A new field in
              // SpecialCommands has to be added here too, or callers won't see it.
              return J{{QStringLiteral("qmMailAddressTo"), toJsonArray(sc.qmMailAddressTo)},
                       {QStringLiteral("qmMailAddressCC"), toJsonArray(sc.qmMailAddressCC)},
                       {QStringLiteral("qmMailAddressBCC"), toJsonArray(sc.qmMailAddressBCC)},
                       {QStringLiteral("qmMailBody"), toJsonArray(sc.qmMailBody)},
                       {QStringLiteral("qmMailSubject"), sc.qmMailSubject},
                       {QStringLiteral("qmTargetFile"), sc.qmTargetFile},
                       {QStringLiteral("qmFromVirtual"), sc.qmFromVirtual},
                       {QStringLiteral("qmToTable"), sc.qmToTable},
                       {QStringLiteral("qmInBodyAttached"), sc.qmInBodyAttached},
                       {QStringLiteral("qmAutoCheckparmOff"), sc.qmAutoCheckparmOff},
                       {QStringLiteral("qmNoDBConnection"), sc.qmNoDBConnection}};
          });
    r.add(QStringLiteral("tmChangeTableName"),
          QStringLiteral("resolve catalog placeholders (qmUSR, qmSQL, qmENV, qmSEL, usrKinDDMskCenterDB2Alias)"),
          [](const ServiceArgs &a) {
              // The user comes first, then the statement, then the environment. The last input has
              // no qm prefix, and a misspelt one would silently count as an empty text.
              return J{{kResult, tmChangeTableName(a.str(QStringLiteral("qmUSR")), a.str(QStringLiteral("qmSQL")),
                                                   a.str(QStringLiteral("qmENV")), a.boolean(QStringLiteral("qmSEL")),
                                                   a.str(QStringLiteral("usrKinDDMskCenterDB2Alias")))}};
          });
    r.add(QStringLiteral("tmReplaceQuotesInStmtSQL"),
          QStringLiteral("rewrite empty literals (qmDriverId, qmOpSystem, qmSQL)"), [](const ServiceArgs &a) {
              // Driver and operating system both go along with the text, so a caller that leaves
              // them out gets the treatment for empty names.
              return J{{kResult,
                        tmReplaceQuotesInStmtSQL(a.str(QStringLiteral("qmDriverId")),
                                                 a.str(QStringLiteral("qmOpSystem")), a.str(QStringLiteral("qmSQL")))}};
          });
    r.add(
        QStringLiteral("tmPackageString"),
        QStringLiteral("cut a long literal into concatenated pieces (qmValueStr, qmDriverId, qmOpSystem, qmMaxLenStm)"),
        [](const ServiceArgs &a) {
            // Without qmMaxLenStm, or with null, the limit is 70. A text such as "40" is accepted
            // as a number too, while "40.5" is refused and the JSON number 40.5 is cut to 40.
            return J{{kResult, tmPackageString(a.str(QStringLiteral("qmValueStr")), a.str(QStringLiteral("qmDriverId")),
                                               a.str(QStringLiteral("qmOpSystem")),
                                               int(a.integer(QStringLiteral("qmMaxLenStm"), 70)))}};
        });
    r.add(QStringLiteral("tmSetFieldName"), QStringLiteral("column name, double-quoted when needed (qmFieldName)"),
          [](const ServiceArgs &a) {
              return J{{kResult, tmSetFieldName(a.str(QStringLiteral("qmFieldName")))}};
          });
    r.add(QStringLiteral("tmCheckSpecialKey"), QStringLiteral("special value keyword (qmSTR)"),
          [](const ServiceArgs &a) {
              return J{{kResult, tmCheckSpecialKey(a.str(QStringLiteral("qmSTR")))}};
          });
    r.add(
        QStringLiteral("tmCheckTokenInString"), QStringLiteral("token as a whole word (qmToken, qmStr)"),
        [](const ServiceArgs &a) {
            // The token comes first and the text to search second; both are texts, so a swap isn't
            // caught by the compiler.
            return J{{kResult, tmCheckTokenInString(a.str(QStringLiteral("qmToken")), a.str(QStringLiteral("qmStr")))}};
        });
    r.add(QStringLiteral("tmExeCleanString"), QStringLiteral("control characters blanked (qmStr)"),
          [](const ServiceArgs &a) {
              // Only the text goes in here; the service below also takes the driver, so the two
              // aren't interchangeable.
              return J{{kResult, tmExeCleanString(a.str(QStringLiteral("qmStr")))}};
          });
    r.add(QStringLiteral("tmExeCleanStringExtra"),
          QStringLiteral("non-printable and non-ASCII blanked (qmDriverId, qmStrValue)"), [](const ServiceArgs &a) {
              return J{{kResult, tmExeCleanStringExtra(a.str(QStringLiteral("qmDriverId")),
                                                       a.str(QStringLiteral("qmStrValue")))}};
          });
    r.add(QStringLiteral("tmExeSplitToList"), QStringLiteral("split at a separator (qmStr, qmSep)"),
          [](const ServiceArgs &a) {
              // The separator must be exactly one character: ";" is accepted, while "||" or a
              // missing qmSep ends in an input error before anything is split.
              return J{{kResult, toJsonArray(tmExeSplitToList(a.str(QStringLiteral("qmStr")),
                                                              oneChar(a, QStringLiteral("qmSep"))))}};
          });
}

} // namespace pkq
