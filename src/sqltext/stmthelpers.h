#pragma once
// Statement text helpers: catalog placeholders, the empty-literal rewrite, cutting long literals
// into concatenated pieces, column names, special value keywords, whole words, cleaning and
// splitting raw text.
#include <QString>
#include <QStringList>

namespace pkq {

struct CatalogPlaceholder {
    QChar kind;   // U, G, L, Q, I, T, O
    QString name; // with its leading "#"
};
const QList<CatalogPlaceholder> &catalogPlaceholders();

// "#CURRENTTIMESTAMP#CURRENTDATE#NULL#TRUE#FALSE#"
const QString &specialValueKeywords();

// Resolves the "#" placeholders of the system's SQL templates. qmGeneralSchema is the
// general-tables schema setting (usrKinDDMskCenterDB2Alias): with an "&" it names the schema of
// the general tables on Db2.
QString tmChangeTableName(const QString &qmUSR, const QString &qmSQL, const QString &qmENV, bool qmSEL,
                          const QString &qmGeneralSchema);
QString tmReplaceQuotesInStmtSQL(const QString &qmDriverId, const QString &qmOpSystem, const QString &qmSQL);
QString tmPackageString(const QString &qmValueStr, const QString &qmDriverId, const QString &qmOpSystem,
                        int qmMaxLenStm);
QString tmSetFieldName(const QString &qmFieldName);
bool tmCheckSpecialKey(const QString &qmSTR);
bool tmCheckTokenInString(const QString &qmToken, const QString &qmStr);
QString tmExeCleanString(const QString &qmStr);
QString tmExeCleanStringExtra(const QString &qmDriverId, const QString &qmStrValue);
QStringList tmExeSplitToList(const QString &qmStr, QChar qmSep);

} // namespace pkq
