#pragma once
// Search and replace over a text held as lines, without any widget: the state kept while the
// text window is open, the histories, one step, the whole-text pass and the messages.
#include <QString>
#include <QStringList>

namespace pkq {

// The search state of the text window. Lines are 0-based, characters and columns 1-based.
struct TextSearchState {
    QString gsSearchText;
    QStringList gsSearchTextHistory; // newest first, at most 10
    QString gsReplaceText;
    QStringList gsReplaceTextHistory;   // newest first, at most 10
    bool gbSearchGoFromCaret = false;   // "Prosegue dal cursore"
    bool gbSearchCaseSensitive = true;  // "Maiuscole/minuscole": ticked = letter case ignored
    bool gbSearchSelectionOnly = false; // "Posizione Esatta Colonna"
    bool gbSearchWholeWords = false;    // "Elaborazione Integrale Testo"
    bool gbReplace = false;
    bool gbStartSearch = false;
    bool gbFoundSearchText = false;
    int gnSearchPositionText = 0; // column, 0 = any
    int gnStartLine = 0;
    int gnStartChar = 1;
    int gnFndPosLine = -1;
    int gnFndPosChar = 0;
    qint64 gnRetryCount = 0;
};

// Histories hold at most this many entries.
constexpr int kTextHistoryMax = 10;

// Puts qmText at the top of the history (removing an equal entry further down), keeps 10 entries.
// An empty text leaves the history as it is.
void tmPushHistory(QStringList &qmHistory, const QString &qmText);
// The history as the window keeps it: one entry per line.
QString tmHistoryText(const QStringList &qmHistory);
QStringList tmHistoryFromText(const QString &qmText);

// Where the match of a step lies (line 0-based, character 1-based) and whether it was found.
struct TextStepResult {
    bool found = false;
    int line = -1;
    int charPos = 0;           // 1-based start of the match
    int length = 0;            // length of what now stands there (replacement or match)
    bool pastLastLine = false; // the scan ran past the last line (the window beeps)
};

// One step from qmState.gnStartLine / gnStartChar over qmLines. When qmState.gbReplace the match is
// replaced in qmLines. On a match the found position is recorded and the next start set; without
// one gbFoundSearchText becomes false. An empty search text does nothing.
TextStepResult tmSearchStep(QStringList &qmLines, TextSearchState &qmState);

// The whole-text pass: steps from the current start until one finds nothing. Returns the count.
qint64 tmSearchWholeText(QStringList &qmLines, TextSearchState &qmState);

// "Stringa [" + text + "] non rilevata" or, replacing, "Stringa da sostituire [" + text + "] non rilevata".
QString tmSearchNotFoundMessage(const TextSearchState &qmState);
// "Ricerca multipla" / "Sostituzione multipla" + " della stringa [" + text + "] " (+ ", nella colonna
// indicata " + column) + ", è stata processata n. " + count + " volte."
QString tmSearchWholeTextMessage(const TextSearchState &qmState, qint64 qmCount);

// Splits a text into lines at CR LF, LF or CR, as an editor shows them: a final line end is
// followed by one empty line, and an empty text is one empty line.
QStringList tmSplitTextLines(const QString &qmText);

// ---- the mass-parameter file -----------------------------------------------------------------
// The file the text window saves its lines to: base folder + "TXT" + separator +
// "ParametriMassivi.TXT" (the folder is created when missing).
QString tmMassParamFileName();
// Writes the lines (ANSI, CR LF) to the file. Raises "Nessun elemento presente, impossibile
// proseguire." when the text has no element (empty or blank), and an error naming the file when
// it cannot be written.
void tmSaveMassParamFile(const QString &qmFileName, const QString &qmText);
// The message shown after a successful save.
QString tmMassParamSavedMessage();

} // namespace pkq
