// The credentials dialog with real clicks and keys.
#include "core/interaction.h"
#include "transfer/widgets/ftplogon.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <functional>

using namespace pkq;

namespace {

// Builds parallel lists in which one index describes one environment: index 0 is "[PG] - pkqdb",
// index 1 is "[DB2] - DSNP". The tests compare against these values, so an entry added or moved
// must shift in every list at once.
CredentialsRequest twoEnvironments()
{
    CredentialsRequest r;
    r.environments = {QStringLiteral("[PG] - pkqdb"), QStringLiteral("[DB2] - DSNP")};
    r.users = {QStringLiteral("rossi"), QStringLiteral("BIANCHI")};
    r.passwords = {QStringLiteral("remembered"), QStringLiteral("db2pw")};
    r.tokens = {QStringLiteral("NO"), QStringLiteral("si")};
    // Written in lower case, while the tests expect LINUX and ZOS in logOpSystem, so the dialog's
    // upper-casing is exercised too.
    r.opSystems = {QStringLiteral("linux"), QStringLiteral("zos")};
    r.ftpServers = {QString(), QStringLiteral("host:2121")};
    r.folders = {QString(), QString()};
    return r;
}

// Runs the dialog; `steps` acts on it while it is shown (then the dialog must have been closed).
int runDialog(TfrmFtpLogOn &dlg, const std::function<void(TfrmFtpLogOn &)> &steps)
{
    bool ran = false;
    // The zero timer is armed before exec() but fires only once the dialog's own event loop runs,
    // so the steps act on a live modal dialog. Capturing locals by reference works because exec()
    // blocks this function meanwhile.
    QTimer::singleShot(0, &dlg, [&] {
        ran = true;
        steps(dlg);
        // A failing QCOMPARE or QVERIFY returns only from the lambda it stands in, so control
        // comes back here with the dialog still open.
        if (dlg.isVisible()) // a failed step must not leave the test hanging
            dlg.reject();
    });
    const int r = dlg.exec();
    // If the dialog closed before the timer fired, no check inside the steps was made. This
    // function returns an int, which does not suit QFAIL's bare return, so a warning is all that
    // marks it.
    if (!ran)
        qWarning("steps did not run");
    return r;
}

} // namespace

// Each slot builds its own request, dialog and ScriptedInteraction, so no state passes from one to
// the next. The UiScope is set up before the dialog, which lets the tests read the dialog's
// messages as recorded "error" events.
class TestFtpLogOn : public QObject {
    Q_OBJECT
private slots:
    void confirmsWithTypedPassword();
    void emptyFieldsKeepTheDialogOpen();
    void cancelClearsAndReportsNotSelected();
    void showButtonTogglesThePassword();
    void changingEnvironmentFillsItsCredentials();
    void preselectionAndPasswordOnly();
    void hostTransferNeedsAnFtpServer();
};

// The plain path: the dialog proposes the first environment and its user, a password is typed and
// the button confirms. Results are checked twice, in the dialog's log fields and in the request it
// was given, which it updates in place.
void TestFtpLogOn::confirmsWithTypedPassword()
{
    ScriptedInteraction si;
    UiScope scope(&si);
    CredentialsRequest req = twoEnvironments();
    TfrmFtpLogOn dlg(req);
    const int r = runDialog(dlg, [](TfrmFtpLogOn &d) {
        QCOMPARE(d.windowTitle(), QStringLiteral("Credenziali"));
        QCOMPARE(d.cbxAmbLav->count(), 2);
        QCOMPARE(d.cbxAmbLav->currentText(), QStringLiteral("[PG] - pkqdb"));
        QCOMPARE(d.edUserName->text(), QStringLiteral("rossi"));
        QVERIFY(d.edPassword->text().isEmpty()); // never pre-filled on showing
        QCOMPARE(d.edPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(d.focusWidget(), static_cast<QWidget *>(d.edPassword));
        // The surrounding blanks are typed so that the results below prove trimming: "  s3cret "
        // must come out as "s3cret".
        QTest::keyClicks(d.edPassword, QStringLiteral("  s3cret "));
        QTest::mouseClick(d.btnConferma, Qt::LeftButton);
    });
    QCOMPARE(r, int(QDialog::Accepted));
    QVERIFY(dlg.logSelected);
    QCOMPARE(dlg.logUserName, QStringLiteral("rossi"));
    QCOMPARE(dlg.logPassword, QStringLiteral("s3cret"));
    QCOMPARE(dlg.logOpSystem, QStringLiteral("LINUX"));
    QCOMPARE(dlg.logDescAmbLav, QStringLiteral("[PG] - pkqdb"));
    // remembered for the rest of the run
    QCOMPARE(req.selected, 0);
    QCOMPARE(req.user, QStringLiteral("rossi"));
    QCOMPARE(req.password, QStringLiteral("s3cret"));
    // The typed password replaces "remembered" at the selected index 0, while the entry at index 1
    // must stay as it was.
    QCOMPARE(req.passwords.at(0), QStringLiteral("s3cret"));
    QCOMPARE(req.passwords.at(1), QStringLiteral("db2pw"));
    QVERIFY(si.eventsOf(QStringLiteral("error")).isEmpty());
}

// Goes through the refusals in one showing of the dialog: each refused confirmation leaves it
// open, reports an error and puts the focus on the field at fault, until both fields are filled.
void TestFtpLogOn::emptyFieldsKeepTheDialogOpen()
{
    ScriptedInteraction si;
    UiScope scope(&si);
    CredentialsRequest req = twoEnvironments();
    req.users[0].clear();
    TfrmFtpLogOn dlg(req);
    // The event list is captured as well, because the messages must be checked between one click
    // and the next, while the dialog is still open.
    const int r = runDialog(dlg, [&si](TfrmFtpLogOn &d) {
        // no user shown: the focus is on the user
        QCOMPARE(d.focusWidget(), static_cast<QWidget *>(d.edUserName));
        QTest::keyClicks(d.edPassword, QStringLiteral("pw"));
        QTest::mouseClick(d.btnConferma, Qt::LeftButton);
        QVERIFY(d.isVisible());
        QCOMPARE(si.eventsOf(QStringLiteral("error")).size(), 1);
        QCOMPARE(si.eventsOf(QStringLiteral("error")).last().text,
                 QStringLiteral("Utente non specificato correttamente."));
        QCOMPARE(d.focusWidget(), static_cast<QWidget *>(d.edUserName));

        QTest::keyClicks(d.edUserName, QStringLiteral("   ")); // blanks only are no user
        // Now both fields are unusable, so the message that follows shows the order of the checks:
        // the user comes before the password.
        d.edPassword->clear();
        QTest::mouseClick(d.btnConferma, Qt::LeftButton);
        QCOMPARE(si.eventsOf(QStringLiteral("error")).last().text,
                 QStringLiteral("Utente non specificato correttamente."));

        // Blanks were typed into this field earlier, yet the name reported at the end must be
        // "verdi" alone.
        QTest::keyClicks(d.edUserName, QStringLiteral("verdi"));
        QTest::mouseClick(d.btnConferma, Qt::LeftButton);
        QVERIFY(d.isVisible());
        QCOMPARE(si.eventsOf(QStringLiteral("error")).last().text,
                 QStringLiteral("Password non specificata correttamente."));
        QCOMPARE(d.focusWidget(), static_cast<QWidget *>(d.edPassword));

        QTest::keyClicks(d.edPassword, QStringLiteral("pw"));
        QTest::keyClick(d.edPassword, Qt::Key_Return); // Enter confirms (default button)
    });
    QCOMPARE(r, int(QDialog::Accepted));
    QCOMPARE(dlg.logUserName, QStringLiteral("verdi"));
    QCOMPARE(req.users.at(0), QStringLiteral("verdi"));
}

// Cancelling must leave no trace of what was typed: the dialog's fields are emptied and the
// request keeps its old password.
void TestFtpLogOn::cancelClearsAndReportsNotSelected()
{
    ScriptedInteraction si;
    UiScope scope(&si);
    CredentialsRequest req = twoEnvironments();
    TfrmFtpLogOn dlg(req);
    const int r = runDialog(dlg, [](TfrmFtpLogOn &d) {
        QTest::keyClicks(d.edPassword, QStringLiteral("typed"));
        QTest::mouseClick(d.btnAnnulla, Qt::LeftButton);
    });
    QCOMPARE(r, int(QDialog::Rejected));
    QVERIFY(!dlg.logSelected);
    // The widgets can still be read after exec() because the dialog is a local of the test and
    // closing it only hides it.
    QVERIFY(dlg.edUserName->text().isEmpty());
    QVERIFY(dlg.edPassword->text().isEmpty());
    QCOMPARE(req.passwords.at(0), QStringLiteral("remembered")); // nothing stored

    // the same through the interface entry point
    CredentialsRequest req2 = twoEnvironments();
    // askCredentials creates its dialog itself, so there is no variable to act on; the timer finds
    // it as the active modal widget once it is shown. Escape rejects a QDialog, which must come
    // back as false.
    QTimer::singleShot(0, [] {
        auto *d = qobject_cast<TfrmFtpLogOn *>(QApplication::activeModalWidget());
        QVERIFY(d);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    QVERIFY(!TfrmFtpLogOn::askCredentials(nullptr, req2));
}

void TestFtpLogOn::showButtonTogglesThePassword()
{
    ScriptedInteraction si;
    UiScope scope(&si);
    CredentialsRequest req = twoEnvironments();
    TfrmFtpLogOn dlg(req);
    runDialog(dlg, [](TfrmFtpLogOn &d) {
        QTest::keyClicks(d.edPassword, QStringLiteral("abc"));
        // displayText() gives what the field paints, not its content, so three typed characters
        // give three mask characters. The mask character comes from the widget style.
        QCOMPARE(d.edPassword->displayText(), QStringLiteral("***"));
        QTest::mouseClick(d.btxShowPwd, Qt::LeftButton);
        QCOMPARE(d.edPassword->echoMode(), QLineEdit::Normal);
        QCOMPARE(d.edPassword->displayText(), QStringLiteral("abc"));
        QTest::mouseClick(d.btxShowPwd, Qt::LeftButton);
        QCOMPARE(d.edPassword->echoMode(), QLineEdit::Password);
        QTest::mouseClick(d.btnAnnulla, Qt::LeftButton);
    });
}

// Moves between the environments by keyboard and checks what each move fills in. A remembered
// password appears only on such a change, since the first showing leaves the field empty.
void TestFtpLogOn::changingEnvironmentFillsItsCredentials()
{
    ScriptedInteraction si;
    UiScope scope(&si);
    CredentialsRequest req = twoEnvironments();
    TfrmFtpLogOn dlg(req);
    const int r = runDialog(dlg, [](TfrmFtpLogOn &d) {
        // to the Db2 environment (credentials always asked): its user, no password
        d.cbxAmbLav->setFocus();
        QTest::keyClick(d.cbxAmbLav, Qt::Key_Down);
        QCOMPARE(d.cbxAmbLav->currentIndex(), 1);
        QCOMPARE(d.edUserName->text(), QStringLiteral("BIANCHI"));
        QVERIFY(d.edPassword->text().isEmpty());
        // The focus was on the list when the key was pressed, so finding it here proves that the
        // dialog moved it.
        QCOMPARE(d.focusWidget(), static_cast<QWidget *>(d.edPassword));
        // back to the first: its remembered password is shown
        d.cbxAmbLav->setFocus();
        QTest::keyClick(d.cbxAmbLav, Qt::Key_Up);
        QCOMPARE(d.edUserName->text(), QStringLiteral("rossi"));
        QCOMPARE(d.edPassword->text(), QStringLiteral("remembered"));
        d.cbxAmbLav->setFocus();
        QTest::keyClick(d.cbxAmbLav, Qt::Key_Down);
        QTest::keyClicks(d.edPassword, QStringLiteral("z"));
        QTest::mouseClick(d.btnConferma, Qt::LeftButton);
    });
    QCOMPARE(r, int(QDialog::Accepted));
    QCOMPARE(req.selected, 1);
    QCOMPARE(dlg.logFtpServer, QStringLiteral("host:2121"));
    QCOMPARE(dlg.logOpSystem, QStringLiteral("ZOS"));
    // The stored value is "z" and not "db2pwz", so the field was empty again after the second move
    // to this environment.
    QCOMPARE(req.passwords.at(1), QStringLiteral("z"));
}

void TestFtpLogOn::preselectionAndPasswordOnly()
{
    ScriptedInteraction si;
    UiScope scope(&si);
    CredentialsRequest req = twoEnvironments();
    TfrmFtpLogOn dlg(req);
    // Both fields are set after construction, so the dialog can only take them up later, by the
    // time it is shown. The environment is chosen by its description, which must match an entry of
    // the request.
    dlg.logDescAmbLav = QStringLiteral("[DB2] - DSNP");
    dlg.logPasswordOnly = true;
    runDialog(dlg, [](TfrmFtpLogOn &d) {
        QCOMPARE(d.cbxAmbLav->currentIndex(), 1);
        QCOMPARE(d.edUserName->text(), QStringLiteral("BIANCHI"));
        QVERIFY(!d.cbxAmbLav->isEnabled());
        QVERIFY(!d.edUserName->isEnabled());
        QVERIFY(d.edPassword->isEnabled());
        QTest::keyClicks(d.edPassword, QStringLiteral("p"));
        QTest::mouseClick(d.btnConferma, Qt::LeftButton);
    });
    QVERIFY(dlg.logSelected);
    // The user field was disabled, yet its text is still part of the result.
    QCOMPARE(dlg.logUserName, QStringLiteral("BIANCHI"));
}

void TestFtpLogOn::hostTransferNeedsAnFtpServer()
{
    ScriptedInteraction si;
    UiScope scope(&si);
    CredentialsRequest req = twoEnvironments();
    // With this entry cleared as well, no environment has a server left to offer.
    req.ftpServers[1].clear();
    TfrmFtpLogOn dlg(req);
    dlg.logFtpOnly = true;
    runDialog(dlg, [&si](TfrmFtpLogOn &d) {
        // The error is already recorded when the steps start, so it is raised as the dialog opens,
        // without a click on confirm.
        QCOMPARE(si.eventsOf(QStringLiteral("error")).size(), 1);
        QCOMPARE(si.eventsOf(QStringLiteral("error")).first().text,
                 QStringLiteral("Nessun ambiente presenta indicazione del server FTP da raggiungere, verificare la "
                                "configurazione e riprovare."));
        QVERIFY(!d.btnConferma->isEnabled());
        QTest::mouseClick(d.btnAnnulla, Qt::LeftButton);
    });
    QVERIFY(!dlg.logSelected);

    // with one FTP environment only that one is offered
    CredentialsRequest req2 = twoEnvironments();
    TfrmFtpLogOn dlg2(req2);
    dlg2.logFtpOnly = true;
    runDialog(dlg2, [](TfrmFtpLogOn &d) {
        QCOMPARE(d.cbxAmbLav->count(), 1);
        QCOMPARE(d.cbxAmbLav->currentText(), QStringLiteral("[DB2] - DSNP"));
        QTest::keyClicks(d.edPassword, QStringLiteral("p"));
        QTest::mouseClick(d.btnConferma, Qt::LeftButton);
    });
    // The list shows a single row, at position 0, but selected must be 1: it is an index into the
    // request's lists, not the row in the filtered list.
    QCOMPARE(req2.selected, 1);
}

// The test class is declared in this .cpp with Q_OBJECT, so its moc output has to be included here
// as well.
QTEST_MAIN(TestFtpLogOn)
#include "test_ftplogon.moc"
