// Mail of results through the SMTP test servers (STARTTLS, implicit TLS, login), read back from
// what the servers saved with an independent parser; the server's refusals; the attachment name;
// the SMTP dialog's checks; the desktop mail client and the local sendmail program (scripts
// standing in for them).
#include "core/pkqerror.h"
#include "mail_fixture.h"
#include "messaging/mail.h"
#include "messaging/smtp.h"

#include <QFile>
#include <QRegularExpression>

using namespace pkq;
using namespace pkqtest;

namespace {

// Each test gets a new fixture object, and with it an empty folder and a script without events or
// answers. Within one test the events pile up, so tests that loop over cases clear them before
// counting.
class MailTest : public ::testing::Test {
protected:
    QString writeBytes(const QString &name, const QByteArray &bytes)
    {
        const QString f = tmp.file(name);
        writeFile(f, bytes);
        return f;
    }
    // 700 bytes run through all 256 values twice and then through 0 to 187, so zero bytes, CR and
    // LF are among them. An attachment handled as text anywhere on its way would come back
    // changed.
    static QByteArray binaryBytes()
    {
        QByteArray b;
        for (int i = 0; i < 700; ++i)
            b += char(i % 256);
        return b;
    }
    // Turns both outcomes into a text, so a table of cases can expect "<no error>" just like a
    // message. Only PkqError is caught; another exception leaves the function and fails the test.
    QString errorOf(const std::function<void()> &fn)
    {
        try {
            fn();
        } catch (const PkqError &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

    TempFolder tmp;
    ScriptedInteraction script;
    // Must stay below script: members are built in this order and destroyed in reverse, so the
    // pointer handed over here stays valid for as long as the scope exists.
    UiScope scope{&script};
};

// A batch mail as the directives give it: the "To" text cut at ";" (a trailing ";" and blanks give
// no address), Cc, a subject that is not ASCII, a body whose double quotes are dropped, the export
// attached under its (non-ASCII) name with its bytes; the user logs in and is the sender; TLS on
// both ways.
TEST_F(MailTest, BatchMailReachesTheServerWithEveryField)
{
    if (!smtpAvailable())
        GTEST_SKIP();
    for (const bool implicitTls : {false, true}) {
        SCOPED_TRACE(implicitTls ? "implicit TLS" : "STARTTLS");
        // New addresses on each pass keep the two messages apart, because the mail is looked up by
        // recipient in folders that all tests share.
        const QString a = uniqueAddress(QStringLiteral("uno")), b = uniqueAddress(QStringLiteral("due")),
                      c = uniqueAddress(QStringLiteral("tre"));
        const QString attachment = writeBytes(QStringLiteral("Estrazione è pronta.csv"), binaryBytes());
        SpecialCommands sc;
        // One list entry holds both addresses, so the cutting at ";" is what yields two
        // recipients. The blanks between the last two ";" must not become a third one.
        sc.qmMailAddressTo = {a + QStringLiteral(" ; ") + b + QStringLiteral(" ;  ;")};
        sc.qmMailAddressCC = {c};
        sc.qmMailSubject = QStringLiteral("Estrazione clienti — città è pronta");
        sc.qmMailBody = {QStringLiteral("Buongiorno \"a tutti\","), QStringLiteral("in allegato i dati.")};
        // value(0) gives an empty event when nothing was logged, so printing the reason for a
        // failure cannot itself read past the end of the list.
        ASSERT_TRUE(tmBatchSendMail(sc, attachment, {}, 3, smtpConfig(implicitTls)))
            << script.eventsOf(QStringLiteral("log")).value(0).text.toStdString();
        const SavedMail m = waitForMail(env(implicitTls ? "PKQ_TEST_SMTPS_MAILDIR" : "PKQ_TEST_SMTP_MAILDIR"), a);
        ASSERT_TRUE(m.found);
        // The comparison covers the order too: the "To" addresses as written, then the Cc.
        EXPECT_EQ(m.envelope.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray({a, b, c}));
        EXPECT_EQ(m.envelope.value(QStringLiteral("auth_user")).toString(), env("PKQ_TEST_SMTP_USER"));
        EXPECT_EQ(m.envelope.value(QStringLiteral("mail_from")).toString(), env("PKQ_TEST_SMTP_USER"));
        // The envelope's flag decides only on the STARTTLS pass. With implicit TLS the connection
        // is encrypted before the SMTP dialogue starts, and this check passes whatever the flag
        // says.
        EXPECT_TRUE(m.envelope.value(QStringLiteral("tls")).toBool() || implicitTls);
        EXPECT_EQ(m.parsed.value(QStringLiteral("from")).toString(), env("PKQ_TEST_SMTP_USER"));
        EXPECT_EQ(m.parsed.value(QStringLiteral("to")).toString(), a + QStringLiteral(", ") + b);
        EXPECT_EQ(m.parsed.value(QStringLiteral("cc")).toString(), c);
        EXPECT_EQ(m.parsed.value(QStringLiteral("subject")).toString(), sc.qmMailSubject);
        // The parser helper has already turned CR LF into "\n", so this compares the lines and the
        // dropped double quotes but not the line ends, which are checked on the raw bytes further
        // down.
        EXPECT_EQ(m.parsed.value(QStringLiteral("body")).toString(),
                  QStringLiteral("Buongiorno a tutti,\nin allegato i dati."));
        const QJsonArray files = m.parsed.value(QStringLiteral("attachments")).toArray();
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(files.at(0).toObject().value(QStringLiteral("filename")).toString(),
                  QStringLiteral("Estrazione è pronta.csv"));
        EXPECT_EQ(QByteArray::fromBase64(files.at(0).toObject().value(QStringLiteral("base64")).toString().toLatin1()),
                  binaryBytes());
        // Internet form: CR LF line ends only, Base64 lines of 76 characters (the last of a part
        // shorter).
        EXPECT_EQ(m.raw.count("\r\n"), m.raw.count('\n'));
        // Splitting at "\n" leaves the CR on each line, hence the \r in the pattern. The minimum
        // of 20 characters and the ban on blanks keep ordinary text and header lines out of the
        // count.
        static const QRegularExpression base64Line(QStringLiteral("^[A-Za-z0-9+/=]{20,}\r$"));
        int full = 0;
        for (const QByteArray &line : m.raw.split('\n')) {
            if (!base64Line.match(QString::fromLatin1(line)).hasMatch())
                continue;
            // 77 is the 76 characters of a full Base64 line plus its CR.
            EXPECT_LE(line.size(), 77);
            full += line.size() == 77;
        }
        // A line of 76 characters encodes 57 bytes, and 700 / 57 is 12 in whole numbers. Those 12
        // lines take 684 bytes, and the remaining 16 make a last line of 24 characters, which is
        // not counted as full.
        EXPECT_GE(full, 700 / 57);
    }
}

// The data in the body instead of an attachment; no mail without "To" or without rows.
TEST_F(MailTest, BatchMailInBodyAndWhenNothingIsSent)
{
    if (!smtpAvailable())
        GTEST_SKIP();
    const QString a = uniqueAddress(QStringLiteral("corpo"));
    const QString attachment = writeBytes(QStringLiteral("dati.csv"), "ID;NOME\r\n1;Anna\r\n");
    SpecialCommands sc;
    sc.qmMailAddressTo = {a};
    sc.qmMailSubject = QStringLiteral("Dati nel testo");
    sc.qmMailBody = {QStringLiteral("Ecco:")};
    sc.qmInBodyAttached = true;
    // The attachment file exists and is passed along, so its absence from the message below comes
    // from qmInBodyAttached and not from a missing file.
    ASSERT_TRUE(
        tmBatchSendMail(sc, attachment, {QStringLiteral("ID;NOME"), QStringLiteral("1;Anna")}, 1, smtpConfig()));
    const SavedMail m = waitForMail(env("PKQ_TEST_SMTP_MAILDIR"), a);
    ASSERT_TRUE(m.found);
    EXPECT_EQ(m.parsed.value(QStringLiteral("body")).toString(), QStringLiteral("Ecco:\nID;NOME\n1;Anna"));
    EXPECT_TRUE(m.parsed.value(QStringLiteral("attachments")).toArray().isEmpty());

    // The same address serves both refusals, first as "To" with no rows and then as Cc beside an
    // empty "To". The single search at the end therefore finds a mail that slipped out of either
    // call.
    const QString b = uniqueAddress(QStringLiteral("vuoto"));
    sc.qmMailAddressTo = {b};
    EXPECT_FALSE(tmBatchSendMail(sc, attachment, {}, 0, smtpConfig())); // no rows
    sc.qmMailAddressTo = {QStringLiteral(" ; ")};
    sc.qmMailAddressCC = {b};
    EXPECT_FALSE(tmBatchSendMail(sc, attachment, {}, 5, smtpConfig())); // no "To"
    EXPECT_FALSE(mailSaved(b));
}

// What the server refuses, or a server that cannot be trusted or reached: a message naming the
// server with its reply; a batch mail logs it and returns.
TEST_F(MailTest, RefusalsCarryTheServersReply)
{
    if (!smtpAvailable())
        GTEST_SKIP();
    // The expected name carries the loopback address literally while the configuration takes its
    // host from PKQ_TEST_SMTP_HOST, so that variable has to hold the same address for these checks
    // to match.
    const QString server = QStringLiteral("smtp://127.0.0.1:") + env("PKQ_TEST_SMTP_PORT");
    struct Case {
        const char *what;
        ConfigSettings config;
        QString to;
        // Fragments that must each occur somewhere in the error, in any order. They are kept short
        // where the wording may vary: "onnect" fits both "Connect" and "connect".
        QStringList expected;
    };
    // Without the CA file the test server's certificate has no trusted issuer, so the TLS
    // handshake has to fail before any login or recipient is sent.
    ConfigSettings untrusted = smtpConfig();
    untrusted.nmTlsCaFile.clear();
    ConfigSettings closed = smtpConfig();
    closed.smtp.locSmtpPort = QStringLiteral("1");
    const QList<Case> cases = {
        {"wrong password",
         smtpConfig(false, QStringLiteral("sbagliata")),
         uniqueAddress(QStringLiteral("pw")),
         {server, QStringLiteral("535")}},
        {"refused recipient",
         smtpConfig(),
         QStringLiteral("nessuno@rifiutato.invalid"),
         {server, QStringLiteral("550"), QStringLiteral("Recipient address rejected")}},
        {"untrusted certificate",
         untrusted,
         uniqueAddress(QStringLiteral("ca")),
         {server, QStringLiteral("certificate")}},
        {"unreachable server",
         closed,
         uniqueAddress(QStringLiteral("porta")),
         {QStringLiteral("smtp://127.0.0.1:1"), QStringLiteral("onnect")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MailMessage m;
        m.to = {c.to};
        m.subject = QStringLiteral("Rifiuto");
        // The direct call throws, and its text is kept because the batch call further down has to
        // log exactly the same one. The error must therefore not contain anything that differs
        // between two attempts, such as a time or a counter.
        const QString error = errorOf([&] { tmSendSmtpMail(SmtpTransport::fromConfig(c.config), m); });
        EXPECT_TRUE(error.startsWith(QStringLiteral("Invio eMail via Smtp non riuscito ["))) << error.toStdString();
        for (const QString &part : c.expected)
            EXPECT_TRUE(error.contains(part)) << error.toStdString();
        EXPECT_FALSE(mailSaved(c.to));

        // Drops what the direct call and the earlier cases recorded, so the count of one log entry
        // below belongs to the batch call alone.
        script.events.clear();
        SpecialCommands sc;
        sc.qmMailAddressTo = {c.to};
        // The same failure that threw above must come back here as false, with the reason only in
        // the log.
        EXPECT_FALSE(tmBatchSendMail(sc, QString(), {}, 1, c.config));
        const auto logs = script.eventsOf(QStringLiteral("log"));
        ASSERT_EQ(logs.size(), 1);
        EXPECT_EQ(logs.first().text, QStringLiteral("eMail non inviata a [") + c.to + QStringLiteral("]: ") + error);
    }
}

// Accepting every certificate sends without the CA file, and says so on every connection.
TEST_F(MailTest, AcceptAnyCertificateIsLoggedOnEveryConnection)
{
    if (!smtpAvailable())
        GTEST_SKIP();
    ConfigSettings c = smtpConfig();
    // With the CA file gone, the setting on the next line is the only thing that lets the
    // connection succeed, as the untrusted certificate case of the refusals shows.
    c.nmTlsCaFile.clear();
    c.nmTlsAcceptAnyCertificate = true;
    for (int i = 0; i < 2; ++i) {
        const QString a = uniqueAddress(QStringLiteral("ogni"));
        SpecialCommands sc;
        sc.qmMailAddressTo = {a};
        sc.qmMailSubject = QStringLiteral("Senza verifica");
        ASSERT_TRUE(tmBatchSendMail(sc, QString(), {}, 1, c));
        EXPECT_TRUE(waitForMail(env("PKQ_TEST_SMTP_MAILDIR"), a).found);
    }
    const auto logs = script.eventsOf(QStringLiteral("log"));
    // The events are not cleared between the two passes, so two entries mean one warning for each
    // connection; a warning given once per run would leave a single entry.
    ASSERT_EQ(logs.size(), 2);
    for (const auto &l : logs)
        EXPECT_EQ(l.text, QStringLiteral("Attenzione: certificato del server Smtp [smtp://127.0.0.1:")
                              + env("PKQ_TEST_SMTP_PORT")
                              + QStringLiteral("] accettato senza verifica "
                                               "(nmTlsAcceptAnyCertificate=1)."));
}

// Needs no server, as only the address text is built. Port 465 selects smtps when the host has no
// scheme, but a scheme in the host wins over the port: smtps stays on 587, and smtp stays on 465.
TEST_F(MailTest, ImplicitTlsByPortOrScheme)
{
    SmtpTransport t;
    t.host = QStringLiteral("mail.example.test");
    t.port = 465;
    EXPECT_EQ(t.url(), QStringLiteral("smtps://mail.example.test:465"));
    t.port = 587;
    EXPECT_EQ(t.url(), QStringLiteral("smtp://mail.example.test:587"));
    t.host = QStringLiteral("smtps://mail.example.test");
    EXPECT_EQ(t.url(), QStringLiteral("smtps://mail.example.test:587"));
    t.host = QStringLiteral("smtp://mail.example.test");
    t.port = 465;
    EXPECT_EQ(t.url(), QStringLiteral("smtp://mail.example.test:465"));
}

// "Invia eMail" with SMTP configured: the fields come from the tab's directives, the attachment is
// the last export copied under the target's name (parameters replaced, the export's extension);
// the dialog's answer is what is sent.
TEST_F(MailTest, ResultMailThroughTheDialog)
{
    if (!smtpAvailable())
        GTEST_SKIP();
    const QString a = uniqueAddress(QStringLiteral("finestra")), b = uniqueAddress(QStringLiteral("copia"));
    const QString exported = writeBytes(QStringLiteral("ExpPfm_1.csv"), "ID;CITTA\r\n1;Roma\r\n");
    ResultMail mail;
    mail.statement = QStringLiteral("SELECT * FROM CLI;\r\nCRVN_MAILADDRESSTO ") + a
                     + QStringLiteral(";\r\nCRVN_MAILSUBJECT Clienti di &CITTA\r\nCRVN_MAILBODY Riga uno\r\n"
                                      "CRVN_MAILBODY Riga \"due\"\r\nCRVN_FILETARGET ")
                     + tmp.file(QStringLiteral("Clienti_&CITTA.xlsx"));
    // The parameter's value comes with its SQL quotes, and they must be gone in the subject and
    // the file name: '&CITTA' with 'Roma' in quotes gives "Clienti di Roma".
    mail.parmCod = {QStringLiteral("&CITTA")};
    mail.parmVal = {QStringLiteral("'Roma'")};
    mail.lastExportFile = exported;
    MailDialogRequest shown;
    // Stands in for the user: it first copies the request as the dialog received it, then fills in
    // a Cc and confirms. The copy is taken before the change, so shown holds what the directives
    // produced, while the Cc can be seen only in the mail sent.
    script.mailAnswers.push_back([&](MailDialogRequest &r) {
        shown = r;
        r.cc = b;
        return true;
    });
    ASSERT_TRUE(tmSendResultMail(mail, smtpConfig()));
    EXPECT_EQ(shown.to, a + QLatin1Char(';'));
    EXPECT_EQ(shown.subject, QStringLiteral("Clienti di Roma"));
    // The pattern asks for .xlsx, but the copy keeps the export's .csv, so the name never promises
    // a format that the content does not have.
    EXPECT_EQ(shown.attachment, tmp.file(QStringLiteral("Clienti_Roma.csv")));
    // The dialog still shows the double quotes of the second line. They are dropped only when
    // sending, as the body read back from the server shows below.
    EXPECT_EQ(shown.body, QStringLiteral("Riga uno\r\nRiga \"due\""));
    EXPECT_EQ(readFile(shown.attachment), readFile(exported));
    const auto messages = script.eventsOf(QStringLiteral("message"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().text, QStringLiteral("[Smtp eMail]\r\n\r\nInviata con esito positivo."));
    const SavedMail m = waitForMail(env("PKQ_TEST_SMTP_MAILDIR"), a);
    ASSERT_TRUE(m.found);
    EXPECT_EQ(m.envelope.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray({a, b}));
    EXPECT_EQ(m.parsed.value(QStringLiteral("body")).toString(), QStringLiteral("Riga uno\nRiga due"));
    EXPECT_EQ(
        m.parsed.value(QStringLiteral("attachments")).toArray().at(0).toObject().value(QStringLiteral("filename")),
        QStringLiteral("Clienti_Roma.csv"));

    // "Uscita": nothing is sent.
    const QString c = uniqueAddress(QStringLiteral("uscita"));
    script.mailAnswers.push_back([](MailDialogRequest &) { return false; });
    // The address is swapped because the first one already has a saved message, which would make
    // the search below succeed even though nothing new was sent.
    mail.statement.replace(a, c);
    EXPECT_FALSE(tmSendResultMail(mail, smtpConfig()));
    EXPECT_FALSE(mailSaved(c));
}

// A target pattern whose attachment is missing asks whether to go on; with the data in the body
// and a target there is no attachment either, so the question comes too.
TEST_F(MailTest, MissingAttachmentQuestion)
{
    if (!smtpAvailable())
        GTEST_SKIP();
    const QString question =
        QStringLiteral("Nella presente email predefinita è stato previsto un allegato ma che non è disponibile. "
                       "Vuoi proseguire ?");
    struct Case {
        const char *what;
        bool inBody;
        bool answer;
        bool asked;
        bool sent;
    };
    const Case cases[] = {
        {"answered no", false, false, true, false},
        {"answered yes", false, true, true, true},
        {"data in the body", true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        script.events.clear();
        // Assigning the list, instead of adding to it, also removes an answer that an earlier case
        // left unused.
        script.yesNoAnswers = {c.answer};
        const QString a = uniqueAddress(QStringLiteral("manca"));
        ResultMail mail;
        mail.statement = QStringLiteral("SELECT 1;\r\nCRVN_MAILADDRESSTO ") + a
                         + QStringLiteral("\r\nCRVN_MAILSUBJECT Allegato\r\nCRVN_MAILBODY Testo\r\nCRVN_FILETARGET ")
                         + tmp.file(QStringLiteral("mancante.csv"))
                         + (c.inBody ? QStringLiteral("\r\nCRVN_INBODYATTACHED") : QString());
        // This file is never written, so there is nothing to copy to the target and the attachment
        // is missing in all the cases.
        mail.lastExportFile = tmp.file(QStringLiteral("mai_esportato.csv"));
        // Given in each case, but it must reach the body only where the statement carries
        // CRVN_INBODYATTACHED, as the two expected bodies below show.
        mail.inBodyData = {QStringLiteral("A;B"), QStringLiteral("1;2")};
        EXPECT_EQ(tmSendResultMail(mail, smtpConfig()), c.sent);
        const auto questions = script.eventsOf(QStringLiteral("question"));
        EXPECT_EQ(questions.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(questions.first().text, question);
        }
        // When no mail is expected the folder is read once without waiting; otherwise the search
        // goes on for up to 10 seconds.
        const SavedMail m = waitForMail(env("PKQ_TEST_SMTP_MAILDIR"), a, c.sent ? 10000 : 0);
        EXPECT_EQ(m.found, c.sent);
        if (m.found) {
            EXPECT_TRUE(m.parsed.value(QStringLiteral("attachments")).toArray().isEmpty());
            EXPECT_EQ(m.parsed.value(QStringLiteral("body")).toString(),
                      c.inBody ? QStringLiteral("Testo\nA;B\n1;2") : QStringLiteral("Testo"));
        }
    }
}

// The check refuses by throwing and agrees by returning, so errorOf covers both. A missing address
// ends it before any question is asked, and a subject made only of blanks counts as missing.
TEST_F(MailTest, DialogChecks)
{
    struct Case {
        const char *what;
        QString to, subject;
        std::deque<bool> answers;
        QString error;
        int questions;
    };
    const QString noAddress =
        QStringLiteral("Nessun indirizzo di spedizione indicato, impossibile proseguire con invio della eMail.");
    const QList<Case> cases = {
        {"no address", QStringLiteral("  "), QStringLiteral("Oggetto"), {}, noAddress, 0},
        {"no subject, no",
         QStringLiteral("a@x.test"),
         QStringLiteral(" "),
         {false},
         QStringLiteral("Richiesta annullata."),
         1},
        {"no subject, yes", QStringLiteral("a@x.test"), QString(), {true}, QStringLiteral("<no error>"), 1},
        {"complete", QStringLiteral("a@x.test"), QStringLiteral("Oggetto"), {}, QStringLiteral("<no error>"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        script.events.clear();
        script.yesNoAnswers = c.answers;
        MailDialogRequest r;
        r.to = c.to;
        r.subject = c.subject;
        EXPECT_EQ(errorOf([&] { tmCheckMailDialog(r); }), c.error);
        const auto q = script.eventsOf(QStringLiteral("question"));
        ASSERT_EQ(q.size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(q.first().text,
                      QStringLiteral("Nessun oggetto specificato per la eMail, vuoi proseguire con invio?"));
        }
    }
}

// The attachment's name: the export file itself, or a copy named after the target pattern in the
// pattern's folder (the export's when the pattern's is missing), replacing a file already there.
TEST_F(MailTest, AttachmentName)
{
    QDir().mkpath(tmp.file(QStringLiteral("exp")));
    QDir().mkpath(tmp.file(QStringLiteral("out")));
    const QString exported = writeBytes(QStringLiteral("exp/ExpPfm_2.txt"), "nuovo");
    // An older file under the target name: the "pattern folder" case must find "nuovo" in it
    // afterwards, which proves the copy replaced it.
    writeBytes(QStringLiteral("out/Report_Roma.txt"), "vecchio");
    const QStringList cod{QStringLiteral("&CITTA")}, val{QStringLiteral("'Roma'")};
    struct Case {
        const char *what;
        QString pattern;
        QString expected;
    };
    // The pattern gives the name and the export gives the extension, so .xlsx, .csv and no
    // extension all end in .txt. In the last case the target is thus the export itself, and
    // removing the target before copying would destroy the only source; the content check in the
    // loop would notice.
    const QList<Case> cases = {
        {"no pattern", QString(), exported},
        {"pattern folder", tmp.file(QStringLiteral("out/Report_&CITTA.xlsx")),
         tmp.file(QStringLiteral("out/Report_Roma.txt"))},
        {"missing folder", tmp.file(QStringLiteral("nessuna/Report_&CITTA")),
         tmp.file(QStringLiteral("exp/Report_Roma.txt"))},
        {"the export itself", tmp.file(QStringLiteral("exp/ExpPfm_2.csv")), exported},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tmAttachedMailFileName(exported, c.pattern, cod, val), c.expected);
        EXPECT_EQ(readFile(c.expected), QByteArray("nuovo"));
    }
    EXPECT_EQ(tmSplitMailAddresses(QStringLiteral(" a@x.test ;; b@x.test ; ")),
              (QStringList{QStringLiteral("a@x.test"), QStringLiteral("b@x.test")}));
}

// Without SMTP settings: the mail client shows the message (started with an argument list), the
// local sendmail program sends it at once (the message on its input, recipients from its headers);
// a missing program is named.
TEST_F(MailTest, MailClientAndSendmail)
{
    const QString bin = tmp.file(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QString argsFile = tmp.file(QStringLiteral("args.txt")), inputFile = tmp.file(QStringLiteral("input.eml"));
    // The script writes its arguments one per line to a .part file, then stores its input, and
    // renames the .part file last. Once args.txt exists, both recordings are complete, so a test
    // that waits for that name never reads half a file.
    const QByteArray recorder = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"" + argsFile.toUtf8()
                                + ".part\"\ncat >\"" + inputFile.toUtf8() + "\"\nmv \"" + argsFile.toUtf8()
                                + ".part\" \"" + argsFile.toUtf8() + "\"\n";
    for (const char *name : {"xdg-email", "sendmail"}) {
        writeFile(bin + QLatin1Char('/') + QLatin1String(name), recorder);
        QFile(bin + QLatin1Char('/') + QLatin1String(name))
            .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString attachment = writeBytes(QStringLiteral("dati con spazio.csv"), binaryBytes());
    MailMessage m;
    m.to = {QStringLiteral("a@x.test"), QStringLiteral("b@x.test")};
    m.cc = {QStringLiteral("c@x.test")};
    m.bcc = {QStringLiteral("d@x.test")};
    m.subject = QStringLiteral("Oggetto con \"virgolette\" e spazi");
    // The line holding only a dot is deliberate: a sendmail program can take it as the end of the
    // message, so it must survive along with the line after it.
    m.body = QStringLiteral("Riga 1\r\n.\r\nRiga 3");
    m.attachment = attachment;

    // The mail client, found on the PATH.
    const QByteArray path = qgetenv("PATH");
    // The folder is put in front of the old PATH instead of replacing it, because the recorder
    // script itself needs cat and mv.
    qputenv("PATH", bin.toUtf8() + ':' + path);
    tmSendEmail(m, false, bin + QStringLiteral("/sendmail"));
    QElapsedTimer t;
    t.start();
    // The mail client may still be running when the call returns, so the test polls for the
    // recorded arguments for up to 10 seconds.
    while (!QFileInfo::exists(argsFile) && t.elapsed() < 10000)
        QThread::msleep(20);
    // The body is one argument, but its own line breaks spread it over three entries here, two of
    // them still ending in CR. The "To" addresses come last, without an option in front.
    EXPECT_EQ(QString::fromUtf8(readFile(argsFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("--utf8"), QStringLiteral("--cc"), QStringLiteral("c@x.test"),
                           QStringLiteral("--bcc"), QStringLiteral("d@x.test"), QStringLiteral("--subject"), m.subject,
                           QStringLiteral("--body"), QStringLiteral("Riga 1\r"), QStringLiteral(".\r"),
                           QStringLiteral("Riga 3"), QStringLiteral("--attach"), attachment, QStringLiteral("a@x.test"),
                           QStringLiteral("b@x.test")}));
    // Removed so that the sendmail check below cannot be satisfied by the arguments the mail
    // client left behind.
    QFile::remove(argsFile);
    qputenv("PATH", tmp.file(QStringLiteral("vuota")).toUtf8());
    EXPECT_EQ(errorOf([&] { tmSendEmail(m, false, QString()); }),
              QStringLiteral("xdg-email mancante o non correttamente installato."));
    // The PATH belongs to the whole process, so it is put back before the sendmail recorder, which
    // needs cat and mv, and before later tests.
    qputenv("PATH", path);

    // Sent at once through sendmail: -t -oi, the whole message on its input.
    tmSendEmail(m, true, bin + QStringLiteral("/sendmail"));
    // Read without waiting, so the immediate way has to return only after the program has
    // finished. With -t the recipients are taken from the headers, and -oi keeps a lone dot from
    // ending the input.
    EXPECT_EQ(readFile(argsFile), QByteArray("-t\n-oi\n"));
    QFile::rename(inputFile, inputFile + QStringLiteral(".eml"));
    const QJsonObject parsed = parseMail(inputFile + QStringLiteral(".eml"));
    EXPECT_EQ(parsed.value(QStringLiteral("to")).toString(), QStringLiteral("a@x.test, b@x.test"));
    EXPECT_EQ(parsed.value(QStringLiteral("cc")).toString(), QStringLiteral("c@x.test"));
    // The Bcc header has to be in the text given to sendmail, since with -t that is where the
    // program learns of this recipient.
    EXPECT_EQ(parsed.value(QStringLiteral("bcc")).toString(), QStringLiteral("d@x.test"));
    EXPECT_EQ(parsed.value(QStringLiteral("subject")).toString(), m.subject);
    EXPECT_EQ(parsed.value(QStringLiteral("body")).toString(), QStringLiteral("Riga 1\n.\nRiga 3"));
    EXPECT_EQ(QByteArray::fromBase64(parsed.value(QStringLiteral("attachments"))
                                         .toArray()
                                         .at(0)
                                         .toObject()
                                         .value(QStringLiteral("base64"))
                                         .toString()
                                         .toLatin1()),
              binaryBytes());
    // Immediate sending without "To" shows the message instead; a missing sendmail is named, and a
    // batch run logs that no mail left.
    const QString missing = tmp.file(QStringLiteral("nessuno/sendmail"));
    EXPECT_EQ(errorOf([&] { tmSendEmail(m, true, missing); }),
              missing + QStringLiteral(" mancante o non correttamente installato."));
    // No SMTP host is set, which sends the batch mail to the local program. That one is missing,
    // so the failure ends up in the log instead of being thrown.
    ConfigSettings noSmtp;
    noSmtp.nmSendmailProgram = missing;
    SpecialCommands sc;
    sc.qmMailAddressTo = {QStringLiteral("a@x.test")};
    EXPECT_FALSE(tmBatchSendMail(sc, QString(), {}, 1, noSmtp));
    // The events were not cleared in this test, so a count of one also shows that the earlier
    // calls logged nothing.
    ASSERT_EQ(script.eventsOf(QStringLiteral("log")).size(), 1);
    EXPECT_EQ(script.eventsOf(QStringLiteral("log")).first().text,
              QStringLiteral("eMail non inviata a [a@x.test]: ") + missing
                  + QStringLiteral(" mancante o non correttamente installato."));
}

} // namespace
