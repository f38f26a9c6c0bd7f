// What is legal but almost always a mistake: a number that is not wholly a
// number or does not fit its field, a chip code of more than two bytes, a
// version that the version file does not give, a safety input that is
// missing or cannot be read, an input that is an ELF, Intel HEX or
// S-record file packed as raw bytes, an output that names an input, a
// signing key that other users than its owner can read.
//
// Each is found before the run writes anything. Without --strict each is
// one warning line on standard error and the run goes on unchanged; with
// it, the first refuses the run: one failure line on standard output, its
// reason on standard error, exit -1.
#pragma once

#include "driver/pack_state.h"

namespace fwpack {

// Looks for every finding but what the version file says. False after the
// refusal when strict and something was found; true otherwise (after the
// warnings): the run goes on.
bool report_findings(const pack_state& state, bool strict);

// The same for the versions of tool mode 3, from the run's one reading of
// the version file (state.versions), which comes after every cheaper
// refusal of the run.
bool report_version_findings(const pack_state& state, bool strict);

}  // namespace fwpack
