// Maps as products of Lie exponentials: the factored exponential, the
// Dragt-Finn factorisation and the single exponent found by iteration.

#include <cmath>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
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

// Sum of the coefficient norms of the nd2 components.
double map_norm(std::span<const int> m) {
  double total = 0;
  for (int i = 0; i < nd2; ++i) {
    double r = 0;
    da::daabs(m[ux(i)], r);
    total += r;
  }
  return total;
}

void trace(const std::string& text) { record_io::write_record(record_io::stdout_unit, text); }

}  // namespace

void facflo(std::span<const int> h, int x, int w, int nrmin, int nrmax, double sca, int ifac) {
  if (!pc::stable_da) return;
  const work_array<2> v(2);  // running series, next value
  const work_map b0(nd2);
  const work_map bm(nd2);
  da::dacop(x, v[0]);
  const double eps = pc::epsflo;
  const bool down = ifac == 1;
  for (int k = down ? nrmax : nrmin; down ? k >= nrmin : k <= nrmax; k += down ? -1 : 1) {
    taked(h, k, b0);
    dacmud(b0, sca, bm);
    expflo(bm, v[0], v[1], eps, 100);
    da::dacop(v[1], v[0]);
  }
  da::dacop(v[0], w);
}

void facflod(std::span<const int> h, std::span<const int> x, std::span<const int> w, int nrmin, int nrmax, double sca,
             int ifac) {
  if (!pc::stable_da) return;
  for (int i = 0; i < nd2; ++i) facflo(h, x[ux(i)], w[ux(i)], nrmin, nrmax, sca, ifac);
}

void flofac(std::span<const int> xy, std::span<const int> x, std::span<const int> h) {
  if (!pc::stable_da) return;
  const work_map v(nd2);
  const work_map w(nd2);
  dacopd(xy, x);
  datruncd(x, 2, v);
  daclrd(w);
  etinv(v, w);
  etcct(x, w, v);  // the nonlinear part, xy o L^-1
  datruncd(x, 2, x);
  dacopd(v, w);
  daclrd(h);
  for (int k = 2; k <= no; ++k) {
    taked(w, k, v);
    dalind(h, 1.0, v, 1.0, h);
    for (int i = 0; i < nd2; ++i) facflo(h, w[i], v[i], k, k, -1.0, -1);
    dacopd(v, w);
  }
}

void liefact(std::span<const int> xy, std::span<const int> x, int h) {
  if (!pc::stable_da) return;
  const work_map v(nd2);
  flofac(xy, x, v);
  intd(v, h, -1.0);
}

void flofacg(std::span<const int> xy, std::span<const int> h, double epsone) {
  if (!pc::stable_da) return;
  const double xnorm1 = map_norm(xy);
  // A zero map has no logarithm; its residuals have no scale to be measured by.
  if (xnorm1 == 0.0) return;
  const work_map v(nd2);
  const work_map w(nd2);
  const work_map t(nd2);
  const work_map x(nd2);
  const work_map z(nd2);
  etini(v);
  daclrd(w);
  constexpr int passes = 1000;
  constexpr double eps = 1e-5;
  const bool tracing = pc::lielib_print[3] == 1;
  double xn = 10000;
  double xnbefore = 1e36;
  bool more = false;
  int k = 1;
  // exp(-L_h) xy - id, the residual of the current h.
  auto residual = [&] {
    dacmud(h, -1.0, t);
    expflod(t, xy, x, eps, passes);
    dalind(x, 1.0, v, -1.0, t);
  };
  if (epsone > 0) {
    for (k = 1; k <= passes; ++k) {
      residual();
      if (xn < epsone) {
        if (tracing) trace(record_io::format_line("(A14,G21.14)", {" xn quadratic ", xn}));
        daflod(t, t, w);
        dalind(t, 1.0, w, -0.5, t);
        dacopd(t, z);
        dacopd(t, w);
        etcom(h, w, x);
        etcom(x, w, x);
        for (int kk = 1; kk <= 3; ++kk) {
          etcom(h, w, w);
          dalind(z, 1.0, w, xintex[ux(kk)], z);
        }
        dacopd(z, t);
        dalind(h, 1.0, x, 1.0 / 12.0, h);
      }
      dalind(h, 1.0, t, 1.0, h);
      xn = map_norm(t) / xnorm1;
      if (!std::isfinite(xn)) break;
      if (xn >= epsone && tracing) trace(record_io::format_line("(A11,G21.14)", {" xn linear ", xn}));
      if (xn < eps || more) {
        more = true;
        if (xn >= xnbefore) break;
        xnbefore = xn;
      }
    }
  } else {
    const int count = static_cast<int>(std::lround(std::abs(epsone))) - 1;
    for (k = 1; k <= count; ++k) {
      residual();
      dalind(h, 1.0, t, 1.0, h);
    }
  }
  if (tracing) {
    trace(record_io::list_directed_line({" K ", k, epsone}));
    trace(record_io::format_line("(A11,I4)", {" iteration ", k}));
  }
  // A diverging or stalled search holds no logarithm: the last iterate is
  // not handed on as one.
  if (epsone > 0 && pc::stable_da && (!std::isfinite(xn) || (k > passes && !more))) {
    pc::set_messagelost(std::isfinite(xn) ? " map logarithm: no convergence in 1000 passes"
                                          : " map logarithm: no convergence, the residual is not finite");
    pc::stable_da = false;
  }
}

}  // namespace vok::lielib_kolp_vimo
