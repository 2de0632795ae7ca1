#pragma once
#include "core/config.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace pkq {

// "Configurazione ambiente": base folder, pilot file and SMTP settings text.
class TfrmSetUp : public QDialog {
    Q_OBJECT
public:
    TfrmSetUp(const QString &xthDriverId, ConfigSettings &settings, const QString &configPath,
              QWidget *parent = nullptr);

    // True when "Conferma" stored the values.
    bool configChanged() const { return m_settings.usrUpdateConfig; }

    QLineEdit *nmDirBase;
    QLineEdit *nmPackedQueryFileDriver;
    QLineEdit *nmPackedSmtpSendEMail;
    QPushButton *btxOpnFile;
    QToolButton *btnOpnDoc;
    QToolButton *btnGenDrv;
    QPushButton *btxCpyCfgSmtp;
    QPushButton *btxResetCfgSmtp;
    QPushButton *btnExeStd;
    QPushButton *BtnCloExe;

    // The base folder shown when none is configured (the platform's temporary folder).
    static QString defaultBaseFolder();

private:
    void btxOpnFileClick();
    void btnOpnDocClick();
    void btnGenDrvClick();
    void btxCpyCfgSmtpClick();
    void btnExeStdClick();

    QString m_driverId;
    ConfigSettings &m_settings;
    QString m_configPath;
};

} // namespace pkq
