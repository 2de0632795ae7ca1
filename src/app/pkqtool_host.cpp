// pkqtool host: conversions between host records and text with the record layout of a guide file.
#include "app/pkqtool_commands.h"
#include "core/config.h"
#include "core/pkqerror.h"
#include "core/termination.h"
#include "import/hostconvert.h"
#include "import/hostlayout.h"

namespace pkq::tool {

namespace {
const QString kHostUsage =
    QStringLiteral("pkqtool host to-text GUIDE HOSTFILE TEXTFILE\n"
                   "pkqtool host to-host [GUIDE] TEXTFILE HOSTFILE\n"
                   "  to-text: the records of HOSTFILE (EBCDIC, laid out as the guide workbook GUIDE lists\n"
                   "  its fields) become the lines of TEXTFILE, in the system code page with CR LF; packed,\n"
                   "  signed zoned and binary fields stand between the marker bytes 0xAB and 0xBB.\n"
                   "  to-host: the lines of TEXTFILE back to host records, markers read, when the layout of\n"
                   "  GUIDE has numeric fields (P, S or H); otherwise, or without GUIDE, every byte is\n"
                   "  translated to EBCDIC. The target is replaced only by a whole conversion. A guide file\n"
                   "  that is not valid is reported on standard error with exit code 1; Ctrl+C stops the\n"
                   "  conversion and leaves no target.\n");

// Picks one of three converters from the mode and the guide's layout, and returns 2 for bad
// arguments, 1 for a stop or a PkqError, and 0 when the conversion is complete.
int hostCommand(const QStringList &args)
{
    const QString mode = args.value(0);
    const bool toText = mode == QLatin1String("to-text");
    const bool toHost = mode == QLatin1String("to-host");
    // Each half is true when its mode does not fit, so usage is shown only if neither fits. With
    // to-text and three arguments the first half fails on the count and the second on the mode;
    // to-host with three arguments makes the second half false and goes on.
    if ((!toText || args.size() != 4) && (!toHost || (args.size() != 3 && args.size() != 4))) {
        err(QStringLiteral("usage:\n") + kHostUsage);
        return 2;
    }
    installTerminationHandler();
    HostConversionControl control;
    // The converters get the stop test as a callback, so it has to be set before one of them is
    // called.
    control.stopRequested = [] { return terminationRequested(); };
    try {
        // The installation's code page decides the bytes of the text.
        ConfigSettings settings;
        tmGetConfig(1, settings);
        const QString guide = args.size() == 4 ? args.at(1) : QString();
        // Source and target are counted from the end because GUIDE is optional for to-host: with
        // three arguments they are at 1 and 2, with four at 2 and 3. Position 1 is the guide only
        // in the second case.
        const QString source = args.at(args.size() - 2);
        const QString target = args.at(args.size() - 1);
        const HostRecordLayout layout = tmLoadGuideFile(guide);
        bool done = false;
        // The layout goes only to the to-text converter. For to-host it just chooses the road:
        // numeric fields mean markers have to be read, otherwise the bytes are translated one for
        // one.
        if (toText)
            done = tmConvertHostToText(source, target, layout, control);
        else if (layout.hasNumericFields)
            done = tmConvertTextToHost(source, target, control);
        else
            done = tmConvertTextToEbcdic(source, target, control);
        // False from a converter is reported as a stop by the user; failures arrive as a PkqError
        // and are handled below.
        if (!done) {
            err(QStringLiteral("Interrotta dall'utente.\n"));
            return 1;
        }
        return 0;
    } catch (const PkqError &e) {
        err(e.message() + QLatin1Char('\n'));
        return 1;
    }
}
} // namespace

void registerHostCommands()
{
    addCommand({QStringLiteral("host"), QStringLiteral("convert host records to text and back with a guide file"),
                kHostUsage, hostCommand});
}

} // namespace pkq::tool
