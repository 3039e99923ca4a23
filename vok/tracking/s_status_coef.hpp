#pragma once
// Coefficient sets of multipole fields in curved coordinates (x horizontal with
// metric factor 1 + h x, y vertical; the field is minus the gradient of the
// potential), computed at unit curvature h = 1.
//
// Entry (n, k) of a coefficient array is the coefficient of x^I(k) y^J(k) in
// multipole row n (1 the dipole). A user with curvature h weights a field
// entry by h^(I+J-n+1) and uses it only when I + J >= n - 1, a potential entry
// by h^(I+J-n) when I + J >= n. Terms run for i from N down to 0, for j from
// N - i down to 0: the term (i, j) is number d(d + 1)/2 + (d - j) + 1 with
// d = N - i.
//
// `storage_state` -100 marks a set built here (built, released or dropped);
// 0 an untouched set or one loaded from a stored table. The storage itself is
// always reclaimed when a set is released or dropped.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::s_status {

struct bend_coef {
  int storage_state = 0;
  std::optional<int> nmul;     // rows; absent without storage
  std::optional<int> n_terms;  // (N + 1)(N + 2)/2; absent without storage
  sim_utils::bounded_array<int> I;  // 1..n_terms: exponent of x
  sim_utils::bounded_array<int> J;  // 1..n_terms: exponent of y
  sim_utils::array2d<double> A_X;   // 1..nmul by 1..n_terms
  sim_utils::array2d<double> A_y;
  sim_utils::array2d<double> B_X;
  sim_utils::array2d<double> B_y;
  sim_utils::array2d<double> VA;
  sim_utils::array2d<double> VB;
};

// The magnetic and the electric set of the process.
inline bend_coef S_B_from_V;
inline bend_coef S_E;

// The set with nmul rows and the terms up to total degree nmul - offset, all
// coefficients zero; make_coef fills I and J in the term order, make_set_coef
// leaves them zero for a stored table to write.
void make_coef(bend_coef& s, int nmul, int offset);
void make_set_coef(bend_coef& s, int nmul, int offset);
// Releases (state -100) or drops (any other state) the set's storage and
// leaves the state -100; harmless on a set without storage.
void nul_coef(bend_coef& s);

namespace detail {

// One nonzero entry of a stored table: row n, term k (terms of degree <= 22).
struct coef_entry {
  std::uint8_t n;
  std::uint16_t k;
  double value;
};

struct coef_table {
  std::span<const coef_entry> A_X, A_y, B_X, B_y, VA, VB;
};

// Tables for sector_nmul 11, 22 rows, unit curvature (generated data).
extern const coef_table s_b_table;
extern const coef_table s_b_brathune_table;
extern const coef_table s_e_table;
extern const coef_table s_e_brathune_table;

}  // namespace detail

// Recomputation of the sets. Both restart the Taylor engines at order nmax
// in two variables (x, y).
// Fill rows 1..nmax of a set made by make_coef with the curved expansions at
// curvature h (1 when absent); only the presence of `debug` counts (magnetic:
// "internal_mag_pot.txt" and cleaned potentials; electric: "internal_sol_ele.txt").
void get_bend_magnetic_potential(bend_coef& s, int nmax, std::optional<double> h = std::nullopt,
                                 std::optional<bool> debug = std::nullopt);
void get_bend_electric_coeff(bend_coef& s, int nmax, std::optional<double> h = std::nullopt,
                             std::optional<bool> debug = std::nullopt);
// f <- the particular solution u of u_xx + u_yy = f that is z^a zbar^b ->
// z^(a+1) zbar^(b+1) / (4 (a+1)(b+1)) term by term.
void invert_laplace(tpsa::taylor& f);
// The set as assignment lines in the named file.
void print_curv(std::string_view file, const bend_coef& s);
void print_curv_elec(std::string_view file, const bend_coef& s);


}  // namespace vok::s_status
