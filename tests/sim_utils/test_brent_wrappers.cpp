// The status-returning Brent routines and inverse are the numerical kernels
// under their own rules: the same abscissae evaluated, the same bits back.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "numerical/brent_search.hpp"
#include "sim_utils/math/math_funcs.hpp"
#include "sim_utils/math/super_recipes_mod.hpp"
#include "tests/support/message_capture.hpp"

using namespace sim_utils;
using numerical::brent_eval;
using numerical::brent_min_end;
using numerical::brent_min_rules;
using numerical::brent_root_end;
using numerical::brent_root_rules;

namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

struct recorder {
  double (*f)(double);
  std::vector<double> xs;
  double operator()(double x) {
    xs.push_back(x);
    return f(x);
  }
};

struct root_case {
  double (*f)(double);
  double x1, x2;
};

const root_case root_cases[] = {
    {[](double x) { return x * x * x - 2.0 * x - 5.0; }, 2.0, 3.0},
    {[](double x) { return x * x * x - 2.0 * x - 5.0; }, 3.0, 0.0},
    {[](double x) { return std::cos(x) - x; }, 0.0, 1.0},
    {[](double x) { return std::exp(x) - 2.0; }, -3.0, 4.0},
    {[](double x) { return std::atan(50.0 * (x - 0.2)); }, -1.0, 3.0},
    {[](double x) { return x < 0.3 ? -1.0 : 2.0; }, 0.0, 1.0},
    {[](double x) { return 1e-170 * (x - 0.7); }, 0.0, 1.0},
};

class BrentWrappers : public test_support::MessageCapture {};

}  // namespace

TEST_F(BrentWrappers, SuperZbrentIsTheRootKernelUnderItsRules) {
  for (const root_case& c : root_cases) {
    for (double rel : {0.0, 1e-10}) {
      for (double abs : {1e-12, 1e-6}) {
        recorder wrapped{c.f, {}};
        int status = -9;
        const double r1 = super_zbrent([&wrapped](double x, int&) { return wrapped(x); }, c.x1, c.x2, rel, abs,
                                       status);
        EXPECT_EQ(status, 0);

        recorder direct{c.f, {}};
        const double fa = direct(c.x1);
        const double fb = direct(c.x2);
        const brent_eval eval = [&direct](double x, double& fx) {
          fx = direct(x);
          return true;
        };
        const brent_root_rules rules{.rel = rel, .abs = abs, .halve_tol = true, .secant_finish = true};
        double r2 = 0.0;
        ASSERT_EQ(numerical::brent_root_search(eval, c.x1, c.x2, fa, fb, rules, r2), brent_root_end::converged);
        EXPECT_EQ(bits(r1), bits(r2)) << c.x1 << " " << rel << " " << abs;
        EXPECT_EQ(wrapped.xs, direct.xs) << c.x1 << " " << rel << " " << abs;
      }
    }
  }
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

TEST_F(BrentWrappers, InverseIsTheRootKernelUnderItsRules) {
  for (const root_case& c : root_cases) {
    for (double tol : {0.0, 1e-12, 1e-6}) {
      const double y = 0.25;
      recorder wrapped{c.f, {}};
      // Shift the function so that y is where it was zero.
      const auto shifted = [&wrapped, y](double x) { return wrapped(x) + y; };
      const double r1 = inverse(shifted, y, c.x1, c.x2, tol);

      recorder direct{c.f, {}};
      const auto g = [&direct, y](double x) { return (direct(x) + y) - y; };
      const double fa = g(c.x1);
      const double fb = g(c.x2);
      const brent_eval eval = [&g](double x, double& fx) {
        fx = g(x);
        return true;
      };
      const brent_root_rules rules{.rel = 6e-8, .abs = 0.5 * tol, .product_sign_test = true};
      double r2 = 0.0;
      ASSERT_EQ(numerical::brent_root_search(eval, c.x1, c.x2, fa, fb, rules, r2), brent_root_end::converged);
      EXPECT_EQ(bits(r1), bits(r2)) << c.x1 << " " << tol;
      EXPECT_EQ(wrapped.xs, direct.xs) << c.x1 << " " << tol;
    }
  }
}

TEST_F(BrentWrappers, SuperBrentIsTheMinimumKernelUnderItsRules) {
  struct min_case {
    double (*f)(double);
    double ax, bx, cx;
  };
  const min_case cases[] = {
      {[](double x) { return (x - 2.0) * (x - 2.0); }, 1.0, 2.0, 2.618034},
      {[](double x) { return std::cos(x); }, 5.236068, 2.618034, 1.0},
      {[](double x) { return std::abs(x - 0.3); }, 1.0, 0.5, -1.0},
      {[](double x) { return std::cosh(x - 0.1) + x * x * x * x; }, -2.0, 0.5, 1.5},
      {[](double) { return 1.0; }, 0.0, 1.0, 5.0},
  };
  for (const min_case& c : cases) {
    for (double rel : {1e-10, 1e-4}) {
      for (double abs : {1e-12, 1e-6}) {
        recorder wrapped{c.f, {}};
        double x1 = -7.0;
        const double f1 = super_brent(c.ax, c.bx, c.cx, std::ref(wrapped), rel, abs, x1);

        recorder direct{c.f, {}};
        double x2 = -7.0;
        double f2 = 0.0;
        const brent_min_rules rules{.rel = rel, .abs = abs, .flat_exit = true, .ties_take_ax = true};
        ASSERT_NE(numerical::brent_min_search(std::ref(direct), c.ax, c.bx, c.cx, rules, x2, f2),
                  brent_min_end::max_iterations);
        EXPECT_EQ(bits(f1), bits(f2)) << c.ax << " " << rel << " " << abs;
        EXPECT_EQ(bits(x1), bits(x2)) << c.ax << " " << rel << " " << abs;
        EXPECT_EQ(wrapped.xs, direct.xs) << c.ax << " " << rel << " " << abs;
      }
    }
  }
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}
