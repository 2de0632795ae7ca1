// Services of this subsystem callable through pkqtool call.
#include "app/services/services.h"
#include "core/connsetup.h"
#include "packed/packedfile.h"

namespace pkq {

// Services of the connection set-up callable through pkqtool call.
static void registerConnectionSetUpServices(ServiceRegistry &r)
{
    // The inputs are read as text under their own names and one that is missing goes on as an
    // empty string, so a call may name just the lines it wants. A port given as the JSON number
    // 5432 also works, since str() turns it into "5432".
    r.add(QStringLiteral("tmSetUpConnectionParams"),
          QStringLiteral("access-layer parameter lines (qmDriverId, qmServer, qmDataBase, qmAlias, qmPort, qmProtocol, "
                         "qmUserNameOrig, qmPassword, qmOpSystem)"),
          [](const ServiceArgs &a) {
              const QString text =
                  tmSetUpConnectionParams(a.str(QStringLiteral("qmDriverId")), a.str(QStringLiteral("qmServer")),
                                          a.str(QStringLiteral("qmDataBase")), a.str(QStringLiteral("qmAlias")),
                                          a.str(QStringLiteral("qmPort")), a.str(QStringLiteral("qmProtocol")),
                                          a.str(QStringLiteral("qmUserNameOrig")), a.str(QStringLiteral("qmPassword")),
                                          a.str(QStringLiteral("qmOpSystem")));
              return QJsonObject{{QStringLiteral("result"), text}};
          });
}

// The name given to add() is the key a caller uses, so renaming one breaks its callers. The
// lambdas capture nothing and may be kept in the registry as long as it lives.
void registerPackedServices(ServiceRegistry &r)
{
    r.add(QStringLiteral("tmHashString"),
          QStringLiteral("MD5 of a text as 7-bit ASCII, 32 upper-case hex digits (qmValue)"), [](const ServiceArgs &a) {
              return QJsonObject{{QStringLiteral("result"), tmHashString(a.str(QStringLiteral("qmValue")))}};
          });
    r.add(QStringLiteral("tmHashFile"), QStringLiteral("MD5 of a file's bytes, 32 upper-case hex digits (qmFileName)"),
          [](const ServiceArgs &a) {
              return QJsonObject{{QStringLiteral("result"), tmHashFile(a.str(QStringLiteral("qmFileName")))}};
          });
    r.add(QStringLiteral("tmPackedOpenConnection"),
          QStringLiteral("open and check a packed file (qmFileName, qmUserName) -> qmStmtSQL, qmListParms, "
                         "qmErrorMessage, result 0/1/2/3/99"),
          [](const ServiceArgs &a) {
              QString stmt, message;
              QStringList parms;
              // The call fills stmt, parms and message by reference, so it has to finish before
              // the answer below copies them.
              const int result = tmPackedOpenConnection(a.str(QStringLiteral("qmFileName")),
                                                        a.str(QStringLiteral("qmUserName")), stmt, parms, message);
              // A failed open is an answer here and not an exception: the caller gets the four
              // keys whatever the code is, and has to look at "result" first. The window's preview
              // treats a value other than 0 as a failure and shows the message.
              return QJsonObject{{QStringLiteral("result"), result},
                                 {QStringLiteral("qmStmtSQL"), stmt},
                                 {QStringLiteral("qmListParms"), toJsonArray(parms)},
                                 {QStringLiteral("qmErrorMessage"), message}};
          });
    // The connection set-up service has no register function of its own in services.h, so it
    // reaches the registry through this call.
    registerConnectionSetUpServices(r);
}

} // namespace pkq
