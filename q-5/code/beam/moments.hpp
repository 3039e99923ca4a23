#pragma once
// Moments of the muon ensemble (the moment record itself is in
// beam_records.hpp): the routines that sample the ensemble into moment and
// spin files.
// Matrices and vectors are 0-based: sigma(1,2) is sigma[0][1].

#include <array>
#include <optional>
#include <string_view>

#include "q-5/code/record/muon_struct.hpp"
#include "q-5/code/record/beam_records.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace q5 {

// One sample of muons 1..count into `moment` (u = x, px, y, py, t, pz) and a
// line of "Beam_moments_tbt.dat" (file_selector 0) or
// "Beam_moments_by_element.dat" (1); selector 1 also records newly lost
// muons, also in a sample that finds none alive (which writes no moment line
// and says so once a pass, on standard output and in "log.dat"). A label
// containing "BEGINNING" writes the header first; tag -1 asks for the
// one-time "180degree_distribution.dat" snapshot instead. Only the turn
// samples (selector 0, not the header call) fold the alive muons' coordinates
// into their running means. False, with nothing written, when a mean or
// second moment is not a number.
bool compute_moments(muon_array& muons, double position, moment_struct& moment, int count, int& alive,
                     int file_selector, std::string_view label, int tag);

// Folds the muon's coordinates into its running mean `ave_vec` (`n_ave`
// samples so far).
void fold_running_mean(muon_struct& m);

// Mean spin of the alive muons 1..count into "average_spin_tbt.dat" (0) or
// "average_spin_by_element.dat" (1); a negative selector closes both.
// False, with nothing written, when the mean spin is not a number.
bool compute_spins(const muon_array& muons, double position, int count, int file_selector,
                   std::string_view label, int tag, double s);

// The fatal stop of a sample that is not a number, naming `quantity`
// ("beam moments", "mean spin"), the turn and the element; false unless the
// error stop ends the run.
bool stop_non_finite(std::string_view quantity, int turn, int ele, std::string_view name);

// "Time_Dep_Moments_at_<label>.dat", the label trimmed of trailing blanks.
std::string time_bins_file_name(std::string_view label);

// turn >= 1 accumulates muons 1..count into time bins of `width` (s); a
// negative turn writes "Time_Dep_Moments_at_<label>.dat"; 0 does nothing.
void compute_moments_vs_time(int n_turns, int turn, int count, const muon_array& muons, std::string_view label,
                             double width);

// Highest time bin N of compute_moments_vs_time for `n_turns` turns and bins
// `width` s wide; -1 when N is no number an int can hold.
long long time_bin_top(int n_turns, double width);
// Memory of one time bin (its sums and its moments), in bytes.
std::size_t time_bin_bytes();
// Highest bin M = 150 n_turns + 300 of collect_times, formed in 64 bits.
long long arrival_histogram_top(int n_turns);

// Histogram of arrival times in 5 ns bins, -100..M with M = 150 n_turns + 300,
// allocated at the first call. An M whose histogram an int cannot index is
// reported, and the histogram is then left empty.
void collect_times(const muon_array& muons, int n_turns, sim_utils::bounded_array<double>& histogram,
                   int& highest_bin);

// Emittances, Twiss functions and dispersions of the alive muons, printed;
// with a label also written to "BeamParamsInjectionLine.dat"; a negative
// mode appends a line to "params_in_ring_180.dat" / "params_in_ring_270.dat".
void compute_beam_params(const muon_array& muons, int mode = 1,
                         std::optional<std::string_view> label = std::nullopt);

}  // namespace q5
