#pragma once
// "Conferma esecuzione e impostazione parametri": the run is confirmed and the parameter values
// filled in before a packed query runs.
#include "core/interaction.h"

#include <QDialog>
#include <QPointer>

class QAction;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace pkq {

class TfrmGenParm : public QDialog {
    Q_OBJECT
public:
    explicit TfrmGenParm(ParameterRequest &request, QWidget *parent = nullptr);

    // Shows the dialog modally over parent; true when a run button was pressed.
    static bool askParameters(QWidget *parent, ParameterRequest &request);

    ParameterRequest &request() { return m_req; }
    QStringList selParmCodPrefix;

    QTableWidget *tmGRD_REC;
    QPushButton *BtnOpnPkq, *BtnExeStd, *BtnExeMul, *BtnResPrm, *BtnCloExe, *BtnRicVar;
    QAction *mnuRicVar;   // "Riconoscimento automatico variabili"
    QGroupBox *panDetail; // "Inserimento di dettaglio della variabile"
    QPlainTextEdit *edtDetail;
    QList<QLabel *> detailPanels; // 0 row, 2 length, 4 preview
    QPushButton *btnDetConferma, *btnDetReset, *btnDetAnnulla;

    void BtnExeStdClick() { runClick(1); }
    void BtnExeMulClick() { runClick(2); }
    void BtnResPrmClick();
    void BtnCloExeClick();
    void BtnOpnPkqClick();
    void BtnRicVarClick();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void fillGrid();
    void applyRecognition(bool on);
    void runClick(int go);
    void commitCellEditor();
    void openDetail(int row);
    void closeDetail();
    void updateDetailStatus();
    QPushButton *visibleRunButton() const;

    ParameterRequest &m_req;
    int m_detailRow = -1;  // row whose "..." cell is selected
    int m_editingRow = -1; // row shown in the detail editor
    bool m_shownOnce = false;
    QPointer<QWidget> m_cellEditor;
};

} // namespace pkq
