// Dispersion and coupling maps of a normalising map, and the Ohmi
// factorisation that carries the dispersion.

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <span>
#include <string>

#include "record_io/list_directed.hpp"
#include "vok/base/file_handler.hpp"
#include "record_io/units.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_text.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"
#include "vok/normal_form/c_tpsa_terms.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace vok::c_tpsa {

namespace {

using terms::work_block;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

c_taylor var(int i) { return c_dputint0r(1.0, i); }

void say(int unit, const std::string& record) { record_io::write_record(unit, record); }

// t(i, j) <- the coefficient of variable first + j - 1 in component row0 + i
// of m, among the terms free of the other phase-space variables.
void linear_block(const c_damap& m, int row0, int first, block_matrix t) {
  std::array<int, 6> e{};
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) {
      e[ux(first + j - 2)] = 1;
      equal(t(i, j), getintnd2(m.v[ux(row0 + i)], e));
      e[ux(first + j - 2)] = 0;
    }
}

// A positive real constant part; NaN fails.
bool positive_constant(const c_taylor& s) { return getchar(s, "0").real() > 0.0; }

// Component 2(r-1)+i of l gains t(i, j) x_(2(c-1)+j).
void add_block(c_damap& l, int r, int c, block_matrix t) {
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) {
      c_taylor& li = l.v[ux(2 * (r - 1) + i)];
      equal(li, li + t(i, j) * var(2 * (c - 1) + j));
    }
}

// t <- s times the unit matrix.
void scalar_block(block_matrix t, const c_taylor& s) {
  equal(t(1, 1), s);
  equal(t(2, 2), s);
  dequaldacon(t(1, 2), 0.0);
  dequaldacon(t(2, 1), 0.0);
}

}  // namespace

void get_6d_disp(const c_damap& a, c_damap& s) {
  c_identityequalmap(s, 0);
  std::array<work_taylor, 6> disp, ave;
  work_map fp;
  c_equalmap(fp.m, from_phasor());
  for (std::size_t i = 0; i < 6; ++i) equal(disp[i].t, c_trxtaylor(a.v[i + 1], fp.m));
  for (std::size_t i = 0; i < 6; ++i) {
    c_taylor& d = ave[i].t;
    dequaldacon(d, 0.0);
    terms::for_terms(disp[i].t, [&](cplx c, std::span<const int> e) {
      if (terms::degree(e, 1, 4) == 0) equal(d, d + dputint(c, e));
    });
  }
  for (std::size_t i = 0; i < 6; ++i) equal(s.v[i + 1], ave[i].t);
  c_equalmap(s, c_concat(c_concat(s, to_phasor()), powmap(a, -1)));
}

void get_4d_disp0(const c_damap& a, c_damap& v, bool& ok) {
  work_block a12(2, 2), a22(2, 2), a22d(2, 2), h1(2, 2), sig(2, 2);
  work_taylor mu, tc;
  linear_block(a, 0, 3, a12.m);
  linear_block(a, 2, 3, a22.m);
  dagger_22(a22.m, a22d.m);
  matmul_33(a12.m, a22d.m, h1.m);
  matmul_33(a22.m, a22d.m, sig.m);
  if (!positive_constant(sig.m(1, 1))) {
    ok = false;
    return;
  }
  equal(mu.t, sqrt(sig.m(1, 1)));
  equal(tc.t, 1.0 / mu.t);
  matmult_33(h1.m, h1.m, tc.t);
  dagger_22(h1.m, sig.m);
  dequaldacon(tc.t, -1.0);
  matmult_33(sig.m, sig.m, tc.t);
  c_identityequalmap(v, 0);
  for (int i = 1; i <= 4; ++i) equal(v.v[ux(i)], mu.t * var(i));
  equal(v.v[5], var(5));
  equal(v.v[6], var(6));
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) {
      equal(v.v[ux(i)], v.v[ux(i)] + h1.m(i, j) * var(j + 2));
      equal(v.v[ux(i + 2)], v.v[ux(i + 2)] + sig.m(i, j) * var(j));
    }
}

void get_6d_ohmi(const c_damap& m, c_damap& d, c_damap& a, int mf, bool& ok) {
  ok = true;
  work_block h1(2, 2), h2(2, 2), sig(2, 2), h1d(2, 2), h2d(2, 2), t(2, 2);
  work_taylor sigma, rho, sigmai, lam, det1, det2, tc;
  linear_block(d, 0, 5, h1.m);
  linear_block(d, 2, 5, h2.m);
  linear_block(d, 4, 5, sig.m);
  equal(sigma.t, sig.m(1, 1));
  if (!positive_constant(sigma.t)) {
    ok = false;
    return;
  }
  equal(rho.t, sqrt(sigma.t));
  equal(sigmai.t, 1.0 / sigma.t);
  matmult_33(h1.m, h1.m, sigmai.t);
  matmult_33(h2.m, h2.m, sigmai.t);
  dagger_22(h1.m, h1d.m);
  dagger_22(h2.m, h2d.m);
  equal(det1.t, h1.m(1, 1) * h1.m(2, 2) - h1.m(1, 2) * h1.m(2, 1));
  equal(det2.t, h2.m(1, 1) * h2.m(2, 2) - h2.m(1, 2) * h2.m(2, 1));
  equal(lam.t, pow(rho.t, 2) / (1.0 + rho.t));

  work_map l;
  c_identityequalmap(l.m, 0);
  scalar_block(t.m, 1.0 - lam.t * det1.t);
  add_block(l.m, 1, 1, t.m);
  scalar_block(t.m, 1.0 - lam.t * det2.t);
  add_block(l.m, 2, 2, t.m);
  scalar_block(t.m, rho.t);
  add_block(l.m, 3, 3, t.m);
  equal(tc.t, -lam.t);
  matmul_33(h1.m, h2d.m, t.m);
  matmult_33(t.m, t.m, tc.t);
  add_block(l.m, 1, 2, t.m);
  matmul_33(h2.m, h1d.m, t.m);
  matmult_33(t.m, t.m, tc.t);
  add_block(l.m, 2, 1, t.m);
  matmult_33(h1.m, t.m, rho.t);
  add_block(l.m, 1, 3, t.m);
  matmult_33(h2.m, t.m, rho.t);
  add_block(l.m, 2, 3, t.m);
  equal(tc.t, -rho.t);
  matmult_33(h1d.m, t.m, tc.t);
  add_block(l.m, 3, 1, t.m);
  matmult_33(h2d.m, t.m, tc.t);
  add_block(l.m, 3, 2, t.m);

  work_map c, acc, r;
  c_equalmap(c.m, l.m);
  c_equalmap(acc.m, l.m);
  c_equalmap(r.m, m);
  work_field f, h;
  for (int k = 1; k <= no + 2; ++k) {
    c_equalmap(r.m, c_concat(powmap(c.m, -1), r.m));
    c_identityequalmap(d, 0);
    get_6d_disp(r.m, d);
    dequaldacon(d.v[5], 0.0);
    dequaldacon(d.v[6], 0.0);
    c_identityequalvec(f.f, 0);
    for (int i = 1; i <= 4; ++i) equal(f.f.v[ux(i)], d.v[ux(i)]);
    equal(tc.t, getpb_from_transverse(&f.f, h.f));
    double norm = 0.0;
    c_full_norm_damap(d, norm);
    if (mf != 0) say(mf, record_io::list_directed_line({std::string("norm in Ohmi "), norm}));
    c_equalmap(c.m, c_expflo_map(h.f));
    c_equalmap(acc.m, c_concat(acc.m, c.m));
    if (mf != 0) {
      say(mf, record_io::list_directed_line({std::string(" Dispersion and zeta in terms of initial delta "), k}));
      c_pri_map(d, mf);
    }
  }
  c_equalmap(a, acc.m);
}

void ohmi_factor(const c_damap& m, c_damap& a, c_damap& b, bool& ok, int mf) {
  tpsalie::damap ma;
  tpsalie::allocmap(ma);
  work_map m1, d;
  c_equalmap(m1.m, m);
  c_identityequalmap(a, 1);
  c_identityequalmap(b, 1);
  double norm = 0.0;
  const int out = record_io::stdout_unit;
  equalc_map_cmap(ma, m1.m);
  tpsalie::checksymp(ma, &norm);
  say(out, record_io::list_directed_line({std::string(" norm 1"), norm}));
  get_6d_disp(m1.m, d.m);
  get_6d_ohmi(m1.m, d.m, a, mf, ok);
  c_equalmap(m1.m, c_concat(powmap(a, -1), m));
  equalc_map_cmap(ma, m1.m);
  tpsalie::checksymp(ma, &norm);
  say(out, record_io::list_directed_line({std::string(" norm 2"), norm}));
  say(out, record_io::list_directed_line({std::string(" teng also"), norm}));
  // The 4-D dispersion is made on request only; a run reads no request.
  int answer = 0;
  const std::array<record_io::read_target, 1> target = {&answer};
  if (pause_answer_unit != 0 && record_io::list_read_unit(pause_answer_unit, target).iostat != 0) {
    // No answer is no request.
    answer = 0;
    say(out, record_io::list_directed_line({std::string(" ohmi_factor: no integer on standard input, taken as 0")}));
  }
  if (answer == 1 && ok) get_4d_disp0(m1.m, b, ok);
  tpsalie::killmap(ma);
}

}  // namespace vok::c_tpsa
