#pragma once
// The generating-function form of a symplectic map: the linear part applied
// exactly, the rest through a generating function in mixed variables solved
// by Newton iteration, so that a point is pushed symplectically.

#include <array>

#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok {

// Map components and the Newton derivatives are indexed from 1 (slot 0
// unused): m(2i-1) new position i, m(2i) old momentum i, d(i, j) the tree of
// d m(2i) / d variable 2j, i, j = 1..nd.
struct genfield {
  tpsa::taylor h;
  std::array<tpsa::taylor, 9> m{};
  std::array<std::array<tpsa::taylor, 5>, 5> d{};
  std::array<tpsa::taylor, 9> linear{};
  std::array<tpsa::taylor, 9> linear_tree{};
  std::array<tpsa::taylor, 9> m_tree{};
  std::array<double, 9> constant{};  // 1..8
  double eps = 0;
  int imax = 0;
  int nstep = 0;
  bool no_linear = false;
  int no_cut = 0;
  long da_start = -1;  // the engine start it was made in (allocgen)
};

// The map applied to xi (entries 0..nv-1 meaningful): L exactly, then the
// implicit equations of the generating function by Newton iteration in each
// of nstep sub-steps. A failed iteration (imax reached or below 1, singular
// Jacobian) gives 100 zeros and is reported through check_stable and
// messagelost; later calls compute again. No allocation.
std::array<double, 100> pushgen(const genfield& g, const std::array<double, 100>& xi);

}  // namespace vok

namespace vok::tpsalie_analysis {

// Set when a Newton iteration of pushgen fails; cleared by allocgen. It
// marks the failure only: pushgen never refuses to compute because of it.
inline bool imaxflag = false;

// Allocates h, d(1..nd, 1..nd) and the first nd2 of m, linear, linear_tree
// and m_tree; eps 1e-6, imax 1000, nstep 1, no_cut no + 1, constant 0;
// clears imaxflag.
void allocgen(genfield& g);
// Releases the series; nstep, imax and no_cut become 0. One made before the
// engine's last start is only forgotten: its handles are void.
void killgen(genfield& g);
// g = s1: its constant part, linear part L and the generating function of
// (s1 without constant) o L^-1 in mixed variables (old positions, new
// momenta), nstep-th root of it when nstep > 1, with the trees pushgen needs.
void equalgenmap(genfield& g, const tpsalie::damap& s1);
// The same split at a given symplectic linear map in place of L (no_linear
// not read): the map applied is still s1.
void equalgenmap(genfield& g, const tpsalie::damap& s1, const tpsalie::damap& linear);
// s2 = the map rebuilt from the generating function, then L, then the
// constant part (the nstep-th root of the nonlinear part when nstep > 1).
void equalmapgen(tpsalie::damap& s2, const genfield& g);

}  // namespace vok::tpsalie_analysis
