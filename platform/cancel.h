// Whether the run was cancelled: the flag that the signal handlers set
// (platform.h installs them) and that every wait and loop of the programs
// reads. The lowest layer of all: it includes nothing of the programs.
#pragma once

namespace fwpack {

bool run_interrupted();

// While held, a cancel is not seen: run_interrupted() gives false. A run
// holds cancels once it begins to publish its images, so that a signal can
// no longer stop it half way through; released at the start of every run.
void hold_cancels(bool hold);

// Sets or clears the flag as a signal would: for the file layer's test seam,
// which cancels a run at a chosen file call, and for tests that run many
// runs in one process.
void set_run_interrupted(bool value);

// For the signal handlers alone: sets the flag, async-signal-safely.
void note_interrupt();

}  // namespace fwpack
