// sin(x)/x, sinh(x)/x and the rotation-angle functions of the polymorphic
// real: one power-series kernel over doubles and series, the closed forms of
// the math library and of the series layer away from zero.

#include <algorithm>
#include <cmath>
#include <string_view>

#include "vok/base/file_handler.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"

namespace vok::polymorphic_taylor {

namespace {

using detail::overload;

// The series 1 + sum of terms t(k) = sign t(k-2) z / (k + off) / (k + off + 1),
// k = k0, k0 + 2, ... below nmax_pol.
struct series_kind {
  double sign;
  int k0;
  int off;
};
constexpr series_kind sin_x{-1.0, 1, 1};   // sin(x)/x in z = x^2
constexpr series_kind sinh_x{1.0, 1, 1};   // sinh(x)/x in z = x^2
constexpr series_kind sin_q{-1.0, 2, 0};   // sin(sqrt z)/sqrt z
constexpr series_kind cos_q{-1.0, 1, 0};   // cos(sqrt z)

constexpr double first_small = 1e-6;

// The two stop tests. A real sum stops at the first increment that is not
// below every earlier one (the first one of at most 1e-6 only recorded); a
// series sum, once that first small increment is seen, at the first one not
// below the latest.
struct stop_rule {
  double m = 1.0e5;
  bool first = true;
  bool real_step(double d) {
    if (d <= first_small && first) {
      m = d;
      first = false;
      return true;
    }
    const bool going = m > d;
    m = std::min(m, d);
    return going;
  }
  bool series_step(double d) {
    if (d <= first_small && first) {
      m = d;
      first = false;
      return true;
    }
    if (d >= m && !first) return false;
    m = d;
    return true;
  }
};

// The loop of both sums: step(k) adds one term and says whether to go on;
// the index the loop ends at is returned.
template <class Step>
int run(const series_kind& c, Step step) {
  int k = c.k0;
  bool going = true;
  while (k < nmax_pol && going) {
    going = step(k);
    k += 2;
  }
  return k;
}

void no_convergence(int k, std::string_view message) {
  if (k != nmax_pol) return;
  line.assign(message);
  const int answer = mypauses(nmax_pol, line);
  // A bound below 3 would cut every later series to its first term.
  if (answer >= 3) nmax_pol = answer;
}

double real_sum(double z, const series_kind& c) {
  double term = 1, sum = 1;
  stop_rule rule;
  const int k = run(c, [&](int j) {
    term = c.sign * term * z / (j + c.off) / (j + c.off + 1);
    const double next = sum + term;
    const double d = std::abs(sum - next);
    sum = next;
    return rule.real_step(d);
  });
  no_convergence(k, "NO CONVERGENCE IN SINH_HR");
  return sum;
}

// The work series of one routine: taken for one series sum, given back after
// its result is copied out.
struct work {
  tpsa::taylor S, Y, S0;
  void take() { tpsa::a_opt(S, Y, &S0); }
  void give_back() { tpsa::k_opt(S, Y, &S0); }
};

// The sum in z = X^2 (squared) or z = X into w.S, which is returned.
tpsa::taylor series_sum(work& w, tpsa::taylor X, bool squared, const series_kind& c, std::string_view message) {
  tpsa::dequaldacon(w.S, 1.0);
  tpsa::dequaldacon(w.Y, 1.0);
  stop_rule rule;
  const int k = run(c, [&](int j) {
    const tpsa::taylor z = squared ? tpsa::pow(X, 2) : X;
    const tpsa::taylor t = tpsa::ddivsc(tpsa::ddivsc(tpsa::mul(w.Y, z), j + c.off), j + c.off + 1);
    tpsa::equal(w.Y, c.sign < 0 ? tpsa::unarysub(t) : t);
    tpsa::equal(w.S0, tpsa::add(w.S, w.Y));
    const double d = tpsa::full_abst(tpsa::subs(w.S, w.S0));
    tpsa::equal(w.S, w.S0);
    return rule.series_step(d);
  });
  no_convergence(k, message);
  return w.S;
}

// The polymorphic form of one function: real path f_real, series path the
// closed form above the threshold and the kernel below it.
template <class Real, class Closed>
real_8 polymorphic(const real_8& x, work& w, std::string_view failure, Real f_real, double threshold, Closed closed,
                   bool squared, const series_kind& c, std::string_view message) {
  bool taken = false;
  const real_8 r = overload(x, failure, f_real, [&](tpsa::taylor X) {
    w.take();
    taken = true;
    const double c0 = tpsa::getchar(X, "0");
    if (std::abs(c0) >= threshold) {
      tpsa::equal(w.S, closed(X, c0));
      return w.S;
    }
    return series_sum(w, X, squared, c, message);
  });
  if (taken) w.give_back();
  return r;
}

work sinhx_work, sinx_work, sinq_work, cosq_work;

// sqrt(-X) for the negative side of the angle functions.
tpsa::taylor root_minus(tpsa::taylor X) { return tpsa::dsqrtt(tpsa::unarysub(X)); }

}  // namespace

double sinh_hr(double x) {
  if (std::abs(x) >= sinhx_x_min) return std::sinh(x) / x;
  return real_sum(x * x, sinh_x);
}

double sin_hr(double x) {
  if (std::abs(x) >= sinhx_x_min) return std::sin(x) / x;
  return real_sum(x * x, sin_x);
}

double sin_quaternionr(double x) {
  if (x <= -0.1) return std::sinh(std::sqrt(-x)) / std::sqrt(-x);
  if (std::abs(x) >= 0.1) return std::sin(std::sqrt(x)) / std::sqrt(x);
  return real_sum(x, sin_q);
}

double cos_quaternionr(double x) {
  if (x <= -0.1) return std::cosh(std::sqrt(-x));
  if (std::abs(x) >= 0.1) return std::cos(std::sqrt(x));
  return real_sum(x, cos_q);
}

real_8 sinhx_xt(const real_8& x) {
  return polymorphic(
      x, sinhx_work, " trouble in sinHX_Xt ", sinh_hr, sinhx_x_minp,
      [](tpsa::taylor X, double) { return tpsa::div(tpsa::dsinht(X), X); }, true, sinh_x, "NO CONVERGENCE IN SINH_HP");
}

real_8 sinx_xt(const real_8& x) {
  return polymorphic(
      x, sinx_work, " trouble in sinX_XT ", sin_hr, sinhx_x_minp,
      [](tpsa::taylor X, double) { return tpsa::div(tpsa::dsint(X), X); }, true, sin_x, "NO CONVERGENCE IN SIN_HP");
}

real_8 sin_quaternionp(const real_8& x) {
  const std::string_view message = x.kind == 3 ? "NO CONVERGENCE IN SINH_HP" : "NO CONVERGENCE IN SIN_HP";
  return polymorphic(
      x, sinq_work, " trouble in sinX_XT ", sin_quaternionr, 0.1,
      [](tpsa::taylor X, double c0) {
        if (c0 <= -0.1) return tpsa::div(tpsa::dsinht(root_minus(X)), root_minus(X));
        return tpsa::div(tpsa::dsint(tpsa::dsqrtt(X)), tpsa::dsqrtt(X));
      },
      false, sin_q, message);
}

real_8 cos_quaternionp(const real_8& x) {
  const std::string_view message = x.kind == 3 ? "NO CONVERGENCE IN SINH_HP" : "NO CONVERGENCE IN SIN_HP";
  return polymorphic(
      x, cosq_work, " trouble in sinX_XT ", cos_quaternionr, 0.1,
      [](tpsa::taylor X, double c0) {
        if (c0 <= -0.1) return tpsa::dcosht(root_minus(X));
        return tpsa::dcost(tpsa::dsqrtt(X));
      },
      false, cos_q, message);
}

}  // namespace vok::polymorphic_taylor
