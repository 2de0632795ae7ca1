// pkqtool subcommands of the packed subsystem: pack (produce a packed connection file) and verify
// (open it as a run would).
#include "app/pkqtool_commands.h"
#include "core/config.h"
#include "core/helpers.h"
#include "core/inifile.h"
#include "core/pkqerror.h"
#include "core/startup.h"
#include "packed/packedfile.h"
#include "packed/packedsignature.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pkq::tool {

namespace {

// Input texts written on this side: a byte-order mark decides, else UTF-8 when the bytes are
// valid UTF-8, else the system ANSI code page.
bool readInputText(const QString &path, QString &text, QString &error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read '%1': %2").arg(path, f.errorString());
        return false;
    }
    const QByteArray bytes = f.readAll();
    // The three marks are those of UTF-8, UTF-16 little endian and UTF-16 big endian. Bytes with
    // one of them go to the packed decoder; the rest go to the function that chooses between UTF-8
    // and the ANSI code page.
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        text = packedDecodeFileBytes(bytes);
        return true;
    }
    text = utf8OrAnsiDecode(bytes);
    return true;
}

// Checks that the text is a real calendar date in the form DD.MM.YYYY. It does not compare it with
// today, so a date in the past passes.
bool validExpiry(const QString &s)
{
    // Positions of the digits in DD.MM.YYYY: day at 0 and 1, month at 3 and 4, year from 6 to 9.
    // The length test has to come first, since at(9) needs ten characters.
    static const int digits[] = {0, 1, 3, 4, 6, 7, 8, 9};
    if (s.size() != 10)
        return false;
    for (int i : digits)
        if (!s.at(i).isDigit())
            return false;
    // QDate does the calendar check. "30.02.2024" is cut into year 2024, month 2 and day 30, which
    // is not a valid date, while "29.02.2024" passes because 2024 is a leap year.
    return QDate(s.mid(6, 4).toInt(), s.mid(3, 2).toInt(), s.mid(0, 2).toInt()).isValid();
}

const QString kPackUsage = QStringLiteral(
    "pkqtool pack OUTPUT [--ini FILE] [--sql FILE | --no-sql] [OPTIONS]\n"
    "  Writes a packed connection file OUTPUT (system code page, CR LF) from a connection\n"
    "  description and an SQL file; user and password are enciphered, both digests computed.\n"
    "  The description comes from the options below or from section [Connection] of an INI file\n"
    "  (keys in brackets; options win over the INI):\n"
    "    --driver ID          [Driver]       DB2, ORA, PG, SQLITE, MSSQL, TData, MYSQL, MONGO, MSAcc\n"
    "    --protocol TEXT      [Protocol]\n"
    "    --database TEXT      [Database]     database, alias, file path or connection string\n"
    "                                        (\"[Server]\" and \"[Port]\" are completed when connecting)\n"
    "    --alias TEXT         [Alias]\n"
    "    --server HOST        [Server]\n"
    "    --port N             [Port]\n"
    "    --token TEXT         [Token]        SI: ask for credentials at every new connection\n"
    "    --os CODE            [OpSystem]     ZOS, LINUX, AIX or SqlServerAuth\n"
    "    --ftp-server HOST    [FtpServer]    host[:port] for host transfers\n"
    "    --user NAME          [User]\n"
    "    --password-env VAR   [Password]     take the password from environment variable VAR\n"
    "    --password-stdin                    take the password from the first line of standard input\n"
    "                                        (never on the command line: other users see it there)\n"
    "    --expiry DD.MM.YYYY  [Expiry]       last day the file may be used (required)\n"
    "    --allow USERS        [AllowedUsers] allowed user names, or *ALL (required); the option may\n"
    "                                        be repeated, and ';' separates entries in both forms\n"
    "    --sql FILE           [SqlFile]      the statement text (an INI path is relative to the INI);\n"
    "                                        without it, or with --no-sql, the file has no statement\n"
    "    --sign-key FILE                     sign the file with this Ed25519 private key (PEM, made by\n"
    "                                        pkqtool keygen): one more line PkSignature=...\n"
    "  Input files are read by their byte-order mark, else as UTF-8 when valid, else in the system\n"
    "  code page. Exit 0 when written, 2 for bad options or values.\n");

const QString kVerifyUsage =
    QStringLiteral("pkqtool verify FILE [--user NAME] [--show]\n"
                   "  Opens a packed connection file as a run does and prints \"result=N\" and \"message=TEXT\":\n"
                   "  0 open, 1 bad layout or unreadable file, 2 expired, 3 user not allowed, 99 digests do not\n"
                   "  match (file edited). NAME defaults to the login name of the process owner, from the\n"
                   "  operating system (never from USER or USERNAME). --show also prints the connection entries\n"
                   "  (password masked; user name masked too when NAME is not the process owner) and the\n"
                   "  statement. Exit 0 for result 0,\n"
                   "  1 for any other result or an error while deciphering, 2 for bad options.\n");

// Works in four steps: read the options, merge them with the INI section, check the result, then
// write and perhaps sign the file. The output is not touched until the checks have passed and the
// SQL text has been read. Failures return 2, also those from writing and signing.
int packCommand(const QStringList &args)
{
    QString output, iniPath, sqlPath;
    bool noSql = false, passwordStdin = false;
    QString signKey;
    // The options are kept apart from the INI values because the INI can be read only after the
    // loop, when its path is known. They are laid over it afterwards, so their place on the
    // command line does not matter.
    QMap<QString, QString> opts; // INI key -> value given as option
    QStringList allow;
    QString passwordEnv;
    // Options that simply set one INI key. A new one needs a line here and a matching read into
    // connDesc below, with the key in lower case there.
    static const QMap<QString, QString> optionKeys = {
        {QStringLiteral("--driver"), QStringLiteral("Driver")},
        {QStringLiteral("--protocol"), QStringLiteral("Protocol")},
        {QStringLiteral("--database"), QStringLiteral("Database")},
        {QStringLiteral("--alias"), QStringLiteral("Alias")},
        {QStringLiteral("--server"), QStringLiteral("Server")},
        {QStringLiteral("--port"), QStringLiteral("Port")},
        {QStringLiteral("--token"), QStringLiteral("Token")},
        {QStringLiteral("--os"), QStringLiteral("OpSystem")},
        {QStringLiteral("--ftp-server"), QStringLiteral("FtpServer")},
        {QStringLiteral("--user"), QStringLiteral("User")},
        {QStringLiteral("--expiry"), QStringLiteral("Expiry")},
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        // Reports a missing value itself and returns false, so callers only have to return 2. On
        // success i moves onto the value and the loop skips it.
        auto value = [&](QString &target) {
            if (i + 1 >= args.size()) {
                err(QStringLiteral("pkqtool pack: option %1 needs a value\n").arg(a));
                return false;
            }
            target = args.at(++i);
            return true;
        };
        if (optionKeys.contains(a)) {
            QString v;
            if (!value(v))
                return 2;
            opts.insert(optionKeys.value(a), v);
        } else if (a == QLatin1String("--allow")) {
            QString v;
            if (!value(v))
                return 2;
            // Appends, so repeated options add up: --allow "ANNA;BOB" and then --allow CARL gives
            // three entries.
            allow << v.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        } else if (a == QLatin1String("--ini")) {
            if (!value(iniPath))
                return 2;
        } else if (a == QLatin1String("--sql")) {
            if (!value(sqlPath))
                return 2;
        } else if (a == QLatin1String("--password-env")) {
            if (!value(passwordEnv))
                return 2;
        } else if (a == QLatin1String("--sign-key")) {
            if (!value(signKey))
                return 2;
        } else if (a == QLatin1String("--password-stdin")) {
            // Only a flag is set; standard input is read after the loop, so a wrong option is
            // reported without waiting for a password.
            passwordStdin = true;
        } else if (a == QLatin1String("--password")) {
            err(QStringLiteral(
                "pkqtool pack: --password is not accepted: a password on the command line is seen by other "
                "users in the process list; use --password-env VAR or --password-stdin\n"));
            return 2;
        } else if (a == QLatin1String("--no-sql")) {
            noSql = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            err(QStringLiteral("pkqtool pack: unknown option %1\n\n").arg(a) + kPackUsage);
            return 2;
        } else if (output.isEmpty()) {
            output = a;
        } else {
            err(QStringLiteral("pkqtool pack: unexpected argument '%1'\n").arg(a));
            return 2;
        }
    }
    if (output.isEmpty()) {
        err(QStringLiteral("pkqtool pack: missing OUTPUT file\n\n") + kPackUsage);
        return 2;
    }

    QString error;
    QMap<QString, QString> values;
    if (!iniPath.isEmpty()) {
        QString text;
        if (!readInputText(iniPath, text, error)) {
            err(QStringLiteral("pkqtool pack: %1\n").arg(error));
            return 2;
        }
        const IniFile ini = IniFile::fromText(text);
        // A missing section is an error of its own. Without this test it would look like an empty
        // description and the user would be told that the driver is missing.
        if (!ini.sectionNames().contains(QStringLiteral("Connection"), Qt::CaseInsensitive)) {
            err(QStringLiteral("pkqtool pack: '%1' has no section [Connection]\n").arg(iniPath));
            return 2;
        }
        // Keys are put in lower case so that the spelling in the INI does not matter: "OpSystem"
        // and "OPSYSTEM" both end up as "opsystem".
        for (const QString &key : ini.keys(QStringLiteral("Connection")))
            values.insert(key.toLower(), ini.readString(QStringLiteral("Connection"), key));
        // The INI's SQL file counts only when --sql was not given. A relative name is taken from
        // the INI's folder, not the current one: SqlFile=q.sql in /jobs/conf/a.ini becomes
        // /jobs/conf/q.sql. A path given with --sql is used as typed.
        if (sqlPath.isEmpty() && !values.value(QStringLiteral("sqlfile")).isEmpty()) {
            sqlPath = values.value(QStringLiteral("sqlfile"));
            if (QFileInfo(sqlPath).isRelative())
                sqlPath = QFileInfo(iniPath).absoluteDir().filePath(sqlPath);
        }
        // The INI's list is a fallback and is not merged: one user given with --allow replaces the
        // whole AllowedUsers entry.
        if (allow.isEmpty())
            allow = values.value(QStringLiteral("allowedusers")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    // insert replaces an existing key, which is what lets the options win over the INI. An option
    // given with an empty value therefore clears the INI's value. This has to come after the INI
    // is read.
    for (auto it = opts.cbegin(); it != opts.cend(); ++it)
        values.insert(it.key().toLower(), it.value());
    // Password sources are applied in rising order: the INI's key, then the environment variable,
    // then standard input, each replacing the one before. A variable that is set but empty is
    // accepted; only an unset one is an error.
    if (!passwordEnv.isEmpty()) {
        if (!qEnvironmentVariableIsSet(passwordEnv.toLocal8Bit().constData())) {
            err(QStringLiteral("pkqtool pack: environment variable %1 is not set\n").arg(passwordEnv));
            return 2;
        }
        values.insert(QStringLiteral("password"), qEnvironmentVariable(passwordEnv.toLocal8Bit().constData()));
    }
    if (passwordStdin) {
        // The first line of standard input, without its line end.
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            err(QStringLiteral("pkqtool pack: cannot read the password from standard input\n"));
            return 2;
        }
        QByteArray line = in.readLine();
        // Removes both forms of line end, so "abc\r\n" and "abc\n" both give "abc". Spaces are
        // kept, as they may belong to the password. At end of input the line is empty, and so is
        // the password.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        values.insert(QStringLiteral("password"), QString::fromUtf8(line));
    }

    PackedConnectionSpec connDesc;
    // value gives an empty string for a key that was not set, so optional entries stay empty. Of
    // the fields below, only driver, expiry and allowed users are checked before writing.
    connDesc.driverId = values.value(QStringLiteral("driver"));
    connDesc.protocol = values.value(QStringLiteral("protocol"));
    connDesc.dataBase = values.value(QStringLiteral("database"));
    connDesc.alias = values.value(QStringLiteral("alias"));
    connDesc.server = values.value(QStringLiteral("server"));
    connDesc.port = values.value(QStringLiteral("port"));
    connDesc.token = values.value(QStringLiteral("token"));
    connDesc.opSystem = values.value(QStringLiteral("opsystem"));
    connDesc.ftpServer = values.value(QStringLiteral("ftpserver"));
    connDesc.userName = values.value(QStringLiteral("user"));
    connDesc.password = values.value(QStringLiteral("password"));
    connDesc.expiry = values.value(QStringLiteral("expiry")).trimmed();
    // Splitting drops empty parts but not blank ones, so the names are trimmed here: "ANNA ; ;BOB"
    // is split into "ANNA ", " " and "BOB" and leaves ANNA and BOB. The check for at least one
    // user has to follow this loop, otherwise a list of blanks would pass.
    for (const QString &u : allow)
        if (!u.trimmed().isEmpty())
            connDesc.allowedUsers << u.trimmed();

    if (connDesc.driverId.trimmed().isEmpty()) {
        err(QStringLiteral("pkqtool pack: the driver is required (--driver or Driver=)\n"));
        return 2;
    }
    if (!validExpiry(connDesc.expiry)) {
        err(QStringLiteral(
                "pkqtool pack: the expiry date must be a real date DD.MM.YYYY (--expiry or Expiry=), got '%1'\n")
                .arg(connDesc.expiry));
        return 2;
    }
    if (connDesc.allowedUsers.isEmpty()) {
        err(QStringLiteral(
            "pkqtool pack: at least one allowed user is required (--allow or AllowedUsers=; *ALL for everybody)\n"));
        return 2;
    }

    QString statement;
    // --no-sql wins over both --sql and the INI's SqlFile, and the file is then not even opened.
    if (!noSql && !sqlPath.isEmpty() && !readInputText(sqlPath, statement, error)) {
        err(QStringLiteral("pkqtool pack: %1\n").arg(error));
        return 2;
    }
    try {
        // The last argument tells whether there is a statement at all, so an empty SQL file is not
        // the same as none. It has to follow the same condition as the read above.
        tmPackedWriteFile(output, connDesc, statement, !noSql && !sqlPath.isEmpty());
        // Signing takes the path of the written file, so it has to come after the write. A later
        // change to the file's content would need a new signature.
        if (!signKey.isEmpty())
            tmPackedSignFile(output, signKey);
    } catch (const PkqError &e) {
        err(QStringLiteral("pkqtool pack: %1\n").arg(e.message()));
        return 2;
    }
    out(QStringLiteral("%1\n").arg(output));
    return 0;
}

// Opens the file through tmPackedOpenConnection, as the import command does, but connects to no
// database. The result and message are printed for results other than 0 too; only the exit code
// reduces them to 0 or 1.
int verifyCommand(const QStringList &args)
{
    // The owner is kept apart from user, which --user may change, because the masking below
    // compares the two.
    const QString owner = logonUserName();
    QString file, user = owner;
    bool show = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        if (a == QLatin1String("--user")) {
            if (i + 1 >= args.size()) {
                err(QStringLiteral("pkqtool verify: option --user needs a value\n"));
                return 2;
            }
            user = args.at(++i);
        } else if (a == QLatin1String("--show")) {
            show = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            err(QStringLiteral("pkqtool verify: unknown option %1\n\n").arg(a) + kVerifyUsage);
            return 2;
        } else if (file.isEmpty()) {
            file = a;
        } else {
            err(QStringLiteral("pkqtool verify: unexpected argument '%1'\n").arg(a));
            return 2;
        }
    }
    if (file.isEmpty()) {
        err(QStringLiteral("pkqtool verify: missing FILE\n\n") + kVerifyUsage);
        return 2;
    }
    QString stmt, message;
    QStringList parms;
    int result = 0;
    try {
        // The installation's settings decide as for a run: cipher key, code page, signatures.
        ConfigSettings settings;
        tmGetConfig(1, settings);
        result = tmPackedOpenConnection(file, user, stmt, parms, message);
    } catch (const PkqError &e) {
        // An exception leaves no result number, so an "error=" line stands in place of "result="
        // and "message=". It goes to the normal output, where a script already reads the other
        // lines.
        out(QStringLiteral("error=%1\n").arg(e.message()));
        return 1;
    }
    out(QStringLiteral("result=%1\nmessage=%2\n").arg(result).arg(message));
    if (show) {
        for (int i = 0; i < parms.size(); ++i) {
            // Credentials are shown only to their own user: another name given with --user checks
            // the result, not what the file holds for that name.
            const bool secret = i == PackedEntry::Password
                                || (i == PackedEntry::UserName && user.compare(owner, Qt::CaseInsensitive) != 0);
            // An empty entry stays empty instead of being masked, so it can be seen that the file
            // holds no password. The mask has a fixed length and does not show how long the value
            // is.
            const QString v = (secret && !parms.at(i).isEmpty()) ? QStringLiteral("********") : parms.at(i);
            // The index is padded to two digits, so entry 3 prints as "entry03=". The value is put
            // in last, so a "%1" inside it is not taken as a placeholder.
            out(QStringLiteral("entry%1=%2\n").arg(i, 2, 10, QLatin1Char('0')).arg(v));
        }
        // replace changes the string it is called on, so it works on a copy and stmt keeps its CR
        // LF line ends.
        out(QStringLiteral("statement:\n%1\n")
                .arg(QString(stmt).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
    }
    return result == 0 ? 0 : 1;
}

const QString kKeygenUsage =
    QStringLiteral("pkqtool keygen PRIVATE.pem PUBLIC.pem\n"
                   "  Makes an Ed25519 key pair for signing packed files: the private key (readable by its owner\n"
                   "  only; keep it away from the catalogue) and the public key, to list in the installation's\n"
                   "  trusted keys (setting nmPackedTrustedKeys). Exit 0 when written, 1 on failure, 2 for bad\n"
                   "  arguments.\n");

// The order of the arguments matters: the private key file comes first, the public one second. On
// success both paths are printed in that order, one on each line.
int keygenCommand(const QStringList &args)
{
    // Names starting with "--" are refused, so a mistyped option or a request such as --help does
    // not become the name of a key file.
    if (args.size() != 2 || args.at(0).startsWith(QLatin1String("--")) || args.at(1).startsWith(QLatin1String("--"))) {
        err(QStringLiteral("pkqtool keygen: two files are needed\n\n") + kKeygenUsage);
        return 2;
    }
    try {
        tmPackedGenerateKeys(args.at(0), args.at(1));
    } catch (const PkqError &e) {
        err(QStringLiteral("pkqtool keygen: %1\n").arg(e.message()));
        return 1;
    }
    out(QStringLiteral("%1\n%2\n").arg(args.at(0), args.at(1)));
    return 0;
}

} // namespace

// Each entry joins the name, a one-line summary, the usage text and the function that gets the
// arguments after the name. The usage constants are the ones the functions print on wrong
// arguments.
void registerPackedCommands()
{
    addCommand({QStringLiteral("pack"),
                QStringLiteral("write a packed connection file from a connection description and SQL"), kPackUsage,
                packCommand});
    addCommand({QStringLiteral("verify"),
                QStringLiteral("open a packed connection file and print its result code and message"), kVerifyUsage,
                verifyCommand});
    addCommand({QStringLiteral("keygen"), QStringLiteral("make an Ed25519 key pair for signing packed files"),
                kKeygenUsage, keygenCommand});
}

} // namespace pkq::tool
