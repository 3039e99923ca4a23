// Factorisation of normalising maps into fixed-point, linear and nonlinear
// factors and the rotation.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace {

using namespace vok::c_tpsa;
using C = std::complex<double>;
using c_series_test::cpoly;
using c_series_test::exps;

exps unit(int j, int n) {
  exps e(static_cast<std::size_t>(n), 0);
  e[static_cast<std::size_t>(j - 1)] = 1;
  return e;
}

class Factorise : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    saved_te_ = courant_snyder_teng_edwards;
    saved_lie_ = time_lie_choice;
  }
  void TearDown() override {
    courant_snyder_teng_edwards = saved_te_;
    time_lie_choice = saved_lie_;
    CMapForms::TearDown();
  }
  void begin(int order, int planes, int params, std::optional<int> delta) {
    testing::internal::CaptureStdout();
    c_init(order, planes, params, delta);
    testing::internal::GetCapturedStdout();
    vok::c_dabnew::c_watch_user = false;
    ASSERT_TRUE(vok::c_dabnew::c_stable_da);
  }
  // Identity plus random terms of every order, constants included.
  c_damap& random_full(unsigned seed) {
    c_damap& m = make();
    c_identityequalmap(m, 1);
    std::mt19937 gen(seed);
    for (int i = 1; i <= m.n; ++i) add_random(m.v[i], gen, 0);
    return m;
  }

  // The flow of a random Hamiltonian of orders 2..4 free of the time-like
  // variable (a symplectic map keeping the energy-like one), plus a shift.
  c_damap& hamiltonian_map(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    cpoly h;
    exps e(static_cast<std::size_t>(nv), 0);
    auto walk = [&](auto&& self, int v, int used) -> void {
      if (v == nv) {
        if (used >= 2) h[e] = C(u(gen), 0.0);
        return;
      }
      for (int k = 0; used + k <= 4; ++k) {
        if (k > 0 && v + 1 == ndptb) break;
        e[static_cast<std::size_t>(v)] = k;
        self(self, v + 1, used + k);
      }
      e[static_cast<std::size_t>(v)] = 0;
    };
    walk(walk, 0, 0);
    c_damap& m = make();
    c_vector_field f;
    alloc_c_vector_field(f);
    c_equalvec(f, getvectorfield(series(h)));
    c_equalmap(m, c_expflo_map(f));
    kill_c_vector_field(f);
    for (int i = 1; i <= nd2; ++i)
      if (i != ndpt && i != ndptb) {
        cpoly t = terms(m.v[i]);
        t[exps(static_cast<std::size_t>(nv), 0)] += 0.01 * i;
        set(m.v[i], t);
      }
    return m;
  }

private:
  bool saved_te_ = true;
  bool saved_lie_ = false;
};

struct factor_setup {
  int planes;
  int params;
  std::optional<int> delta;
};

class FactoriseProduct : public Factorise, public testing::WithParamInterface<factor_setup> {};

TEST_P(FactoriseProduct, FactorsMultiplyBackToTheInput) {
  const factor_setup s = GetParam();
  begin(3, s.planes, s.params, s.delta);
  c_damap& input = s.delta ? hamiltonian_map(17) : random_full(17);
  c_damap& w = make();
  c_damap& a0 = make();
  c_damap& a1 = make();
  c_damap& ph = make();
  c_damap& fix = make();
  c_damap& back = make();
  c_equalmap(w, input);
  extract_a0(w, a0);
  c_equalmap(back, c_concat(a0, w));
  for (int i = 1; i <= nd2; ++i) EXPECT_LT(distance(back.v[i], input.v[i]), 1e-12) << "a0 " << i;
  extract_a1(w, a1, &ph);
  c_equalmap(back, c_concat(a0, c_concat(a1, c_concat(w, ph))));
  for (int i = 1; i <= nd2; ++i) EXPECT_LT(distance(back.v[i], input.v[i]), 1e-12) << "a1 " << i;
  extract_a2(w, &fix);
  c_equalmap(back, c_concat(a0, c_concat(a1, c_concat(w, c_concat(fix, ph)))));
  for (int i = 1; i <= nd2; ++i) EXPECT_LT(distance(back.v[i], input.v[i]), 1e-12) << "a2 " << i;
  // What is left has no kernel part: a second pass takes nothing out.
  c_damap& again = make();
  extract_a2(w, &again);
  for (int i = 1; i <= nd2; ++i) EXPECT_LT(distance(again.v[i], series({{unit(i, nv), 1.0}})), 1e-12) << i;
}

INSTANTIATE_TEST_SUITE_P(Planes, FactoriseProduct,
                         testing::Values(factor_setup{2, 1, std::nullopt}, factor_setup{3, 0, 5},
                                         factor_setup{3, 0, std::nullopt}));

TEST_F(Factorise, FixedPointWithoutCoastingPlaneIsTheValueAtTheOrigin) {
  begin(3, 2, 1, std::nullopt);
  c_damap& input = random_full(5);
  c_damap& w = make();
  c_damap& a0 = make();
  c_equalmap(w, input);
  extract_a0(w, a0);
  for (int i = 1; i <= 4; ++i) {
    cpoly want{{unit(i, nv), 1.0}};
    for (const auto& [e, c] : terms(input.v[i]))
      if (e[0] + e[1] + e[2] + e[3] == 0) want[e] += c;
    EXPECT_LT(distance(a0.v[i], series(want)), 1e-15) << i;
  }
}

TEST_F(Factorise, TimeLieChoiceMakesBothFixedPointsEqual) {
  begin(3, 3, 0, 5);
  c_damap& input = random_full(9);
  c_damap& w1 = make();
  c_damap& w2 = make();
  c_damap& a0 = make();
  c_damap& only = make();
  for (const bool lie : {true, false}) {
    time_lie_choice = lie;
    c_equalmap(w1, input);
    c_equalmap(w2, input);
    extract_a0(w1, a0);
    extract_only_a0(w2, only);
    const double d = distance(a0.v[ndptb], only.v[ndptb]);
    if (lie) {
      EXPECT_EQ(d, 0.0);
    } else {
      EXPECT_GT(d, 1e-6);
    }
    for (int i = 1; i <= nd2; ++i) {
      if (i == ndptb) continue;
      EXPECT_EQ(distance(a0.v[i], only.v[i]), 0.0) << i;
    }
  }
}

TEST_F(Factorise, PureRotationsGoIntoThePhase) {
  begin(2, 2, 0, std::nullopt);
  const double mu[] = {0.3, 1.1};
  c_damap& m = make();
  for (int p = 0; p < 2; ++p) {
    const int j = 2 * p + 1, k = 2 * p + 2;
    set(m.v[j], {{unit(j, 4), std::cos(mu[p])}, {unit(k, 4), std::sin(mu[p])}});
    set(m.v[k], {{unit(j, 4), -std::sin(mu[p])}, {unit(k, 4), std::cos(mu[p])}});
  }
  c_damap& w = make();
  c_damap& a1 = make();
  c_damap& ph = make();
  c_equalmap(w, m);
  extract_a1(w, a1, &ph);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_LT(distance(a1.v[i], series({{unit(i, 4), 1.0}})), 1e-15) << i;
    EXPECT_LT(distance(w.v[i], series({{unit(i, 4), 1.0}})), 1e-15) << i;
    EXPECT_LT(distance(ph.v[i], m.v[i]), 1e-15) << i;
  }
}

TEST_F(Factorise, RotationClearsTheChosenRow) {
  begin(2, 2, 0, std::nullopt);
  for (const bool te : {true, false}) {
    courant_snyder_teng_edwards = te;
    c_damap& input = random_map(3);
    c_damap& w = make();
    c_damap& a1 = make();
    c_damap& ph = make();
    c_equalmap(w, input);
    extract_a1(w, a1, &ph);
    for (int p = 0; p < 2; ++p) {
      const int j = 2 * p + 1, k = 2 * p + 2;
      const double left = te ? std::abs(coef(a1.v[j], unit(k, 4))) : std::abs(coef(a1.v[k], unit(j, 4)));
      EXPECT_LT(left, 1e-15) << j;
    }
  }
}

TEST_F(Factorise, TermsOfTheEnergyVariableSortedByLinearity) {
  begin(3, 3, 0, 5);
  c_damap& m = make();
  c_identityequalmap(m, 1);
  // x1 + 0.1 delta + 0.2 x1 delta
  set(m.v[1], {{unit(1, 6), 1.0}, {unit(5, 6), 0.1}, {{1, 0, 0, 0, 1, 0}, 0.2}});
  c_damap& w = make();
  c_damap& a1 = make();
  c_equalmap(w, m);
  extract_a1(w, a1);
  EXPECT_EQ(coef(a1.v[1], unit(5, 6)), C(0.0));
  EXPECT_EQ(coef(a1.v[1], {1, 0, 0, 0, 1, 0}), C(0.2));
  c_equalmap(w, m);
  extract_only_a1(w, a1);
  EXPECT_EQ(coef(a1.v[1], unit(5, 6)), C(0.1));
  EXPECT_EQ(coef(a1.v[1], {1, 0, 0, 0, 1, 0}), C(0.0));
}

TEST_F(Factorise, NonlinearFactorWithoutPhaseChangesNothing) {
  begin(3, 2, 0, std::nullopt);
  c_damap& input = random_map(11);
  c_damap& w = make();
  c_equalmap(w, input);
  extract_a2(w);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(distance(w.v[i], input.v[i]), 0.0) << i;
}

}  // namespace
