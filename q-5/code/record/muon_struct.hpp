#pragma once
// One muon of the run and the arrays of them the run driver owns.
//
// In `coord`, `user_real` holds the laboratory decay time (s), `path_len` is
// the "tau" column of the phase-space files, and `ix_branch` carries the muon
// index once the decay positron is made. A muon is alive exactly when
// `coord.state` is 1.
//
// A muon whose decay time came before it reached the ring is taken out at
// the ring's entry: state lost (2), `dead` and `decayed_before_ring` set,
// `decayed` not, since it has no decay point in the ring (the files that
// show decayed muons at their decay points leave it out).

#include <array>
#include <cstddef>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/beam_input.hpp"  // the beam records of the configuration travel with it
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace q5 {

struct muon_struct {
  double jx = 0;  // emittance labels (m rad), columns "Jx" and "Jy"
  double jy = 0;
  // Scratch: the deviates drawn last for this muon while the ensemble is made.
  double gauss_draw = 0;
  double uniform_draw = 0;
  kesp::coord_struct coord;
  // Field-integral sums along the orbit, added turn by turn.
  std::array<double, 3> beta_cross_e{};
  double beta_cross_e_time = 0;
  std::array<double, 3> beta_dot_b{};
  double path_sum = 0;
  double path_x_sum = 0;
  std::array<double, 6> ave_vec{};  // running mean of coord.vec while alive
  std::array<double, 3> b_field{};
  std::array<double, 3> beta_cross_b{};
  double turns = 0;  // whole turns survived, plus the fraction of the turn it decayed in
  bool dead = false;
  bool decayed = false;  // decayed in the ring, at the point `coord` holds
  bool decayed_before_ring = false;
  int n_ave = 0;  // samples in ave_vec
  int last_turn = 0;
};

// `muons` (1..N) and `muons_temp` (0..N); the per-element records
// `muons_ele` and `muons_ele_inj` are held element by element, each entry a
// muon_array 0..N, so all muons of one element lie together.
using muon_array = sim_utils::bounded_array<muon_struct>;

// Makes `muons` with the bounds lb..ub (empty when ub < lb), every record at
// its default value.
inline void allocate_muons(muon_array& muons, int lb, int ub) {
  muons.lb = lb;
  muons.v.assign(ub >= lb ? static_cast<std::size_t>(ub - lb + 1) : 0, muon_struct{});
  if (ub < lb) muons.lb = 1;
  muons.allocated = true;
}

}  // namespace q5
