#pragma once
// The passes of a run: each pass's settings from the scan table, its start
// state, injection, turns and end-of-pass files, and the loop over the
// passes of the scan plan.

#include "q-5/code/record/run_record.hpp"

namespace q5 {

// Sets the items of VPARAM_ID to the pass value v as its row of the scan table
// says (scaled ones from the values as read: `run.kicker_params_0`,
// `quad_params_0`) and sets the inflector or the quadrupoles up again where
// the row says so; nothing without LOOP or with VPARAM_ID 0. False when the
// quadrupole scan finds the ring unstable: the pass is skipped.
bool apply_scan_parameter(run_struct& run, double v);

// What a pass reads before it writes, put back to a run's start so that no
// pass carries a number of the one before: the maxima of the summary, the
// single muon's spin (its first turn's too), the incident-orbit search's last
// correction, the movie's steps, the snapshots' revolution frequencies and
// first-turn times, the single-muon tune samples and the time-binned sums.
void start_pass_state(run_struct& run);

// The quadrupole scan of one pass, its settings scaled already: the
// quadrupoles set up, kickers off, closed orbit, optics and RF-quadrupole
// frequencies from the new tunes. False for an unstable ring (a tune exactly
// 0, or no closed orbit).
bool quad_scan(run_struct& run);

// Pass i (0 first) of the run, at its value of plan_scan: its start state,
// settings, header, injection, turns, the end-of-pass files and the scan
// summary; the muon arrays are released at its end.
bool run_pass(run_struct& run, long long i);

// Every pass of the run; a run of no pass (VPARAM_MAX < VPARAM_MIN) says so
// on standard output and in "log.dat".
bool run_passes(run_struct& run);

}  // namespace q5
