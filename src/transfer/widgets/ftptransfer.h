#pragma once
// The window "FTP Transfer" (TfrmFtpTransfer): progress bar with its percentage panel,
// "Interrompi" and the log memo of one host transfer (HostTransfer), which it runs as soon as it
// is shown and which closes it when done.
#include "transfer/hosttransfer.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace pkq {

class TfrmFtpTransfer : public QDialog, public HostTransferView {
    Q_OBJECT
public:
    explicit TfrmFtpTransfer(HostTransfer &transfer, QWidget *parent = nullptr);

    // Shows the window modally and runs the transfer in it.
    int exec() override;

    // The presenter the commands use: one modal window per transfer.
    static void present(HostTransfer &transfer);

    // ---- HostTransferView ----
    void setCaption(const QString &text) override;
    void setLogText(const QString &text) override;
    void setProgress(qint64 max, qint64 position) override;
    void setPercentText(const QString &text) override;
    void setStopEnabled(bool enabled) override;
    void closeView() override;

    // ---- controls ----
    QProgressBar *pbrTransfer = nullptr;
    QLabel *panPercent = nullptr;
    QPushButton *btnInterrompi = nullptr; // "Interrompi"
    QPlainTextEdit *memLog = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void btnInterrompiClick();

    HostTransfer &m_transfer;
    bool m_started = false;
    bool m_closeWhenDone = false;
};

} // namespace pkq
