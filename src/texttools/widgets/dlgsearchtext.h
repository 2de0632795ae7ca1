#pragma once
// The search dialog ("Ricerca testo") of the text window and its replace variant
// ("Sostituzione testo"), which adds the replacement text with its history.
#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace pkq {

class TTextSearchDialog : public QDialog {
    Q_OBJECT
public:
    explicit TTextSearchDialog(QWidget *parent = nullptr);

    // The dialog's values (read and written by the window around exec()).
    QString searchText() const;
    void setSearchText(const QString &text);
    QStringList searchTextHistory() const;
    void setSearchTextHistory(const QStringList &history);
    int column() const; // "Colonna", 0 when empty
    void setColumn(int column);

    QComboBox *cbSearchText;
    QLineEdit *edSearchLength;   // "Lunghezza", read-only
    QLineEdit *edColumn;         // "Colonna", digits only
    QGroupBox *grpOptions;       // " Opzione "
    QCheckBox *chkCaseSensitive; // "Maiuscole/minuscole"
    QCheckBox *chkExactColumn;   // "Posizione Esatta Colonna"
    QCheckBox *chkWholeText;     // "Elaborazione Integrale Testo"
    QGroupBox *grpDirection;     // " Direzione ricerca "
    QRadioButton *rbFromStart;   // "Parte dall'inizio"
    QRadioButton *rbFromCaret;   // "Prosegue dal cursore"
    QPushButton *btnExecute;     // "Esegue"
    QPushButton *btnCancel;      // "Annulla"

    // "Esegue": an empty search text keeps the dialog open with its message; otherwise the texts
    // move to the top of their histories and the dialog closes accepted.
    void btnExecuteClick();

protected:
    QGridLayout *m_grid;
    int m_nextRow = 0;
    virtual void acceptValues();
};

class TTextReplaceDialog : public TTextSearchDialog {
    Q_OBJECT
public:
    explicit TTextReplaceDialog(QWidget *parent = nullptr);

    QString replaceText() const;
    void setReplaceText(const QString &text);
    QStringList replaceTextHistory() const;
    void setReplaceTextHistory(const QStringList &history);

    QComboBox *cbReplaceText;   // "&Sostituisci con:"
    QLineEdit *edReplaceLength; // its "Lunghezza"

protected:
    void acceptValues() override;
};

} // namespace pkq
