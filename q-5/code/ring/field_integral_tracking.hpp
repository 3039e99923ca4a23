#pragma once
// One pass through a branch, as track_all makes it, integrating along the
// recorded steps of every element the field terms the spin analysis needs.

#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "kesp/code/track_records.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

// Running sums from the start of the branch to the end of one element; the
// fields follow the order of the matching fields of muon_struct.
struct betacrosse_sum_struct {
  std::array<double, 3> beta_cross_e{};  // beta dt (p x E) [V s/m]
  double beta_cross_e_time = 0;          // dt [s]
  std::array<double, 3> beta_dot_b{};    // beta^2 dt (p . B) p [T s]
  double path_sum = 0;                   // never accumulated
  double path_x_sum = 0;                 // x dt [m s]
  std::array<double, 3> b_field{};       // (B - (0, b0, 0)) dt [T s]
  std::array<double, 3> beta_cross_b{};  // ((bx, by, 1 - bs) x B) dt [T s]
  friend bool operator==(const betacrosse_sum_struct&, const betacrosse_sum_struct&) = default;
};

// State kept for the whole run: the first call fixes `b0` (the B_FIELD of
// the first element named "AFREE", else 0) and, when verbose, opens
// "Trajectory_and_E.dat" on `lun`. A test may reset it (closing `lun`).
struct betacrosse_state {
  bool first_call = true;
  double b0 = 0;  // T
  bool verbose = false;
  int lun = 0;  // unit of "Trajectory_and_E.dat" once opened, else 0
};
inline betacrosse_state betacrosse_com;

// A pass begins: "Trajectory_and_E.dat" opened on `betacrosse_com.lun` with
// its header, or the header written again when it is open, so that each
// pass's steps stand under their own: a pass whose muons reach no ring
// element leaves its header alone.
void start_step_listing();

// Tracks orbit[0] through branch `ix_branch` exactly as kesp::track_all does
// (same set-up, loss handling and lord orbits) and fills sumbetacrosse[i],
// i = 0..ix_ele_end of the branch, with the running sums to the end of
// element i (entry 0 and entries past a loss stay zero). The vector is
// reset on every call and made large enough when it is not. A recorded
// point that carries no field (the end points of the standard method) gets
// the element's field there from em_field_calc.
// `betacrosse_verbose`, when given, replaces the kept verbose switch. The
// verbose listing holds the steps not later than `list_until` (s): a muon's
// decay time ends its listing there.
void track_all_int_efield(kesp::lat_struct& lat, std::vector<kesp::coord_struct>& orbit, int ix_branch,
                          int* track_state, std::vector<betacrosse_sum_struct>& sumbetacrosse,
                          bool* err_flag = nullptr, std::vector<kesp::coord_struct>* lord_orbit = nullptr,
                          std::optional<bool> betacrosse_verbose = std::nullopt,
                          double list_until = std::numeric_limits<double>::infinity());

// The sums `before` (to the entry of `ele`) carried on through `ele`, whose
// steps `track` holds as the tracking of `ele` from its entry saved them, up
// to the time `t_end`, at which the particle is at `at_end`: the steps after
// it are left out and the step it falls in ends there. What a particle that
// decays inside `ele` gathered. The fields missing at the saved points are
// filled in as track_all_int_efield fills them.
betacrosse_sum_struct sums_to_time(kesp::ele_struct& ele, const kesp::lat_param_struct& param,
                                   kesp::track_struct& track, const betacrosse_sum_struct& before, double t_end,
                                   const kesp::coord_struct& at_end);

}  // namespace q5
