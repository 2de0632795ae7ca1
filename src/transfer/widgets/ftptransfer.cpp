/*
 * Runs one host transfer behind a modal dialog. exec registers the window as the transfer's view,
 * the first show queues the run, and the transfer reports back through the set methods. The
 * button, the close box and Escape all end in askStop while a transfer is running, so the window
 * stays up until the run has returned. closeView therefore only leaves a flag, which is read after
 * run.
 */
#include "transfer/widgets/ftptransfer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace pkq {

TfrmFtpTransfer::TfrmFtpTransfer(HostTransfer &transfer, QWidget *parent) : QDialog(parent), m_transfer(transfer)
{
    setWindowTitle(QStringLiteral("FTP Transfer"));
    setModal(true);
    resize(640, 320);
    pbrTransfer = new QProgressBar(this);
    pbrTransfer->setObjectName(QStringLiteral("pbrTransfer"));
    pbrTransfer->setTextVisible(false);
    panPercent = new QLabel(this);
    panPercent->setObjectName(QStringLiteral("panPercent"));
    panPercent->setMinimumWidth(80);
    btnInterrompi = new QPushButton(QStringLiteral("Interrompi"), this);
    btnInterrompi->setObjectName(QStringLiteral("btnInterrompi"));
    btnInterrompi->setEnabled(false);
    // Push buttons in a QDialog are auto-default, so without this Enter could press "Interrompi".
    btnInterrompi->setAutoDefault(false);
    memLog = new QPlainTextEdit(this);
    memLog->setObjectName(QStringLiteral("memLog"));
    memLog->setReadOnly(true);

    auto *bar = new QHBoxLayout;
    bar->addWidget(pbrTransfer, 1);
    bar->addWidget(panPercent);
    bar->addWidget(btnInterrompi);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(memLog, 1);
    connect(btnInterrompi, &QPushButton::clicked, this, &TfrmFtpTransfer::btnInterrompiClick);
}

void TfrmFtpTransfer::present(HostTransfer &transfer)
{
    TfrmFtpTransfer window(transfer, QApplication::activeWindow());
    window.exec();
}

int TfrmFtpTransfer::exec()
{
    // Set before the modal loop, because the run starts inside it, and cleared afterwards, because
    // the window made by present dies while the transfer lives on.
    m_transfer.setView(this);
    const int r = QDialog::exec();
    m_transfer.setView(nullptr);
    return r;
}

void TfrmFtpTransfer::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window can be shown more than once; the flag keeps the transfer to a single run.
    if (m_started)
        return;
    m_started = true;
    // The transfer runs once the window is on screen; its steps let window messages through.
    QTimer::singleShot(0, this, [this] {
        m_transfer.run();
        if (m_closeWhenDone)
            accept();
    });
}

void TfrmFtpTransfer::closeEvent(QCloseEvent *event)
{
    // While a transfer runs, closing the window is a stop request like "Interrompi".
    if (m_transfer.running()) {
        event->ignore();
        btnInterrompiClick();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmFtpTransfer::reject()
{
    // Escape arrives here without a close event, so the same check is needed again.
    if (m_transfer.running()) {
        btnInterrompiClick();
        return;
    }
    QDialog::reject();
}

void TfrmFtpTransfer::btnInterrompiClick() { m_transfer.askStop(); }

void TfrmFtpTransfer::setCaption(const QString &text) { setWindowTitle(text); }

void TfrmFtpTransfer::setLogText(const QString &text) { memLog->setPlainText(text); }

void TfrmFtpTransfer::setProgress(qint64 max, qint64 position)
{
    // The bar holds int values, so both are capped at INT_MAX; a bare cast of 3000000000 would
    // come out negative.
    pbrTransfer->setMaximum(int(qMin<qint64>(max, INT_MAX)));
    pbrTransfer->setValue(int(qMin<qint64>(position, INT_MAX)));
}

void TfrmFtpTransfer::setPercentText(const QString &text) { panPercent->setText(text); }

void TfrmFtpTransfer::setStopEnabled(bool enabled) { btnInterrompi->setEnabled(enabled); }

void TfrmFtpTransfer::closeView()
{
    // Asked from inside the transfer: the window closes once the run has returned.
    m_closeWhenDone = true;
}

} // namespace pkq
