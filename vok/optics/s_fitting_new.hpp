#pragma once
// The fibre- and node-based orbit and map tools of the fitting module.

#include <array>
#include <optional>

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

}  // namespace vok::s_fitting_new
