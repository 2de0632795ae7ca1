// pkqtool ftp: the host transfer commands for scripts, with the options the commands read.
#include "app/pkqtool_commands.h"
#include "core/config.h"
#include "core/connsetup.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/session.h"
#include "core/termination.h"
#include "run/virtualstmt.h"

#include <QProcessEnvironment>

namespace pkq::tool {

namespace {
// One text serves two places: ftpCommand prints it after "usage:" when the arguments are wrong,
// and registerFtpCommands hands it to addCommand. A change to the option loop in ftpCommand has to
// be carried over here by hand.
const QString kFtpUsage = QStringLiteral(
    "pkqtool ftp send|receive --server HOST[:PORT] --user USER [--os ZOS|LINUX|...] 'TARGET[OPTIONS]'\n"
    "  Sends a local file to a host dataset or file, or receives one, as the packed query commands\n"
    "  FTPSENDDATATOHOST and FTPRECEIVEDATAFROMHOST do: TARGET is the host name followed by their\n"
    "  options [FILEN=local file] (required for send), [BINARY], [BINARYCONV], [COPYB=guide file],\n"
    "  [HOSTPARM=allocation] (send: \"SITE \" + the text before the data), [ADDF] (send: append to\n"
    "  the host file; receive: the received data then the earlier local content), [NOLOG].\n"
    "  Implicit FTPS, port 990 unless given; the server's certificate is checked as the\n"
    "  configuration says (nmTlsCaFile, nmFtpPinnedSha256, nmFtpTlsMinVersion,\n"
    "  nmTlsAcceptAnyCertificate). The password is read from the environment variable\n"
    "  PKQ_FTP_PASSWORD, never from the command line. --os defaults to ZOS (names between\n"
    "  single quotes). Exit code 0 when the transfer completed, 1 on any failure (on standard\n"
    "  error); Ctrl+C stops the transfer and leaves the local file as it was.\n");

// Turns the command line into the SpecialCommandCall that a packed query would produce and lets
// the SpecialFunctionRegistry run it, so no transfer logic lives here. Wrong arguments return 2
// before anything is set up, a std::exception from the setup or the transfer returns 1, and a
// normal return from the registry gives 0.
int ftpCommand(const QStringList &args)
{
    // value(0) gives an empty string when there are no arguments, so a bare "ftp" falls into the
    // usage branch instead of reading past the list.
    const QString direction = args.value(0);
    const bool send = direction == QLatin1String("send");
    if (!send && direction != QLatin1String("receive")) {
        err(QStringLiteral("usage:\n") + kFtpUsage);
        return 2;
    }
    QString server, user, opSystem = QStringLiteral("ZOS"), target;
    // An option that is the last argument has no value, so its branch does not match. It then
    // reaches the final else, because a text starting with "--" is not taken as the target. A
    // second positional argument ends there too.
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        if (a == QLatin1String("--server") && i + 1 < args.size())
            server = args.at(++i);
        else if (a == QLatin1String("--user") && i + 1 < args.size())
            user = args.at(++i);
        else if (a == QLatin1String("--os") && i + 1 < args.size())
            opSystem = args.at(++i).trimmed().toUpper();
        else if (target.isEmpty() && !a.startsWith(QLatin1String("--")))
            target = a;
        else {
            err(QStringLiteral("usage:\n") + kFtpUsage);
            return 2;
        }
    }
    if (server.isEmpty() || user.isEmpty() || target.isEmpty()) {
        err(QStringLiteral("usage:\n") + kFtpUsage);
        return 2;
    }
    // In a packed query the local file could come from the query itself. Here there is none, so
    // send has to name it; the test ignores case, as in [filen=a.txt].
    if (send && !target.contains(QStringLiteral("[FILEN="), Qt::CaseInsensitive)) {
        err(QStringLiteral("pkqtool ftp send: [FILEN=local file] is required (no query runs here).\n"));
        return 2;
    }
    installTerminationHandler();
    BatchInteraction batch;
    // The scope makes the batch interaction current for the code below, so batch is declared first
    // and outlives it.
    UiScope scope(&batch);
    try {
        PkqSession session;
        tmGetConfig(1, session.config);
        session.run.dsnBatchExecution = true;
        ConnectionFields fields;
        fields.cnnFtpServer = server;
        // The user is kept twice, as typed and in upper case: "ftpuser" gives "ftpuser" and
        // "FTPUSER".
        fields.cnnUser_Name_Orig = user;
        fields.cnnUser_Name = user.toUpper();
        // An unset variable gives an empty password here and no error; the transfer then goes on
        // with it.
        fields.cnnPassword = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PKQ_FTP_PASSWORD"));
        fields.cnnOpSystem = opSystem;
        fields.cnnDriverId = QStringLiteral("FTP");
        fields.cnnDataBase = server;
        VirtualRunContext ctx;
        // The context holds plain pointers to session, session.run and fields, which are locals of
        // this block. They have to stay alive until run returns.
        ctx.session = &session;
        ctx.run = &session.run;
        ctx.fields = &fields;
        ctx.opSystem = opSystem;
        ctx.stopRequested = [] { return terminationRequested(); };
        SpecialCommandCall call;
        call.locFromVirtual = send ? QStringLiteral("FTPSENDDATATOHOST") : QStringLiteral("FTPRECEIVEDATAFROMHOST");
        call.locToTable = tmEnvVarConversion(target);
        // Rebuilds the statement form of the call: send with HOST.FILE[FILEN=a.txt] gives
        // "CRVN_VTABFUNCTION FTPSENDDATATOHOST HOST.FILE[FILEN=a.txt]". The statement keeps the
        // target as typed, while locToTable holds it after tmEnvVarConversion.
        call.statement = QStringLiteral("CRVN_VTABFUNCTION ") + call.locFromVirtual + QLatin1Char(' ') + target;
        call.upperStatement = call.statement.toUpper();
        call.context = &ctx;
        SpecialFunctionRegistry::instance().run(call);
        return 0;
    } catch (const std::exception &e) {
        err(errorText(e) + QLatin1Char('\n'));
        return 1;
    }
}
} // namespace

void registerFtpCommands()
{
    addCommand({QStringLiteral("ftp"), QStringLiteral("send a file to a host or receive one over FTPS"), kFtpUsage,
                ftpCommand});
}

} // namespace pkq::tool
