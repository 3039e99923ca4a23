// Nonlinear normal form: the driver, the order-by-order normalisation, the
// fixed point, the resonance filters with their small denominators and the
// tunes as series in the amplitudes.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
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

constexpr double two_pi = 2 * std::numbers::pi;

int transverse() { return std::clamp(nd - ndc, 0, 4); }

// Resonance vector jj and degree vector jp of a term of component iflow.
struct term_vectors {
  std::array<int, 5> jj{}, jp{};
};

term_vectors vectors_of(std::span<const int> e) {
  term_vectors v;
  for (int k = 1; k <= transverse(); ++k) {
    const int a = e[ux(2 * k - 2)], b = e[ux(2 * k - 1)];
    v.jj[ux(k)] = a - b;
    v.jp[ux(k)] = a + b;
    if (iflow == 2 * k - 1) {
      v.jj[ux(k)] -= 1;
      v.jp[ux(k)] -= 1;
    } else if (iflow == 2 * k) {
      v.jj[ux(k)] += 1;
      v.jp[ux(k)] -= 1;
    }
  }
  return v;
}

bool kept(std::span<const int> e) {
  const term_vectors v = vectors_of(e);
  int s = 0;
  for (int k = 1; k <= transverse(); ++k) s += std::abs(v.jj[ux(k)]);
  if (s == 0 && jtune == 0) return true;
  // The table holds 100 resonances; a larger count is not read past it.
  for (int r = 1; r <= std::min(nres, 100); ++r) {
    bool plus = true, minus = true;
    for (int k = 1; k <= transverse() && (plus || minus); ++k) {
      const double j = v.jj[ux(k)];
      plus = plus && j == mx[ux(r)][ux(k)];
      minus = minus && j == -mx[ux(r)][ux(k)];
    }
    if (plus || minus) return true;
  }
  return false;
}

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

// Real and imaginary parts of 1 / (1 - exp(ad + i an)).
struct small_denominator {
  double g, big_g, sh, an, sx, den;
};

small_denominator denominator_of(std::span<const int> e) {
  const term_vectors v = vectors_of(e);
  double ad = 0, an = 0;
  for (int k = 1; k <= transverse(); ++k) {
    ad += dsta[ux(k)] * v.jj[ux(k)] * angle[ux(k)] - v.jp[ux(k)] * rad[ux(k)];
    an += sta[ux(k)] * v.jj[ux(k)] * angle[ux(k)];
  }
  small_denominator d{};
  d.g = std::exp(ad / 2);
  d.big_g = d.g * d.g;
  d.sh = std::sinh(ad / 2);
  d.an = an;
  d.sx = std::sin(an / 2);
  d.den = 4 * d.big_g * (d.sh * d.sh + d.sx * d.sx);
  if (d.den == 0.0) {
    say({"NormalForm makes no sense!"});
    say({"no,nv,nd,nd2", no, nv, nd, nd2});
    say({"ndc,ndc2,ndt,ndpt", ndc, ndc2, ndt, ndpt});
    vok_stop("");
  }
  return d;
}

}  // namespace

double filt(std::span<const int> e) {
  if (!pc::stable_da) return 0.0;
  return kept(e) ? 1.0 : 0.0;
}

double dfilt(std::span<const int> e) {
  if (!pc::stable_da) return 0.0;
  return kept(e) ? 0.0 : 1.0;
}

double xgam(std::span<const int> e) {
  if (!pc::stable_da) return 0.0;
  const small_denominator d = denominator_of(e);
  return 2 * (d.big_g * d.sx * d.sx - d.g * d.sh) / d.den;
}

double xgbm(std::span<const int> e) {
  if (!pc::stable_da) return 0.0;
  const small_denominator d = denominator_of(e);
  return d.big_g * std::sin(d.an) / d.den;
}

void nuanaflo(std::span<const int> h, std::span<const int> ft) {
  if (!pc::stable_da) return;
  const work_map br(nd2), bi(nd2), c(nd2), ci(nd2);
  for (int m = 0; m < nd2; ++m) ctor(h[ux(m)], br[m], bi[m]);
  resvec(br, bi);
  for (int m = 1; m <= nd2; ++m) {
    iflow = m;
    da::dacfu(br[m - 1], filt, c[m - 1]);
    iflow = m;
    da::dacfu(bi[m - 1], filt, ci[m - 1]);
  }
  rtocflo(c, ci, h);
  for (int m = 1; m <= nd2; ++m) {
    iflow = m;
    da::dacfu(br[m - 1], dfilt, br[m - 1]);
    iflow = m;
    da::dacfu(bi[m - 1], dfilt, bi[m - 1]);
  }
  for (int m = 1; m <= nd2; ++m) {
    iflow = m;
    const std::array<int, 2> b{br[m - 1], bi[m - 1]};
    const std::array<int, 2> out{c[m - 1], ci[m - 1]};
    comcfu(b, xgam, xgbm, out);
  }
  rtocflo(c, ci, ft);
}

void dhdjflo(std::span<const int> h, std::span<const int> t) {
  if (!pc::stable_da) return;
  const work_map b1(nd2), b2(nd2);
  const work_array<2> uw(2);
  const int u = uw[0], w = uw[1];
  for (int m = 0; m < nd2; ++m) ctor(h[ux(m)], b1[m], b2[m]);
  resvec(b1, b2);
  da::daclr(w);
  for (int k = 1; k <= transverse(); ++k) {
    da::datra(2 * k, b2[2 * k - 1], u);
    da::dacmu(u, 1.0 / two_pi, t[ux(nd + k - 1)]);
    rtoc(t[ux(nd + k - 1)], w, t[ux(k - 1)]);
  }
  if (ndpt != 0) {
    da::dacop(h[ux(ndt - 1)], t[ux(nd - 1)]);
    da::dacop(b1[ndt - 1], t[ux(nd2 - 1)]);
  }
}

void gofix(std::span<const int> xy, std::span<const int> a1, std::span<const int> a1i, int nord) {
  if (!pc::stable_da) return;
  const work_map x(nd2), w(nd2), v(nd2), rel(nd2);
  etini(rel);
  etini(v);
  for (int i = 0; i < nd2 - ndc2; ++i) {
    da::datrunc(xy[ux(i)], nord + 1, x[i]);
    da::dasub(x[i], rel[i], v[i]);
  }
  etinv(v, w);
  datruncd(w, nord + 1, w);
  daclrd(x);
  if (ndc == 1) da::davar(x[ndpt - 1], 0.0, ndpt);
  etcct(w, x, v);
  if (ndc == 1) {
    da::daclr(v[nd2 - 1]);
    da::daclr(v[nd2 - ndc - 1]);
  }
  dalind(rel, 1.0, v, 1.0, a1);
  dalind(rel, 1.0, v, -1.0, a1i);
  if (ndpt == 0) return;
  // The displacement as the flow of a field that carries the matching
  // time-like term, so that the transformation stays symplectic.
  daclrd(w);
  daclrd(v);
  daclrd(x);
  for (int i = 0; i < nd2 - ndc2; ++i) da::dasub(a1[ux(i)], rel[i], w[i]);
  dacopd(w, a1);
  for (int i = 0; i < nd2 - ndc2; ++i) da::dader(ndpt, w[i], w[i]);
  for (int j = 1; j <= nd - ndc; ++j) {
    da::dacop(w[2 * j - 1], v[2 * j - 2]);
    da::dacmu(w[2 * j - 2], -1.0, v[2 * j - 1]);
  }
  for (int i = 0; i < nd2 - ndc2; ++i) {
    da::damul(v[i], rel[i], x[0]);
    da::daadd(w[ndt - 1], x[0], w[ndt - 1]);
    da::dacop(a1[ux(i)], w[i]);
  }
  if (ndt % 2 == 1) da::dacmu(w[ndt - 1], -1.0, w[ndt - 1]);
  expflod(w, rel, a1, 1e-7, 10000);
  datruncd(a1, nord + 1, a1);
  etinv(a1, a1i);
  datruncd(a1i, nord + 1, a1i);
}

void orderflo(std::span<const int> h, std::span<const int> ft, std::span<const int> x, std::span<const double> ang,
              std::span<const double> ra) {
  if (!pc::stable_da) return;
  const work_map w(nd2), v(nd2), rel(nd2), roi(nd2), b5(nd2), b6(nd2), b9(nd2);
  rotiflo(roi, ang, ra);
  etini(rel);
  daclrd(h);
  daclrd(ft);
  etcct(x, roi, x);
  for (int k = 2; k <= no; ++k) {
    for (int i = 0; i < nd2; ++i) facflo(h, x[ux(i)], v[i], 2, k - 1, -1.0, -1);
    taked(v, k, w);
    dacopd(w, b5);
    nuanaflo(b5, b6);
    dalind(h, 1.0, b5, 1.0, h);
    trxflo(b6, b9, roi);
    for (int i = 0; i < nd2; ++i) facflo(b6, rel[i], v[i], k, k, -1.0, 1);
    etcct(v, x, w);
    if (pc::lielib_print[5] == 1)
      record_io::write_record(record_io::stdout_unit, record_io::format_line("(A13,I4)", {" ORDERFLO K= ", k}));
    for (int i = 0; i < nd2; ++i) facflo(b9, w[i], x[ux(i)], k, k, 1.0, 1);
    dalind(ft, 1.0, b6, 1.0, ft);
  }
}

void mapnormf(std::span<const int> x, std::span<const int> ft, std::span<const int> a2, std::span<const int> a1,
              std::span<const int> xy, std::span<const int> h, int nord, int isi) {
  if (!pc::stable_da) return;
  const work_map a1i(nd2), a2i(nd2);
  std::array<double, 4> ang{}, p{}, st{}, ra{};
  ps.fill(0.0);
  rads.fill(0.0);
  jtune = isi;
  dacopd(x, xy);
  if (nd2 < nv || ndc == 1) {
    gofix(xy, a1, a1i, nord);
    simil(a1i, xy, a1, xy);
  } else {
    etini(a1);
    etini(a1i);
  }
  midbflo(xy, a2, a2i, ang, ra, st);
  for (int i = 0; i < transverse(); ++i) p[ux(i)] = ang[ux(i)] * (st[ux(i)] * (1.0 / two_pi - 1.0) + 1.0);
  for (std::size_t i = 0; i < 4; ++i) stmem[i + 1] = st[i];
  if (ndc == 1) p[ux(nd - 1)] = ang[ux(nd - 1)];
  for (int i = 1; i <= std::min(nd, 4); ++i) {
    ps[ux(i)] = p[ux(i - 1)];
    rads[ux(i)] = ra[ux(i - 1)];
  }
  initpert(st, ang, ra);
  simil(a2i, xy, a2, xy);
  dacopd(xy, a2i);
  orderflo(h, ft, xy, ang, ra);
  for (int i = 0; i < transverse(); ++i) p[ux(i)] = ang[ux(i)];
  h2pluflo(h, p, ra);
  taked(a2i, 1, a1i);
  etcct(xy, a1i, xy);
}

void mapnorm(std::span<const int> x, int ft, std::span<const int> a2, std::span<const int> a1,
             std::span<const int> xy, int h, int nord) {
  if (!pc::stable_da) return;
  const work_map ftf(nd2), hf(nd2);
  mapnormf(x, ftf, a2, a1, xy, hf, nord, 0);
  intd(hf, h, -1.0);
  intd(ftf, ft, -1.0);
}

void gettura(std::span<double> psq, std::span<double> radsq) {
  if (!pc::stable_da) return;
  const int n = std::min(nd, 4);
  std::array<double, 5> s{};
  for (int i = 1; i <= n; ++i) {
    psq[ux(i - 1)] = ps[ux(i)];
    radsq[ux(i - 1)] = rads[ux(i)];
    s[ux(i)] = stmem[ux(i)];
  }
  if (!new_ndpt) return;
  if (ndpt != 0) {
    const int a = (ndpt + 1) / 2, b = (npt_pos + 1) / 2;
    if (a >= 1 && b >= 1 && a <= n && b <= n) {
      std::swap(psq[ux(a - 1)], psq[ux(b - 1)]);
      std::swap(radsq[ux(a - 1)], radsq[ux(b - 1)]);
      std::swap(s[ux(a)], s[ux(b)]);
    }
  }
  for (int i = 1; i <= n; ++i) {
    if (!(s[ux(i)] + 0.001 > 1)) continue;
    double& q = psq[ux(i - 1)];
    if (time_plane > 0 && i == time_plane) {
      if (q < -0.5) q += 1.0;
    } else if (q < 0) {
      q += 1.0;
    }
  }
}

void setidpr(std::span<const int> idpr) {
  if (!pc::stable_da) return;
  for (int i = 1; i <= std::min(nd, 4); ++i) nplane[ux(i)] = idpr[ux(i - 1)];
}

}  // namespace vok::lielib_kolp_vimo
