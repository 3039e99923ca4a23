#pragma once
// What the run needs of the lattice it read, checked before any result is
// written: the elements the set-ups look up, the memory of the muons and
// the source of each pass's Twiss functions. A fault stops the run.

#include <functional>

#include "q-5/code/record/run_record.hpp"

namespace q5 {

// What the run needs of the lattice, checked right after it is read and
// before any result is written, so that a fault leaves no run directory: the
// inflector's and the injection's elements, the ring's FREE dipoles, each
// kicker's KICKER_ID, the
// memory of the muons at every element and the source of the beam's Twiss
// functions. Under GNU_INPUT_ONLY nothing of it is needed; without a pass,
// only the inflector set-up.
bool check_run_on_lattice(run_struct& run);

// Every file named in input.dat that this run reads (the muon file, the
// pulse shape of TDISTR, eloss.dat, the Fourier files of ERROR_FIELDS, the
// field grids, the kicker pulse file, the 2-D kicker map), opened once at
// start-up: one that cannot be read (missing, a folder, a FIFO, no name) is
// refused before any result is written, each naming its item and line, all
// in one message. Each is read through by its reader's parser: what a read
// would refuse is refused so too, naming the file's line and field on the
// item's line (a kicker pulse file without the column of a kicker of the
// lattice as well).
bool check_input_files(run_struct& run);

// The Twiss functions of every pass's ensemble, as far as the settings and
// the lattice tell without tracking (twiss_source_fault without an inverse
// matrix in question): checked at start-up, before any result is written.
// A fault names the item's line, or the scan pass and its value.
bool check_twiss_sources(const run_struct& run);

// Every pass of a scan checked against the lattice before the first runs:
// the Twiss functions of each pass's ensemble must be had where they need the
// injection line's inverse matrix (twiss_source_fault; for a scan that sets
// the inflector up again, with the injection line of the pass; the others
// were checked at start-up by check_twiss_sources). `restore` puts the run back as it was before the passes. A fault is
// reported naming the pass and the value (scan_pass_where), then the error
// stop; false with stop_on_error off.
bool check_passes_on_lattice(run_struct& run, const std::function<void()>& restore);

}  // namespace q5
