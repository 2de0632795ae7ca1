#include "app/assembly.h"
#include "access/maskingcentre.h"
#include "core/datmod.h"
#include "core/startup.h"
#include "export/exportformats.h"
#include "export/specialexport.h"
#include "import/importcommand.h"
#include "packed/querylog.h"
#include "run/externalcommand.h"
#include "run/pipeline.h"
#include "run/resulttabs.h"
#include "transfer/transfercommands.h"

namespace pkq {

bool AppPipelineServices::maskingSyncFailed() { return dmdDatMod().stores.zptDDMskCenterSyncErr; }

void BatchPipelineServices::batchPostProcess(PackedRunner &runner) { tmBatchExportResult(runner); }

void assembleSubsystems()
{
    registerSpecialExportCommands();
    registerImportCommands();
    registerExternalProgramCommands();
    registerHostTransferCommands();
    // The data module's start-up loads the masking rules through the masking subsystem.
    installMaskingCentre(dmdDatMod().stores);

    StartupServices services;
    // A batch run goes through the pipeline on the process's own connection and result tabs;
    // after each packed query its result is exported as its directives say.
    services.runPackedList = [](PkqSession &session, const QStringList &files) {
        DatabaseConnection connection;
        BatchPipelineServices services;
        PackedRunner runner(session, connection, resultTabs(), &services);
        runner.tmRunPackedList(files.join(QLatin1Char('\n')));
    };
    services.loadRememberedParameters = [](LocalStores &stores, ParamLists &p) {
        tmDBLogLoadGeneralParams(stores, p.wndParmCodGen, p.wndParmValGen, p.wndOldParmCod, p.wndOldParmVal);
    };
    services.saveRememberedParameters = [](LocalStores &stores, const ParamLists &p) {
        tmDBLogSaveGeneralParams(stores, p.wndParmCodGen, p.wndParmValGen, p.wndOldParmCod, p.wndOldParmVal);
    };
    setStartupServices(std::move(services));
}

} // namespace pkq
