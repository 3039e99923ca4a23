#pragma once
// Node-by-node work on a layout: building its node layout (patch, fringe and
// body-step nodes per fibre), the fibre fronts and backs applied at the
// patch nodes, positioning in s and time, the node tracker, and the AC
// modulation and ramping of magnets by probe clocks and time tables.
//
// The real forms allocate nothing; each r/p twin is one template over the
// number type (double, real_8) instantiated in the sources.

#include <array>
#include <string>

#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::vok_multiparticle {

using polymorphic_taylor::real_8;
using s_status::internal_state;

// Texts of the node cases -2..3 (27 characters, blank-padded) at
// [case + case_offset]; filled by every build.
constexpr int case_offset = 2;
inline std::array<std::string, 6> case_name{};

// A ray and a reference ray drawn through one node: the body frames of the
// node's fibre, the node's exit frame, the magnified global points.
struct three_d_info {
  point3 body_a{};
  point3 body_b{};
  basis3 body_ent = global_frame;
  basis3 body_exi = global_frame;
  std::array<double, 2> size{0.1, 0.1};
  point3 node_b{};
  basis3 node_exi = global_frame;
  std::array<double, 6> reference_ray{};
  std::array<double, 6> ray{};
  point3 entrance_point{};
  point3 exit_point{};
  double draw_scale = 1.0;
  bool ray_lost = false;
  bool reference_lost = false;
};

// --- the node layout ----------------------------------------------------------

// R.nodes rebuilt from scratch (make_node_layout_2 on R.nodes).
void make_node_layout(layout& R);
// Any node layout in L is killed; L = a new node layout of R's fibres (each
// fibre's first, last and middle node set), closed when R is. A marker whose
// nst is not 1 stops the run (500).
void make_node_layout_2(layout& R, node_layout*& L);
// Five lines of sizes and lengths when lielib_print(4) is 1.
void stat_node_layout(const node_layout& L);
void alloc_three_d_info(three_d_info& v);

// --- fibre fronts and backs, positions ------------------------------------------

// Energy, geometric and time patch, entrance tilt, misalignment.
void track_fibre_frontr(fibre& c, std::array<double, 6>& x, const internal_state& k);
void track_fibre_frontp(fibre& c, std::array<real_8, 6>& x, const internal_state& k);
// Misalignment, exit tilt, time, geometric and energy patch (a fibre without
// a patch record has none of the three).
void track_fibre_backr(fibre& c, std::array<double, 6>& x, const internal_state& k);
void track_fibre_backp(fibre& c, std::array<real_8, 6>& x, const internal_state& k);

// t, i = the node where position s lies (s taken into [0, length)), ds the
// distance past its end; the cache moves there. s a nonzero multiple of the
// length gives the last node, i = n + 1, ds 0. A node that does not sit at
// its position stops the run (999).
void move_to_s(node_layout& L, double s, integration_node*& t, int& i, double& ds);
// A straight drift changing the time coordinate by dt; ds the path drifted.
void drift_to_time(const integration_node& t, double& ds, double dt, std::array<double, 6>& x,
                   const internal_state& k);
// A straight drift back over the path ds.
void driftr_back_to_position(const integration_node& t, double ds, std::array<double, 6>& x,
                             const internal_state& k);
void driftp_back_to_position(const integration_node& t, double ds, std::array<real_8, 6>& x,
                             const internal_state& k);

// --- node tracking ------------------------------------------------------------

// x across node t (patch, fringe, body step or beam-beam kick of its fibre);
// nothing once check_stable is false. A loss at the node is still tracked
// through it; with wherelost 2 it counts in the node's lost_count. Kinds
// without an integrator stop the run (317; body 999, fringe 666).
void track_node_singler(integration_node& t, std::array<double, 6>& x, const internal_state& k);
void track_node_singlep(integration_node& t, std::array<real_8, 6>& x, const internal_state& k);
// v's ray and reference ray across t, with their magnified global points and
// the frames of t and of its fibre's first body node (a surveyed node
// layout: else stop 101; a body without its fringe nodes stops 201, 202).
void track_node_singlev(integration_node& t, three_d_info& v, const internal_state& k);
// |a - b| within (beyond) eps_pos.
bool fuzzy_eq(double a, double b);
bool fuzzy_neq(double a, double b);
// Sum of ds_ac over r's node layout.
void sum_ds_ac(const layout& r, double& s);

// --- modulation -----------------------------------------------------------------

// The node's magnet takes its multipoles from clock slow_ac of the probe; a
// clock the probe does not carry modulates nothing.
void modulate_r(integration_node& t, const tree_element_module::probe& xs, const internal_state& k);
void modulate_p(integration_node& t, const tree_element_module::probe_8& xs, const internal_state& k);
// Every active clock turned by the node's step ds_ac.
void track_modulation_r(const integration_node& t, tree_element_module::probe& xs, const internal_state& k);
void track_modulation_p(const integration_node& t, tree_element_module::probe_8& xs, const internal_state& k);

// --- ramping ----------------------------------------------------------------------

// Synchronous orbit set by the user; x_orbit_sync[5] is the time of set_all_ramp.
inline std::array<double, 6> x_orbit_sync{};
// Row 0 of the time tables of the node's magnet (both forms) at time
// coordinate x (metres): rows interpolated, the table repeating over its span
// up to t_max, the last row from t_max on, row 1 before the first time and
// for a table of one row.
void set_ramp(integration_node& t, double x);
// set_ramp, then row 0 loaded into the magnet; an unramped magnet is left alone.
void do_ramping_r(integration_node& t, double x);
void do_ramping_p(integration_node& t, double x);
// Every ramped magnet of L ramped to the time of x_orbit_sync.
void set_all_ramp(layout& L);
}  // namespace vok::vok_multiparticle
