#pragma once
// Tracking through fibres: the fibre step (energy, geometric and time
// patches, tilt, misalignment around the magnet's body), its patch and
// misalignment blocks, and walks along a layout fibre by fibre. Real forms
// carry six doubles, polymorphic forms six real_8 (Taylor maps).
//
// A loss is never an error: check_stable false, messagelost, xlost and
// lost_fibre tell it; a walk stops at the fibre of the loss.

#include <array>

#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok {
struct mid_orbit;
}

namespace vok::s_tracking {

using polymorphic_taylor::real_8;
using s_status::internal_state;

// Geometric patches exact whatever the chart says.
inline bool always_exact_patching = true;

// The geometric patch of c's entrance (entering) or exit.
void patch_fibr(const fibre& c, std::array<double, 6>& x, const internal_state& k, bool exact, bool entering);
void patch_fibp(const fibre& c, std::array<real_8, 6>& x, const internal_state& k, bool exact, bool entering);
// Into the misaligned magnet's frame (entering) or back out of it; nothing
// without a chart. A backward fibre enters through its exit displacements.
void mis_fibr(const fibre& c, std::array<double, 6>& x, const internal_state& k, bool exact, bool entering);
void mis_fibp(const fibre& c, std::array<real_8, 6>& x, const internal_state& k, bool exact, bool entering);

// x from the reference (p_old, beta_old) to (p_new, beta_new): the exact
// conversion of the energy variable with time (or recirculator_cheat), else
// the rescaling of 1 + delta.
void energy_patchr(std::array<double, 6>& x, double p_old, double beta_old, double p_new, double beta_new,
                   const internal_state& k);
void energy_patchp(std::array<real_8, 6>& x, double p_old, double beta_old, double p_new, double beta_new,
                   const internal_state& k);

// One fibre: a loss state left from before is reset first; every stage runs
// even after a loss inside the fibre. With mid, every stage is recorded and
// the fibre surveyed.
void track_fibre_r(fibre& c, std::array<double, 6>& x, const internal_state& k, mid_orbit* mid = nullptr);
void track_fibre_p(fibre& c, std::array<real_8, 6>& x, const internal_state& k);

// From f1's entrance to f2's (f2 not tracked); without f2, one turn of a
// ring or to the end of a line.
void track_fibre_based_r(std::array<double, 6>& x, const internal_state& k, fibre& f1, fibre* f2 = nullptr);
void track_fibre_based_p(std::array<real_8, 6>& x, const internal_state& k, fibre& f1, fibre* f2 = nullptr);

// Positions i1 up to but not including i2 (past the end of a ring when
// i2 < i1; an open line ends at its end). The f members return the loss
// flag (1 lost).
void track_layout_flag_r(layout& r, std::array<double, 6>& x, int i1, int i2, const internal_state& k,
                         mid_orbit* mid = nullptr);
int track_layout_flag_rf(layout& r, std::array<double, 6>& x, int i1, int i2, const internal_state& k,
                         mid_orbit* mid = nullptr);
void track_layout_flag_p(layout& r, std::array<real_8, 6>& x, int i1, int i2, const internal_state& k);
int track_layout_flag_pf(layout& r, std::array<real_8, 6>& x, int i1, int i2, const internal_state& k);
// One turn from i1 (a ring), or i1 to the end (a line).
void track_layout_flag_r1(layout& r, std::array<double, 6>& x, int i1, const internal_state& k,
                          mid_orbit* mid = nullptr);
int track_layout_flag_r1f(layout& r, std::array<double, 6>& x, int i1, const internal_state& k,
                          mid_orbit* mid = nullptr);
void track_layout_flag_p1(layout& r, std::array<real_8, 6>& x, int i1, const internal_state& k);
int track_layout_flag_p1f(layout& r, std::array<real_8, 6>& x, int i1, const internal_state& k);

}  // namespace vok::s_tracking
