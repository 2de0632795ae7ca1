#pragma once
// The import window "Conferma importazione dati" (TfrmImportFileDef): the target table (given by
// the caller, not changeable), the source file with its chooser and "Visualizza", "Esegue" and
// "Uscita", and while loading a progress bar, its percentage and "Interrompi". The load itself is
// the headless TzptImportLoader.
#include "import/importload.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

namespace pkq {

class DbConnection;

class TfrmImportFileDef : public QDialog {
    Q_OBJECT
public:
    TfrmImportFileDef(DbConnection &xthSqlCnn, const ImportSettings &qmSettings, QWidget *parent = nullptr);
    ~TfrmImportFileDef() override;

    // Results read by the caller after the window closes.
    bool srcSelected = false;
    qint64 srcTotalRecord = 0;
    QString srcTableNameCreated;
    int srcFilterIndex = 5; // the file chooser's last filter (1 .. 5)
    ImportOutcome outcome;

    // The file chooser's filter.
    static QString fileFilter();
    QString sourceFile() const;

    QComboBox *cbxTable;
    QComboBox *cbxSource;
    QToolButton *btxChoose;
    QLineEdit *edtCommit;   // records per transaction; empty: no intermediate commits
    QPushButton *btnView;   // "Visualizza"
    QPushButton *btnRun;    // "Esegue"
    QPushButton *btnExit;   // "Uscita"
    QPushButton *btnStop;   // "Interrompi"
    QProgressBar *prbLoad;
    QLabel *lblPercent;

public slots:
    // "Esegue": the load, with its messages through the user interaction.
    void btnRunClick();
    // "Interrompi": asks for confirmation and stops after the current record.
    void btnStopClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void chooseFile();
    void viewFile();
    void setLoading(bool on);

    DbConnection &m_cnn;
    ImportSettings m_settings;
    TzptImportLoader *m_loader = nullptr;
    bool m_autoStarted = false;
};

// The entry of the result grid's "Importa Dati": the target is qmTableName (split at its first
// point into owner and table; no point: the connection's user is the owner), header row present,
// run mode 0. Returns srcSelected; qmStatusText (when given) receives the status bar's text.
bool runImportIntoTable(QWidget *parent, DbConnection &qmConnection, const QString &qmDriverId,
                        const QString &qmOpSystem, const QString &qmTableName, QChar qmSeparator = QLatin1Char(';'),
                        QString *qmStatusText = nullptr);

// Installs the window for a command IMPORTDATAFROMFILE that names no file (run mode 0).
void installImportDialog(QWidget *parent);

} // namespace pkq
