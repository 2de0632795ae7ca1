/*
 * Asks for the work environment, user and password of a host connection in a modal dialog.
 * askCredentials sets the options, exec() fills the fields through prepare(), and a confirmed
 * entry is checked and then stored both in the log fields and in the request. Environments can be
 * filtered out of the combo box, so its rows do not match the request's lists; m_sources holds the
 * request index of each row, and the users, passwords and servers are read through it.
 */
#include "transfer/widgets/ftplogon.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace pkq {

TfrmFtpLogOn::TfrmFtpLogOn(CredentialsRequest &request, QWidget *parent) : QDialog(parent), m_request(request)
{
    setWindowTitle(QStringLiteral("Credenziali"));
    setModal(true);

    cbxAmbLav = new QComboBox(this);
    cbxAmbLav->setObjectName(QStringLiteral("cbxAmbLav"));
    edUserName = new QLineEdit(this);
    edUserName->setObjectName(QStringLiteral("edUserName"));
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    btxShowPwd = new QToolButton(this);
    btxShowPwd->setObjectName(QStringLiteral("btxShowPwd"));
    btxShowPwd->setCheckable(true);
    btxShowPwd->setText(QStringLiteral("Mostra"));
    btxShowPwd->setToolTip(QStringLiteral("Mostra o nasconde la password"));
    // Clicking the button leaves the cursor in the password field.
    btxShowPwd->setFocusPolicy(Qt::NoFocus);
    btnConferma = new QPushButton(QStringLiteral("Conferma"), this);
    btnConferma->setObjectName(QStringLiteral("btnConferma"));
    btnConferma->setDefault(true);
    btnAnnulla = new QPushButton(QStringLiteral("Annulla"), this);
    btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));

    auto *pwdRow = new QHBoxLayout;
    pwdRow->setContentsMargins(0, 0, 0, 0);
    pwdRow->addWidget(edPassword, 1);
    pwdRow->addWidget(btxShowPwd);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Ambiente di lavoro"), cbxAmbLav);
    form->addRow(QStringLiteral("Utente"), edUserName);
    form->addRow(QStringLiteral("Password"), pwdRow);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnConferma);
    buttons->addWidget(btnAnnulla);
    auto *main = new QVBoxLayout(this);
    main->addLayout(form);
    main->addLayout(buttons);
    setMinimumWidth(420);

    // The activated signal comes only from a user's choice. Filling the box and setting its row in
    // prepare() thus do not run cbxAmbLavChange, which could put a remembered password into the
    // field.
    connect(cbxAmbLav, qOverload<int>(&QComboBox::activated), this, &TfrmFtpLogOn::cbxAmbLavChange);
    connect(btnConferma, &QPushButton::clicked, this, &TfrmFtpLogOn::btnConfermaClick);
    connect(btnAnnulla, &QPushButton::clicked, this, &TfrmFtpLogOn::btnAnnullaClick);
    connect(btxShowPwd, &QToolButton::clicked, this, &TfrmFtpLogOn::btxShowPwdClick);
}

QString TfrmFtpLogOn::noFtpEnvironmentMessage()
{
    return QStringLiteral("Nessun ambiente presenta indicazione del server FTP da raggiungere, verificare la "
                          "configurazione e riprovare.");
}

// Turns the combo row into an index of the request's lists, or -1 when nothing is selected. With
// three environments of which the second is filtered out, m_sources is {0, 2} and row 1 gives 2.
int TfrmFtpLogOn::sourceIndex() const
{
    const int i = cbxAmbLav->currentIndex();
    return (i >= 0 && i < m_sources.size()) ? m_sources.at(i) : -1;
}

// Rebuilds the whole state for each showing. The options such as logFtpOnly and logPasswordOnly
// must be set beforehand, as they are read here.
void TfrmFtpLogOn::prepare()
{
    logSelected = false;
    cbxAmbLav->clear();
    m_sources.clear();
    // The environments (for the host transfer only those with an FTP server)
    for (int i = 0; i < m_request.environments.size(); ++i) {
        // value() yields an empty text when the server list is shorter than the environments, so
        // such an entry counts as having no server.
        if (logFtpOnly && m_request.ftpServers.value(i).trimmed().isEmpty())
            continue;
        m_sources << i;
        cbxAmbLav->addItem(m_request.environments.at(i));
    }
    if (m_sources.isEmpty()) {
        // With no environment to choose, confirming is disabled and the dialog can only be
        // cancelled.
        btnConferma->setEnabled(false);
        edUserName->clear();
        edPassword->clear();
        if (logFtpOnly)
            ui().showError(noFtpEnvironmentMessage());
        return;
    }
    btnConferma->setEnabled(true);
    // The first environment, the one asked for by description, or the one the request proposes
    int pick = 0;
    // findText gives a combo row, not a request index. A description that is not found leaves the
    // first row chosen; the request's own proposal counts only when no description was asked for.
    const int byDescription = logDescAmbLav.isEmpty() ? -1 : cbxAmbLav->findText(logDescAmbLav, Qt::MatchExactly);
    if (byDescription >= 0)
        pick = byDescription;
    else if (logDescAmbLav.isEmpty() && m_sources.contains(m_request.selected))
        pick = m_sources.indexOf(m_request.selected);
    // Has to precede the reading of the user, because sourceIndex() works from the current row.
    cbxAmbLav->setCurrentIndex(pick);
    // Its user, an empty password
    edUserName->setText(m_request.users.value(sourceIndex()));
    edPassword->clear();
    // A request for the password only keeps the environment and the user fixed.
    cbxAmbLav->setEnabled(!logPasswordOnly);
    edUserName->setEnabled(!logPasswordOnly);
    focusFirstEmpty();
}

void TfrmFtpLogOn::focusFirstEmpty()
{
    if (!edUserName->text().isEmpty())
        edPassword->setFocus();
    else
        edUserName->setFocus();
}

void TfrmFtpLogOn::cbxAmbLavChange(int)
{
    const int src = sourceIndex();
    if (src < 0)
        return;
    edUserName->setText(m_request.users.value(src));
    // an environment that asks for credentials every time never shows a remembered password
    if (m_request.tokens.value(src).compare(QLatin1String("SI"), Qt::CaseInsensitive) == 0)
        edPassword->clear();
    else
        edPassword->setText(m_request.passwords.value(src));
    focusFirstEmpty();
}

void TfrmFtpLogOn::btnConfermaClick()
{
    const int src = sourceIndex();
    if (src < 0)
        return;
    // The trimmed texts are put back into the fields, so what is checked is also what is shown and
    // returned. An entry of blanks alone counts as empty.
    edUserName->setText(edUserName->text().trimmed());
    edPassword->setText(edPassword->text().trimmed());
    if (edUserName->text().isEmpty()) {
        ui().showError(QStringLiteral("Utente non specificato correttamente."));
        // A request for the password only has locked this field; it is unlocked here because the
        // missing user could not be typed in otherwise.
        edUserName->setEnabled(true);
        edUserName->setFocus();
        return;
    }
    if (edPassword->text().isEmpty()) {
        ui().showError(QStringLiteral("Password non specificata correttamente."));
        edPassword->setFocus();
        return;
    }
    logSelected = true;
    logDescAmbLav = cbxAmbLav->currentText();
    logUserName = edUserName->text();
    logPassword = edPassword->text();
    logFtpServer = m_request.ftpServers.value(src);
    // In capitals whatever the spelling in the request, so "Linux" is returned as "LINUX".
    logOpSystem = m_request.opSystems.value(src).toUpper();

    // remembered for the rest of the run
    while (m_request.users.size() <= src)
        m_request.users << QString();
    // The list may be shorter than the environments, so it is padded until src is a valid index:
    // with src 2 and one stored password, two empty entries are added.
    while (m_request.passwords.size() <= src)
        m_request.passwords << QString();
    m_request.users[src] = logUserName;
    m_request.passwords[src] = logPassword;
    // The next prepare() on this request proposes the same environment, unless a description is
    // given.
    m_request.selected = src;
    m_request.user = logUserName;
    m_request.password = logPassword;
    accept();
}

// Empties the fields so that the typed password does not linger in the dialog; the request stays
// unchanged.
void TfrmFtpLogOn::btnAnnullaClick()
{
    edUserName->clear();
    edPassword->clear();
    logSelected = false;
    reject();
}

void TfrmFtpLogOn::btxShowPwdClick()
{
    // The new state comes from the echo mode, not from the button, whose checked state the click
    // has already switched. Setting it again below keeps the two in step.
    const bool show = edPassword->echoMode() == QLineEdit::Password;
    edPassword->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    btxShowPwd->setChecked(show);
    btxShowPwd->setText(show ? QStringLiteral("Nascondi") : QStringLiteral("Mostra"));
}

int TfrmFtpLogOn::exec()
{
    prepare();
    const int r = QDialog::exec();
    // Escape and the window's close button end the dialog without passing through btnAnnullaClick,
    // so the flag is cleared here for every result but acceptance.
    if (r != QDialog::Accepted)
        logSelected = false;
    return r;
}

// Returns true only after a confirmed entry; user, password and chosen environment are stored in
// the request by btnConfermaClick.
bool TfrmFtpLogOn::askCredentials(QWidget *parent, CredentialsRequest &request)
{
    TfrmFtpLogOn dlg(request, parent);
    dlg.logPasswordOnly = request.passwordOnly;
    dlg.logFtpOnly = request.ftpOnly;
    dlg.setWindowTitle(request.caption);
    dlg.exec();
    return dlg.logSelected;
}

} // namespace pkq
