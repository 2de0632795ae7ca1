#pragma once
// Directives written in packed query text (CRVN_MAILADDRESSTO and the other CRVN_ words) and the
// substitution of date placeholders and parameter codes in their values.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace pkq {

struct SpecialCommands {
    QStringList qmMailAddressTo, qmMailAddressCC, qmMailAddressBCC, qmMailBody;
    QString qmMailSubject, qmTargetFile, qmFromVirtual, qmToTable;
    bool qmInBodyAttached = false;
    bool qmAutoCheckparmOff = false;
    bool qmNoDBConnection = false;
};

// Substitution passes of the parameter codes stop after this many, so that a value holding its
// own code cannot make them repeat without end.
constexpr int kMaxDirectiveSubstitutionPasses = 8;
// ... and stop once the value has grown beyond this many times its length (at least 64 K characters).
constexpr int kMaxDirectiveValueGrowth = 16;

// Date placeholders (#Data#, #Ora#, #yyyy#, #yy#, #mm#, and #dd#, #hh#, #nn#, #ss#) and parameter
// codes substituted, every single quote removed. qmNow is the moment the date placeholders use.
QString tmExtractSpecialChangeValue(const QString &qmStringValue, const QStringList &qmParmCod,
                                    const QStringList &qmParmValue, const QDateTime &qmNow);
QString tmExtractSpecialChangeValue(const QString &qmStringValue, const QStringList &qmParmCod,
                                    const QStringList &qmParmValue);

// Reads every directive of the text. The text outputs of io keep their values when no line sets
// them; the lists are replaced as a whole and the switches start false.
void tmExtractSpecialCommandFromSQL(const QString &qmStmtSQL, const QStringList &qmParmCod,
                                    const QStringList &qmParmValue, SpecialCommands &io, const QDateTime &qmNow);
void tmExtractSpecialCommandFromSQL(const QString &qmStmtSQL, const QStringList &qmParmCod,
                                    const QStringList &qmParmValue, SpecialCommands &io);

} // namespace pkq
