#include "app/widgets/windowassembly.h"
#include "app/assembly.h"
#include "core/widgets/widgetinteraction.h"
#include "import/widgets/importdialog.h"
#include "messaging/widgets/emailsendsmtp.h"
#include "run/widgets/genparm.h"
#include "transfer/transfercommands.h"
#include "transfer/widgets/ftplogon.h"
#include "transfer/widgets/ftptransfer.h"

namespace pkq {

void assembleWindows()
{
    assembleSubsystems();
    WidgetInteraction::setParameterDialog(&TfrmGenParm::askParameters);
    WidgetInteraction::setCredentialsDialog(&TfrmFtpLogOn::askCredentials);
    WidgetInteraction::setMailDialog(&TfrmEMailSendSmtp::askMailMessage);
    // A command IMPORTDATAFROMFILE without a file opens the import window for the user to pick one.
    installImportDialog(nullptr);
    setHostTransferPresenter(&TfrmFtpTransfer::present);
}

} // namespace pkq
