#pragma once
// Twiss functions measured on a muon ensemble, the matrix that carries a beam
// from one set of Twiss functions to another, and Twiss functions carried
// through a matrix. None of these is reentrant (work storage is static).

#include <array>
#include <string_view>

#include "q-5/code/record/beam_input.hpp"
#include "q-5/code/record/muon_struct.hpp"
#include "sim_utils/matrix/matrix_types.hpp"

namespace q5 {

using mat2_t = std::array<std::array<double, 2>, 2>;

// Raw moments about zero of muons 1..n (whatever their state), the
// dispersion-free beam matrix, the emittances and the Twiss functions of both
// planes. With <pz^2> = 0 the dispersion fields of `twiss` keep their values;
// phix and phiy are never touched. `moments` gets <x2>, <y2>, <px2>, <py2>,
// <x px>, <y py>, <pz2>, <x pz>, <px pz>, <y pz>, <py pz> in slots 0..10.
// With n < 1 there is nothing to measure and nothing is changed.
void compute_emittance_beta(int n, const muon_array& muons, twiss_input_struct& twiss, double& epsx,
                            double& epsy, std::array<double, 12>& moments);

// Normalising matrix G of (beta of `twiss`, alpha), its inverse and the phase
// rotation by dphi.
void makegr(const twiss_input_struct& twiss, double alpha, double dphi, mat2_t& g, mat2_t& g_inv, mat2_t& r);

// Dispersion block: column 1 zero, column 2 = (eta2, etap2) - mx . (eta1,
// etap1), so that a beam with dispersion eta1 leaves with eta2.
void make_m(double eta2, double eta1, double etap2, double etap1, const mat2_t& mx, mat2_t& out);

// Matrix that maps a beam with the Twiss functions `source` onto `target`
// (betatron blocks by phase advance, dispersion columns 6).
void make_transfer(const twiss_input_struct& source, const twiss_input_struct& target, sim_utils::mat6_t& t);

// Beta and alpha of both planes and the horizontal dispersion carried through
// m; the other fields of `out` keep what they hold.
void prop_phase_space(const sim_utils::mat6_t& m, const twiss_input_struct& in, twiss_input_struct& out);

// A plane of zero (or non-finite) emittance cannot be mapped onto Twiss
// functions: reports it naming `epsdistr` and `twiss_ref` and stops unless
// `twiss_ref` contains "use_as_is". Returns true when the ensemble is usable.
bool check_ensemble_emittance(double epsx, double epsy, std::string_view epsdistr, std::string_view twiss_ref);

}  // namespace q5
