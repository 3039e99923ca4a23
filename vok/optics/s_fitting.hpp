#pragma once
// The fitting module's references to the library's two universes. They only
// refer: the library start creates the universes and its end frees them.
// (The resplitting settings of this module live beside `check_bend`.)

#include <array>
#include <optional>

#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status.hpp"
// tunes, chromaticities, normal forms, beta beat
#include <span>
#include <string_view>
#include <vector>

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

// --- tunes, chromaticities, one-turn and normalising maps, beta beat ---------

}  // namespace vok::s_fitting
namespace vok::tpsalie {
struct damap;
}
namespace vok::s_fitting {

using s_status::internal_state;
using mat6 = std::array<std::array<double, 6>, 6>;

// chrom: elements 0 and 1 are set (planes 1, 2); all are printed.
void lattice_get_chrom(layout& ring, const internal_state& state, std::span<double> chrom);
void lattice_get_tune(layout& ring, const internal_state& state, int print_kind, std::array<double, 3>& tune);
// a is allocated here and left allocated for the caller.
void compute_a_4d(layout& ring, const internal_state& state, std::string_view filename, int loc,
                  double energy_offset, int no, tpsalie::damap& a);
void compute_map_general(layout& ring, const internal_state& state, std::string_view filename, int loc,
                         double energy_offset, int no);
void compute_map_4d(layout& ring, const internal_state& state, std::string_view filename, int loc,
                    double energy_offset, int no);

void comp_longitudinal_accel(layout& ring, const internal_state& state, int no, int tag, std::string_view filename);
void comp_linear2(layout& ring, const internal_state& state, mat6& a, mat6& ai, mat6& mat,
                  std::array<double, 6>& closed);

// beta(s, j, k): slot s 1..2, j 1..3 (beta x, beta y, eta x), fibre k 1..n.
struct beta_table {
  int n = 0;
  std::vector<double> v;
  bool allocated() const { return !v.empty(); }
  void allocate(int fibres) {
    n = fibres;
    v.assign(static_cast<std::size_t>(6 * fibres), 0.0);
  }
  double& operator()(int s, int j, int k) { return v[static_cast<std::size_t>(((k - 1) * 3 + (j - 1)) * 2 + (s - 1))]; }
};

// loc 0 reads the one-turn map from "map.dat"; a, ai, mat all or none.
void fill_beta(layout& ring, const internal_state& state, int loc, beta_table& beta, int ib, double& dbeta,
               std::array<double, 2>& tune_ref, std::array<double, 2>& tune, mat6* a = nullptr, mat6* ai = nullptr,
               mat6* mat = nullptr, std::array<double, 6>* fix = nullptr);

}  // namespace vok::s_fitting

// --- aperture tracking in normalised coordinates -----------------------------------------
namespace vok::s_fitting {

// Emittances emit_scan(1..2) raised by emit_scan(3), (6) an iteration, n_iter
// iterations of nturn turns from position loc (0: the one-turn map of
// "map.dat"), until a loss or a radius above aper; tables to the three files,
// the turn trace to unit 80. dbeta: fill_beta's mean beta deviation. On
// return emit_scan(1..2) hold the last stable emittances, (4..5) the tunes.
void track_aperture(layout& ring, const internal_state& state, beta_table& beta, double& dbeta,
                    std::array<double, 2>& tune_ref, int ib, int n_iter, std::array<double, 6>& emit_scan,
                    const std::array<double, 2>& aper, int loc, int nturn, std::string_view file_turns,
                    std::string_view file_tunes, std::string_view file_smear, int res_order);
namespace detail {
// The Taylor order of map mode: the answer after " give no " when `terminal`
// (a stop in a run, which never asks: the tracking takes the file's), else
// the order "map.dat" was written at. False (messagelost, check_stable false)
// on a file without order.
bool map_mode_order(bool terminal, int& no);
}  // namespace detail

}  // namespace vok::s_fitting
