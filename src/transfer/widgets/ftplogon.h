#pragma once
// The credentials dialog "Credenziali": working environment, user and password. It serves the
// database connection (a packed query whose token asks for credentials) and the host transfer
// connection ("FTP - Credenziali").
#include "core/interaction.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace pkq {

class TfrmFtpLogOn : public QDialog {
    Q_OBJECT
public:
    // The environments come from the request (tmDesAmbLav, tmListUsr, tmListPwd, tmToken,
    // tmOpSystem, tmFtpServer); request.selected is the environment proposed first. When the user
    // confirms, the chosen environment's user and password are stored back into the request's
    // lists (they are remembered for the rest of the run by whoever keeps the request).
    explicit TfrmFtpLogOn(CredentialsRequest &request, QWidget *parent = nullptr);

    // ---- inputs (set before exec) ----
    QString logDescAmbLav; // environment to preselect (by description); empty: request.selected
    QString logOpSystem;
    QString logUserName;
    QString logPassword;
    QString logFtpServer;
    bool logPasswordOnly = false; // only the password may be changed
    // Only environments with an FTP server are offered (the host transfer connection).
    bool logFtpOnly = false;

    // ---- results ----
    bool logSelected = false;

    // Shows the dialog modally; returns QDialog::Accepted when confirmed. The results are in the
    // log* fields and in the request (selected, user, password).
    int exec() override;

    // The dialog as the user-interaction interface offers it (caption "Credenziali").
    static bool askCredentials(QWidget *parent, CredentialsRequest &request);

    // ---- controls ----
    QComboBox *cbxAmbLav = nullptr;     // "Ambiente di lavoro"
    QLineEdit *edUserName = nullptr;    // "Utente"
    QLineEdit *edPassword = nullptr;    // "Password"
    QToolButton *btxShowPwd = nullptr;  // shows or hides the password
    QPushButton *btnConferma = nullptr; // "Conferma"
    QPushButton *btnAnnulla = nullptr;  // "Annulla"

    static QString noFtpEnvironmentMessage();

private:
    void prepare();
    void cbxAmbLavChange(int index);
    void btnConfermaClick();
    void btnAnnullaClick();
    void btxShowPwdClick();
    void focusFirstEmpty();
    int sourceIndex() const; // index in the request's lists of the environment shown

    CredentialsRequest &m_request;
    QList<int> m_sources; // list position -> request index
};

} // namespace pkq
