#include "app/widgets/windowassembly.h"
#include "app/assembly.h"
#include "core/widgets/widgetinteraction.h"
#include "messaging/widgets/emailsendsmtp.h"
#include "run/widgets/genparm.h"
#include "transfer/widgets/ftplogon.h"

namespace pkq {

void assembleWindows()
{
    assembleSubsystems();
    WidgetInteraction::setParameterDialog(&TfrmGenParm::askParameters);
    WidgetInteraction::setCredentialsDialog(&TfrmFtpLogOn::askCredentials);
    WidgetInteraction::setMailDialog(&TfrmEMailSendSmtp::askMailMessage);
}

} // namespace pkq
