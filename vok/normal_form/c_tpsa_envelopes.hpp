#pragma once
// Envelope tools of the complex normal form: factorisation of normalising
// maps into fixed-point, linear and nonlinear factors, and the radiation
// test and equilibrium moments of a map with a stochastic part.
//
// Work maps and series are locals released on every path out (work_map and
// friends of c_tpsa_work.hpp).

#include <array>
#include <span>

#include "vok/complex/c_tpsa.hpp"

namespace vok::c_tpsa {

// Time-like completion of the fixed-point factor by its linear part only.
inline bool time_lie_choice = false;
// The rotation of extract_a1 clears the position row's momentum term (else
// the momentum row's position term).
inline bool courant_snyder_teng_edwards = true;

// a0: identity plus the fixed point; a <- a0**-1 * a.
void extract_a0(c_damap& a, c_damap& a0);
void extract_only_a0(c_damap& a, c_damap& a0);
// Input = a1 * a (* phase when given).
void extract_a1(c_damap& a, c_damap& a1, c_damap* phase = nullptr);
void extract_only_a1(c_damap& a, c_damap& a1);
// Without phase nothing changes; with it the kernel part of a moves into
// phase.
void extract_a2(c_damap& a, c_damap* phase = nullptr);

// Spin: the first quaternion pass takes the constant rotation about y out in
// one step.
inline bool qphase = true;
// Sign convention of the spin tune.
inline int spin_def_tune = 1;

// Coefficient filters (1 or 0) over an exponent array: terms that only shift
// the phase, terms free of the transverse variables.
cplx c_phase_shift(std::span<const int> j);
cplx c_zeroth(std::span<const int> j);

// a <- a without its spin rotation about y; input = a * rot; tune the angle
// taken out times spin_def_tune.
void c_remove_y_rot(c_damap& a, c_damap* rot = nullptr, c_taylor* tune = nullptr);

// True when any entry of e is not exactly zero (NaN included).
void c_check_rad(const std::array<std::array<cplx, 6>, 6>& e, bool& rad);
// m: the one-turn map in the phasor basis of nf with its diffusion; on
// return in nf's coordinates with the equilibrium moments, nf holding
// phasor_moments, emittances and envelope_moments.
void c_normal_radiation(c_damap& m, c_normal_form& nf);

}  // namespace vok::c_tpsa
