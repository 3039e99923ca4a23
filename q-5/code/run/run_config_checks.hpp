#pragma once
// What a configuration that was read can run: every item against the
// program's limits, physical bounds and known names, the memory of its
// muons, and every pass of a parameter scan.

#include "q-5/code/record/run_record.hpp"

namespace q5 {

// Bytes of memory a run may take: the machine's physical memory, or the
// process's address-space or data limit when lower.
double available_memory_bytes();

// Bytes of the per-muon arrays of one pass (the ensemble, its copy, the decay
// positrons, the records at each of the `n_inj` + 1 injection-line elements
// and, with SAVE_ELEMENT_BY_ELEMENT_INFO, at each of the `n_ring` + 1 ring
// elements).
double muon_memory_bytes(const run_input_struct& in, int n_inj, int n_ring);

// The one check of a configuration that was read: every real finite; counts
// not negative and within memory (with the estimate); widths, emittances, betas
// and pulse lengths not negative and within physical bounds; names from
// their known sets; scans that end in at most 1000000 passes, each pass's
// values computable (check_scan_pass, the first faulty pass reported);
// Gaussian cuts the bounded redraw meets. Every fault is reported ("input.dat,
// line N: ITEM: ...") at fatal level in one message, then the error stop;
// false with stop_on_error off. A value beyond a bound of plausibility alone
// (times beyond 1 s, a grid spacing that is not 1/n cm) is warned of in the
// same form and the run goes on. Values the program gives a meaning (zero
// kicks, offsets or emittances, BETAX 0 for the lattice's Twiss,
// TIME_BIN_WIDTH 0 or less for no time bins) stay accepted.
bool validate_input_dat(const run_input_struct& in);

// NMUONS against memory once the lattice is known (`n_inj`, `n_ring`: the
// last tracked element of the injection line and of the ring). Reported like
// validate_input_dat.
bool check_muon_memory(const run_input_struct& in, int n_inj, int n_ring);

// Scan pass `pass` (1 for the first) of the configuration `in` as read, the
// scanned parameter set to `value` as the pass sets it (set_scanned_items):
// the values it sets finite, each quadrupole setting it scales of the kind
// it was read as (a plate voltage stays one, a field index one, the marker
// the marker; 0 is no field in either), and then the configuration of the
// pass through every check of a configuration that was read, ranges and
// warnings included. validate_input_dat checks every pass so. Faults are
// reported at fatal level as "input.dat, line N: VPARAM_MIN (the first pass)
// or VPARAM_MAX: scan pass P (VPARAM_ID = I, value V): ITEM: ...", then the
// error stop; false with stop_on_error off. Warnings read alike.
bool check_scan_pass(const run_input_struct& in, int pass, double value);

}  // namespace q5
