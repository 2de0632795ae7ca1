/*
 * Searches and replaces in a list of lines one match at a time, keeps a history of texts, and
 * saves the mass parameter file. The search state carries the position between calls: tmSearchStep
 * reads the start line and character, and moves them past the match it reports. Repeating the call
 * therefore walks through the text, which is how tmSearchWholeText counts its matches. Lines are
 * counted from 0 and characters from 1.
 */
#include "texttools/textsearch.h"

#include "core/helpers.h"
#include "core/pkqerror.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace pkq {

// The newest text stands first. Removing an earlier copy before the insertion moves a repeated
// text to the front instead of listing it twice, and the oldest entries drop off the end.
void tmPushHistory(QStringList &qmHistory, const QString &qmText)
{
    if (qmText.isEmpty())
        return;
    qmHistory.removeAll(qmText);
    qmHistory.prepend(qmText);
    while (qmHistory.size() > kTextHistoryMax)
        qmHistory.removeLast();
}

QString tmHistoryText(const QStringList &qmHistory) { return qmHistory.join(QStringLiteral("\r\n")); }

// Reads back what tmHistoryText joined, in the same order. An entry that holds a line break itself
// comes back as several entries.
QStringList tmHistoryFromText(const QString &qmText)
{
    QStringList out;
    for (const QString &line : tmSplitTextLines(qmText))
        if (!line.isEmpty() && out.size() < kTextHistoryMax)
            out.append(line);
    return out;
}

// The text after the last break is always added, even when empty: "a\r\n" gives "a" and "", and an
// empty text gives one empty line.
QStringList tmSplitTextLines(const QString &qmText)
{
    QStringList lines;
    const qsizetype n = qmText.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = qmText.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(qmText.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && qmText.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    lines.append(qmText.mid(start));
    return lines;
}

namespace {
// Lines passed without a match before the retry counter starts again.
constexpr qint64 kRetryLines = 10000;
} // namespace

// Finds the next match at or after the position in qmState and, when gbReplace is set, replaces it
// in qmLines. An empty search text returns at once with found false and the position unchanged.
TextStepResult tmSearchStep(QStringList &qmLines, TextSearchState &qmState)
{
    TextStepResult r;
    qmState.gbFoundSearchText = false;
    const QString &what = qmState.gsSearchText;
    if (what.isEmpty())
        return r;
    // "Maiuscole/minuscole" ticked: the comparison ignores letter case; unticked it is exact.
    const Qt::CaseSensitivity cs = qmState.gbSearchCaseSensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const int column = qmState.gnSearchPositionText;
    const qsizetype len = what.size();
    int line = qMax(0, qmState.gnStartLine);
    qsizetype from = qMax(1, qmState.gnStartChar) - 1; // 0-based
    qmState.gnRetryCount = 0;
    // One loop over the lines: the depth never grows with the text.
    for (; line < qmLines.size(); ++line, from = 0) {
        const QString &text = qmLines.at(line);
        qsizetype pos = -1;
        // With a column set, the text must begin exactly there; the length test rejects lines too
        // short to hold it.
        if (column > 0) {
            const qsizetype at = column - 1;
            if (at >= from && at + len <= text.size() && QStringView(text).mid(at, len).compare(what, cs) == 0)
                pos = at;
        } else if (from <= text.size()) {
            pos = text.indexOf(what, from, cs);
        }
        if (pos < 0) {
            if (++qmState.gnRetryCount >= kRetryLines)
                qmState.gnRetryCount = 0;
            continue;
        }
        r.found = true;
        r.line = line;
        r.charPos = int(pos) + 1;
        if (qmState.gbReplace) {
            qmLines[line].replace(pos, len, qmState.gsReplaceText);
            r.length = int(qmState.gsReplaceText.size());
            // Goes on behind the inserted text, so replacing "a" with "aa" does not find its own
            // result again and a repeated call comes to an end.
            qmState.gnStartChar = int(pos + qmState.gsReplaceText.size()) + 1;
        } else {
            r.length = int(len);
            // Goes on one character after the start of the match, so overlapping matches count:
            // "aa" is found twice in "aaa".
            qmState.gnStartChar = int(pos) + 2;
        }
        qmState.gnStartLine = line;
        // A column can match only once per line, so the next step starts on the following line.
        if (column > 0) {
            qmState.gnStartLine = line + 1;
            qmState.gnStartChar = 1;
        }
        qmState.gbFoundSearchText = true;
        qmState.gnFndPosLine = line;
        qmState.gnFndPosChar = r.charPos;
        return r;
    }
    r.pastLastLine = true;
    // Leaves the position behind the last line, so further calls find nothing until the caller
    // sets a new start.
    qmState.gnStartLine = int(qmLines.size());
    qmState.gnStartChar = 1;
    return r;
}

// Counts from the current position in qmState, not from the first line, so the caller must reset
// the start to cover the whole text.
qint64 tmSearchWholeText(QStringList &qmLines, TextSearchState &qmState)
{
    qint64 count = 0;
    if (qmState.gsSearchText.isEmpty())
        return 0;
    while (tmSearchStep(qmLines, qmState).found)
        ++count;
    return count;
}

QString tmSearchNotFoundMessage(const TextSearchState &qmState)
{
    return (qmState.gbReplace ? QStringLiteral("Stringa da sostituire [") : QStringLiteral("Stringa ["))
           + qmState.gsSearchText + QStringLiteral("] non rilevata");
}

QString tmSearchWholeTextMessage(const TextSearchState &qmState, qint64 qmCount)
{
    QString msg = qmState.gbReplace ? QStringLiteral("Sostituzione multipla") : QStringLiteral("Ricerca multipla");
    msg += QStringLiteral(" della stringa [") + qmState.gsSearchText + QStringLiteral("] ");
    if (qmState.gnSearchPositionText > 0)
        msg += QStringLiteral(", nella colonna indicata ") + QString::number(qmState.gnSearchPositionText);
    msg += QStringLiteral(", è stata processata n. ") + QString::number(qmCount) + QStringLiteral(" volte.");
    return msg;
}

// Creates the folder if it does not exist. "TXT" is appended directly, so baseFolder must end with
// a separator for the folder to lie inside it.
QString tmMassParamFileName()
{
    const QString folder = appPaths().baseFolder + QStringLiteral("TXT");
    QDir().mkpath(folder);
    return folder + pathSeparator() + QStringLiteral("ParametriMassivi.TXT");
}

// Drops blank lines at the end only; those in between are kept. A text with nothing else throws
// before the file is opened, so an existing file stays as it was.
void tmSaveMassParamFile(const QString &qmFileName, const QString &qmText)
{
    QStringList lines = tmSplitTextLines(qmText);
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        throw PkqError(QStringLiteral("Nessun elemento presente, impossibile proseguire."));
    QSaveFile f(qmFileName);
    if (!f.open(QIODevice::WriteOnly))
        throw PkqError(QStringLiteral("Salvataggio file [") + qmFileName + QStringLiteral("] non riuscito: ")
                       + f.errorString());
    f.write(ansiEncode(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    // QSaveFile writes to a temporary file and replaces the target only here. An earlier write
    // error also makes the commit fail, which is why write is not checked separately.
    if (!f.commit())
        throw PkqError(QStringLiteral("Salvataggio file [") + qmFileName + QStringLiteral("] non riuscito: ")
                       + f.errorString());
}

QString tmMassParamSavedMessage()
{
    return QStringLiteral("[") + QStringLiteral("Parametri Massivi") + QStringLiteral("]\r\n\r\n")
           + QStringLiteral("Salvataggio elementi nel file dei Parametri Massivi, eseguito con esito positivo.");
}

} // namespace pkq
