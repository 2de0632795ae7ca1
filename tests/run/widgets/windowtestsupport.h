#pragma once
// Shared pieces of the main window tests: waiting for a window to show, clicks on the catalogue
// tree, screenshots, and a test object with a folder of packed queries over an SQLite file.
#include "app/widgets/mainwindow.h"
#include "app/widgets/windowassembly.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/startup.h"
#include "core/widgets/widgetinteraction.h"
#include "packed/packedfile.h"
#include "run/widgets/genparm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <optional>

namespace windowtest {

// Runs fn on the first visible top-level widget of type T as soon as one shows.
template <class T> void whenShown(std::function<void(T *)> fn, int attempts = 400)
{
    QTimer::singleShot(10, [fn, attempts] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *t = qobject_cast<T *>(w); t && t->isVisible()) {
                fn(t);
                return;
            }
        if (attempts > 0)
            whenShown<T>(fn, attempts - 1);
    });
}

// Presses the button of the next message box (its default one when none is named) and keeps its text.
inline void answerMessageBox(QString *text, QMessageBox::StandardButton button = QMessageBox::NoButton)
{
    whenShown<QMessageBox>([text, button](QMessageBox *box) {
        if (text)
            *text = box->text();
        QAbstractButton *b = button == QMessageBox::NoButton ? box->defaultButton() : box->button(button);
        if (b)
            b->click();
        else
            box->accept();
    });
}

inline void doubleClickItem(QTreeWidget *tree, QTreeWidgetItem *item)
{
    tree->scrollToItem(item);
    const QRect r = tree->visualItemRect(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, r.center());
}

inline QTreeWidgetItem *findItem(QTreeWidget *tree, const QString &text)
{
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// scripts/screenshots.sh asks for pictures of the windows through PKQ_SCREENSHOTS.
inline void screenshot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("PKQ_SCREENSHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + name);
}

// A window test with the user's answers given by real dialogs, a temporary folder and packed
// queries over the SQLite file dbFile in it.
class PackedQueryWindowTest : public QObject {
protected:
    QTemporaryDir tmp;
    pkq::WidgetInteraction widgetUi;
    pkq::UiScope uiScope{&widgetUi};
    QString dbFile;

    QString path(const QString &name) const { return tmp.path() + QLatin1Char('/') + name; }

    // The settings of the program and of the user in the folder, the dialogs registered, dbFile
    // named (not created).
    void setUpFolder()
    {
        pkq::assembleWindows();
        pkq::appPaths() = pkq::AppPaths();
        qputenv("CORVINA_PKQ_CONFIG", path(QStringLiteral("c.ini")).toLocal8Bit());
        qputenv("CORVINA_PKQ_PROFILE", path(QStringLiteral("p.ini")).toLocal8Bit());
        dbFile = path(QStringLiteral("dati.db"));
    }

    // The connection of packed queries on dbFile.
    pkq::PackedConnectionSpec sqliteConnection() const
    {
        pkq::PackedConnectionSpec connDesc;
        connDesc.driverId = QStringLiteral("SQLITE");
        connDesc.dataBase = dbFile;
        return connDesc;
    }

    // Writes a packed query on a connection (dbFile when none is given) into the folder, valid
    // for everybody until 2099; its path.
    QString packed(const QString &name, const QString &sql,
                   std::optional<pkq::PackedConnectionSpec> connection = std::nullopt)
    {
        pkq::PackedConnectionSpec connDesc = connection ? *connection : sqliteConnection();
        connDesc.expiry = QStringLiteral("31.12.2099");
        connDesc.allowedUsers = {QStringLiteral("*ALL")};
        pkq::tmPackedWriteFile(path(name), connDesc, sql);
        return path(name);
    }

    // A catalogue of the given (caption, statement) entries in one group, the packed queries on
    // the connection (dbFile when none is given), named in the program's settings.
    void catalogue(const QList<std::pair<QString, QString>> &entries,
                   std::optional<pkq::PackedConnectionSpec> connection = std::nullopt)
    {
        QString pilot = QStringLiteral("Area;Funzione;Link\r\n");
        int n = 0;
        for (const auto &[caption, sql] : entries)
            pilot += QStringLiteral("Prove;%1;%2\r\n")
                         .arg(caption, packed(QStringLiteral("q%1.pkq").arg(n++), sql, connection));
        QFile p(path(QStringLiteral("pilota.txt")));
        QVERIFY(p.open(QIODevice::WriteOnly | QIODevice::Truncate));
        p.write("\xEF\xBB\xBF" + pilot.toUtf8());
        p.close();
        QFile c(path(QStringLiteral("c.ini")));
        QVERIFY(c.open(QIODevice::WriteOnly | QIODevice::Truncate));
        c.write(("[GenParm]\r\nnmDirBase=" + tmp.path()
                 + "/base/\r\nnmPackedQueryFileDriver=" + path(QStringLiteral("pilota.txt")) + "\r\n")
                    .toLocal8Bit());
    }

    // Runs a catalogue entry of the main window by a double click.
    static void run(pkq::TMainForm &w, const QString &caption)
    {
        doubleClickItem(w.vtwTreeView, findItem(w.vtwTreeView, caption));
    }

    // The first value of a statement on dbFile, as an integer.
    qint64 scalar(const QString &sql)
    {
        pkq::DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        pkq::DbQuery q(&c);
        q.open(sql);
        return q.field(0).asLargeInt();
    }
};

} // namespace windowtest
