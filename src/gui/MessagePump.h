#pragma once

namespace kzr {

// The pump that GUIProgress::setProgress runs: processes the pending events of the GUI thread.
// Qt's event processing belongs to the thread that owns the windows, so on any other thread
// (an update worker) it does nothing.
void pumpGuiMessages();

// Installs pumpGuiMessages as GUIProgress's message pump.
void installMessagePump();

} // namespace kzr
