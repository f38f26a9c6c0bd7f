// Whether the run was cancelled: the flag that the signal handlers set
// (platform.h installs them) and that every wait and loop of the programs
// reads. The lowest layer of all: it includes nothing of the programs.
#pragma once

namespace fwpack {

bool run_interrupted();

// Sets or clears the flag as a signal would: for the file layer's test seam,
// which cancels a run at a chosen file call, and for tests that run many
// runs in one process.
void set_run_interrupted(bool value);

// For the signal handlers alone: sets the flag, async-signal-safely.
void note_interrupt();

}  // namespace fwpack
