#pragma once
// The composition root of the headless subsystems: every program that runs packed queries (the
// desktop program, pkqtool, the tests) calls this once before it starts, so that the layers below
// reach the layers above only through what is given here.
namespace pkq {

// Registers the special commands of the export subsystem in the dispatch table of result-table
// statements, and gives start-up its batch list runner (the execution pipeline with the export of
// each result) and the query log's remembered parameters. Calling it again changes nothing.
void assembleSubsystems();

} // namespace pkq
