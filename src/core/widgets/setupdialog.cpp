/*
 * Lets the user edit the base folder, the pilot file and the SMTP settings text. The fields are
 * filled from the application paths and from the caller's settings, which the dialog holds by
 * reference. Those settings stay untouched until "Conferma", which copies the fields back, raises
 * usrUpdateConfig, calls tmGetConfig and closes the dialog. The caller learns of the change
 * through configChanged(), which reads that same flag.
 */
#include "core/widgets/setupdialog.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/opendocument.h"
#include "core/pkqerror.h"
#include "core/templatepilot.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace pkq {

QString TfrmSetUp::defaultBaseFolder()
{
    // Only composes the path and does not create the folder. The trailing separator matches the
    // form in which btnExeStdClick() stores a base folder.
    return withTrailingSeparator(QDir::tempPath() + QStringLiteral("/corvinapkQ"));
}

// settings is kept as a reference and must outlive the dialog; the driver id and the configuration
// path are copied.
TfrmSetUp::TfrmSetUp(const QString &xthDriverId, ConfigSettings &settings, const QString &configPath, QWidget *parent)
    : QDialog(parent), m_driverId(xthDriverId), m_settings(settings), m_configPath(configPath)
{
    setObjectName(QStringLiteral("frmSetUp"));
    setWindowTitle(QStringLiteral("Configurazione ambiente"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;

    nmDirBase = new QLineEdit(this);
    nmDirBase->setObjectName(QStringLiteral("nmDirBase"));
    const QString base = appPaths().baseFolder;
    // The configured folder is offered only if it exists as a directory; an empty path, a missing
    // folder or a plain file gives the default instead. "Conferma" stores whatever the field
    // shows, so confirming the default replaces the configured path.
    nmDirBase->setText(!base.isEmpty() && QFileInfo(base).isDir() ? base : defaultBaseFolder());
    form->addRow(new QLabel(QStringLiteral("Cartella di base"), this), nmDirBase);

    nmPackedQueryFileDriver = new QLineEdit(settings.tmPackedQueryFileDriver, this);
    nmPackedQueryFileDriver->setObjectName(QStringLiteral("nmPackedQueryFileDriver"));
    btnOpnDoc = new QToolButton(this);
    btnOpnDoc->setObjectName(QStringLiteral("btnOpnDoc"));
    btnOpnDoc->setText(QStringLiteral("..."));
    btnOpnDoc->setToolTip(QStringLiteral("Seleziona pilota"));
    btnGenDrv = new QToolButton(this);
    btnGenDrv->setObjectName(QStringLiteral("btnGenDrv"));
    btnGenDrv->setText(QStringLiteral("XLSX"));
    btnGenDrv->setToolTip(QStringLiteral("Genera il template XLSX pilota"));
    btxOpnFile = new QPushButton(QStringLiteral("Visualizza"), this);
    btxOpnFile->setObjectName(QStringLiteral("btxOpnFile"));
    auto *pilotRow = new QHBoxLayout;
    pilotRow->addWidget(nmPackedQueryFileDriver, 1);
    pilotRow->addWidget(btnOpnDoc);
    pilotRow->addWidget(btnGenDrv);
    pilotRow->addWidget(btxOpnFile);
    form->addRow(new QLabel(QStringLiteral("Packed Query - Seleziona driver pilota "), this), pilotRow);

    nmPackedSmtpSendEMail = new QLineEdit(settings.tmPackedSmtpSendEMail, this);
    nmPackedSmtpSendEMail->setObjectName(QStringLiteral("nmPackedSmtpSendEMail"));
    // The text cannot be typed: it enters through "Incolla" as one whole string and leaves through
    // "Cancella".
    nmPackedSmtpSendEMail->setReadOnly(true);
    nmPackedSmtpSendEMail->setToolTip(QStringLiteral("SMTP stringa: Port;Host;Tls;User;Password"));
    btxCpyCfgSmtp = new QPushButton(QStringLiteral("Incolla"), this);
    btxCpyCfgSmtp->setObjectName(QStringLiteral("btxCpyCfgSmtp"));
    btxResetCfgSmtp = new QPushButton(QStringLiteral("Cancella"), this);
    btxResetCfgSmtp->setObjectName(QStringLiteral("btxResetCfgSmtp"));
    auto *smtpRow = new QHBoxLayout;
    smtpRow->addWidget(nmPackedSmtpSendEMail, 1);
    smtpRow->addWidget(btxCpyCfgSmtp);
    smtpRow->addWidget(btxResetCfgSmtp);
    form->addRow(new QLabel(QStringLiteral("Smtp eMail - stringa di configurazione"), this), smtpRow);
    layout->addLayout(form);

    btnExeStd = new QPushButton(QStringLiteral("Conferma"), this);
    btnExeStd->setObjectName(QStringLiteral("btnExeStd"));
    BtnCloExe = new QPushButton(QStringLiteral("Uscita"), this);
    BtnCloExe->setObjectName(QStringLiteral("BtnCloExe"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnExeStd);
    buttons->addWidget(BtnCloExe);
    layout->addLayout(buttons);

    // Every handler reports its errors in the standard error box and leaves the dialog open.
    auto guarded = [](auto fn) {
        // The returned lambda holds its own copy of fn, since it is called long after the
        // constructor has ended. Exceptions are stopped here because Qt does not support letting
        // them pass out of a slot; types not derived from std::exception are not caught.
        return [fn]() {
            try {
                fn();
            } catch (const std::exception &e) {
                ui().showError(errorText(e));
            }
        };
    };
    connect(btxOpnFile, &QPushButton::clicked, this, guarded([this] { btxOpnFileClick(); }));
    connect(btnOpnDoc, &QToolButton::clicked, this, guarded([this] { btnOpnDocClick(); }));
    connect(btnGenDrv, &QToolButton::clicked, this, guarded([this] { btnGenDrvClick(); }));
    connect(btxCpyCfgSmtp, &QPushButton::clicked, this, guarded([this] { btxCpyCfgSmtpClick(); }));
    // This empties the field alone; the stored setting changes when "Conferma" is pressed.
    connect(btxResetCfgSmtp, &QPushButton::clicked, this, [this] { nmPackedSmtpSendEMail->clear(); });
    connect(btnExeStd, &QPushButton::clicked, this, guarded([this] { btnExeStdClick(); }));
    connect(BtnCloExe, &QPushButton::clicked, this, &QDialog::reject);
    resize(760, 180);
}

void TfrmSetUp::btxOpnFileClick()
{
    // The converted path is used just for opening. The field keeps the text as entered, and
    // btnExeStdClick() stores it unconverted.
    tmGlobalOpenDocument(tmEnvVarConversion(nmPackedQueryFileDriver->text().trimmed()));
}

void TfrmSetUp::btnOpnDocClick()
{
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Seleziona pilota"), QString(),
        QStringLiteral("formato XLS (*.xlsx);;formato CSV (*.Csv *.csv);;formato TXT (*.Txt *.txt)"));
    // A cancelled file dialog returns an empty string, and the previous pilot path then stays in
    // the field.
    if (!file.isEmpty())
        nmPackedQueryFileDriver->setText(file);
}

void TfrmSetUp::btnGenDrvClick()
{
    // Declared outside the block so that it outlives the BusyScope. The scope ends before the
    // document is opened, and also before the wrapper shows an error if the generation throws.
    QString target;
    {
        BusyScope busy;
        // Uses the folder now in the field, even if it has not been confirmed yet.
        target = tmGenerateTemplatePilot(withTrailingSeparator(nmDirBase->text().trimmed()));
    }
    tmGlobalOpenDocument(target);
}

void TfrmSetUp::btxCpyCfgSmtpClick()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    // tmRaiseErrorMessage() must not return here, because the line after it reads data, which may
    // be null. Text made only of blanks passes this test and is trimmed to an empty field.
    if (!data || !data->hasText() || data->text().isEmpty())
        tmRaiseErrorMessage(QStringLiteral("Non sono presenti dati negli Appunti."));
    nmPackedSmtpSendEMail->setText(data->text().trimmed());
}

void TfrmSetUp::btnExeStdClick()
{
    // The base folder goes into the shared application paths, not into m_settings. It and the
    // other values are set before tmGetConfig() is called, and accept() comes last, so an
    // exception on the way leaves the dialog open for another try.
    appPaths().baseFolder = withTrailingSeparator(nmDirBase->text().trimmed());
    m_settings.tmPackedQueryFileDriver = nmPackedQueryFileDriver->text().trimmed();
    m_settings.tmPackedSmtpSendEMail = nmPackedSmtpSendEMail->text().trimmed();
    m_settings.usrUpdateConfig = true;
    tmGetConfig(0, m_settings, m_configPath);
    tmMessageZptBox(windowTitle(), QStringLiteral("Aggiornamento dei parametri di configurazione eseguito."));
    accept();
}

} // namespace pkq
