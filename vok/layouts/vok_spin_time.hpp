#pragma once
// The invariant spin axis of a one-turn rotation and a right-handed frame
// built on it.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::vok_spin {

// A probe placed in time: xs at the entrance of `node`, the requested time
// reached at fraction r of the node's time span, dt after its entrance.
struct temporal_probe {
  tree_element_module::probe xs;
  integration_node* node = nullptr;
  double r = 0;
  double dt = 0;
  std::array<double, 3> pos{};
  std::array<double, 3> mom{};
  double t = 0;
  std::array<double, 3> loc{};
  std::array<std::array<double, 3>, 3> spin_matrix{};  // [row][column]
};

struct temporal_beam {
  std::vector<temporal_probe> tp;  // entry i - 1 for probe i
  std::array<double, 3> a{};
  std::array<std::array<double, 3>, 3> ent{};  // row i: axis i
  void* c = nullptr;                          // the caller's, never read
  double spare = 0;
  int n = 0;
  std::int64_t spare_8 = 0;
  s_status::internal_state state{};
};

void alloc_temporal_probe(temporal_probe& xt);
void equal_temporal(temporal_probe& xt1, const temporal_probe& xt2);
void alloc_temporal_beam(temporal_beam& b, int n, void* c = nullptr);
// Advances xt by the time dt (in the sixth coordinate's unit) under k, which
// must carry totalpath (stop 451 otherwise). xt rests at the entrance of the
// node in which the time falls. A step before the current node's entrance
// is refused with a line, xt unchanged.
void track_time(temporal_probe& xt, double dt, const s_status::internal_state& k);
// Every probe not lost, under state or else the beam's own state.
void track_temporal_beam(temporal_beam& b, double dt, const s_status::internal_state* state = nullptr);
// pos, loc, mom (and spin_matrix under spin) of xt from x1 at the entrance
// of xt's node and xt.xs at its exit.
void vok_global_x_p(temporal_probe& xt, const tree_element_module::probe& x1, const s_status::internal_state& k);
// spin_matrix: x1's spin matrix turned by the fraction r of the rotation
// between x1 and xt.xs.
void find_frac_r(temporal_probe& xt, const tree_element_module::probe& x1);
void vok_print(const std::array<double, 3>& a, const std::array<std::array<double, 3>, 3>& ent, int mf);

using spin_matrix = std::array<std::array<double, 3>, 3>;  // [row][column]

// Tracks xs (spin vectors the unit vectors) nturn turns from node index
// pos with the spin on, adding its spin matrix to xst's spin vectors (zero
// at the start) each turn; every kp turns the row norms and directions go to
// unit mf (6 when absent). n: the longest row over its length, its sign set
// by one component; (0, 0, 0) when every row is 0.
void stroboscopic_average(layout& ring, tree_element_module::probe& xs, tree_element_module::probe& xst, int pos,
                          const s_status::internal_state& mstate, int nturn, int kp, std::array<double, 3>& n,
                          std::optional<int> mf = std::nullopt);

// --- placing temporal probes ---------------------------------------------------------

// The radiation state fits without cavities unless this is set.
inline bool locate_with_no_cavity = false;

// xt.node becomes the body-step node of non-zero length nearest to xt.pos
// (searched one node list's length from xt.node), moved back until pos is
// not behind its entrance plane; dz: the distance in front of that plane.
// No such node: xt.node unchanged, dz 0.
void locate_temporal_probe(layout& ring, temporal_probe& xt, double* dz = nullptr);
// xt (node, pos, mom, t set) becomes the probe at its node's entrance that
// reaches pos and mom (and t near cavities) by track_time. ok false when the
// fit does not converge or its Jacobian is singular; xt then holds the last
// iterate.
void fit_temporal_probe(temporal_probe& xt, const s_status::internal_state& k, bool& ok);
void fit_temporal_probe_cav(temporal_probe& xt, const s_status::internal_state& k, bool& ok);
void fit_temporal_probe_nocav(temporal_probe& xt, const s_status::internal_state& k, bool& ok);

// The unit axis of the rotation s. The component solved as 1 fixes the sign,
// so a rotation about e3 gives (0, 0, 1). The identity, which has no axis,
// gives (0, 1, 0).
void find_n0(const spin_matrix& s, std::array<double, 3>& v);
// a: a rotation whose second column is n / |n|; ai = a transposed.
void find_as(const std::array<double, 3>& n, spin_matrix& a, spin_matrix& ai);

}  // namespace vok::vok_spin
