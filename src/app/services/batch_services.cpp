// Activity-log and process services callable through pkqtool call.
#include "app/services/services.h"
#include "batch/batchsubmit.h"
#include "batch/processes.h"
#include "core/activitylog.h"

namespace pkq {

// Makes the log-name, progress and process-list functions callable by name with JSON input. Each
// entry is a lambda without captures that reads its inputs from the arguments, calls the function
// of the same name and puts the answer under "result". The entries share no state and can be
// called in any order.
void registerBatchServices(ServiceRegistry &r)
{
    r.add(QStringLiteral("tmActivityLogFileName"),
          QStringLiteral("activity log of a packed query (qmPackedFile, dsnActualPID, dsnQueryActionLogFileDir)"),
          [](const ServiceArgs &a) {
              return QJsonObject{
                  {QStringLiteral("result"), tmActivityLogFileName(a.str(QStringLiteral("qmPackedFile")),
                                                                   a.integer(QStringLiteral("dsnActualPID")),
                                                                   a.str(QStringLiteral("dsnQueryActionLogFileDir")))}};
          });
    // The cast to double fixes which JSON value constructor is used, whatever number type the
    // function returns. Whole numbers stay exact up to 2^53.
    r.add(QStringLiteral("tmProgressStepSize"), QStringLiteral("rows per progress step for a maximum (qmMax)"),
          [](const ServiceArgs &a) {
              return QJsonObject{
                  {QStringLiteral("result"), double(tmProgressStepSize(a.integer(QStringLiteral("qmMax"))))}};
          });
    // Position goes first and maximum second; both are read the same way, so the compiler would
    // not notice a swap.
    r.add(QStringLiteral("tmProgressPercent"), QStringLiteral("percent shown for a position (qmPosition, qmMax)"),
          [](const ServiceArgs &a) {
              return QJsonObject{
                  {QStringLiteral("result"), double(tmProgressPercent(a.integer(QStringLiteral("qmPosition")),
                                                                      a.integer(QStringLiteral("qmMax"))))}};
          });
    r.add(
        QStringLiteral("tmStaleBatchLogName"),
        QStringLiteral("log of an earlier batch run of a packed query (qmPackedFile)"), [](const ServiceArgs &a) {
            return QJsonObject{{QStringLiteral("result"), tmStaleBatchLogName(a.str(QStringLiteral("qmPackedFile")))}};
        });
    // The answer depends on the processes running at the time of the call, so equal inputs can
    // give different lists.
    r.add(QStringLiteral("tmRefreshProcessList"),
          QStringLiteral("ids still running with that executable file name (qmAppFileName, qmPidList)"),
          [](const ServiceArgs &a) {
              return QJsonObject{
                  {QStringLiteral("result"), toJsonArray(tmRefreshProcessList(a.str(QStringLiteral("qmAppFileName")),
                                                                              a.list(QStringLiteral("qmPidList"))))}};
          });
}

} // namespace pkq
