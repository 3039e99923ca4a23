#include "vok/tracking/s_status_coef.hpp"

#include <algorithm>
#include <initializer_list>
#include <cstddef>

#include "vok/base/precision_constants.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_status {

namespace {

namespace pc = vok::precision_constants;

constexpr int table_degree = 22;  // the stored tables' rows and highest total degree

void allocate(sim_utils::bounded_array<int>& a, int n) {
  a.lb = 1;
  a.v.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
  a.allocated = true;
}

void allocate(sim_utils::array2d<double>& a, int rows, int cols) {
  a.m = std::max(rows, 0);
  a.n = std::max(cols, 0);
  a.v.assign(static_cast<std::size_t>(a.m) * static_cast<std::size_t>(a.n), 0.0);
  a.allocated = true;
}

// Steps shared by make_coef and make_set_coef: sizes and zeroed arrays. Old
// storage is replaced, never examined.
void build(bend_coef& s, int nmul, int offset) {
  s.storage_state = -100;
  const int degree = nmul - offset;
  const int n_terms = degree < 0 ? 0 : (degree + 1) * (degree + 2) / 2;
  s.nmul = nmul;
  s.n_terms = n_terms;
  allocate(s.I, n_terms);
  allocate(s.J, n_terms);
  for (auto* a : {&s.A_X, &s.A_y, &s.B_X, &s.B_y, &s.VA, &s.VB}) allocate(*a, nmul, n_terms);
}

// Entries outside the set (a set not of the table's size) are skipped, so
// that every stored value stays at the term whose exponents it belongs to.
void put(sim_utils::array2d<double>& a, std::span<const detail::coef_entry> entries) {
  for (const detail::coef_entry& e : entries)
    if (e.n <= a.m && e.k <= a.n) a(e.n, e.k) = e.value;
}

void load(bend_coef& s, const detail::coef_table& t) {
  const int nmax = pc::sector_nmul_max;
  s.storage_state = 1;  // so that nul_coef drops what the set held
  nul_coef(s);
  make_set_coef(s, nmax, 0);
  s.storage_state = 0;
  const int n_terms = *s.n_terms;
  int k = 0;
  for (int i = table_degree; i >= 0; --i)
    for (int j = table_degree - i; j >= 0; --j)
      if (++k <= n_terms) {
        s.I(k) = i;
        s.J(k) = j;
      }
  put(s.A_X, t.A_X);
  put(s.A_y, t.A_y);
  put(s.B_X, t.B_X);
  put(s.B_y, t.B_y);
  put(s.VA, t.VA);
  put(s.VB, t.VB);
}

}  // namespace

void make_coef(bend_coef& s, int nmul, int offset) {
  build(s, nmul, offset);
  const int degree = nmul - offset;
  int k = 0;
  for (int i = degree; i >= 0; --i)
    for (int j = degree - i; j >= 0; --j) {
      ++k;
      s.I(k) = i;
      s.J(k) = j;
    }
}

void make_set_coef(bend_coef& s, int nmul, int offset) { build(s, nmul, offset); }

void nul_coef(bend_coef& s) {
  // Released (state -100) or dropped (any other state): either way nothing
  // reads the storage again, so it is reclaimed.
  s = bend_coef{};
  s.storage_state = -100;
}

void set_s_b() { load(S_B_from_V, detail::s_b_table); }
void set_s_b_brathune() { load(S_B_from_V, detail::s_b_brathune_table); }
void set_s_e() { load(S_E, detail::s_e_table); }
void set_s_e_brathune() { load(S_E, detail::s_e_brathune_table); }

// The one-time set-up's recomputation when the stored tables do not fit the
// sizes (the caller holds lda_used at 3000 around it).
void recompute_curved_coefficients() {
  const int nmax = pc::sector_nmul_max;
  S_E.storage_state = 0;
  nul_coef(S_E);
  make_coef(S_E, nmax, 0);
  make_coef(S_B_from_V, nmax, 0);
  get_bend_electric_coeff(S_E, nmax);
  get_bend_magnetic_potential(S_B_from_V, nmax, 1.0, true);
  print_curv("Maxwellian_bend_for_vok.txt", S_B_from_V);
  print_curv_elec("Maxwellian_bend_for_vok_electric.txt", S_E);
  ++curved_sets_recomputed;
}

}  // namespace vok::s_status
