#pragma once
// The host transfer commands of a packed query: FTPSENDDATATOHOST writes the rows of a query (or
// takes a given file) and sends it to a host dataset or file; FTPRECEIVEDATAFROMHOST fetches a
// host dataset or file into a local file. Both carry out the transfer through HostTransfer (the
// window "FTP Transfer" on the desktop, headless in batch runs) and write their own section of the
// activity log.
#include "transfer/hosttransfer.h"

#include <QStringList>
#include <functional>

namespace pkq {

struct SpecialCommandCall;

// Shows a transfer to the user and runs it (the desktop's modal window). Without one, or in a
// batch run, the transfer runs headless.
using HostTransferPresenter = std::function<void(HostTransfer &)>;
void setHostTransferPresenter(HostTransferPresenter qmPresenter);

// Runs one transfer as the commands do: through the presenter, or headless in batch runs.
void tmRunHostTransfer(HostTransfer &qmTransfer, bool qmBatch);

// Creates qmOutput and copies the bytes of each input into it in list order; the inputs stay.
// The output appears only when whole. Raises PkqError when an input cannot be read or the output
// written.
void tmConcatenateFiles(const QStringList &qmInputs, const QString &qmOutput);

// The two commands, as the dispatch table calls them.
qint64 runFtpSendDataToHost(SpecialCommandCall &call);
qint64 runFtpReceiveDataFromHost(SpecialCommandCall &call);

// Registers both in the special command dispatch table.
void registerHostTransferCommands();

} // namespace pkq
