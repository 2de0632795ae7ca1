#pragma once
// The pieces of a packed-query run the access tests share: a temporary folder as base folder, a
// scripted user interaction, the session, the connection, the result tabs and the runner, and
// packed files written for a connection.
#include "core/connsetup.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/session.h"
#include "packed/packedfile.h"
#include "run/pipeline.h"
#include "run/resulttabs.h"
#include "testsupport.h"

#include <gtest/gtest.h>

class PackedRunFixture : public ::testing::Test {
protected:
    PackedRunFixture()
    {
        pkq::appPaths().baseFolder = tmp.path();
        session.identity.tmUserName = QStringLiteral("tester");
    }

    // A packed file named after the driver, for everybody, holding sql.
    QString packed(const QString &driver, const QString &database, const QString &sql,
                   const QString &server = QString(), const QString &port = QString(), const QString &user = QString(),
                   const QString &password = QString())
    {
        return pkqtest::writePacked(tmp.file(driver + QStringLiteral(".pkq")), driver, database, sql, server, port,
                                    user, password);
    }

    pkqtest::TempFolder tmp;
    pkq::ScriptedInteraction script;
    pkq::UiScope scope{&script};
    pkq::PkqSession session;
    pkq::DatabaseConnection connection;
    pkq::ResultTabs tabs{&session.results};
    pkq::PackedRunner runner{session, connection, tabs};
};
