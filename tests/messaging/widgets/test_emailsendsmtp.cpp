// The dialog "Invio eMail via Smtp" with real clicks and keys: the fields it opens with, what
// "Invia" hands back, the checks that keep it open, "Uscita".
#include "core/interaction.h"
#include "messaging/widgets/emailsendsmtp.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

using namespace pkq;

namespace {

// Drives a modal dialog from inside its own event loop: the steps are queued on a timer first,
// then askMailMessage blocks until the dialog closes. The tests that open the dialog start from
// the same proposed request, pass a lambda of clicks and keys to runDialog, and afterwards look at
// the returned bool and at the request, which is passed by reference. Messages and questions go to
// a ScriptedInteraction, whose event log shows what the user would have seen.
MailDialogRequest proposed()
{
    MailDialogRequest r;
    r.to = QStringLiteral("a@x.test;b@x.test");
    r.cc = QStringLiteral("c@x.test");
    r.subject = QStringLiteral("Estrazione");
    r.attachment = QStringLiteral("/tmp/dati.csv");
    r.body = QStringLiteral("Riga 1\r\nRiga 2");
    return r;
}

// Opens the dialog through askMailMessage; `steps` act on it while it is shown.
bool runDialog(MailDialogRequest &request, const std::function<void(TfrmEMailSendSmtp &)> &steps)
{
    // A zero timer fires only once an event loop runs, which here is the dialog's own. It must be
    // set before the blocking call below, and the captured references stay valid because that call
    // outlasts the steps.
    QTimer::singleShot(0, [&] {
        auto *dlg = qobject_cast<TfrmEMailSendSmtp *>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        // A failing QVERIFY or QCOMPARE inside the steps returns from their lambda only, so
        // control still comes back here.
        steps(*dlg);
        if (dlg->isVisible()) // a failed step must not leave the test hanging
            dlg->reject();
    });
    return TfrmEMailSendSmtp::askMailMessage(nullptr, request);
}

} // namespace

class TestEMailSendSmtp : public QObject {
    Q_OBJECT
private slots:
    void sendsTheEditedFields();
    void checksKeepTheDialogOpen();
    void exitSendsNothing();
    void chooserFilterFollowsTheExtension();
};

void TestEMailSendSmtp::sendsTheEditedFields()
{
    // Declared before the scope that points to it, so it is destroyed after that scope.
    ScriptedInteraction si;
    UiScope scope(&si);
    MailDialogRequest r = proposed();
    const bool sent = runDialog(r, [](TfrmEMailSendSmtp &d) {
        QCOMPARE(d.windowTitle(), QStringLiteral("Invio eMail via Smtp"));
        QCOMPARE(d.edTo->text(), QStringLiteral("a@x.test;b@x.test"));
        QCOMPARE(d.edCc->text(), QStringLiteral("c@x.test"));
        QCOMPARE(d.edSubject->text(), QStringLiteral("Estrazione"));
        QCOMPARE(d.edAttach->text(), QStringLiteral("/tmp/dati.csv"));
        QCOMPARE(d.memBody->toPlainText(), QStringLiteral("Riga 1\nRiga 2"));
        QCOMPARE(d.btnSend->text(), QStringLiteral("Invia"));
        QCOMPARE(d.btnExit->text(), QStringLiteral("Uscita"));
        QTest::keyClicks(d.edSubject, QStringLiteral(" di oggi"));
        // Without this move the Return key would act at the start of the text and not after "Riga
        // 2".
        d.memBody->moveCursor(QTextCursor::End);
        QTest::keyClick(d.memBody, Qt::Key_Return);
        QTest::keyClicks(d.memBody, QStringLiteral("Riga 3"));
        QTest::mouseClick(d.btnSend, Qt::LeftButton);
    });
    QVERIFY(sent);
    QVERIFY(r.srcSelected);
    QCOMPARE(r.subject, QStringLiteral("Estrazione di oggi"));
    // The editor works with plain line feeds, while the request carries CR LF both on the way in
    // and on the way out.
    QCOMPARE(r.body, QStringLiteral("Riga 1\r\nRiga 2\r\nRiga 3"));
    QCOMPARE(r.to, QStringLiteral("a@x.test;b@x.test"));
    QVERIFY(si.eventsOf(QStringLiteral("error")).isEmpty());
}

void TestEMailSendSmtp::checksKeepTheDialogOpen()
{
    ScriptedInteraction si;
    UiScope scope(&si);
    // Answers are used in order: No for the first question, Yes for the second. The missing
    // address raises an error, not a question, and uses up neither.
    si.yesNoAnswers = {false, true};
    MailDialogRequest r = proposed();
    const bool sent = runDialog(r, [&si](TfrmEMailSendSmtp &d) {
        // No address: the message, and the dialog stays.
        d.edTo->setText(QStringLiteral("   "));
        QTest::mouseClick(d.btnSend, Qt::LeftButton);
        QVERIFY(d.isVisible());
        QCOMPARE(si.eventsOf(QStringLiteral("error")).size(), 1);
        QCOMPARE(
            si.eventsOf(QStringLiteral("error")).last().text,
            QStringLiteral("Nessun indirizzo di spedizione indicato, impossibile proseguire con invio della eMail."));
        // No subject: the question; No keeps it open with "Richiesta annullata.", Yes sends.
        d.edTo->setText(QStringLiteral("z@x.test"));
        d.edSubject->clear();
        QTest::mouseClick(d.btnSend, Qt::LeftButton);
        QVERIFY(d.isVisible());
        QCOMPARE(si.eventsOf(QStringLiteral("question")).size(), 1);
        QCOMPARE(si.eventsOf(QStringLiteral("question")).first().text,
                 QStringLiteral("Nessun oggetto specificato per la eMail, vuoi proseguire con invio?"));
        // The log keeps growing, so last() is needed: the first error is still the one about the
        // address.
        QCOMPARE(si.eventsOf(QStringLiteral("error")).last().text, QStringLiteral("Richiesta annullata."));
        // Nothing was changed since the refusal, so the same question comes again and now takes
        // the Yes.
        QTest::mouseClick(d.btnSend, Qt::LeftButton);
        QVERIFY(!d.isVisible());
    });
    QVERIFY(sent);
    QCOMPARE(r.to, QStringLiteral("z@x.test"));
    QCOMPARE(r.subject, QString());
}

void TestEMailSendSmtp::exitSendsNothing()
{
    ScriptedInteraction si;
    UiScope scope(&si);
    MailDialogRequest r = proposed();
    const bool sent = runDialog(r, [](TfrmEMailSendSmtp &d) {
        d.edTo->setText(QStringLiteral("changed@x.test"));
        QTest::mouseClick(d.btnExit, Qt::LeftButton);
    });
    QVERIFY(!sent);
    QVERIFY(!r.srcSelected);
    // The edited address stays in the dialog; leaving by this button does not write it to the
    // request.
    QCOMPARE(r.to, QStringLiteral("a@x.test;b@x.test"));
}

void TestEMailSendSmtp::chooserFilterFollowsTheExtension()
{
    // The extension is compared without regard to letter case; an unlisted one such as json gives
    // 0. The four filters checked below match the indexes 0 to 3.
    QCOMPARE(TfrmEMailSendSmtp::attachmentFilterIndex(QStringLiteral("/a/b.TXT")), 1);
    QCOMPARE(TfrmEMailSendSmtp::attachmentFilterIndex(QStringLiteral("/a/b.csv")), 2);
    QCOMPARE(TfrmEMailSendSmtp::attachmentFilterIndex(QStringLiteral("/a/b.xlsx")), 3);
    QCOMPARE(TfrmEMailSendSmtp::attachmentFilterIndex(QStringLiteral("/a/b.json")), 0);
    QCOMPARE(TfrmEMailSendSmtp::attachmentFilter().split(QStringLiteral(";;")).size(), 4);
}

QTEST_MAIN(TestEMailSendSmtp)
#include "test_emailsendsmtp.moc"
