// Fourier series of vector fields in a modulation angle: brackets truncated
// to the harmonic range, derivative in the angle, values at angles, and
// allocation over a series that still holds its harmonics.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/normal_form/c_fourier.hpp"

namespace {

namespace ct = vok::c_tpsa;
using C = std::complex<double>;
const std::vector<int> x1{1, 0, 0, 0}, x2{0, 1, 0, 0};

class CFourier : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    start(3, 2, 0);
    saved_ = ct::n_fourier;
    ct::n_fourier = 2;
  }
  void TearDown() override {
    for (ct::c_vector_field_fourier* s : series_) ct::kill_c_vector_field_fourier(*s);
    ct::n_fourier = saved_;
    CMapForms::TearDown();
  }
  ct::c_vector_field_fourier& fourier() {
    series_.push_back(&owned_.emplace_back());
    ct::alloc_c_vector_field_fourier(*series_.back());
    return *series_.back();
  }
  // Component i of harmonic k of s: the series p.
  static void put(ct::c_vector_field_fourier& s, int k, int i, const c_series_test::cpoly& p) {
    set(s.at(k).v[static_cast<std::size_t>(i)], p);
  }
  static bool harmonic_empty(const ct::c_vector_field_fourier& s, int k) {
    for (int i = 1; i <= 4; ++i)
      if (!terms(s.at(k).v[static_cast<std::size_t>(i)]).empty()) return false;
    return true;
  }

private:
  int saved_ = 12;
  std::deque<ct::c_vector_field_fourier> owned_;
  std::vector<ct::c_vector_field_fourier*> series_;
};

TEST_F(CFourier, BracketKeepsTheHarmonicRange) {
  // a = x1 d/dx2 in harmonic 2; b = x2 d/dx1 in harmonic 1 or -1:
  // [a, b] = (x1, -x2).
  struct row {
    int kb, k_result;
  };
  for (const row t : {row{1, 3}, row{-1, 1}}) {
    ct::c_vector_field_fourier& a = fourier();
    ct::c_vector_field_fourier& b = fourier();
    ct::c_vector_field_fourier& r = fourier();
    put(a, 2, 2, {{x1, C(1, 0)}});
    put(b, t.kb, 1, {{x2, C(1, 0)}});
    ct::bra_vector_field_fourier(a, b, r);
    for (int k = -2; k <= 2; ++k) {
      if (k == t.k_result) {
        expect_poly(r.at(k).v[1], {{x1, C(1, 0)}}, 1e-15);
        expect_poly(r.at(k).v[2], {{x2, C(-1, 0)}}, 1e-15);
      } else {
        EXPECT_TRUE(harmonic_empty(r, k)) << t.kb << ' ' << k;
      }
    }
    // In place: the bracket of a series with itself is zero.
    ct::bra_vector_field_fourier(a, a, a);
    for (int k = -2; k <= 2; ++k) EXPECT_TRUE(harmonic_empty(a, k));
  }
}

TEST_F(CFourier, AngleDerivativeAndValues) {
  ct::c_vector_field_fourier& s = fourier();
  put(s, 0, 1, {{x2, C(0.5, 0)}});
  put(s, 1, 1, {{x1, C(1, 0)}});
  put(s, -1, 2, {{x1, C(0, 2)}});
  ct::c_vector_field_fourier& d = fourier();
  ct::ddt_vector_field_fourier(s, d);
  EXPECT_TRUE(harmonic_empty(d, 0));
  expect_poly(d.at(1).v[1], {{x1, C(0, 1)}}, 1e-15);
  expect_poly(d.at(-1).v[2], {{x1, C(2, 0)}}, 1e-15);  // -i * 2i
  ct::c_vector_field f;
  ct::alloc_c_vector_field(f);
  ct::c_evaluate_vector_field_fourier(s, std::numbers::pi, f);
  expect_poly(f.v[1], {{x2, C(0.5, 0)}, {x1, C(-1, 0)}}, 1e-15);
  expect_poly(f.v[2], {{x1, C(0, -2)}}, 1e-15);
  ct::kill_c_vector_field(f);
}

TEST_F(CFourier, SumsAndMultiples) {
  ct::c_vector_field_fourier& a = fourier();
  ct::c_vector_field_fourier& b = fourier();
  put(a, 1, 1, {{x1, C(1, 0)}});
  put(b, 1, 1, {{x2, C(2, 0)}});
  put(b, -2, 3, {{x2, C(1, 0)}});
  const C c(0, 1);
  ct::add_vector_field_fourier(a, b, a, &c);
  expect_poly(a.at(1).v[1], {{x1, C(1, 0)}, {x2, C(0, 2)}}, 1e-15);
  expect_poly(a.at(-2).v[3], {{x2, C(0, 1)}}, 1e-15);
  ct::mulc_vector_field_fourier(a, C(2, 0), a);
  expect_poly(a.at(1).v[1], {{x1, C(2, 0)}, {x2, C(0, 4)}}, 1e-15);
}

TEST_F(CFourier, AllocationOverAHeldSeriesReleasesIt) {
  ct::c_vector_field_fourier& s = fourier();
  const int live = live_vectors();
  ct::alloc_c_vector_field_fourier(s);
  EXPECT_EQ(live_vectors(), live);
  EXPECT_EQ(s.n, 2);
  EXPECT_EQ(s.f.size(), 5u);
}

TEST_F(CFourier, ExponentialOfAModulation) {
  // s = 0 returns h.
  ct::c_vector_field_fourier& zero = fourier();
  ct::c_vector_field_fourier& h = fourier();
  put(h, 1, 2, {{x1, C(0.5, 0)}});
  ct::c_vector_field_fourier& r = fourier();
  ct::exp_vector_field_fourier(zero, h, r);
  expect_poly(r.at(1).v[2], {{x1, C(0.5, 0)}}, 0.0);
  // h = 0, s = g in harmonic 1 only: r = -dg/dtheta = -i g in harmonic 1.
  ct::c_vector_field_fourier& s = fourier();
  put(s, 1, 1, {{x2, C(1, 0)}});
  ct::exp_vector_field_fourier(s, zero, r);
  expect_poly(r.at(1).v[1], {{x2, C(0, -1)}}, 1e-15);
  for (const int k : {-2, -1, 0, 2}) EXPECT_TRUE(harmonic_empty(r, k)) << k;
}

TEST_F(CFourier, NormOfASeries) {
  ct::c_vector_field_fourier& s = fourier();
  put(s, 0, 1, {{x1, C(1, 0)}});
  put(s, 2, 1, {{x2, C(0, -2)}});
  double norm = 0;
  ct::c_full_norm_fourier(s, norm);
  EXPECT_NEAR(norm, 3.0, 1e-15);
}

TEST_F(CFourier, NormalisedModulatedFieldHasNoModulation) {
  // Phasor rotation rates +-i mu and modulated second-order terms.
  const double mu = 0.37;
  struct row {
    bool factored;
  };
  for (const row t : {row{true}, row{false}}) {
    ct::c_vector_field_fourier& f = fourier();
    put(f, 0, 1, {{x1, C(0, mu)}});
    put(f, 0, 2, {{x2, C(0, -mu)}});
    put(f, 1, 1, {{{2, 0, 0, 0}, C(0.1, 0)}, {x2, C(0.05, 0)}});
    put(f, -1, 2, {{{0, 2, 0, 0}, C(0.1, 0)}});
    put(f, 2, 2, {{{1, 1, 0, 0}, C(0, 0.2)}});
    if (t.factored) {
      ct::normalise_vector_field_fourier_factored(f);
    } else {
      ct::c_vector_field_fourier& g = fourier();
      ct::c_vector_field_fourier& g1 = fourier();
      ct::c_vector_field_fourier& h = fourier();
      ct::normalise_vector_field_fourier(f, g, h, &g1);
      ct::equal_c_vector_field_fourier(f, h);
    }
    for (const int k : {-2, -1, 1, 2})
      for (int i = 1; i <= 2; ++i)
        for (const auto& [e, c] : terms(f.at(k).v[static_cast<std::size_t>(i)]))
          EXPECT_LT(std::abs(c), 1e-12) << t.factored << ' ' << k << ' ' << i;
    expect_poly(f.at(0).v[1], {{x1, C(0, mu)}}, 1e-12);
  }
}

TEST_F(CFourier, ResonantTermIsKeptAndReportedOnce) {
  // Rate of component 1 is -i: the term x1^2 of harmonic 1 has denominator
  // -i - (-i) = 0.
  ct::c_vector_field_fourier& f = fourier();
  put(f, 0, 1, {{x1, C(0, -1)}});
  put(f, 0, 2, {{x2, C(0, 1)}});
  put(f, 1, 1, {{{2, 0, 0, 0}, C(0.1, 0)}});
  put(f, 2, 1, {{{3, 0, 0, 0}, C(0.1, 0)}});
  testing::internal::CaptureStdout();
  ct::normalise_vector_field_fourier_factored(f);
  const std::string out = testing::internal::GetCapturedStdout();
  std::size_t n = 0;
  for (std::size_t p = out.find("resonant term kept"); p != std::string::npos; p = out.find("resonant term kept", p + 1)) ++n;
  EXPECT_EQ(n, 1u) << out;
  expect_poly(f.at(1).v[1], {{{2, 0, 0, 0}, C(0.1, 0)}}, 1e-12);
}

}  // namespace
