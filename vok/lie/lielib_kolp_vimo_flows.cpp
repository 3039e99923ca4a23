// Vector fields and generators: Lie derivatives, Lie and Poisson brackets,
// and exponentials of fields summed as Lie series.

#include <algorithm>
#include <array>

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/lie/lielib_kolp_vimo_work.hpp"

namespace vok::lielib_kolp_vimo {

namespace pc = vok::precision_constants;
namespace da = vok::dabnew;

namespace {

// Fields have nd2 <= 8 components; a few extra slots cover stray sizes.
constexpr int max_work = 16;

using detail::ux;
using work_vectors = detail::work_array<max_work>;

int field_size() { return std::clamp(nd2, 0, max_work); }

}  // namespace

void daflo(std::span<const int> f, int x, int y) {
  if (!pc::stable_da) return;
  const work_vectors w(3);  // accumulator, derivative, product
  da::daclr(w[0]);
  for (int k = 0; k < field_size(); ++k) {
    da::dader(k + 1, x, w[1]);
    da::damul(f[ux(k)], w[1], w[2]);
    da::daadd(w[0], w[2], w[0]);
  }
  da::dacop(w[0], y);
}

void daflod(std::span<const int> f, std::span<const int> x, std::span<const int> y) {
  if (!pc::stable_da) return;
  const int n = field_size();
  const work_vectors fc(n);
  const work_vectors xc(n);
  for (int i = 0; i < n; ++i) {
    da::dacop(f[ux(i)], fc[i]);
    da::dacop(x[ux(i)], xc[i]);
  }
  for (int i = 0; i < n; ++i) daflo(fc.view(), xc[i], y[ux(i)]);
}

void difd(int h, std::span<const int> v, double e) {
  if (!pc::stable_da) return;
  const work_vectors w(2);  // copy of h, conjugate derivative
  da::dacop(h, w[0]);
  for (int i = 1; i <= nd; ++i) {
    da::dader(2 * i - 1, w[0], v[ux(2 * i - 1)]);
    da::dader(2 * i, w[0], w[1]);
    da::dacmu(w[1], e, v[ux(2 * i - 2)]);
  }
}

double dlie(std::span<const int> j) {
  if (!pc::stable_da) return 0.0;
  int order = 0;
  for (int k = 0; k < std::min<int>(nd2, static_cast<int>(j.size())); ++k) order += j[ux(k)];
  return 1.0 / (1.0 + order);
}

void intd(std::span<const int> v, int h, double sca) {
  if (!pc::stable_da) return;
  const int n = field_size();
  const work_vectors acc(1);
  const work_vectors x(n);
  const work_vectors w(3);
  da::daclr(acc[0]);
  etini(x.view());
  da::daclr(h);
  for (int i = 1; i <= nd; ++i) {
    da::dacfu(v[ux(2 * i - 2)], dlie, w[0]);
    da::dacfu(v[ux(2 * i - 1)], dlie, w[1]);
    da::damul(w[1], x[2 * i - 2], w[2]);
    da::damul(w[0], x[2 * i - 1], w[1]);
    da::dalin(w[2], 1.0, w[1], sca, w[0]);
    da::daadd(acc[0], w[0], acc[0]);
  }
  da::dacop(acc[0], h);
}

void etpoi(int h, int g, int r) {
  if (!pc::stable_da) return;
  const work_vectors w(4);  // accumulator, two derivatives, product
  da::daclr(w[0]);
  for (int i = 1; i <= nd; ++i) {
    da::dader(2 * i - 1, h, w[1]);
    da::dader(2 * i, g, w[2]);
    da::damul(w[1], w[2], w[3]);
    da::daadd(w[0], w[3], w[0]);
    da::dader(2 * i - 1, g, w[1]);
    da::dader(2 * i, h, w[2]);
    da::damul(w[1], w[2], w[3]);
    da::dasub(w[0], w[3], w[0]);
  }
  da::dacop(w[0], r);
}

void etcom(std::span<const int> x, std::span<const int> y, std::span<const int> h) {
  if (!pc::stable_da) return;
  const int n = field_size();
  const work_vectors t(n);
  const work_vectors w(3);
  for (int i = 0; i < n; ++i) da::daclr(t[i]);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      da::dader(j + 1, x[ux(i)], w[0]);
      da::dader(j + 1, y[ux(i)], w[1]);
      da::damul(x[ux(j)], w[1], w[1]);
      da::damul(y[ux(j)], w[0], w[0]);
      da::dasub(w[1], w[0], w[2]);
      da::daadd(t[i], w[2], t[i]);
    }
  }
  for (int i = 0; i < n; ++i) da::dacop(t[i], h[ux(i)]);
}

void report_expflo_not_reached(double eps) {
  record_io::write_record(record_io::stdout_unit,
                          record_io::format_line("(A6,1X,G21.14,1X,A25)", {" NORM ", eps, " NEVER REACHED IN EXPFLO "}));
}

void expflo(std::span<const int> f, int x, int y, double eps, int nmax) {
  if (!pc::stable_da) return;
  const work_vectors w(3);  // partial sum, term, next partial sum
  const int s = w[0], t = w[1], s1 = w[2];
  da::dacop(x, s);
  da::dacop(x, t);
  da::dacop(x, s1);
  lie_series_stop stop(eps);
  for (int k = 1; k <= nmax; ++k) {
    da::dacdi(t, static_cast<double>(k), t);
    daflo(f, t, t);
    da::daadd(s, t, s1);
    double norm = 0;
    da::daabs(t, norm);
    if (stop.last(norm)) {
      da::dacop(s1, y);
      return;
    }
    da::dacop(s1, s);
  }
  if (pc::lielib_print[2] == 1) report_expflo_not_reached(eps);
  da::dacop(s1, y);
}

void expflod(std::span<const int> f, std::span<const int> x, std::span<const int> w, double eps, int nmax) {
  if (!pc::stable_da) return;
  const int n = field_size();
  const work_vectors xc(n);
  for (int i = 0; i < n; ++i) da::dacop(x[ux(i)], xc[i]);
  for (int i = 0; i < n; ++i) expflo(f, xc[i], w[ux(i)], eps, nmax);
}

void exp1d(int h, int x, int y, double eps, int nmax) {
  if (!pc::stable_da) return;
  const work_vectors f(field_size());
  difd(h, f.view(), -1.0);
  expflo(f.view(), x, y, eps, nmax);
}

void expnd2(int h, std::span<const int> x, std::span<const int> w, double eps, int nmax) {
  if (!pc::stable_da) return;
  const int n = field_size();
  const work_vectors xc(n);
  for (int i = 0; i < n; ++i) da::dacop(x[ux(i)], xc[i]);
  for (int i = 0; i < n; ++i) exp1d(h, xc[i], w[ux(i)], eps, nmax);
}

void fexpo(int h, std::span<const int> x, std::span<const int> w, int nrmin, int nrmax, double sca, int ifac) {
  if (!pc::stable_da) return;
  const int n = field_size();
  const work_vectors f(n);
  const work_vectors g(n);
  const work_vectors c(1);
  difd(h, f.view(), -1.0);
  const int kmin = nrmin - 1;
  const int kmax = nrmax - 1;
  for (int i = 0; i < n; ++i) {
    da::dacop(x[ux(i)], c[0]);
    const int first = ifac == 1 ? kmax : kmin;
    const int step = ifac == 1 ? -1 : 1;
    for (int k = first; ifac == 1 ? k >= kmin : k <= kmax; k += step) {
      for (int l = 0; l < n; ++l) {
        take(f[l], k, g[l]);
        da::dacmu(g[l], sca, g[l]);
      }
      expflo(g.view(), c[0], c[0], pc::epsflo, 100);
    }
    da::dacop(c[0], w[ux(i)]);
  }
}

}  // namespace vok::lielib_kolp_vimo
