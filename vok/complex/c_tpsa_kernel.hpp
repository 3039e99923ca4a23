#pragma once
// The normal form's tests on one monomial: kernel, resonances, the coasting
// plane, exponent-row measures and the resonance of a Hamiltonian term.
// Exponent rows: j[i-1] is the exponent of variable i; in the phasor basis
// plane p is the pair of variables 2p-1, 2p. The filters `filter` and
// `c_filter_part` are declared with the extraction (c_tpsa_parts.hpp).
//
// Plain functions of their arguments and the layer's settings: nothing is
// allocated; a row lowered for a test is restored before returning.

#include <array>
#include <span>

#include "vok/complex/c_tpsa.hpp"

namespace vok::c_tpsa {

// While on, amplitude-dependent tune shifts leave the kernel too.
inline bool remove_tune_shift = false;

// Resonance tables as c_normal_form holds them: res_orbit[p][r] (p 1..5, r
// 1..100), res_spin[r].
using res_orbit_table = std::array<std::array<int, 101>, 6>;
using res_spin_table = std::array<int, 101>;

// Variable i lies in the coasting longitudinal plane.
bool coast(int i);
// t: the term of component k (0: none) lies outside the kernel.
void check_kernel(int k, int n, std::span<int> j, bool& t);
void check_kernel_spin(int k, int n, std::span<const int> j, bool& t);
// t false: the term of component k (1..n) matches resonance r.
void check_resonance(int k, int n, std::span<int> j, int r, const res_orbit_table& res_orbit, bool& t);
void check_resonance_spin(int k, int n, std::span<const int> j, int r, const res_spin_table& res_spin,
                          const res_orbit_table& res_orbit, bool& t);
// 0, or minus the index of the last non-zero entry beyond nv.
int check_j(std::span<const int> j);
// Order of the monomial in the transverse variables 1..nd2t.
int check_harmonic_order(std::span<const int> j);
// The first exponent among 1..2 ndt is lowered; n its conjugate variable and
// c = 1 / (n_cai j_i). A row without one leaves j, n and c alone.
void c_identify_resonance(std::span<int> j, int& n, cplx& c);

}  // namespace vok::c_tpsa
