#pragma once
// Shared pieces of the main window tests: waiting for a window to show, clicks on the catalogue
// tree, screenshots, and a test object with a folder of packed queries over an SQLite file.
#include "app/widgets/windowassembly.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/startup.h"
#include "core/widgets/widgetinteraction.h"
#include "packed/packedfile.h"
#include "run/widgets/genparm.h"

#include <QApplication>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

namespace windowtest {

// Runs fn on the first visible top-level widget of type T as soon as one shows.
template <class T>
void whenShown(std::function<void(T *)> fn, int attempts = 400)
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

    // Writes a packed query on dbFile into the folder; its path.
    QString packed(const QString &name, const QString &sql)
    {
        pkq::PackedConnectionSpec connDesc;
        connDesc.driverId = QStringLiteral("SQLITE");
        connDesc.dataBase = dbFile;
        connDesc.expiry = QStringLiteral("31.12.2099");
        connDesc.allowedUsers = {QStringLiteral("*ALL")};
        pkq::tmPackedWriteFile(path(name), connDesc, sql);
        return path(name);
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
