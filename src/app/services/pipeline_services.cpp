// Services of the execution pipeline callable through pkqtool call.
#include "app/services/services.h"
#include "run/explain.h"
#include "run/statements.h"

#include <QJsonArray>

namespace pkq {

void registerPipelineServices(ServiceRegistry &r)
{
    r.add(QStringLiteral("tmSplitStatements"),
          QStringLiteral("positions (0-based) of the ';' that end statements (qmStmtSQL)"), [](const ServiceArgs &a) {
              const QString text = a.str(QStringLiteral("qmStmtSQL"));
              // The split is done once and its list is used twice: for the positions returned and
              // for cutting out the statements.
              const QList<int> seps = tmSplitStatements(text);
              QJsonArray positions, statements;
              for (int i = 0; i < seps.size(); ++i) {
                  positions.append(seps.at(i));
                  // streamStatement() counts statements from 1 while the list counts from 0, hence
                  // i + 1: the separator at index 0 belongs to statement 1. There is one statement
                  // for each position, so both arrays have the same length, and an empty list of
                  // positions gives two empty arrays.
                  statements.append(streamStatement(text, seps, i + 1));
              }
              return QJsonObject{{QStringLiteral("result"), positions}, {QStringLiteral("statements"), statements}};
          });
    r.add(QStringLiteral("tmReadTableName"), QStringLiteral("the table a query reads (qmStmtSQL)"),
          [](const ServiceArgs &a) {
              return QJsonObject{{QStringLiteral("result"), tmReadTableName(a.str(QStringLiteral("qmStmtSQL")))}};
          });
    r.add(QStringLiteral("tmStatementType"),
          QStringLiteral("SELECT or DDL by the statement keywords (qmStmtSQL, qmDriverId)"), [](const ServiceArgs &a) {
              // The kind goes out as its text and not as the enumeration's number, so callers
              // don't depend on the order of its values.
              return QJsonObject{{QStringLiteral("result"),
                                  statementTypeText(StatementExplainer::classify(
                                      a.str(QStringLiteral("qmStmtSQL")), a.str(QStringLiteral("qmDriverId"))))}};
          });
}

} // namespace pkq
