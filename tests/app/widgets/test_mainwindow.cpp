// The main window frame and the configuration dialog, with real widgets and real clicks.
#include "app/widgets/mainwindow.h"
#include "core/config.h"
#include "core/helpers.h"
#include "core/inifile.h"
#include "core/interaction.h"
#include "core/startup.h"
#include "core/widgets/aboutbox.h"
#include "core/widgets/setupdialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace pkq;

// Qt Test runs init() before each of the other private slots, so each test starts from fresh
// global paths and a new configuration file. The tests share the temporary folder and the widget
// interaction, which lets real message boxes open.
class MainWindowTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir tmp;
    WidgetInteraction widgetUi;
    // Takes the address of widgetUi, so it must stay declared after it: members are built in this
    // order and destroyed in reverse.
    UiScope uiScope{&widgetUi};
    QString cfg() const { return tmp.path() + QStringLiteral("/c.ini"); }

    // Presses the default button of the next message box that opens.
    static void acceptNextMessageBox(QString *text = nullptr)
    {
        // Call this before the action that opens the box: a modal box blocks the caller, and the
        // timer then fires inside the box's own event loop. The text is read before the box is
        // accepted, and the string pointed to must live until then.
        QTimer::singleShot(0, [text] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                    if (text)
                        *text = box->text();
                    box->accept();
                    return;
                }
            // No box is visible yet, so the search is queued again for the next pass of the event
            // loop.
            acceptNextMessageBox(text);
        });
    }

private slots:
    void init()
    {
        // appPaths() is global, so a base folder set by an earlier test would otherwise carry
        // over.
        appPaths() = AppPaths();
        // Both variables must be set before a session or controller is created, so that the tests
        // work on files in the temporary folder and not on those of the installation.
        qputenv("CORVINA_PKQ_CONFIG", cfg().toLocal8Bit());
        qputenv("CORVINA_PKQ_PROFILE", (tmp.path() + QStringLiteral("/p.ini")).toLocal8Bit());
        QFile f(cfg());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The width 900 lies outside the panel's range on purpose, for the test of the frame. The
        // file is flushed and closed when f goes out of scope.
        f.write(("[GenParm]\r\nnmDirBase=" + tmp.path() + "/base/\r\nnmPanMnuWidth=900\r\n").toLocal8Bit());
    }

    void frameCaptionsAndPanels()
    {
        // Session, controller and window are declared in order of use: each is referenced by the
        // next, and destruction runs the other way round.
        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        w.show();
        // Sizes and visibility are reliable only once the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Corvina Packed Query"));
        QCOMPARE(w.BtnClose->text(), QStringLiteral("Uscita"));
        QCOMPARE(w.BtnSetup->text(), QStringLiteral("Configura Ambiente"));
        QCOMPARE(w.BtnInfo->text(), QStringLiteral("Info"));
        QCOMPARE(w.mainPanels.size(), 4);
        QCOMPARE(w.resultPanels.size(), 3);
        QCOMPARE(w.mainPanels[1]->text(), session.identity.tmUserName);
        QCOMPARE(w.mainPanels[2]->text(), session.identity.tmComputerName);
        // the stored width 900 is beyond the limit: the panel stays within 250..600
        QVERIFY(w.panMnu->width() >= 250 && w.panMnu->width() <= 600);
        // Asks for 100, under the minimum of 250, and then for 800, over the maximum of 600:
        // dragging the splitter must respect the same limits as the stored width.
        w.splLeft->setSizes({100, 1000});
        QVERIFY(w.panMnu->width() >= 250);
        w.splLeft->setSizes({800, 300});
        QVERIFY(w.panMnu->width() <= 600);
    }

    // The stop button shows while a run is busy; the result tabs below it must not move.
    void resultTabsStayInPlaceWhileBusy()
    {
        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Measured relative to the window, so a move of the window itself does not count as a
        // shift of the tabs.
        const int idleTop = w.pgcResult->mapTo(&w, QPoint(0, 0)).y();
        {
            // Busy lasts until the closing brace. Events are processed after each change so that
            // the button and the layout are up to date before they are checked.
            BusyScope busy;
            QCoreApplication::processEvents();
            QVERIFY(w.btnStopExec->isVisible());
            QCOMPARE(w.pgcResult->mapTo(&w, QPoint(0, 0)).y(), idleTop);
        }
        QCoreApplication::processEvents();
        QVERIFY(!w.btnStopExec->isVisible());
        QCOMPARE(w.pgcResult->mapTo(&w, QPoint(0, 0)).y(), idleTop);
    }

    void hideButtonTogglesTheCatalogue()
    {
        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The caption names what the next click does: "Tutto" while the catalogue is hidden,
        // "Griglia Dati" once it is back.
        QTest::mouseClick(w.BtnHide, Qt::LeftButton);
        QVERIFY(!w.panMnu->isVisible());
        QCOMPARE(w.BtnHide->text(), QStringLiteral("Tutto"));
        QTest::mouseClick(w.BtnHide, Qt::LeftButton);
        QVERIFY(w.panMnu->isVisible());
        QCOMPARE(w.BtnHide->text(), QStringLiteral("Griglia Dati"));
    }

    // "Invia eMail" stands in the result area; without a result there is nothing to mail.
    void sendMailWithoutResultsSaysSo()
    {
        PkqSession session;
        AppController ctl(session, false, {});
        TMainForm w(ctl);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.btxSndMail->text(), QStringLiteral("Invia eMail"));
        QString shown;
        // Armed before the trigger, which does not return until the box has been closed.
        acceptNextMessageBox(&shown);
        w.btxSndMail->trigger();
        QCOMPARE(shown, QStringLiteral("Nessun database attivo, funzione non disponibile."));
    }

    void closingWritesTheConfiguration()
    {
        PkqSession session;
        AppController ctl(session, false, {});
        // Created on the heap and deleted at the end by the test, so closing must only hide the
        // window: one that deleted itself would be read and deleted again below.
        auto *w = new TMainForm(ctl);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // With the file from init() gone, the values read afterwards can only have been written by
        // closing.
        QFile::remove(cfg());
        QTest::mouseClick(w->BtnClose, Qt::LeftButton);
        QVERIFY(!w->isVisible());
        IniFile ini(cfg());
        QCOMPARE(ini.readString(QStringLiteral("GenParm"), QStringLiteral("nmDirBase")),
                 tmp.path() + QStringLiteral("/base/"));
        // Only its presence is checked, since the width written depends on the layout and is no
        // longer the 900 of init().
        QVERIFY(!ini.readString(QStringLiteral("GenParm"), QStringLiteral("nmPanMnuWidth")).isEmpty());
        delete w;
    }

    void setupDialogConfirmStoresAndWrites()
    {
        ConfigSettings settings;
        appPaths().baseFolder = tmp.path() + QStringLiteral("/base/");
        TfrmSetUp dlg(QStringLiteral("DB2"), settings, cfg());
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Configurazione ambiente"));
        dlg.show();
        // Typed without a final slash; confirming must add it (".../nuova" becomes ".../nuova/")
        // and create the folder.
        dlg.nmDirBase->setText(tmp.path() + QStringLiteral("/nuova"));
        // The variable has to reach the file unexpanded, as the check on the ini value below
        // shows.
        dlg.nmPackedQueryFileDriver->setText(QStringLiteral("%userprofile%/pilota.xlsx"));
        // The blanks around the number check that pasting trims the text.
        QApplication::clipboard()->setText(QStringLiteral("  123456789  "));
        QTest::mouseClick(dlg.btxCpyCfgSmtp, Qt::LeftButton);
        QCOMPARE(dlg.nmPackedSmtpSendEMail->text(), QStringLiteral("123456789"));
        QString shown;
        acceptNextMessageBox(&shown);
        QTest::mouseClick(dlg.btnExeStd, Qt::LeftButton);
        QVERIFY(shown.contains(QStringLiteral("Aggiornamento dei parametri di configurazione eseguito.")));
        QVERIFY(dlg.configChanged());
        QCOMPARE(appPaths().baseFolder, tmp.path() + QStringLiteral("/nuova/"));
        QCOMPARE(settings.tmPackedSmtpSendEMail, QStringLiteral("123456789"));
        IniFile ini(cfg());
        QCOMPARE(ini.readString(QStringLiteral("GenParm"), QStringLiteral("nmPackedQueryFileDriver")),
                 QStringLiteral("%userprofile%/pilota.xlsx"));
        QVERIFY(QFileInfo(tmp.path() + QStringLiteral("/nuova")).isDir());
    }

    void setupDialogEmptyClipboardAndExit()
    {
        ConfigSettings settings;
        settings.tmPackedSmtpSendEMail = QStringLiteral("999");
        TfrmSetUp dlg(QString(), settings, cfg());
        dlg.show();
        QCOMPARE(dlg.nmDirBase->text(), TfrmSetUp::defaultBaseFolder()); // no base folder configured
        QApplication::clipboard()->clear();
        QString shown;
        acceptNextMessageBox(&shown);
        QTest::mouseClick(dlg.btxCpyCfgSmtp, Qt::LeftButton);
        QCOMPARE(shown, QStringLiteral("Non sono presenti dati negli Appunti."));
        // Empties the field of the dialog only; the stored "999" must survive because the dialog
        // is left without confirming.
        QTest::mouseClick(dlg.btxResetCfgSmtp, Qt::LeftButton);
        QVERIFY(dlg.nmPackedSmtpSendEMail->text().isEmpty());
        QTest::mouseClick(dlg.BtnCloExe, Qt::LeftButton);
        QVERIFY(!dlg.configChanged());
        QCOMPARE(settings.tmPackedSmtpSendEMail, QStringLiteral("999")); // "Uscita" stores nothing
    }

    void aboutBoxMaskingRow()
    {
        ProfileSettings p;
        p.usrKinAbiModMasked = QStringLiteral("N"); // masking is on by default: this installation turns it off
        QCOMPARE(TAboutBox::maskingCentreText(p, true), QStringLiteral("[DDM non attivo]"));
        p.usrKinAbiModMasked = QStringLiteral("Y");
        p.usrKinDDMskCenterDB2Alias = QStringLiteral("&DB2P");
        // A folder that does not exist counts as not configured. With an existing one the second
        // argument decides: false gives "Attivo", true gives the activation error.
        p.usrKinDDMskCenter = tmp.path() + QStringLiteral("/mancante");
        QCOMPARE(TAboutBox::maskingCentreText(p, true), QStringLiteral("[DB2=&DB2P] [Altro=Non Configurato]"));
        p.usrKinDDMskCenter = tmp.path();
        p.usrKinDDMskCenterDB2Alias = QStringLiteral("DB2P");
        QCOMPARE(TAboutBox::maskingCentreText(p, false), QStringLiteral("[DB2=] [Altro=Attivo]"));
        QCOMPARE(TAboutBox::maskingCentreText(p, true), QStringLiteral("[DB2=] [Altro=Errore in fase di attivazione]"));

        TAboutBox box(ProfileSettings{}, true);
        box.show();
        QCOMPARE(box.table()->item(2, 1)->text(), QStringLiteral("."));
        // The click goes to the viewport because that is where a table receives the mouse, and
        // visualItemRect is in its coordinates. Clicking the version cell must copy the version to
        // the clipboard.
        QTest::mouseClick(box.table()->viewport(), Qt::LeftButton, {},
                          box.table()->visualItemRect(box.table()->item(1, 1)).center());
        QCOMPARE(QApplication::clipboard()->text(), tmGetApplicationVersion());
    }
};

// Creates the QApplication the widgets need and runs the slots. The moc file is included after it
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(MainWindowTest)
#include "test_mainwindow.moc"
