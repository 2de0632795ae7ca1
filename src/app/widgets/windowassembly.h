#pragma once
// The composition root of the desktop: the headless subsystems (assembleSubsystems) and the
// dialogs the desktop's user interaction opens on behalf of the core.
namespace pkq {

void assembleWindows();

} // namespace pkq
