#include "vok/taylor/tpsa_bessel.hpp"

#include <cmath>
#include <string_view>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace vok::tpsa {

namespace pc = vok::precision_constants;
namespace da = vok::dabnew;

namespace {

constexpr std::string_view no_convergence = "Internal error in norm_bessel_I: No convergence!";

[[noreturn]] void stop_with(std::initializer_list<record_io::item> items) {
  vok_stop(record_io::list_directed_line(items));
}

// A series that does not converge is met by a particle far off the axis:
// the tracking that asked marks it lost, with the message.
void lose_particle() {
  pc::check_stable = false;
  pc::set_messagelost(no_convergence);
}

// The tables index by order; a negative one would read before them.
void refuse_negative(int n, std::string_view who) {
  if (n < 0) stop_with({who, ": Bessel order below 0:", n});
}

double stirling(int n) {
  const double x = n;
  return std::exp(0.5 * std::log(6.283185307179586 * x) + x * std::log(x) - x);
}

// x^n by repeated squaring, as an integer power is formed.
double ipow(double x, int n) {
  double r = 1.0;
  double b = x;
  for (unsigned k = static_cast<unsigned>(n); k != 0; k >>= 1) {
    if (k & 1u) r *= b;
    b *= b;
  }
  return r;
}

// Abramowitz and Stegun 9.8.1-9.8.4, coefficients as printed there.
constexpr std::array<double, 7> i0_small = {1.0,       3.5156229, 3.0899424, 1.2067492,
                                            0.2659732, 0.0360768, 0.0045813};
constexpr std::array<double, 9> i0_large = {0.39894228,  0.01328592, 0.00225319,  -0.00157565, 0.00916281,
                                            -0.02057706, 0.02635537, -0.01647633, 0.00392377};
constexpr std::array<double, 7> i1_small = {0.5,        0.87890594, 0.51498869, 0.15084934,
                                            0.02658733, 0.00301532, 0.00032411};
constexpr std::array<double, 9> i1_large = {0.39894228,  -0.03988024, -0.00362018, 0.00163801, -0.01031555,
                                            0.02282967, -0.02895312, 0.01787654,  -0.00420059};

// The power series of N_n, one term at a time, on reals or on series (the
// Sum policy); ends one term after the first below 1e-8 |S| past term m.
template <class Sum>
void sum_series(int n, Sum& s, std::optional<int> m) {
  const int mm = m.value_or(15);
  bool mark = false;
  double d = 1.0;
  int k = 1;
  for (;; ++k) {
    d = d * k * (n + k);
    s.step(d);
    if (mark) break;
    if (k > mm && s.tnorm() < 1e-8 * s.snorm()) mark = true;
    if (k == 1000) {
      // Reached far off the axis: the particle is lost there, not the run.
      lose_particle();
      break;
    }
  }
  if (m) record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({k}));
}

double series_factor(int n) {
  double f = std::ldexp(1.0, -n);
  for (int i = 1; i <= n; ++i) f = f / i;
  return f;
}

struct real_sum {
  double h, p = 1.0, t = 0.0, S = 1.0;
  explicit real_sum(double u) : h(u / 4) {}
  void step(double d) {
    p = p * h;
    t = p / d;
    S = S + t;
  }
  double tnorm() const { return std::abs(t); }
  double snorm() const { return std::abs(S); }
};

// Work vectors of the engine, given back on every exit.
struct work {
  std::array<int, 6> h{};
  work() {
    for (int& v : h) lielib_kolp_vimo::etall1(v);
  }
  ~work() {
    for (auto it = h.rbegin(); it != h.rend(); ++it) da::dadal1(*it);
  }
  work(const work&) = delete;
  work& operator=(const work&) = delete;
  int operator[](std::size_t i) const { return h[i]; }
};

// u is already in w[0].
struct taylor_sum {
  const work& w;
  int h, p, t, S, dser;
  explicit taylor_sum(const work& wk) : w(wk), h(wk[1]), p(wk[2]), t(wk[3]), S(wk[4]), dser(wk[5]) {
    da::dacdi(w[0], 4.0, h);
    da::dacon(p, 1.0);
    da::dacon(S, 1.0);
  }
  void step(double d) {
    da::damul(p, h, p);
    da::dacon(dser, d);
    da::dadiv(p, dser, t);
    da::daadd(S, t, S);
  }
  double tnorm() const {
    double r = 0.0;
    da::daabs(t, r);
    return r;
  }
  double snorm() const {
    double r = 0.0;
    da::daabs(S, r);
    return r;
  }
};

// u = x^2 + y^2 into w[0], each argument a series handle or a real.
struct arg {
  int h = 0;
  double r = 0.0;
};

void square_sum(const work& w, arg x, arg y) {
  const int u = w[0];
  const int s = w[1];
  if (x.h && y.h) {
    da::damul(x.h, x.h, u);
    da::damul(y.h, y.h, s);
    da::daadd(u, s, u);
  } else if (x.h) {
    da::damul(x.h, x.h, u);
    da::dacad(u, y.r * y.r, u);
  } else {
    da::damul(y.h, y.h, u);
    da::dacad(u, x.r * x.r, u);
  }
}

taylor series_member(int n, arg x, arg y, std::optional<int> m) {
  refuse_negative(n, "dorvane_bessel");
  taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  {
    const work w;
    square_sum(w, x, y);
    taylor_sum s(w);
    sum_series(n, s, m);
    da::dacmu(s.S, series_factor(n), r.i);
  }
  close_scratch(l0);
  return r;
}

// Own result, the chosen function in a second temporary, then assigned.
template <class F>
taylor via_second(F f) {
  taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  equal(r, f());
  close_scratch(l0);
  return r;
}

}  // namespace

double factorial(int n) {
  refuse_negative(n, "factorial");
  if (n <= 30) return factorial_table[static_cast<std::size_t>(n)];
  if (n > 170) vok_stop("");
  return stirling(n);
}

double poly_eval(double x, std::span<const double> c) {
  const int k0 = static_cast<int>(c.size());
  if (k0 < 1) return 0.0;
  if (k0 < 8) {
    double r = c[c.size() - 1];
    for (int i = k0 - 2; i >= 0; --i) r = c[static_cast<std::size_t>(i)] + x * r;
    return r;
  }
  std::array<double, 33> fixed{};
  std::vector<double> grown;
  double* v = fixed.data();
  if (k0 + 2 > static_cast<int>(fixed.size())) {
    grown.assign(static_cast<std::size_t>(k0 + 2), 0.0);
    v = grown.data();
  }
  // v[1..k+1] as in the 1-based folding.
  for (int i = 1; i <= k0; ++i) v[i] = c[static_cast<std::size_t>(i - 1)];
  double q = x;
  int k = k0;
  while (true) {
    v[k + 1] = 0.0;
    const int kp = (k + 1) / 2;
    for (int i = 1; i <= kp; ++i) v[i] = v[2 * i - 1] + q * v[2 * i];
    if (kp == 1) break;
    q = q * q;
    k = kp;
  }
  return v[1];
}

double bessel_i0(double x) {
  const double a = std::abs(x);
  if (a < 3.75) {
    const double t = x / 3.75;
    return poly_eval(t * t, i0_small);
  }
  return std::exp(a) / std::sqrt(a) * poly_eval(3.75 / a, i0_large);
}

double bessel_i1(double x) {
  const double a = std::abs(x);
  double r = 0.0;
  if (a < 3.75) {
    const double t = x / 3.75;
    r = a * poly_eval(t * t, i1_small);
  } else {
    r = std::exp(a) / std::sqrt(a) * poly_eval(3.75 / a, i1_large);
  }
  return x < 0 ? -r : r;
}

double bessel_i(int n, double x) {
  if (n < 2) vok_stop("");
  if (x * x <= std::ldexp(1.0, -1019)) return 0.0;
  const int m = 2 * (n + static_cast<int>(std::floor(std::sqrt(40.0 * n))));
  const double tox = 2.0 / std::abs(x);
  double bip = 0.0;
  double bi = 1.0;
  double ans = 0.0;
  for (int j = m; j >= 1; --j) {
    const double bim = bip + j * tox * bi;
    bip = bi;
    bi = bim;
    int e = 0;
    std::frexp(bi, &e);
    if (e > 512) {
      ans = std::ldexp(ans, -512);
      bi = std::ldexp(bi, -512);
      bip = std::ldexp(bip, -512);
    }
    if (j == n) ans = bip;
  }
  const double r = ans * bessel_i0(std::abs(x)) / bi;
  return x < 0 && n % 2 == 1 ? -r : r;
}

double norm_bessel_ir(int n, double x, double y) {
  refuse_negative(n, "norm_bessel_ir");
  const double u = x * x + y * y;
  if (n > 30) {
    if (n > 170) vok_stop("");
    if (u == 0.0) return 1.0 / (std::ldexp(1.0, n) * stirling(n));
    stop_with({"Error in norm_bessel_I: Bessel order greater than 30: ", n});
  }
  const double fn = factorial_table[static_cast<std::size_t>(n)];
  if (u == 0.0) return 1.0 / (std::ldexp(1.0, n) * fn);
  const float limit = static_cast<float>(n + 7) * 2.28f;
  if (u < static_cast<double>(limit)) {
    const double h = u / 4;
    double t = 1.0;
    double S = 1.0;
    for (int k = 1;; ++k) {
      t = t * h / (static_cast<double>(k) * (n + k));
      S = S + t;
      if (std::abs(t) < 1e-16 * S) break;
      if (k == 100) {
        lose_particle();
        break;
      }
    }
    return S / (std::ldexp(1.0, n) * fn);
  }
  const double r = std::sqrt(u);
  if (n == 0) return bessel_i0(r);
  if (n == 1) return bessel_i1(r) / r;
  return bessel_i(n, r) / ipow(r, n);
}

double dorvane_bessel_ir(int n, double x, double y, std::optional<int> m) {
  refuse_negative(n, "dorvane_bessel_ir");
  real_sum s(x * x + y * y);
  sum_series(n, s, m);
  return series_factor(n) * s.S;
}

taylor dorvane_bessel_it(int n, taylor x, taylor y, std::optional<int> m) {
  return series_member(n, {x.i, 0.0}, {y.i, 0.0}, m);
}
taylor dorvane_bessel_itr(int n, taylor x, double y, std::optional<int> m) {
  return series_member(n, {x.i, 0.0}, {0, y}, m);
}
taylor dorvane_bessel_irt(int n, double x, taylor y, std::optional<int> m) {
  return series_member(n, {0, x}, {y.i, 0.0}, m);
}

double nbitreal(int n, double x, double y) {
  return switch_bessel ? dorvane_bessel_ir(n, x, y) : norm_bessel_ir(n, x, y);
}

taylor nbittaylor(int n, taylor x, taylor y) {
  return via_second([&] { return switch_bessel ? dorvane_bessel_it(n, x, y) : nbit(n, x, y); });
}
taylor nbittaylortr(int n, taylor x, double y) {
  return via_second([&] { return switch_bessel ? dorvane_bessel_itr(n, x, y) : nbittr(n, x, y); });
}
taylor nbittaylorrt(int n, double x, taylor y) {
  return via_second([&] { return switch_bessel ? dorvane_bessel_irt(n, x, y) : nbitrt(n, x, y); });
}

taylor nbit(int n, taylor x, taylor y) {
  taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  {
    const double x0 = getchar(x, "0");
    const double y0 = getchar(y, "0");
    const work w;
    const int dx = w[0], s = w[1], tn = w[2], term = w[3];
    da::damul(x.i, x.i, dx);
    da::damul(y.i, y.i, s);
    da::daadd(dx, s, dx);
    da::dacsu(dx, x0 * x0 + y0 * y0, dx);
    da::dacon(tn, 1.0);
    da::dacon(r.i, norm_bessel_ir(n, x0, y0));
    double fac = 1.0;
    for (int i = 1; i <= no; ++i) {
      da::damul(tn, dx, tn);
      fac = (fac / i) * 0.5;
      da::dacmu(tn, norm_bessel_ir(n + i, x0, y0) * fac, term);
      da::daadd(r.i, term, r.i);
    }
  }
  close_scratch(l0);
  return r;
}

namespace {
template <class F>
taylor with_constant(double c, F f) {
  return via_second([&] {
    taylor k;
    lielib_kolp_vimo::etall1(k.i);
    dequaldacon(k, c);
    const taylor r = f(k);
    da::dadal1(k.i);
    return r;
  });
}
}  // namespace

taylor nbittr(int n, taylor x, double y) {
  return with_constant(y, [&](taylor ys) { return nbit(n, x, ys); });
}
taylor nbitrt(int n, double x, taylor y) {
  return with_constant(x, [&](taylor xs) { return nbit(n, xs, y); });
}

}  // namespace vok::tpsa
