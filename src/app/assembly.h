#pragma once
// The composition root of the headless subsystems: every program that runs packed queries (the
// desktop program, pkqtool, the tests) calls this once before it starts, so that the layers below
// reach the layers above only through what is given here.
#include "run/pipeline.h"

namespace pkq {

// The pipeline's services as the programs run them: the state of the masking rules'
// synchronisation is the data module's; the rest as a plain run.
class AppPipelineServices : public PipelineServices {
public:
    bool maskingSyncFailed() override;
};

// For batch runs also the export of each packed query's result, as its directives say.
class BatchPipelineServices : public AppPipelineServices {
public:
    void batchPostProcess(PackedRunner &runner) override;
};

// Registers the special commands of the export subsystem in the dispatch table of result-table
// statements, and gives start-up its batch list runner (the execution pipeline with the export of
// each result) and the query log's remembered parameters. Calling it again changes nothing.
void assembleSubsystems();

} // namespace pkq
