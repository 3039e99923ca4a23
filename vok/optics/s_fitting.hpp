#pragma once
// The fitting module's references to the library's two universes. They only
// refer: the library start creates the universes and its end frees them.
// (The resplitting settings of this module live beside `check_bend`.)

#include <array>
#include <optional>

#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_fitting {

inline mad_universe* m_u = nullptr;  // the working layouts' universe
inline mad_universe* m_t = nullptr;  // the second universe, walked by the resplitting

// m_u designates univ_u, m_t univ_t; nothing is copied or freed.
void point_m_u(mad_universe& univ_u, mad_universe& univ_t);

// --- closed orbits at a fibre position ------------------------------------------------------
inline int max_find_iter = 40;  // most Newton passes of an orbit search
inline bool verbose = false;    // print every orbit correction

// Newton search of the fixed point of `turns` turns from position loc, the
// Jacobian by forward differences of step eps; without eps the Taylor-map
// search. Outcome through check_stable and messagelost.
void find_orbit_layout_noda(layout& ring, std::array<double, 6>& fix, int loc,
                            const s_status::internal_state* state = nullptr, std::optional<double> eps = std::nullopt,
                            std::optional<int> turns = std::nullopt);
// The same search with the Jacobian from a first-order map tracked once a pass.
void find_orbit_layout(layout& ring, std::array<double, 6>& fix, int loc,
                       const s_status::internal_state* state = nullptr, std::optional<int> turns = std::nullopt);

// --- aperture scans ------------------------------------------------------------------------
// Dynamic aperture in x-y along n_angles + 1 directions from ang1 to ang2
// (n_angles < 0: the orbit alone): bisection on the amplitude to dlam,
// nturn turns from position loc per trial, at most ite trials an angle;
// results to standard output and the open unit mf.
void dyn_aper(layout& ring, double r0, int n_angles, double ang1, double ang2, double dp, double dlam, int loc,
              int nturn, int ite, const s_status::internal_state& state, int mf);
// The same along 45 degrees with amplitude step `step`, the orbit searched
// only with use_orbit; one line to mf headed by `label`.
void dyn_aperruno(layout& ring, double r0, double dp, double step, double dlam, int loc, int nturn, int ite,
                  const s_status::internal_state& state, int mf, const std::array<double, 2>& label,
                  bool use_orbit);

}  // namespace vok::s_fitting
