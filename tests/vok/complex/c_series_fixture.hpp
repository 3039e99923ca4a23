#pragma once
// Set-up shared by the complex-series tests: the layer started at a chosen
// size with the engine's switches saved and restored, series written and read
// as maps from exponents to coefficients, and the whole-series comparisons.

#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace c_series_test {

using C = std::complex<double>;
using exps = std::vector<int>;
// Exponents of variables 1..nv -> coefficient.
using cpoly = std::map<exps, C>;

class CSeries : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = {vok::c_dabnew::c_stable_da, vok::c_dabnew::c_watch_user, vok::precision_constants::check_da,
              vok::c_tpsa::c_real_warning};
    saved_switches_ = vok::precision_constants::c_;
    saved_eps_ = vok::c_dabnew::eps;
    saved_cai_ = vok::c_tpsa::n_cai;
  }
  void TearDown() override {
    vok::c_dabnew::c_stable_da = true;
    for (vok::c_tpsa::c_taylor* s : owned_) vok::c_tpsa::c_killda(*s);
    vok::c_dabnew::c_stable_da = saved_[0];
    vok::c_dabnew::c_watch_user = saved_[1];
    vok::precision_constants::check_da = saved_[2];
    vok::c_tpsa::c_real_warning = saved_[3];
    vok::definition::c_master = 0;
    vok::precision_constants::c_ = saved_switches_;
    vok::c_dabnew::eps = saved_eps_;
    vok::c_tpsa::n_cai = saved_cai_;
  }
  // Map form: nv = 2 nd + np.
  void start(int no, int nd, int np) {
    testing::internal::CaptureStdout();
    vok::c_tpsa::c_init(no, nd, np);
    testing::internal::GetCapturedStdout();
    vok::c_dabnew::c_watch_user = false;
    vok::precision_constants::check_da = true;
    ASSERT_TRUE(vok::c_dabnew::c_stable_da);
  }
  // A series of the test's own, released at the end.
  vok::c_tpsa::c_taylor& series(const cpoly& p = {}) {
    owned_.push_back(new_series());
    set(*owned_.back(), p);
    return *owned_.back();
  }
  static void set(vok::c_tpsa::c_taylor& s, const cpoly& p) {
    vok::c_dabnew::c_dacon(s.i, C{0.0, 0.0});
    for (const auto& [e, c] : p) vok::c_dabnew::c_dapok(s.i, widen(e), c);
  }
  // Every stored term, read through the engine's walk.
  static cpoly terms(const vok::c_tpsa::c_taylor& s) {
    cpoly p;
    int n = 0;
    C c{0.0, 0.0};
    vok::c_dabnew::c_dacycle(s.i, 0, c, n);
    std::array<int, 100> e{};
    for (int k = 1; k <= n; ++k) {
      int m = 0;
      vok::c_dabnew::c_dacycle(s.i, k, c, m, e);
      if (c != C{0.0, 0.0}) p[exps(e.begin(), e.begin() + vok::c_tpsa::nv)] = c;
    }
    return p;
  }
  static C coef(const vok::c_tpsa::c_taylor& s, const exps& e) {
    C c{0.0, 0.0};
    vok::c_dabnew::c_dapek(s.i, widen(e), c);
    return c;
  }
  // Same terms, coefficients within tol (exactly for tol 0).
  static void expect_poly(const vok::c_tpsa::c_taylor& s, const cpoly& want, double tol = 0.0) {
    const cpoly got = terms(s);
    for (const auto& [e, c] : want) {
      const auto it = got.find(e);
      const C g = it == got.end() ? C{0.0, 0.0} : it->second;
      EXPECT_NEAR(g.real(), c.real(), tol) << key(e);
      EXPECT_NEAR(g.imag(), c.imag(), tol) << key(e);
    }
    for (const auto& [e, c] : got)
      if (!want.contains(e)) {
        EXPECT_LE(std::abs(c), tol) << "unexpected term " << key(e);
      }
  }
  static std::array<int, 100> widen(const exps& e) {
    std::array<int, 100> w{};
    for (std::size_t k = 0; k < e.size() && k < w.size(); ++k) w[k] = e[k];
    return w;
  }
  static std::string key(const exps& e) {
    std::string k;
    for (const int v : e) k += std::to_string(v) + ' ';
    return k;
  }
  static int live_vectors() {
    int n = 0;
    vok::c_dabnew::c_count_da(n);
    return n;
  }

private:
  vok::c_tpsa::c_taylor* new_series() {
    store_.push_back(std::make_unique<vok::c_tpsa::c_taylor>());
    vok::c_tpsa::c_allocda(*store_.back());
    return store_.back().get();
  }
  std::vector<std::unique_ptr<vok::c_tpsa::c_taylor>> store_;
  std::vector<vok::c_tpsa::c_taylor*> owned_;
  std::array<bool, 4> saved_{};
  vok::precision_constants::global_switches saved_switches_{};
  double saved_eps_ = 0.0;
  C saved_cai_{};
};

}  // namespace c_series_test
