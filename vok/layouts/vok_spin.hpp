#pragma once
// Probe tracking: one integration node with orbit, spin, modulation, stored
// tree maps and kesp units (the probe step), and the walkers over node
// ranges, fibre ranges and fibre positions built on it.
//
// The real forms allocate nothing; each r/p twin is one template over the
// number type instantiated in the sources. The walkers keep their current
// node in module state: they are not re-entrant.

#include <array>
#include <optional>

#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::vok_spin {

// smallest number of passes before a converged orbit search may stop
inline int item_min = 3;

using polymorphic_taylor::real_8;
using s_status::internal_state;
using tree_element_module::probe;
using tree_element_module::probe_8;

// Node by node with the full step; nothing in the program changes it.
inline bool full_way = true;

// --- the probe step -------------------------------------------------------------
void track_node_flag_probe_r(integration_node& c, probe& p, const internal_state& k);
void track_node_flag_probe_p(integration_node& c, probe_8& p, const internal_state& k);

// --- walks over nodes --------------------------------------------------------------
// From the start (a fibre's first node, or a node) up to, not including, the
// end; without an end one turn of a ring or the rest of a line. A call with
// no start is refused with a line.
void track_node_layout_flag_pr_t12_r(probe& p, const internal_state& k, fibre* fi1 = nullptr,
                                     fibre* fi2 = nullptr, integration_node* ki1 = nullptr,
                                     integration_node* ki2 = nullptr);
void track_node_layout_flag_pr_t12_p(probe_8& p, const internal_state& k, fibre* fi1 = nullptr,
                                     fibre* fi2 = nullptr, integration_node* ki1 = nullptr,
                                     integration_node* ki2 = nullptr);
// Node indices i1 up to, not including, i2 (wrapping once when i2 < i1). A
// layout without a node layout is refused with a line.
void track_node_layout_flag_pr_s12_r(layout& r, probe& p, const internal_state& k, int i1, int i2);
void track_node_layout_flag_pr_s12_p(layout& r, probe_8& p, const internal_state& k, int i1, int i2);
// One node on six coordinates; the spin is dropped.
void track_node_layout_flag_spinr_x(integration_node& c, std::array<double, 6>& x, const internal_state& k);
void track_node_layout_flag_spinp_x(integration_node& c, std::array<real_8, 6>& x, const internal_state& k);

// v's ray (and, without `reference`, its reference ray) through the node by
// the probe step, with the magnified global points and the frames; with
// `reference` the node's stored reference orbit stands for the reference ray.
// Nothing once check_stable is false; a node layout without frames is
// surveyed first.
void track_node_layout_flag_spin_v(integration_node& c, vok_multiparticle::three_d_info& v,
                                   const internal_state& k, std::optional<bool> reference = std::nullopt);

// --- walks over fibres and positions -------------------------------------------------
void track_layout_flag_spint12r_x(std::array<double, 6>& x, const internal_state& k, fibre* fi1 = nullptr,
                                  fibre* fi2 = nullptr, integration_node* ki1 = nullptr,
                                  integration_node* ki2 = nullptr);
void track_layout_flag_spint12p_x(std::array<real_8, 6>& x, const internal_state& k, fibre* fi1 = nullptr,
                                  fibre* fi2 = nullptr, integration_node* ki1 = nullptr,
                                  integration_node* ki2 = nullptr);
// Fibre positions (several turns past n) or node indices; the node layout is
// built when missing. The fibre route needs a start position (refused with a
// line otherwise).
void track_layout_flag_spin12r_x(layout& r, std::array<double, 6>& x, const internal_state& k,
                                 std::optional<int> fi1 = std::nullopt, std::optional<int> fi2 = std::nullopt,
                                 std::optional<int> ki1 = std::nullopt, std::optional<int> ki2 = std::nullopt);
void track_layout_flag_spin12p_x(layout& r, std::array<real_8, 6>& x, const internal_state& k,
                                 std::optional<int> fi1 = std::nullopt, std::optional<int> fi2 = std::nullopt,
                                 std::optional<int> ki1 = std::nullopt, std::optional<int> ki2 = std::nullopt);
void track_layout_flag_probe_spin12r(layout& r, probe& p, const internal_state& k,
                                     std::optional<int> fi1 = std::nullopt, std::optional<int> fi2 = std::nullopt,
                                     std::optional<int> ki1 = std::nullopt, std::optional<int> ki2 = std::nullopt);
void track_layout_flag_probe_spin12p(layout& r, probe_8& p, const internal_state& k,
                                     std::optional<int> fi1 = std::nullopt, std::optional<int> fi2 = std::nullopt,
                                     std::optional<int> ki1 = std::nullopt, std::optional<int> ki2 = std::nullopt);
// x and y before and after every node of one turn from fibre position fi1,
// into the nodes' `ref`; x is not changed. An open line is refused with a
// line (its node list is no ring).
void track_fill_ref(layout& r, const std::array<double, 6>& x, int fi1, const internal_state& k);

}  // namespace vok::vok_spin
