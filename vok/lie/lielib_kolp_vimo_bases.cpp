// Real and resonance (complex) bases of the normal form, and the linear
// building blocks of the normal form in the real basis.

#include <array>
#include <cmath>
#include <numbers>

#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/lie/lielib_kolp_vimo_work.hpp"

namespace vok::lielib_kolp_vimo {

namespace pc = vok::precision_constants;
namespace da = vok::dabnew;
using detail::ux;
using detail::work_array;
using detail::work_map;

namespace {

using exps_t = std::array<int, 100>;

int transverse() { return nd - ndc; }

// Coefficient of variable v (1-based) in h set to c.
void poke_linear(int h, int v, double c) {
  exps_t e{};
  e[ux(v - 1)] = 1;
  da::dapok(h, e, c);
}

enum class subst { rtc, ctr, cjg };

void substitution(std::span<const int> x, subst kind) {
  if (!pc::stable_da) return;
  etini(x);
  for (int k = 1; k <= transverse(); ++k) {
    const int a = x[ux(2 * k - 2)], b = x[ux(2 * k - 1)];
    switch (kind) {
      case subst::rtc:
        da::davar(a, 0.0, 2 * k - 1);
        poke_linear(a, 2 * k, 1.0);
        da::davar(b, 0.0, 2 * k - 1);
        poke_linear(b, 2 * k, -1.0);
        break;
      case subst::ctr:
        da::dacon(a, 0.0);
        poke_linear(a, 2 * k - 1, 0.5);
        poke_linear(a, 2 * k, 0.5);
        da::dacon(b, 0.0);
        poke_linear(b, 2 * k - 1, 0.5);
        poke_linear(b, 2 * k, -0.5);
        break;
      case subst::cjg:
        if (ista[ux(k)] == 1) {
          da::davar(a, 0.0, 2 * k);
          da::davar(b, 0.0, 2 * k - 1);
        }
        break;
    }
  }
}

// A linear one-turn map of phase advances ang and damping ra; inverse when
// sign is -1.
void rotation(std::span<const int> ro, std::span<const double> ang, std::span<const double> ra, double sign) {
  if (!pc::stable_da) return;
  for (int i = 0; i < nd2; ++i) da::daclr(ro[ux(i)]);
  for (int k = 1; k <= transverse(); ++k) {
    const double g = std::exp(sign * ra[ux(k - 1)]);
    const bool stable = ista[ux(k)] != 0;
    double co = 0, si = 0;
    if (stable) {
      co = g * std::cos(ang[ux(k - 1)]);
      si = g * std::sin(ang[ux(k - 1)]);
    } else {
      double ch = 0, sh = 0;
      hyper(ang[ux(k - 1)], ch, sh);
      co = g * ch;
      si = -g * sh;
    }
    poke_linear(ro[ux(2 * k - 2)], 2 * k - 1, co);
    poke_linear(ro[ux(2 * k - 2)], 2 * k, sign * si);
    poke_linear(ro[ux(2 * k - 1)], 2 * k - 1, sign * (stable ? -si : si));
    poke_linear(ro[ux(2 * k - 1)], 2 * k, co);
  }
  if (ndc == 1) {
    poke_linear(ro[ux(ndt - 1)], ndt, 1.0);
    poke_linear(ro[ux(ndt - 1)], ndpt, sign * ang[ux(nd - 1)]);
    poke_linear(ro[ux(ndpt - 1)], ndpt, 1.0);
    poke_linear(ro[ux(ndpt - 1)], ndt, 0.0);
  }
}

}  // namespace

double rext(std::span<const int> e) {
  if (!pc::stable_da) return 0.0;
  int n = 0;
  for (int k = 1; k <= transverse(); ++k) n += ista[ux(k)] * e[ux(2 * k - 1)];
  const int r = n % 4;
  return (r == 0 || r == 3) ? 1.0 : -1.0;
}

void etrtc(std::span<const int> x) { substitution(x, subst::rtc); }
void etctr(std::span<const int> x) { substitution(x, subst::ctr); }
void etcjg(std::span<const int> x) { substitution(x, subst::cjg); }

void ctoi(int f, int s) {
  if (!pc::stable_da) return;
  const work_map x(nd2);
  const work_array<1> w(1);
  da::dacfu(f, rext, w[0]);
  etctr(x);
  trx(w[0], s, x);
}

void itoc(int s, int f) {
  if (!pc::stable_da) return;
  const work_map x(nd2);
  const work_array<1> w(1);
  etrtc(x);
  trx(s, w[0], x);
  da::dacfu(w[0], rext, f);
}

void rtoc(int r, int i, int f) {
  if (!pc::stable_da) return;
  const work_array<1> s(1);
  da::daadd(r, i, s[0]);
  itoc(s[0], f);
}

void ctor(int f, int r, int i) {
  if (!pc::stable_da) return;
  const work_map x(nd2);
  const work_array<2> s(2);
  ctoi(f, s[0]);
  etcjg(x);
  trx(s[0], s[1], x);
  da::dalin(s[0], 0.5, s[1], 0.5, r);
  da::dalin(s[0], 0.5, s[1], -0.5, i);
}

void rtocd(std::span<const int> r, std::span<const int> i, std::span<const int> f) {
  if (!pc::stable_da) return;
  for (int m = 0; m < nd2; ++m) rtoc(r[ux(m)], i[ux(m)], f[ux(m)]);
}

void ctord(std::span<const int> f, std::span<const int> r, std::span<const int> i) {
  if (!pc::stable_da) return;
  for (int m = 0; m < nd2; ++m) ctor(f[ux(m)], r[ux(m)], i[ux(m)]);
}

void cpart(int h, int ch) {
  if (!pc::stable_da) return;
  da::dacfu(h, rext, ch);
}

void reelflo(std::span<const int> c, std::span<const int> ci, std::span<const int> f, std::span<const int> fi) {
  if (!pc::stable_da) return;
  const work_map e(nd2);
  const work_map ei(nd2);
  for (int k = 1; k <= transverse(); ++k) {
    const int i1 = 2 * k - 2, i2 = 2 * k - 1;
    da::dalin(c[ux(i1)], 0.5, c[ux(i2)], 0.5, e[i1]);
    da::dalin(ci[ux(i1)], 0.5, ci[ux(i2)], 0.5, ei[i1]);
    if (ista[ux(k)] == 1) {
      da::dalin(ci[ux(i1)], 0.5, ci[ux(i2)], -0.5, e[i2]);
      da::dalin(c[ux(i1)], -0.5, c[ux(i2)], 0.5, ei[i2]);
    } else {
      da::dalin(c[ux(i1)], 0.5, c[ux(i2)], -0.5, e[i2]);
      da::dalin(ci[ux(i1)], 0.5, ci[ux(i2)], -0.5, ei[i2]);
    }
  }
  for (int m = nd2 - ndc2; m < nd2; ++m) {
    da::dacop(c[ux(m)], e[m]);
    da::dacop(ci[ux(m)], ei[m]);
  }
  for (int m = 0; m < nd2; ++m) {
    da::dacop(e[m], f[ux(m)]);
    da::dacop(ei[m], fi[ux(m)]);
  }
}

void resvec(std::span<const int> dr, std::span<const int> di) {
  if (!pc::stable_da) return;
  const work_array<4> t(4);
  for (int k = 1; k <= transverse(); ++k) {
    const int r1 = dr[ux(2 * k - 2)], r2 = dr[ux(2 * k - 1)];
    const int i1 = di[ux(2 * k - 2)], i2 = di[ux(2 * k - 1)];
    if (ista[ux(k)] == 1) {
      da::dasub(r1, i2, t[0]);
      da::daadd(i1, r2, t[1]);
      da::daadd(r1, i2, t[2]);
      da::dasub(i1, r2, t[3]);
    } else {
      da::daadd(r1, r2, t[0]);
      da::daadd(i1, i2, t[1]);
      da::dasub(r1, r2, t[2]);
      da::dasub(i1, i2, t[3]);
    }
    da::dacop(t[0], r1);
    da::dacop(t[1], i1);
    da::dacop(t[2], r2);
    da::dacop(t[3], i2);
  }
}

void ctorflo(std::span<const int> h, std::span<const int> dr, std::span<const int> di) {
  if (!pc::stable_da) return;
  for (int m = 0; m < nd2; ++m) ctor(h[ux(m)], dr[ux(m)], di[ux(m)]);
  resvec(dr, di);
}

void rtocflo(std::span<const int> dr, std::span<const int> di, std::span<const int> h) {
  if (!pc::stable_da) return;
  const work_map e(nd2);
  const work_map ei(nd2);
  reelflo(dr, di, e, ei);
  for (int m = 0; m < nd2; ++m) rtoc(e[m], ei[m], h[ux(m)]);
}

void h2pluflo(std::span<const int> h, std::span<const double> ang, std::span<const double> ra) {
  if (!pc::stable_da) return;
  for (int k = 1; k <= transverse(); ++k) {
    const double st = 2.0 * sta[ux(k)] - 1.0;
    poke_linear(h[ux(2 * k - 2)], 2 * k - 1, ra[ux(k - 1)]);
    poke_linear(h[ux(2 * k - 2)], 2 * k, st * ang[ux(k - 1)]);
    poke_linear(h[ux(2 * k - 1)], 2 * k - 1, -ang[ux(k - 1)]);
    poke_linear(h[ux(2 * k - 1)], 2 * k, ra[ux(k - 1)]);
  }
  if (ndpt >= 1 && (ndpt == nd2 - 1 || ndpt == nd2)) poke_linear(h[ux(ndt - 1)], ndpt, ang[ux(nd - 1)]);
}

void rotflo(std::span<const int> ro, std::span<const double> ang, std::span<const double> ra) {
  rotation(ro, ang, ra, 1.0);
}

void rotiflo(std::span<const int> ro, std::span<const double> ang, std::span<const double> ra) {
  rotation(ro, ang, ra, -1.0);
}

void hyper(double a, double& ch, double& sh) {
  if (!pc::stable_da) return;
  const double t = std::exp(a);
  ch = 0.5 * (t + 1.0 / t);
  sh = 0.5 * (t - 1.0 / t);
}

void midbflo(std::span<const int> c, std::span<const int> a2, std::span<const int> a2i, std::span<double> q,
             std::span<double> a, std::span<double> st) {
  if (!pc::stable_da) return;
  static mat8 sa, sai, cm, cr;
  sa = {};
  sai = {};
  cm = {};
  cr = {};
  for (std::size_t k = 0; k < 4; ++k) q[k] = a[k] = st[k] = 0.0;
  for (int m = 1; m <= nd2; ++m)
    for (int n = 1; n <= nd2; ++n) {
      exps_t e{};
      e[ux(n - 1)] = 1;
      da::dapek(c[ux(m - 1)], e, cm(m, n));
    }
  mapflol(sa, sai, cr, cm, st);
  for (int k = 1; k <= transverse(); ++k) {
    const auto u = ux(k - 1);
    const double c11 = cr(2 * k - 1, 2 * k - 1), c12 = cr(2 * k - 1, 2 * k);
    if (st[u] + 0.001 > 1) {
      const double rho = std::sqrt(c11 * c11 + c12 * c12);
      q[u] = pc::arccos_lielib(c11 / rho);
      a[u] = pc::loge_lielib(rho);
      if (c12 < 0) q[u] = 2 * std::numbers::pi - q[u];
    } else if (c11 * c11 - c12 * c12 <= 0) {
      // No hyperbolic rate exists: reported as the guarded functions report.
      pc::set_messagelost("d_lielib midbflo : c11**2 - c12**2 <= 0 in an unstable plane");
      pc::check_stable = false;
      q[u] = a[u] = 0.0;
    } else {
      const double rho = std::sqrt(c11 * c11 - c12 * c12);
      q[u] = -pc::loge_lielib(c11 / rho + c12 / rho);
      a[u] = pc::loge_lielib(rho);
    }
  }
  if (ndc != 0) {
    q[ux(nd - 1)] = cr(ndt, ndpt);
  } else if (time_plane > 0 && st[ux(time_plane - 1)] + 0.001 > 1 && nd >= 3 &&
             q[ux(time_plane - 1)] > std::numbers::pi) {
    q[ux(time_plane - 1)] -= 2 * std::numbers::pi;
  }
  for (int m = 0; m < nd2; ++m) {
    da::daclr(a2[ux(m)]);
    da::daclr(a2i[ux(m)]);
  }
  for (int m = 1; m <= nd2; ++m)
    for (int n = 1; n <= nd2; ++n) {
      if (sa(m, n) != 0.0) poke_linear(a2[ux(m - 1)], n, sa(m, n));
      if (sai(m, n) != 0.0) poke_linear(a2i[ux(m - 1)], n, sai(m, n));
    }
}

}  // namespace vok::lielib_kolp_vimo
