#pragma once
// Shared fixture of the Lie library tests: a started engine, vectors owned by the
// test and released at its end, series read back as exponent -> coefficient maps.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace lie_test {

namespace lie = vok::lielib_kolp_vimo;
namespace da = vok::dabnew;
namespace pc = vok::precision_constants;

using exps = std::vector<int>;
using poly = std::map<exps, double>;  // exponents of variables 1..nv -> coefficient

inline int live_vectors() {
  int n = 0;
  da::count_da(n);
  return n;
}

class LieMaps : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    saved_print_ = pc::lielib_print;
  }
  void TearDown() override {
    for (auto& v : owned_) da::dadal1(v);
    pc::lielib_print = saved_print_;
    Store::TearDown();
  }
  void start(int no, int nv, int nd) {
    lie::lieinit(no, nv, nd, 0);
    ASSERT_TRUE(pc::stable_da);
  }
  int fresh() {
    int h = 0;
    lie::etall1(h);
    owned_.push_back(h);
    return h;
  }
  std::vector<int> fresh_map(int n) {
    std::vector<int> m;
    for (int i = 0; i < n; ++i) m.push_back(fresh());
    return m;
  }
  // A vector holding p (variables beyond the listed exponents are 0).
  int make(const poly& p) {
    const int h = fresh();
    set(h, p);
    return h;
  }
  void set(int h, const poly& p) {
    da::daclr(h);
    for (const auto& [e, c] : p) {
      exps full = e;
      full.resize(100, 0);
      da::dapok(h, full, c);
    }
  }
  // Every stored term of h.
  poly read(int h) {
    poly r;
    double v = 0;
    int n = 0;
    da::dacycle(h, 1, v, n);
    std::array<int, 100> e{};
    for (int k = 1; k <= n; ++k) {
      da::dacycle(h, k, v, n, e);
      if (v != 0.0) r[exps(e.begin(), e.begin() + lie::nv)] = v;
    }
    return r;
  }
  // Largest coefficient difference between h and p.
  double distance(int h, const poly& given) {
    double worst = 0;
    poly p;
    for (const auto& [key, c] : given) {
      exps e = key;
      e.resize(static_cast<std::size_t>(lie::nv), 0);
      p[e] += c;
    }
    poly got = read(h);
    for (const auto& [e, c] : got) {
      const auto it = p.find(e);
      worst = std::max(worst, std::abs(c - (it == p.end() ? 0.0 : it->second)));
    }
    for (const auto& [e, c] : p)
      if (!got.contains(e)) worst = std::max(worst, std::abs(c));
    return worst;
  }
  // z_i as a series.
  static poly var(int i, double c = 1.0) {
    exps e(static_cast<std::size_t>(i), 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    return {{e, c}};
  }
  std::vector<int> identity() {
    auto m = fresh_map(lie::nd2);
    lie::etini(m);
    return m;
  }
  void expect_identity(const std::vector<int>& m, double tol) {
    for (int i = 1; i <= lie::nd2; ++i) EXPECT_LT(distance(m[static_cast<std::size_t>(i - 1)], var(i)), tol) << i;
  }
  // Identity plus random terms of orders 1..no in all variables, no constant.
  std::vector<int> random_map(std::mt19937& gen) {
    std::uniform_real_distribution<double> coef(-0.3, 0.3);
    std::uniform_int_distribution<int> expo(0, 2);
    auto m = identity();
    for (int h : m) {
      poly p = read(h);
      for (int t = 0; t < 20; ++t) {
        exps e(static_cast<std::size_t>(lie::nv));
        int order = 0;
        for (int& x : e) order += (x = expo(gen));
        if (order >= 1 && order <= lie::no) p[e] += coef(gen);
      }
      set(h, p);
    }
    return m;
  }

  std::vector<int> owned_;

private:
  std::array<int, 16> saved_print_{};
};

}  // namespace lie_test
