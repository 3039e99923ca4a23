#pragma once
// Phase space at a beam-position monitor rebuilt from the positions seen at
// it and three neighbours through Taylor maps between them; the moments of
// the result, a normalising matrix and the normalised coordinates.

#include <array>
#include <optional>
#include <string_view>

#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/optics/s_fitting_monitors.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_fitting_new {

// phase(:, 1..turns) of record i from the x readings of chosen(1), chosen(2)
// and the y readings of chosen(3), chosen(4) (record indices, set here), with
// maps of the given order from the reference; x returns the closed orbit at
// the reference. A reference or neighbour that is not a valid record: a
// message, nothing done.
void runo_mom_real_monitors(layout& r, int i, std::array<int, 4>& chosen, std::array<double, 6>& x,
                            const s_status::internal_state& state, int order, int turns);
// z: the four readings in, (x, px, y, py) at the reference out. Mode 1: the
// reference reads x (g built from the x pair's second map and the two y
// monitors); otherwise it reads y.
void invert_monitors(int mode, std::array<double, 4>& z, const tpsalie::gmap& g);
// moments of phase over n turns, the normalising matrix a of their envelope,
// a_total := a_total a.
void runo_mom_monitors(int i, int n);
// normal(:, t) = a^-1 phase(:, t); a singular a stops the run (999).
void runo_apply_a_on_data(int i);
// phase(:, 1..n) of record i, one turn a line (n defaults to m_turn).
void runo_print_xf(int i, std::string_view filename, std::optional<int> turns = std::nullopt);

}  // namespace vok::s_fitting_new
