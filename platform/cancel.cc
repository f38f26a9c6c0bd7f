/*
 * Keeps the cancel flag that signal handlers or tests set, and a hold that hides it: a cancel
 * counts only while unheld.
 */
#include "platform/cancel.h"

#include <csignal>

namespace fwpack {

namespace {

volatile std::sig_atomic_t interrupted = 0;
bool held = false;

}  // namespace

bool run_interrupted() { return interrupted != 0 && !held; }

void hold_cancels(bool hold) { held = hold; }

void set_run_interrupted(bool value) { interrupted = value ? 1 : 0; }

void note_interrupt() { interrupted = 1; }

}  // namespace fwpack
