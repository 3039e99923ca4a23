// The generating-function record: allocation and release, the assignments
// from and into maps, and the symplectic push of a point.

#include "vok/taylor/tpsalie_analysis_genfield.hpp"

#include <algorithm>
#include <cmath>

#include "vok/base/matinv.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"
#include "vok/taylor/tpsalie_impl.hpp"

namespace vok::tpsalie_analysis {

namespace {

// The record holds at most four planes; larger sizes never reach past it.
int planes() { return std::clamp(nd, 0, 4); }
int components() { return std::clamp(nd2, 0, 8); }

namespace pc = vok::precision_constants;
namespace lie = vok::lielib_kolp_vimo;
using tpsalie::damap;
using tpsalie::detail::handles;
using tpsalie::detail::ux;

// The momentum variables 2, 4, .. 2 nd selected (jj[0] is variable 1).
std::array<int, 100> momenta() {
  std::array<int, 100> jj{};
  for (int k = 1; k <= planes(); ++k) jj[ux(2 * k - 1)] = 1;
  return jj;
}

// A map record viewing the handles of a component list.
damap as_map(const std::array<tpsa::taylor, 9>& c) {
  damap r;
  r.component = c;
  return r;
}

}  // namespace

void allocgen(genfield& g) {
  g.da_start = precision_constants::real_da_starts;
  tpsa::allocda(g.h);
  g.eps = 1e-6;
  g.nstep = 1;
  g.no_linear = false;
  g.imax = 1000;
  g.constant.fill(0.0);
  imaxflag = false;
  g.no_cut = no + 1;
  for (int i = 1; i <= planes(); ++i) {
    for (int j = 1; j <= planes(); ++j) tpsa::allocda(g.d[i][j]);
  }
  for (int i = 1; i <= components(); ++i) {
    tpsa::allocda(g.linear[i]);
    tpsa::allocda(g.linear_tree[i]);
    tpsa::allocda(g.m[i]);
    tpsa::allocda(g.m_tree[i]);
  }
}

void killgen(genfield& g) {
  g.nstep = 0;
  g.imax = 0;
  g.no_cut = 0;
  if (g.da_start != precision_constants::real_da_starts) {
    // Made before the engine's last start: its handles may now name live
    // series of others, so they are forgotten, not freed.
    g = genfield{};
    return;
  }
  for (int i = 1; i <= planes(); ++i) {
    for (int j = 1; j <= planes(); ++j) tpsa::killda(g.d[i][j]);
  }
  for (int i = 1; i <= components(); ++i) {
    tpsa::killda(g.linear_tree[i]);
    tpsa::killda(g.linear[i]);
    tpsa::killda(g.m_tree[i]);
    tpsa::killda(g.m[i]);
  }
  tpsa::killda(g.h);
}

namespace {

void equalgenmap_at(genfield& g, const damap& s1, const damap* split_at) {
  if (!pc::stable_da) return;
  tpsa::check_snake();
  tpsalie::detail::work_maps w(1);
  onelieexponent one;
  alloconelie(one);
  one.eps = 0;
  const std::span<double> constant(g.constant.data() + 1, ux(components()));
  tpsalie::dpekmap(constant, s1);
  const std::array<int, 100> jj = momenta();
  tpsalie::equalmap(w[0], s1);
  const std::array<double, 8> zero{};
  tpsalie::dpokmap(w[0], std::span<const double>(zero.data(), ux(components())));
  damap linear = as_map(g.linear);
  if (split_at != nullptr)
    tpsalie::equalmap(linear, *split_at);
  else if (g.no_linear)
    tpsalie::identityequalmap(linear, 1);
  else
    tpsalie::equalmap(linear, tpsalie::getordermap(w[0], 1));
  tpsalie::equalmap(w[0], tpsalie::concat(w[0], tpsalie::powmap(linear, -1)));
  for (int i = 1; i <= components(); ++i) tpsa::maketree(g.linear[ux(i)], g.linear_tree[ux(i)]);
  if (g.nstep > 1) {
    oneexpmap(one, w[0]);
    for (int i = 1; i <= components(); ++i)
      tpsa::equal(one.vector.component[ux(i)], one.vector.component[ux(i)] / static_cast<double>(g.nstep));
    maponeexp(w[0], one);
  }
  if (g.h.i == 0) tpsa::crap1("EQUALgenMAP 1");
  if (g.m[1].i == 0) tpsa::crap1("EQUALgenMAP 2");
  lie::etpin(handles(w[0]).view(), handles(g.m, components()).view(), jj);
  lie::intd(handles(g.m, components()).view(), g.h.i, 1.0);
  damap m = as_map(g.m);
  tpsalie::equalmap(m, tpsalie::cutorder(m, g.no_cut));
  tpsa::taylor t;
  tpsa::allocda(t);
  for (int i = 1; i <= planes(); ++i) {
    for (int j = 1; j <= planes(); ++j) {
      tpsa::equal(t, tpsa::getdiff(g.m[ux(2 * i)], 2 * j));
      tpsa::maketree(t, g.d[ux(i)][ux(j)]);
    }
  }
  for (int i = 1; i <= components(); ++i) tpsa::maketree(g.m[ux(i)], g.m_tree[ux(i)]);
  tpsa::killda(t);
  killonelie(one);
}

}  // namespace

void equalgenmap(genfield& g, const damap& s1) { equalgenmap_at(g, s1, nullptr); }

void equalgenmap(genfield& g, const damap& s1, const damap& linear) { equalgenmap_at(g, s1, &linear); }

void equalmapgen(damap& s2, const genfield& g) {
  if (!pc::stable_da) return;
  tpsa::check_snake();
  tpsalie::detail::work_maps w(1);
  const std::array<int, 100> jj = momenta();
  if (s2.component[1].i == 0) tpsa::crap1("EQUALMAPgen 1");
  lie::difd(g.h.i, handles(w[0]).view(), 1.0);
  lie::etpin(handles(w[0]).view(), handles(s2).view(), jj);
  tpsalie::equalmap(s2, tpsalie::concat(s2, as_map(g.linear)));
  tpsalie::dpokmap(s2, std::span<const double>(g.constant.data() + 1, ux(components())));
}

}  // namespace vok::tpsalie_analysis

namespace vok {

namespace {

std::array<double, 100> newton_failed(const char* why) {
  tpsalie_analysis::imaxflag = true;
  precision_constants::check_stable = false;
  precision_constants::set_messagelost(why);
  return {};
}

}  // namespace

// Newton's method on the old-momentum equations, continued past eps until
// the correction stops shrinking (at least two steps).
std::array<double, 100> pushgen(const genfield& g, const std::array<double, 100>& xi) {
  using namespace tpsalie_analysis;
  std::array<double, 100> y{};
  if (!precision_constants::stable_da) return y;
  const int n = planes(), n2 = components(), nvar = std::clamp(nv, 0, 100);
  const std::span<const double> in(xi);
  for (int i = 1; i <= n2; ++i) y[ux(i - 1)] = tpsalie::push1pol(g.linear_tree[ux(i)].i, in);
  for (int i = n2 + 1; i <= nvar; ++i) y[ux(i - 1)] = xi[ux(i - 1)];
  std::array<double, 100> x{};
  std::array<double, 16> a{}, b{};
  std::array<double, 4> e{}, c{};
  for (int step = 1; step <= g.nstep; ++step) {
    std::copy_n(y.begin(), nvar, x.begin());
    if (g.imax < 1) return newton_failed("pushgen: Newton iteration not allowed a step (imax below 1)");
    bool phase = true;
    double previous = 0;
    for (int k = 1;; ++k) {
      for (int i = 1; i <= n; ++i)
        e[ux(i - 1)] = x[ux(2 * i - 1)] - tpsalie::push1pol(g.m_tree[ux(2 * i)].i, y);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) a[ux((i - 1) + (j - 1) * 4)] = tpsalie::push1pol(g.d[ux(i)][ux(j)].i, y);
      int ier = 0;
      da_arrays::matinv(a, b, n, 4, ier);
      if (ier != 0) return newton_failed("pushgen: singular Jacobian in the Newton iteration");
      double size = 0;
      for (int i = 1; i <= n; ++i) {
        double ci = 0;
        for (int j = 1; j <= n; ++j) ci += b[ux((i - 1) + (j - 1) * 4)] * e[ux(j - 1)];
        c[ux(i - 1)] = ci;
      }
      for (int i = 1; i <= n; ++i) {
        y[ux(2 * i - 1)] += c[ux(i - 1)];
        size += std::abs(c[ux(i - 1)]);
      }
      if (phase) {
        phase = g.eps < size;
      } else if (size >= previous) {
        break;
      }
      previous = size;
      if (k == g.imax) return newton_failed("pushgen: Newton iteration did not converge within imax steps");
    }
    std::array<double, 4> q{};
    for (int i = 1; i <= n; ++i) q[ux(i - 1)] = tpsalie::push1pol(g.m_tree[ux(2 * i - 1)].i, y);
    for (int i = 1; i <= n; ++i) y[ux(2 * i - 2)] = q[ux(i - 1)];
  }
  return y;
}

}  // namespace vok
