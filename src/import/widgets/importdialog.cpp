/*
 * Lets the user confirm and run an import, or runs it unattended, from a modal dialog. Its fields
 * and the caller's settings are combined into the settings of a loader that lives only during one
 * run; the loader's callbacks drive the caption and the progress row. The result stays in the
 * dialog's public members, which callers read once exec() has returned and before the dialog goes.
 * One entry point builds the settings itself and reports a status text, the other registers a
 * runner for loads started by a command.
 */
#include "import/widgets/importdialog.h"

#include "core/activitylog.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/opendocument.h"
#include "core/pkqerror.h"
#include "import/importcommand.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace pkq {

namespace {
// Doubles as a marker: sourceFile() compares the field with this exact text to tell that no file
// was chosen.
const QString kPickSource = QStringLiteral("..selezionare nome file di origine");
} // namespace

// The order counts: chooseFile() splits this text at ";;" and keeps the position from 1, so CSV is
// 2.
QString TfrmImportFileDef::fileFilter()
{
    return QStringLiteral("formato Testo (*.txt);;formato CSV (*.csv);;formato XLS (*.xlsx);;formato Json (*.json);;Tutto (*)");
}

TfrmImportFileDef::TfrmImportFileDef(DbConnection &xthSqlCnn, const ImportSettings &qmSettings, QWidget *parent)
    : QDialog(parent), m_cnn(xthSqlCnn), m_settings(qmSettings)
{
    setWindowTitle(QStringLiteral("Conferma importazione dati"));
    cbxTable = new QComboBox(this);
    const QString target = m_settings.tableOwner.isEmpty()
                               ? m_settings.tableName
                               : m_settings.tableOwner + QLatin1Char('.') + m_settings.tableName;
    // A virtual target has no table name worth showing, so a fixed label stands in for it.
    cbxTable->addItem(tmImportTargetIsVirtual(m_settings.tableName) ? QStringLiteral("tabella virtuale Primaria") : target);
    cbxTable->setEnabled(false); // limited selection: the caller's target only
    cbxSource = new QComboBox(this);
    cbxSource->setEditable(true);
    cbxSource->addItem(kPickSource);
    if (!m_settings.sourceFile.isEmpty())
        cbxSource->setEditText(m_settings.sourceFile);
    btxChoose = new QToolButton(this);
    btxChoose->setText(QStringLiteral("..."));
    edtCommit = new QLineEdit(m_settings.commitText, this);
    // Nine digits at most keep the number below the 32-bit limit (999999999 against 2147483647);
    // an empty field is accepted too.
    edtCommit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), edtCommit));
    edtCommit->setMaximumWidth(120);
    btnView = new QPushButton(QStringLiteral("Visualizza"), this);
    btnRun = new QPushButton(QStringLiteral("Esegue"), this);
    btnExit = new QPushButton(QStringLiteral("Uscita"), this);
    btnStop = new QPushButton(QStringLiteral("Interrompi"), this);
    prbLoad = new QProgressBar(this);
    lblPercent = new QLabel(this);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Tabella di destinazione"), this), 0, 0);
    grid->addWidget(cbxTable, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("File di origine"), this), 1, 0);
    grid->addWidget(cbxSource, 1, 1);
    grid->addWidget(btxChoose, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Record per commit"), this), 2, 0);
    grid->addWidget(edtCommit, 2, 1, Qt::AlignLeft);
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(prbLoad, 1);
    progressRow->addWidget(lblPercent);
    progressRow->addWidget(btnStop);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnView);
    buttons->addStretch(1);
    buttons->addWidget(btnRun);
    buttons->addWidget(btnExit);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(progressRow);
    layout->addLayout(buttons);
    // Needs every widget above to exist, since it shows, hides or enables most of them.
    setLoading(false);
    resize(620, 180);

    connect(btxChoose, &QToolButton::clicked, this, &TfrmImportFileDef::chooseFile);
    connect(btnView, &QPushButton::clicked, this, &TfrmImportFileDef::viewFile);
    connect(btnRun, &QPushButton::clicked, this, &TfrmImportFileDef::btnRunClick);
    connect(btnExit, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnStop, &QPushButton::clicked, this, &TfrmImportFileDef::btnStopClick);
    // Outside Interactive the source is fixed by the caller and showEvent() starts the load; only
    // Batch also minimizes the window.
    if (m_settings.mode != ImportRunMode::Interactive) {
        cbxSource->setEnabled(false);
        btxChoose->setEnabled(false);
        if (m_settings.mode == ImportRunMode::Batch)
            setWindowState(Qt::WindowMinimized);
    }
}

TfrmImportFileDef::~TfrmImportFileDef() = default;

// The trimmed file name, or an empty string while the placeholder stands. viewFile() ignores an
// empty name, btnRunClick() hands it to the loader.
QString TfrmImportFileDef::sourceFile() const
{
    const QString text = cbxSource->currentText().trimmed();
    return text == kPickSource ? QString() : text;
}

// Switches between idle and loading. Back in idle, the input fields are enabled again in
// Interactive mode only, the three buttons in every mode.
void TfrmImportFileDef::setLoading(bool on)
{
    prbLoad->setVisible(on);
    lblPercent->setVisible(on);
    btnStop->setVisible(on);
    cbxSource->setEnabled(!on && m_settings.mode == ImportRunMode::Interactive);
    btxChoose->setEnabled(!on && m_settings.mode == ImportRunMode::Interactive);
    edtCommit->setEnabled(!on && m_settings.mode == ImportRunMode::Interactive);
    btnView->setEnabled(!on);
    btnRun->setEnabled(!on);
    btnExit->setEnabled(!on);
}

void TfrmImportFileDef::chooseFile()
{
    const QStringList filters = fileFilter().split(QStringLiteral(";;"));
    // The clamp keeps the lookup inside the list: 0 gives the first filter, 9 gives the fifth.
    QString selected = filters.value(qBound(1, srcFilterIndex, int(filters.size())) - 1);
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Selezione file di origine"), QString(),
                                                      fileFilter(), &selected);
    if (file.isEmpty())
        return;
    // A filter not found gives -1 + 1 = 0, which the clamp above turns into the first filter next
    // time.
    srcFilterIndex = int(filters.indexOf(selected)) + 1;
    cbxSource->setEditText(file);
}

void TfrmImportFileDef::viewFile()
{
    const QString file = sourceFile();
    if (file.isEmpty())
        return;
    try {
        tmGlobalOpenDocument(file);
    } catch (const PkqError &e) {
        ui().showError(e.message());
    }
}

void TfrmImportFileDef::btnStopClick()
{
    // m_loader is set only during a run. A confirmed stop is just a request: the dialog returns to
    // idle when run() ends in btnRunClick().
    if (m_loader
        && ui().askYesNo(windowTitle(), QStringLiteral("Confermi interruzione dell'operazione di importazione?"), false))
        m_loader->requestStop();
}

void TfrmImportFileDef::btnRunClick()
{
    // Works on a copy, so each attempt takes the fields as they are now and m_settings keeps the
    // caller's values.
    ImportSettings s = m_settings;
    s.sourceFile = sourceFile();
    s.commitText = edtCommit->text().trimmed();
    TzptImportLoader loader(m_cnn, s);
    // Points to a local object, so both ways out below must clear it before returning.
    m_loader = &loader;
    const QString caption = windowTitle();
    loader.onCaption = [this](const QString &text) { setWindowTitle(text); };
    loader.onProgress = [this](qint64 pos, qint64 max) {
        // The bar takes int, so larger counts are capped before the cast; the percentage uses the
        // full 64-bit values.
        prbLoad->setMaximum(int(qMin<qint64>(max, INT_MAX)));
        prbLoad->setValue(int(qMin<qint64>(pos, INT_MAX)));
        lblPercent->setText(QLatin1Char('[') + QString::number(tmProgressPercent(pos, max)) + QStringLiteral("%]"));
    };
    setLoading(true);
    bool closeAfter = false;
    try {
        outcome = loader.run();
        srcSelected = outcome.srcSelected;
        srcTotalRecord = outcome.srcTotalRecord;
        srcTableNameCreated = outcome.srcTableNameCreated;
        // An interactive run that imported nothing leaves the dialog open for another try; the
        // other modes close in any case.
        closeAfter = outcome.srcSelected || m_settings.mode != ImportRunMode::Interactive;
    } catch (const std::exception &e) {
        // The dialog is idle again before the message appears. When run() throws, outcome and the
        // src members keep their previous values.
        m_loader = nullptr;
        setLoading(false);
        setWindowTitle(caption);
        ui().showError(errorText(e));
        // With nobody at the dialog, it must close itself or exec() would not return.
        if (m_settings.mode != ImportRunMode::Interactive)
            reject();
        return;
    }
    m_loader = nullptr;
    setLoading(false);
    setWindowTitle(caption);
    if (closeAfter)
        accept();
}

void TfrmImportFileDef::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Started by the command: the load runs as soon as the window is there.
    if (m_settings.mode != ImportRunMode::Interactive && !m_autoStarted) {
        // A window can be shown more than once; the flag keeps the load to a single automatic
        // start.
        m_autoStarted = true;
        // Deferred to the event loop: run directly here, the load would finish before exec() has
        // entered its loop, and accept() or reject() would have nothing to end.
        QTimer::singleShot(0, this, &TfrmImportFileDef::btnRunClick);
    }
}

bool runImportIntoTable(QWidget *parent, DbConnection &qmConnection, const QString &qmDriverId,
                        const QString &qmOpSystem, const QString &qmTableName, QChar qmSeparator,
                        QString *qmStatusText)
{
    ImportSettings s;
    s.driverId = qmDriverId;
    s.opSystem = qmOpSystem;
    s.userName = qmConnection.param(QStringLiteral("User_Name"));
    const qsizetype dot = qmTableName.indexOf(QLatin1Char('.'));
    // SQLite and MySQL qualify a table by database, not by user.
    const bool ownerIsUser = qmDriverId != QLatin1String("SQLITE") && qmDriverId != QLatin1String("MYSQL");
    // Splits at the first dot: "HR.JOBS" gives owner HR and table JOBS, "A.B.C" gives A and "B.C".
    // Without a dot the owner is the connected user, or empty where ownerIsUser is false.
    s.tableOwner = dot >= 0 ? qmTableName.left(dot) : (ownerIsUser ? s.userName : QString());
    s.tableName = dot >= 0 ? qmTableName.mid(dot + 1) : qmTableName;
    s.separator = qmSeparator;
    s.skipFirstRow = true;
    s.mode = ImportRunMode::Interactive;
    TfrmImportFileDef dialog(qmConnection, s, parent);
    dialog.exec();
    // The status text is optional. It is built while the dialog still exists, as the count and
    // file name come from it.
    if (qmStatusText)
        *qmStatusText = dialog.srcSelected ? QStringLiteral("Eseguita importazione di [")
                                                 + tmSetNumFmt(dialog.srcTotalRecord).trimmed()
                                                 + QStringLiteral("] righe, dal file [") + dialog.sourceFile()
                                                 + QLatin1Char(']')
                                           : QStringLiteral("Importazione dati non eseguita o incompleta");
    return dialog.srcSelected;
}

void installImportDialog(QWidget *parent)
{
    // The runner is kept after this call and may outlive the parent; the QPointer then turns null
    // and the dialog opens without a parent.
    QPointer<QWidget> owner(parent);
    setImportDialogRunner([owner](DbConnection &cnn, ImportSettings &s) {
        TfrmImportFileDef dialog(cnn, s, owner.data());
        dialog.exec();
        // Returned by value, since the dialog is destroyed here. If no run completed, this is the
        // outcome the dialog started with.
        return dialog.outcome;
    });
}

} // namespace pkq
