// Services of this subsystem callable through pkqtool call.
#include "app/services/services.h"
#include "run/fielddetail.h"
#include "run/resulttabs.h"
#include "run/virtualstmt.h"

namespace pkq {

void registerRunServices(ServiceRegistry &r)
{
    r.add(QStringLiteral("tmParseCreateIndex"),
          QStringLiteral("Reads an index definition: qmText -> result (success), qmName, qmTable, qmColumns "
                         "(';'-separated), qmUnique"),
          [](const ServiceArgs &a) {
              // These start empty and false and are handed over by reference, so the answer has a
              // value for each key also when the parse fails.
              QString name, table, columns;
              bool unique = false;
              // The outcome is kept in ok before the object is built, because the other four
              // values are only there after the call. A text that can't be read gives result false
              // and no exception, so callers must test it before they use the names.
              const bool ok = tmParseCreateIndex(a.str(QStringLiteral("qmText")), name, table, columns, unique);
              QJsonObject o;
              o.insert(QStringLiteral("result"), ok);
              o.insert(QStringLiteral("qmName"), name);
              o.insert(QStringLiteral("qmTable"), table);
              o.insert(QStringLiteral("qmColumns"), columns);
              o.insert(QStringLiteral("qmUnique"), unique);
              return o;
          });
    r.add(QStringLiteral("tmGetPictureFromStream"),
          QStringLiteral("Content kind of a value from its first bytes: qmStream (the bytes in Base64) -> result (the "
                         "kind, -1 to 8), qmKindName"),
          [](const ServiceArgs &a) {
              // With the abort flag a stray character makes the decoding fail, where the default
              // would skip it and test other bytes than the caller meant. A character outside
              // Latin-1 turns into '?', which Base64 doesn't know, so it is refused as well. An
              // empty input decodes to no bytes and is passed on.
              const auto bytes = QByteArray::fromBase64Encoding(a.str(QStringLiteral("qmStream")).toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
              if (!bytes)
                  throw ServiceInputError("input 'qmStream' must be Base64");
              const ContentKind kind = tmGetPictureFromStream(*bytes);
              QJsonObject o;
              // The number and its name go out together, so a caller can branch on one and print
              // the other.
              o.insert(QStringLiteral("result"), int(kind));
              o.insert(QStringLiteral("qmKindName"), contentKindName(kind));
              return o;
          });
    r.add(QStringLiteral("tmTabCaption"),
          QStringLiteral("Tab caption of a statement: qmStatement, qmCatalogueCaption -> result (caption), qmStatement "
                         "(without the [NAMEDSTEP] line)"),
          [](const ServiceArgs &a) {
              // A local copy, because tmTabCaption() takes the statement by reference and may
              // shorten it. The copy goes back under the same key it came in with, so a caller can
              // replace its own text by the answer.
              QString statement = a.str(QStringLiteral("qmStatement"));
              const QString caption = tmTabCaption(statement, a.str(QStringLiteral("qmCatalogueCaption")));
              QJsonObject o;
              o.insert(QStringLiteral("result"), caption);
              o.insert(QStringLiteral("qmStatement"), statement);
              return o;
          });
    r.add(
        QStringLiteral("tmFindStatementKeyword"),
        QStringLiteral("First statement keyword of an upper-case statement over result tables: qmStatement -> result"),
        [](const ServiceArgs &a) {
            QJsonObject o;
            // The keyword search works on capitals, so the text is raised here and callers may
            // send "select" as well as "SELECT".
            o.insert(QStringLiteral("result"), tmFindStatementKeyword(a.str(QStringLiteral("qmStatement")).toUpper()));
            return o;
        });
}

} // namespace pkq
