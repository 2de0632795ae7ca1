// Access-control and masking services callable through pkqtool call: the forbidden tables of a
// user on the local store, the check of a table name against a list, and the masking rewrite of
// drivers other than Db2 on the rules' in-memory copy loaded from the masking-centre workbook.
#include "access/forbidden.h"
#include "access/maskrewrite.h"
#include "app/services/services.h"
#include "core/datmod.h"
#include "core/dbaccess.h"
#include "core/localstore.h"
#include "core/session.h"
#include "core/startup.h"
#include "sqltext/sqlclassify.h"

namespace pkq {

namespace {
// The program started as a run starts it (configuration, profile, local store, masking-centre
// workbook), for the length of one service call.
class StartedProgram {
public:
    // A throw from initialise leaves the object unconstructed, so the destructor below does not
    // run and shutdown is not called; the session and the controller are still destroyed as
    // members.
    StartedProgram() : m_controller(m_session, false, {}) { m_controller.initialise(); }
    // Pairs the initialise of the constructor with a shutdown on each way out of a service,
    // including a ServiceInputError thrown after the start.
    ~StartedProgram()
    {
        // A destructor is noexcept by default, so an exception leaving it would end the process. A
        // failed shutdown is dropped here, and the service's own result or error still reaches its
        // caller.
        try {
            m_controller.shutdown();
        } catch (...) {
        }
    }
    // The reference is valid only as long as this object; a service reads the profile through it
    // while its local StartedProgram is alive.
    const PkqSession &session() const { return m_session; }

private:
    // Must stay declared before the controller, which is constructed with it: members are built in
    // this order and destroyed in reverse, so the session outlives the controller.
    PkqSession m_session;
    AppController m_controller;
};

// Turns the statement type input into its enum value by comparing it with the text of each
// accepted type, so the names stay defined in statementTypeText alone. The input is upper-cased
// first: "ddl" becomes "DDL" before the comparison. SELECT is the default.
StatementType typeOf(const ServiceArgs &a)
{
    const QString text = a.str(QStringLiteral("qmStmt_Type"), QStringLiteral("SELECT")).toUpper();
    for (StatementType t : {StatementType::Select, StatementType::Insert, StatementType::Update, StatementType::Delete,
                            StatementType::Ddl})
        if (statementTypeText(t) == text)
            return t;
    // Reached when no listed type matched. A type added to the enum stays refused here until it is
    // also put in the list above.
    throw ServiceInputError("input 'qmStmt_Type' must be SELECT, INSERT, UPDATE, DELETE or DDL");
}
} // namespace

void registerAccessServices(ServiceRegistry &r)
{
    r.add(QStringLiteral("tmSearchForbiddenTable"),
          QStringLiteral("forbidden tables of a user on the local store (qmDriverId, qmUserName, qmAbiLevel, "
                         "qmTBCreator, qmTBName)"),
          [](const ServiceArgs &a) {
              // Comes first because start-up prepares the stores used below. As the first local it
              // is also destroyed last, so the query is gone before the shutdown runs.
              StartedProgram program;
              // The stores belong to the global data module, not to the session held by the
              // program object.
              LocalStores &stores = dmdDatMod().stores;
              if (!stores.localStoreAvailable())
                  throw ServiceInputError("no local store: the base folder of the configuration is missing");
              DbQuery q(&stores.fdCnnLog);
              // The Db2 alias comes from the profile loaded at start-up; the other values come
              // from the caller's input.
              const QStringList list = tmSearchForbiddenTable(
                  q, a.str(QStringLiteral("qmDriverId")), a.str(QStringLiteral("qmUserName")),
                  a.str(QStringLiteral("qmAbiLevel")), a.str(QStringLiteral("qmTBCreator")),
                  a.str(QStringLiteral("qmTBName")), program.session().profile.usrKinDDMskCenterDB2Alias);
              return QJsonObject{{QStringLiteral("result"), toJsonArray(list)}};
          });
    // Works on its arguments alone, so no program is started and the caller must supply the whole
    // list.
    r.add(QStringLiteral("tmCheckForbiddenTable"),
          QStringLiteral("whether a table is in the forbidden list (qmOwnerSchema, qmTableName, qmListForbiddenTable)"),
          [](const ServiceArgs &a) {
              return QJsonObject{{QStringLiteral("result"),
                                  tmCheckForbiddenTable(a.str(QStringLiteral("qmOwnerSchema")),
                                                        a.str(QStringLiteral("qmTableName")),
                                                        a.list(QStringLiteral("qmListForbiddenTable")))}};
          });
    r.add(QStringLiteral("mskdbr_GetSqlMasked_External"),
          QStringLiteral("masking rewrite of a statement on the loaded rules, drivers other than Db2 (qmSQL, "
                         "qmUser_Name, qmKinLivAbi, qmDriverId, qmOwnerSchema, qmOpSystem, qmStmt_Type, "
                         "qmListForbiddenTable)"),
          [](const ServiceArgs &a) {
              const QString driver = a.str(QStringLiteral("qmDriverId"));
              // Refused before the program is started, so the wrong driver costs no start-up. The
              // comparison ignores case: "db2" is refused too.
              if (driver.compare(QLatin1String("DB2"), Qt::CaseInsensitive) == 0)
                  throw ServiceInputError("Db2 masks with the access plan of its own server: not available here");
              // Also read before the start, so a bad type fails early. It is a plain variable
              // because its value after the rewrite is part of the answer.
              StatementType type = typeOf(a);
              StartedProgram program;
              // Only the rules query is tied to a store, the local masking one; the plan query is
              // left without a connection, Db2 having been refused above.
              DbQuery rules(&dmdDatMod().stores.fdDDMLocal), plan;
              QString sql = a.str(QStringLiteral("qmSQL"));
              QStringList fieldsM;
              // The user name is upper-cased here, while the driver and the schema go in as the
              // caller wrote them. The statement, its type and the field list are named variables
              // so that they can be read again after the call.
              const MaskingResult m = mskdbr_GetSqlMasked_External(
                  rules, plan, QString(), a.str(QStringLiteral("qmUser_Name")).toUpper(),
                  a.str(QStringLiteral("qmKinLivAbi")), driver, a.str(QStringLiteral("qmOwnerSchema")),
                  a.str(QStringLiteral("qmOpSystem")), QString(), QString(), type, sql, fieldsM,
                  a.list(QStringLiteral("qmListForbiddenTable")));
              // Reports the statement and type as they stand after the call, next to the masked
              // flag and the error message, so the caller must look at those as well as at the
              // text.
              return QJsonObject{{QStringLiteral("result"), m.masked},
                                 {QStringLiteral("qmSQL"), sql},
                                 {QStringLiteral("qmStmt_Type"), statementTypeText(type)},
                                 {QStringLiteral("qmMaskErrorMessage"), m.qmMaskErrorMessage},
                                 {QStringLiteral("qmStmt_FldM"), toJsonArray(fieldsM)}};
          });
}

} // namespace pkq
