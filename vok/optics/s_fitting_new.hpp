#pragma once
// The fibre- and node-based orbit and map tools of the fitting module.

#include <array>
#include <optional>
#include <string_view>

#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_fitting_new {

// check_longitudinal (the longitudinal test and retry) lives with the construction settings.
inline bool mirso_fix = true;            // the current rather than the earlier form of the fibre-based search

// --- closed orbits from a fibre or a node -----------------------------------------------
// Newton search by central differences from fibre1 (or node1 when fibre1 is
// null), one whole turn of the probe tracker a pass. Outcome through
// check_stable and messagelost; `tot` gets the nominal path of one turn.
void find_orbit_layout_noda_object(std::array<double, 6>& fix, const s_status::internal_state& state, double eps,
                                   std::optional<int> turns = std::nullopt, fibre* fibre1 = nullptr,
                                   integration_node* node1 = nullptr, double* tot = nullptr);
// The earlier form: no per-pass prints, the magnet chart's beta0 for the
// unit conversion, the sixth closure error by the whole `tot`.
void find_orbit_layout_noda_object_orig(std::array<double, 6>& fix, const s_status::internal_state& state, double eps,
                                        std::optional<int> turns = std::nullopt, fibre* fibre1 = nullptr,
                                        integration_node* node1 = nullptr, double* tot = nullptr);
// t rounded to a whole number of RF periods of frequency f (halves away from 0).
double gettot(double t, double f);
// False only when all four longitudinal tests fail.
bool is_orbit_stable(const std::array<double, 6>& fix, double eps, const s_status::internal_state& state,
                     fibre* fibre1 = nullptr, integration_node* node1 = nullptr);
// The fibre (or, without it, the node) position p reached from the start by
// p - 1 steps; the form chosen by mirso_fix.
void find_orbit_layout_noda(layout& ring, std::array<double, 6>& fix, const s_status::internal_state& state, double eps,
                            std::optional<int> turns = std::nullopt, std::optional<int> fibre_position = std::nullopt,
                            std::optional<int> node_position = std::nullopt, double* tot = nullptr);
// The same search with the Jacobian from a first-order map tracked once a pass.
void find_orbit_layout_da_object(std::array<double, 6>& fix, const s_status::internal_state& state,
                                 std::optional<int> turns = std::nullopt, fibre* fibre1 = nullptr,
                                 integration_node* node1 = nullptr, double* tot = nullptr);
void find_orbit_layout_da(layout& ring, std::array<double, 6>& fix, const s_status::internal_state& state,
                          std::optional<int> turns = std::nullopt, std::optional<int> fibre_position = std::nullopt,
                          std::optional<int> node_position = std::nullopt, double* tot = nullptr);

// --- time patches ------------------------------------------------------------------------
// Path and time offsets in the fibres' patches before and after the RF
// cavities (or, without cavity_only, also where the path deviation passes
// tmax), from the closed orbit without cavities, radiation or spin.
void find_time_patch(layout& ring, const s_status::internal_state& state, std::optional<double> tmax = std::nullopt,
                     std::optional<bool> cavity_only = std::nullopt, std::optional<bool> reset = std::nullopt,
                     int* n_entrance = nullptr, int* n_exit = nullptr);
namespace detail {
// The walk of find_time_patch about a given orbit at the ring's start.
void time_patches_about(layout& ring, const s_status::internal_state& state, const std::array<double, 6>& closed,
                        double tmax, bool cavity_only, int& n_entrance, int& n_exit);
}  // namespace detail

// --- tapering ------------------------------------------------------------------------------
// f's magnet set to the energy a particle of energy deviation delta has at
// f's entrance; cavities, markers and drifts are never retapered.
void retaper_fibre(fibre& f, double delta);
// Every magnet of fibre1's ring back to the energy of its fibre (delta 0).
void untaper(fibre& fibre1);
// Closed orbit at fibre1 by central differences (step eps) while every
// magnet is retapered for the ray it tracks; a failure leaves radfac 1.
void find_orbit_tapering(std::array<double, 6>& fix, double eps, const s_status::internal_state& state,
                         fibre& fibre1);
// Radiation damping raised to full in nsteps, the orbit retapered at each;
// the tapered orbit is written to `file` unless it starts with "nofile".
void taper(fibre& fibre1, std::array<double, 6>& fix, int nsteps, const s_status::internal_state& state, double eps,
           std::optional<std::string_view> file = std::nullopt);

// --- linear maps for the kesp bridge, in the fibres' info blocks ------------------------
// Every fibre of f1's ring: vector_a = closed orbit at its entrance, matrix =
// one-turn matrix there. An open layout: messagelost, check_stable false,
// nothing written.
void compute_linear_one_turn_maps(fibre* f1, const s_status::internal_state& state, std::optional<double> pz = std::nullopt);
// Every fibre: vector_a, vector_b = closed orbit at entrance and exit, matrix
// = the fibre's own transfer matrix. Open layouts as above.
void compute_linear_one_magnet_maps(fibre* f1, const s_status::internal_state& state, std::optional<double> pz = std::nullopt);
namespace detail {
// The walks of the two routines about a given orbit at f1 (the Taylor
// package set up at order 1 here); false, with nothing written, when f1's
// layout is not a ring.
bool linear_one_turn_maps_about(fibre* f1, const s_status::internal_state& state, const std::array<double, 6>& closed);
bool linear_one_magnet_maps_about(fibre* f1, const s_status::internal_state& state, std::array<double, 6> closed);
}  // namespace detail

// --- Twiss and map tables ---------------------------------------------------------------
// The octupole fibre of small_code_twiss, compared with every fibre of the walk;
// set by the caller (none: no octupole terms).
inline fibre* SF = nullptr;
// Closed orbit, normal form with spin and the normalising map carried fibre by
// fibre, canonised at each: "MAPS.TXT" (full: series) or "MAPS_FAST.TXT" (fast:
// linear quaternion map); "TWISS.TXT" / "TWISS_FAST.TXT" are created empty.
// Leaves the complex package at order no with use_quaternion on.
void small_code_twiss(layout& ring, int no, bool full);

}  // namespace vok::s_fitting_new
