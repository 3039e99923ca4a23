// Kind 37: closed-form matrices against the textbook quadrupole and matched
// dipole, the series against the closed forms, the reversed field set, the
// grouped methods against the plain ones, field-free steps as drifts, the
// mended group count 0, the real_8 twin, the linear map and a knob.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/vok/integrators/straight_series.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"

namespace {

using namespace vok::s_def_kind;
using straight_test::magnet;
namespace pt = vok::polymorphic_taylor;
using v6 = vec6<double>;
using p6 = vec6<real_8>;

const v6 start = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 1e-4};

template <class T>
struct tktf_magnet : magnet<T> {
  vok::tktf_g<T> el;
  tktf_magnet(double l, const std::vector<double>& b, const std::vector<double>& a, int method, int nst, bool exact,
              double b0 = 0, double beta = 1)
      : magnet<T>(l, b, a, method, nst, exact, beta) {
    this->p.b0 = b0;
    this->aim(el);
    el.kick_spacing = 1;
    if constexpr (std::is_same_v<T, double>) {
      getmat7r(el);
    } else {
      alloctkt7(el);
      getmat7d(el);
    }
  }
  ~tktf_magnet() {
    if constexpr (!std::is_same_v<T, double>) zerop_tkt7(el, -1);
  }
};

class Tktf : public loss_test::LossFlag {};

TEST_F(Tktf, ClosedFormsAreTheTextbookQuadrupole) {
  // Method 2, two steps: matrices of c = l / 4.
  const double kq = 2.3, l = 0.8, c = l / 4, w = std::sqrt(kq);
  tktf_magnet<double> m(l, {0, kq}, {}, 2, 2, false);
  const auto& el = m.el;
  const double foc[2][2] = {{std::cos(w * c), std::sin(w * c) / w}, {-w * std::sin(w * c), std::cos(w * c)}};
  const double def[2][2] = {{std::cosh(w * c), std::sinh(w * c) / w}, {w * std::sinh(w * c), std::cosh(w * c)}};
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 2; ++j) {
      EXPECT_NEAR((*el.matx)(i, j), foc[i - 1][j - 1], 1e-15);
      EXPECT_NEAR((*el.maty)(i, j), def[i - 1][j - 1], 1e-15);
      EXPECT_NEAR((*el.rmatx)(i, j), def[i - 1][j - 1], 1e-15);
      EXPECT_NEAR((*el.rmaty)(i, j), foc[i - 1][j - 1], 1e-15);
    }
    EXPECT_EQ((*el.matx)(i, 3), 0.0);
  }
  for (int i = 1; i <= 3; ++i) EXPECT_EQ((*el.lx)(i), 0.0);
}

TEST_F(Tktf, ClosedFormsAreTheMatchedSectorDipole) {
  // bn(1) = b0 = h: the sector bend's dispersion and path of an arc c.
  const double h = 0.4, l = 1.2, c = l / 4;
  tktf_magnet<double> m(l, {h}, {}, 6, 1, false, h);
  const auto& el = m.el;
  EXPECT_NEAR((*el.matx)(1, 1), std::cos(h * c), 1e-15);
  EXPECT_NEAR((*el.matx)(1, 3), (1 - std::cos(h * c)) / h, 1e-15);
  EXPECT_NEAR((*el.matx)(2, 3), std::sin(h * c), 1e-15);
  EXPECT_NEAR((*el.lx)(1), std::sin(h * c), 1e-15);
  EXPECT_NEAR((*el.lx)(2), (1 - std::cos(h * c)) / h, 1e-15);
  EXPECT_NEAR((*el.lx)(3), c - std::sin(h * c) / h, 1e-15);
  EXPECT_EQ((*el.maty)(1, 2), c);
}

TEST_F(Tktf, SeriesGiveTheClosedForms) {
  struct row {
    std::vector<double> b;
    double b0;
    int method;
  };
  const row rows[] = {{{0, 2.3}, 0, 2}, {{0.4}, 0.4, 6}, {{0.3, -0.7}, 0.25, 4}, {{0.1, 0.5}, 0.2, 1}, {{0, 0}, 0, 3}};
  for (const row& r : rows) {
    tktf_magnet<double> fast(1.1, r.b, {}, r.method, 3, false, r.b0);
    speed = false;
    tktf_magnet<double> slow(1.1, r.b, {}, r.method, 3, false, r.b0);
    speed = true;
    const auto& a = fast.el;
    const auto& b = slow.el;
    for (int i = 1; i <= 2; ++i) {
      for (int j = 1; j <= 3; ++j) {
        EXPECT_NEAR((*a.matx)(i, j), (*b.matx)(i, j), 1e-13) << r.method << i << j;
        EXPECT_NEAR((*a.maty)(i, j), (*b.maty)(i, j), 1e-13) << r.method << i << j;
        EXPECT_NEAR((*a.rmatx)(i, j), (*b.rmatx)(i, j), 1e-13) << r.method << i << j;
        EXPECT_NEAR((*a.rmaty)(i, j), (*b.rmaty)(i, j), 1e-13) << r.method << i << j;
      }
    }
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NEAR((*a.lx)(i), (*b.lx)(i), 1e-13) << r.method << i;
      EXPECT_NEAR((*a.rlx)(i), (*b.rlx)(i), 1e-13) << r.method << i;
    }
  }
}

TEST_F(Tktf, SeriesWithoutTermsLeaveTheIdentity) {
  const int saved = nmaxi;
  nmaxi = 0;
  speed = false;
  testing::internal::CaptureStdout();
  tktf_magnet<double> m(1.1, {0.2, 0.5}, {}, 2, 1, false, 0.2);
  const std::string out = testing::internal::GetCapturedStdout();
  speed = true;
  nmaxi = saved;
  const std::string line = " EXPSOLR FAILED TO CONVERGE IN     0  ITERATIONS\n";
  EXPECT_EQ(out, line + line + line + line);
  for (const auto* mat : {&*m.el.matx, &*m.el.maty, &*m.el.rmatx, &*m.el.rmaty})
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_EQ((*mat)(i, j), i == j ? 1.0 : 0.0);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ((*m.el.lx)(i), 0.0);
}

TEST_F(Tktf, ReversedFieldSwapsThePlanes) {
  tktf_magnet<double> m(0.9, {0, 1.6}, {}, 6, 3, false);
  const v6 swapped = {start[2], start[3], start[0], start[1], start[4], start[5]};
  v6 a = start, b = swapped;
  m.charge = -1;
  inttkt7r(m.el, a, {});
  m.charge = 1;
  inttkt7r(m.el, b, {});
  const v6 back = {b[2], b[3], b[0], b[1], b[4], b[5]};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], back[i], 1e-18) << i;
}

TEST_F(Tktf, GroupedMethodsEqualThePlainOnes) {
  struct row {
    int grouped, n_grouped, plain, n_plain;
  };
  for (const row& r : {row{1, 4, 2, 2}, row{3, 4, 4, 2}, row{5, 8, 6, 2}, row{3, 2, 4, 1}, row{5, 4, 6, 1}}) {
    for (bool time : {false, true}) {
      internal_state k;
      k.time = time;
      const std::vector<double> b = {0.05, 0.9, -0.6, 0.4}, a = {0.01, 0.2, 0.1};
      tktf_magnet<double> g(0.9, b, a, r.grouped, r.n_grouped, false, 0.05, 0.7);
      tktf_magnet<double> p(0.9, b, a, r.plain, r.n_plain, false, 0.05, 0.7);
      v6 xg = start, xp = start;
      inttkt7r(g.el, xg, k);
      inttkt7r(p.el, xp, k);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(xg[i], xp[i], 1e-13) << r.grouped << time << " " << i;
    }
  }
}

TEST_F(Tktf, FieldFreeStepsAreTheDrift) {
  const int nst_of[] = {0, 4, 2, 4, 2, 8, 2};
  for (int method = 1; method <= 6; ++method) {
    for (int mode = 0; mode < 8; ++mode) {
      internal_state k;
      k.time = mode & 1;
      k.totalpath = (mode >> 1) & 1;
      const bool exact = mode & 4;
      tktf_magnet<double> m(1.3, {0, 0}, {}, method, nst_of[method], exact, 0, 0.7);
      v6 x = start, d = start;
      inttkt7r(m.el, x, k);
      driftr(1.3, 1.3, 0.7, k, exact, k.time, d);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], d[i], 2e-15) << method << " " << mode << " " << i;
    }
  }
}

TEST_F(Tktf, GroupCountZeroOnlyDrifts) {
  // Method 5 with 2 steps has no group of 4: no kick, no division by 0.
  tktf_magnet<double> m(1.3, {0.3, 0.9, 0.5}, {}, 5, 2, false);
  tktf_magnet<double> free(1.3, {0, 0.9}, {}, 5, 2, false);
  v6 x = start, d = start;
  inttkt7r(m.el, x, {});
  inttkt7r(free.el, d, {});
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::isfinite(x[i]));
    EXPECT_NEAR(x[i], d[i], 1e-17);
  }
}

TEST_F(Tktf, MissingQuadrupoleEntryCountsZero) {
  tktf_magnet<double> one(0.8, {0.02}, {0.01}, 4, 2, false, 0.01), two(0.8, {0.02, 0}, {0.01, 0}, 4, 2, false, 0.01);
  v6 a = start, b = start;
  inttkt7r(one.el, a, {});
  inttkt7r(two.el, b, {});
  EXPECT_EQ(a, b);
}

TEST_F(Tktf, UnsupportedMethodsPrintOncePerStep) {
  struct row {
    int method, f;
  };
  for (const row& r : {row{7, 1}, row{1, 0}}) {
    tktf_magnet<double> m(0.8, {0, 0.5}, {}, r.method, 3, false);
    m.el.kick_spacing = r.f;
    v6 x = start;
    testing::internal::CaptureStdout();
    inttkt7r(m.el, x, {});
    const std::string line = " THE METHOD     " + std::to_string(r.method) + "  IS NOT SUPPORTED\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line + line);
    EXPECT_EQ(x, start);
  }
}

TEST_F(Tktf, WholeElementIsFacesAroundTheSteps) {
  for (int method : {6, 7}) {
    tktf_magnet<double> m(0.8, {0.01, 1.2, 0.5}, {}, method, 2, false);
    m.p.permfringe = 3;
    v6 x = start, y = start;
    testing::internal::CaptureStdout();
    sympinttkt7r(m.el, x, {});
    const std::string out = testing::internal::GetCapturedStdout();
    fringe_straightr(nullptr, nullptr, nullptr, &m.el, y, {}, 1);
    inttkt7r(m.el, y, {});
    fringe_straightr(nullptr, nullptr, nullptr, &m.el, y, {}, 2);
    EXPECT_EQ(x, y) << method;
    EXPECT_EQ(out, method == 7 ? " THE METHOD     7  IS NOT SUPPORTED\n THE METHOD     7  IS NOT SUPPORTED\n" : "");
  }
}

TEST_F(Tktf, RecordingPassStoresTheUnchangedVector) {
  tktf_magnet<double> m(0.8, {0.01, 0.5}, {}, 2, 3, false);
  vok::element e;
  vok::s_status::alloc_p(e.p);
  e.p->nst = 3;
  vok::fibre f;
  f.mag = &e;
  vok::mid_orbit mid;
  vok::s_def_all_kinds::alloc_fibre(mid, f);
  v6 x = start;
  sympinttkt7r(m.el, x, {}, &mid);
  EXPECT_EQ(x, start);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(mid.x(i), start) << i;
  vok::kill_midr(mid);
  vok::s_status::dealloc_p(e.p);
}

class TktfPoly : public poly_test::PolyReal {};

TEST_F(TktfPoly, PlainRealsGiveTheRealFormsNumbers) {
  for (bool knob_mode : {false, true}) {
    vok::definition::knob = knob_mode;
    for (int method = 1; method <= 6; ++method) {
      for (int mode = 0; mode < 4; ++mode) {
        internal_state k;
        k.time = mode & 1;
        const bool exact = mode & 2;
        const std::vector<double> b = {0.05, 0.9, -0.6, 0.4}, a = {0.01, 0.2, 0.1};
        tktf_magnet<double> r(0.9, b, a, method, 8, exact, 0.05, 0.7);
        tktf_magnet<real_8> p(0.9, b, a, method, 8, exact, 0.05, 0.7);
        v6 xr = start;
        p6 xp;
        for (int i = 0; i < 6; ++i) straight_test::ready(xp[i], start[i]);
        inttkt7r(r.el, xr, k);
        inttkt7d(p.el, xp, k);
        // Knob mode makes the polymorphic matrices by their series.
        const double tol = knob_mode ? 1e-15 : 0.0;
        for (int i = 0; i < 6; ++i) {
          EXPECT_EQ(xp[i].kind, 1);
          EXPECT_NEAR(xp[i].r, xr[i], tol * (1 + std::abs(xr[i]))) << knob_mode << method << mode << " " << i;
          pt::k_opt(xp[i]);
        }
      }
    }
  }
}

TEST_F(TktfPoly, LinearMapIsTheRealJacobianAndSymplectic) {
  for (int method = 1; method <= 6; ++method) {
    for (int mode = 0; mode < 4; ++mode) {
      internal_state k;
      k.time = mode & 1;
      const bool exact = mode & 2;
      const std::vector<double> b = {0.05, 0.9, -0.6, 0.4}, a = {0.01, 0.2, 0.1};
      tktf_magnet<double> r(0.9, b, a, method, 8, exact, 0.05, 0.7);
      tktf_magnet<real_8> p(0.9, b, a, method, 8, exact, 0.05, 0.7);
      p6 x;
      for (int i = 0; i < 6; ++i) x[i] = series(start[i], 1.0, i + 1);
      inttkt7d(p.el, x, k);
      double lin[6][6], jac[6][6];
      straight_test::linear_part(x, lin);
      straight_test::central_jacobian([&](v6& y) { inttkt7r(r.el, y, k); }, start, jac);
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(lin[i][j], jac[i][j], 1e-8) << method << mode << " " << i << j;
      EXPECT_LT(loss_test::symplectic_error(lin), 1e-13) << method << " " << mode;
    }
  }
}

TEST_F(TktfPoly, QuadrupoleKnobDerivativeAndPlainMatricesAfter) {
  const double kq = 1.4, eps = 1e-6;
  tktf_magnet<real_8> p(0.9, {0.02, kq, 0.3}, {}, 6, 4, false);
  pt::k_opt(p.bn.v[1]);
  p.bn.v[1] = knob(kq, 1, 1.0);
  p6 x;
  for (int i = 0; i < 6; ++i) straight_test::ready(x[i], start[i]);
  inttkt7d(p.el, x, {});
  double fd[2];
  for (int s = 0; s < 2; ++s) {
    tktf_magnet<double> r(0.9, {0.02, kq + (s ? -eps : eps), 0.3}, {}, 6, 4, false);
    v6 y = start;
    inttkt7r(r.el, y, {});
    fd[s] = y[0];
  }
  ASSERT_EQ(x[0].kind, 2);
  EXPECT_NEAR(poly_test::coef(x[0].t, {0, 0, 0, 0, 0, 0, 1}), (fd[0] - fd[1]) / (2 * eps), 1e-8);
  EXPECT_EQ(p.bn(2).kind, 3);
  tktf_magnet<double> plain(0.9, {0.02, kq, 0.3}, {}, 6, 4, false);
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ((*p.el.matx)(i, j).kind, 1);
      EXPECT_NEAR((*p.el.matx)(i, j).r, (*plain.el.matx)(i, j), 1e-15);
      EXPECT_NEAR((*p.el.maty)(i, j).r, (*plain.el.maty)(i, j), 1e-15);
    }
  }
  for (auto& v : x) pt::k_opt(v);
}

}  // namespace
