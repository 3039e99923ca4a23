#pragma once
// Symplectic repair of linear maps and beam moments carried through the map
// of a tracked polymorphic probe.

#include "numerical/nr_view.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace vok::vok_spin {

// One Newton step towards a symplectic matrix: b = (1.5 - 0.5 a J a^T J^-1) a,
// then d = a J a^T of the matrix now in a. Callers pass the same matrix as a
// and b. All n x n.
void tesvol_step(numerical::mat_view<double> a, numerical::mat_view<double> b, numerical::mat_view<double> d);
// a replaced by a nearby symplectic matrix. Returns the step at which the
// iteration stopped (1001 when it ran out); a line is printed when that is
// beyond nrmax - 10.
int tesvol_symp(numerical::mat_view<double> a);

// m = nl . r . l . p: nl linear, r the non-symplectic remainder, l the
// symplectic linear part, p the symplectic nonlinear part. The outputs are
// allocated by the caller. A package with parameters or clocks stops the run
// (444).
void symplectify_for_qev(const c_tpsa::c_damap& m, c_tpsa::c_damap& nl, c_tpsa::c_damap& r, c_tpsa::c_damap& l,
                         c_tpsa::c_damap& p);
// The same with l and p taken from m_symp; nl . r = m . m_symp^-1.
void symplectify_for_qev0(const c_tpsa::c_damap& m, const c_tpsa::c_damap& m_symp, c_tpsa::c_damap& nl,
                          c_tpsa::c_damap& r, c_tpsa::c_damap& l, c_tpsa::c_damap& p);

// sigma_out = M (sigma_in + D) M^T: M the linear part of p's map, D its
// stochastic (envelope) matrix.
void extract_moments(const tree_element_module::probe_8& p, const sim_utils::mat6_t& sigma_in,
                     sim_utils::mat6_t& sigma_out);

}  // namespace vok::vok_spin
