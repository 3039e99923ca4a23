#pragma once
// Lattice fits: magnet families made Taylor knobs, Newton passes of closed
// orbit, one-turn map with the knobs as parameters, normal form, equations
// and a minimum-norm step solved through a text file, until the equations'
// constant parts vanish. Tunes, chromaticities, resonance terms, linear
// coupling, optics bumps and the arc cells of a thin-lens main ring.

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_fitting {

inline int max_fit_iter = 20;  // most passes of a fit

// Tunes (targets 0, 1) by the families' knobs 1..nknobs, 4-d map of order 2.
void lattice_fit_tune_gmap(layout& ring, const s_status::internal_state& state, double precision,
                           std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                           int nknobs);
// The same with two quadrupole families chosen by name substrings; names are
// compressed and upper-cased in place.
void lattice_fit_tune_gmap_auto(layout& ring, const s_status::internal_state& state, double precision,
                                std::span<const double> targets, std::array<std::string, 2>& names);

// Chromaticities (targets 0, 1), map of order 3 with the energy deviation.
void lattice_fit_chrom_gmap(layout& ring, const s_status::internal_state& state, double precision,
                            std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                            int nknobs);
// With nres resonance rows (m1 >= 1, m2, m3, m4) read list-directed from
// `unit`: two more equations a row, from the real normal form.
void lattice_fit_chrom_gmap1(layout& ring, const s_status::internal_state& state, double precision,
                             std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                             int nknobs, int nres, int unit);

// The same with the resonance fields from the complex normal form.
void c_lattice_fit_chrom_gmap1(layout& ring, const s_status::internal_state& state, double precision,
                               std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                               int nknobs, int nres, int unit);
// The same equations with the maps made batch by batch (a family's batch,
// batch_start, batch_size; knob_base 1 - batch_start) and the step solved
// from the assembled matrix; a pause line (a read only at a terminal) a batch.
void lattice_fit_chrom_gmap2(layout& ring, const s_status::internal_state& state, double precision,
                             std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                             int nknobs, int nres, int unit);

// Tunes then chromaticities (targets 0..3) at once.
void lattice_fit_tune_chrom_gmap(layout& ring, const s_status::internal_state& state, double precision,
                                 std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                                 int nknobs);
// Cosine and sine amplitude of one resonance term of the normalising map's
// generator, as is and at the given emittances; the orbit is kept between calls.
void lattice_print_res_from_a(layout& ring, const s_status::internal_state& state, int order,
                              const std::array<double, 2>& emittances, const std::array<int, 4>& resonance,
                              std::string_view file_name);

}  // namespace vok::s_fitting

namespace vok::s_fitting_new {

// The tune fit on the 6-d map with cavities and radiation; `state` is not used.
void lattice_fit_tune_gmap_rad(layout& ring, const s_status::internal_state& state, double precision,
                               std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                               int nknobs);
// Tunes and the four x-y coupling terms of the one-turn map about its fixed point.
void lattice_linear_res_gmap(layout& ring, const s_status::internal_state& state, double precision,
                             std::span<const pol_block> families, int nfamilies, std::span<const double> targets,
                             int nknobs);

// Seven named quadrupole families matched to six fixed elements of the
// transfer matrix from "QDX2701" to "QDX0301"; a missing name: no fit.
void lattice_fit_bump_rcs(layout& ring, double precision);
// Tunes of ring raised by (0.02, 0.01) over those of reference_ring with the
// smallest length-weighted beta beat; fraction of the tune error removed a
// pass, passes up to max_fit_iter / fraction^2. The reference orbit is kept
// between calls. Both rings must have the same fibres.
void lattice_fit_bump_min_rcs(layout& reference_ring, layout& ring, double precision,
                              std::span<const pol_block> families, int nfamilies, double fraction);

// The main ring of three superperiods (eight arc cells, one insertion cell):
// eleven quadrupole families fitted to the total tunes (targets), the arc
// cell's horizontal tune and matched betas at the cells' starts, cells
// bounded by the middles of "QDX" magnets; a part `fraction` of each step.
// Another pass while the answer to " MORE " (read only at a terminal) is 1.
void special_runo_main_ring(layout& ring, int name_length, std::span<const double> targets, double fraction);
// The same until the summed residual is within precision, at most max_fit_iter passes.
void special_runo_main_ring_auto(layout& ring, int name_length, std::span<const double> targets, double fraction,
                                 double precision);
// Two stages with the cells given by fibre positions: the arc cell's tunes by
// four families, then the whole ring by the seven others.
void special_runo_main_ring1(layout& ring, int arc_start, int arc_end, int insertion_start, int insertion_end,
                             std::span<const double> targets, double fraction);
// Thin-thick-thin sandwiches (names equal but for the last character) merged
// into their middle piece, lone thin kicks made dipole coefficients, fibres
// renumbered; report in "diag.txt". A middle piece of length 0 is not merged.
void special_runo_main_ring_removal(layout& ring);

}  // namespace vok::s_fitting_new

namespace vok::s_fitting::fit {

// The step's file and how its solution is taken.
struct step_options {
  std::string_view file = "EQUATION.TXT";
  double fraction = 1.0;        // each constant part read scaled by this
  bool clear_tpsafit = true;    // all 100 increments zeroed before the solution
  bool constrained = false;     // the file starts with the merit gradient (nknobs series)
  bool report = false;          // "stable " lines and the knob increments printed
};

// The equations shifted down by `shift` variables, written in order to `file`.
void write_equations(std::span<const tpsa::taylor> eqs, int shift, std::string_view file);
// Package set to order 1 with nknobs + m variables; the series of the file
// read back, the stationary point of the linearised problem solved; the
// knob increments then the multipliers go to tpsafit(1..nknobs + m). False,
// with tpsafit unchanged and the stability flags set back, when the step is
// singular.
bool solve_step(int nknobs, int m, const step_options& opts = {});

// One fit's equations. build() finds the orbit, sets the package up, tracks
// the map with the knobs and allocates and fills `eq`, returning the residual
// and the shift that brings knob 1 to variable 1; release() frees what build()
// allocated besides `eq`.
struct equation_builder {
  std::vector<tpsa::taylor> eq;
  virtual ~equation_builder() = default;
  virtual double build(int& shift) = 0;
  virtual void release() {}
  tpsa::taylor& e(int k) { return eq[static_cast<std::size_t>(k - 1)]; }  // equation k, from 1
};

struct fit_setup {
  layout* ring = nullptr;
  int nknobs = 0;
  int m = 0;              // equations
  double precision = 0;
  std::function<void()> apply;  // every family applied once (knobs made, or increments added)
  step_options step{};
  // Between passes: true for another pass. Empty: residual within |precision|
  // ends, else the pass limit ends with " warning did not converge ".
  std::function<bool(int pass, double residual)> again;
  bool copy_to_real = true;  // elp_to_el_l after every step
  bool knobs_made = false;   // the caller made the knobs: apply() only adds the increments
};

// a (n x n, row-major) z = b: b becomes z; false, b undefined, when singular.
bool solve_linear_system(std::vector<double>& a, std::vector<double>& b, int n);

fit_setup make_setup(layout& ring, int nknobs, int m, double precision, std::function<void()> apply);
// The passes; knobs made first and removed on every exit.
void run_fit(const fit_setup& s, equation_builder& b);
// The families 1..nfamilies applied to ring with scan_for_polymorphs.
std::function<void()> apply_families(layout& ring, std::span<const pol_block> families, int nfamilies);

}  // namespace vok::s_fitting::fit
