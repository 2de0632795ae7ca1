#pragma once
// "Conferma interruzione": asked when the stop button is pressed during a run.
#include <QDialog>

class QLabel;
class QPushButton;

namespace pkq {

class TfrmProgressBar : public QDialog {
    Q_OBJECT
public:
    // qmPercentText: the percent text of result status panel 1.
    explicit TfrmProgressBar(const QString &qmPercentText, QWidget *parent = nullptr);

    QLabel *lblAvanzamento;
    QPushButton *btnInterrompe; // accepts: the run stops
    QPushButton *btnProsegue;   // rejects: the run goes on
};

} // namespace pkq
