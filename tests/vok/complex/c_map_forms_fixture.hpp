#pragma once
// Maps for the tests of the TPSA form, the spin parts under maps and the Lie
// exponentials: the complex layer started in map form, the switches these
// routines read saved and restored, maps owned by the fixture.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <complex>
#include <deque>
#include <random>
#include <vector>

#include "tests/vok/complex/c_series_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"

namespace c_map_forms_test {

class CMapForms : public c_series_test::CSeries {
protected:
  void SetUp() override {
    CSeries::SetUp();
    saved_quaternion_ = vok::precision_constants::use_quaternion;
    saved_tpsa_ = vok::precision_constants::use_tpsa;
    saved_similarity_ = vok::c_tpsa::c_similarity;
    saved_extra_ = vok::c_tpsa::complex_extra_order;
    saved_normalised_ = vok::c_tpsa::assume_c_quaternion_normalised;
    saved_print_ = vok::precision_constants::lielib_print;
  }
  void TearDown() override {
    vok::c_dabnew::c_stable_da = true;
    for (vok::c_tpsa::c_damap* m : maps_) vok::c_tpsa::kill_c_damap(*m);
    vok::precision_constants::use_quaternion = saved_quaternion_;
    vok::precision_constants::use_tpsa = saved_tpsa_;
    vok::c_tpsa::c_similarity = saved_similarity_;
    vok::c_tpsa::complex_extra_order = saved_extra_;
    vok::c_tpsa::assume_c_quaternion_normalised = saved_normalised_;
    vok::precision_constants::lielib_print = saved_print_;
    CSeries::TearDown();
  }
  // Maps of an engine about to be restarted: killed while it still owns them.
  void drop_maps() {
    for (vok::c_tpsa::c_damap* m : maps_) vok::c_tpsa::kill_c_damap(*m);
    maps_.clear();
    owned_.clear();
  }
  // A map owned by the fixture (n = 0: nd2 components).
  vok::c_tpsa::c_damap& make(int n = 0) {
    owned_.emplace_back();
    vok::c_tpsa::c_damap& m = owned_.back();
    m.n = n;
    vok::c_tpsa::alloc_c_damap(m);
    maps_.push_back(&m);
    return m;
  }
  // Random terms of orders lo..no (coefficients below 0.1 in modulus) added
  // to t.
  static void add_random(const vok::c_tpsa::c_taylor& t, std::mt19937& gen, int lo) {
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    std::vector<int> e(static_cast<std::size_t>(vok::c_tpsa::nv), 0);
    auto walk = [&](auto&& self, int v, int used) -> void {
      if (v == vok::c_tpsa::nv) {
        if (used >= lo) {
          c_series_test::C c{0.0, 0.0};
          vok::c_dabnew::c_dapek(t.i, widen(e), c);
          vok::c_dabnew::c_dapok(t.i, widen(e), c + c_series_test::C{u(gen), u(gen)});
        }
        return;
      }
      for (int k = 0; used + k <= vok::c_tpsa::no; ++k) {
        e[static_cast<std::size_t>(v)] = k;
        self(self, v + 1, used + k);
      }
      e[static_cast<std::size_t>(v)] = 0;
    };
    walk(walk, 0, 0);
  }
  // The identity plus random terms of orders 1.. in every component, and a
  // quaternion near the unit one with random terms.
  vok::c_tpsa::c_damap& random_map(unsigned seed) {
    vok::c_tpsa::c_damap& m = make();
    vok::c_tpsa::c_identityequalmap(m, 1);
    std::mt19937 gen(seed);
    for (int i = 1; i <= m.n; ++i) add_random(m.v[i], gen, 1);
    for (int j = 0; j <= 3; ++j) add_random(m.q.x[j], gen, 0);
    return m;
  }
  // Sum of the moduli of the coefficients of a - b.
  static double distance(const vok::c_tpsa::c_taylor& a, const vok::c_tpsa::c_taylor& b) {
    int w = 0;
    vok::c_dabnew::c_etall1(w);
    vok::c_dabnew::c_dasub(a.i, b.i, w);
    double d = 0.0;
    vok::c_dabnew::c_daabs(w, d);
    vok::c_dabnew::c_dadal1(w);
    return d;
  }
  // Highest total order of a stored term (-1 for the zero series).
  static int top_order(const vok::c_tpsa::c_taylor& s) {
    int top = -1;
    for (const auto& [e, c] : terms(s)) {
      int o = 0;
      for (const int k : e) o += k;
      top = std::max(top, o);
    }
    return top;
  }

private:
  std::deque<vok::c_tpsa::c_damap> owned_;
  std::vector<vok::c_tpsa::c_damap*> maps_;
  bool saved_quaternion_ = false;
  bool saved_tpsa_ = false;
  bool saved_similarity_ = false;
  int saved_extra_ = 0;
  bool saved_normalised_ = true;
  std::array<int, 16> saved_print_{};
};

}  // namespace c_map_forms_test
