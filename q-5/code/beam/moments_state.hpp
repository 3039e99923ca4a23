#pragma once
// The moment, spin, time-bin and beam-parameter writers keep their files and
// flags for the whole process; these put each back to its start (closing what
// it holds open) so that a new run in the same process, or a test, starts
// clean.

namespace q5 {

void reset_moment_files();       // compute_moments: units, lost flags, snapshot flag
void reset_spin_files();         // compute_spins: units and first-call flag
void reset_time_bins();          // compute_moments_vs_time: bins and their count
void reset_beam_params_files();  // compute_beam_params: the ring files' first-call flag

// A pass's start: the time-binned sums cleared (bins and count kept), so that
// a pass's file holds that pass's muons only.
void start_time_bins_pass();

}  // namespace q5
