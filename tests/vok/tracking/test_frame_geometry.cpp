#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "frame_fixture.hpp"
#include "vok/tracking/s_frame.hpp"

namespace {

namespace sf = vok::s_frame;
using namespace frame_fixture;

TEST(FrameGeometry, CoreTurnWithoutBasisFollowsTheAxisConventions) {
  const double t = 0.7, c = std::cos(t), s = std::sin(t);
  struct row {
    point3 a, ang, b;
  };
  const row table[] = {
      {{1, 0, 0}, {0, 0, t}, {c, s, 0}},  // x towards y
      {{1, 0, 0}, {0, t, 0}, {c, 0, s}},  // x towards z: -t about y
      {{0, 1, 0}, {t, 0, 0}, {0, c, s}},  // y towards z
  };
  auto r = make_rng(11);
  for (const row& k : table) {
    const basis3 ent = random_basis(r.get());
    basis3 exi;
    point3 b;
    sf::geo_rotb(ent, exi, k.a, b, k.ang);
    expect_near(b, k.b, 1e-15);
    expect_rotation(exi, 1e-14);
  }
}

TEST(FrameGeometry, TurnAboutOwnAxesMovesTheRightRows) {
  // (0, t, 0) about a basis's own axes: y stays, x and z turn in their plane
  // with z towards -x.
  auto r = make_rng(12);
  const double t = 0.4, c = std::cos(t), s = std::sin(t);
  for (int n = 0; n < 10; ++n) {
    const basis3 e = random_basis(r.get());
    basis3 f = e;
    sf::geo_rotab_no_vec(f, f, {0, t, 0}, &f);  // output, input and axes alias
    basis3 want;
    for (int j = 0; j < 3; ++j) {
      want[0][j] = c * e[0][j] + s * e[2][j];
      want[1][j] = e[1][j];
      want[2][j] = -s * e[0][j] + c * e[2][j];
    }
    expect_near(f, want, 1e-14);
  }
}

TEST(FrameGeometry, InverseSenseRestoresBasisAndPoint) {
  auto r = make_rng(13);
  for (int n = 0; n < 50; ++n) {
    const basis3 e0 = random_basis(r.get());
    const basis3 axes = random_basis(r.get());
    const point3 a0 = random_point(r.get());
    const point3 ang = random_point(r.get());
    basis3 e = e0;
    point3 a = a0;
    sf::geo_rota(e, a, ang, 1, &axes);
    sf::geo_rota(e, a, ang, 2, &axes);
    expect_near(e, e0, 5e-15);  // a few units in the last place
    expect_near(a, a0, 1e-14);  // |a| up to about 3
    basis3 g = e0;
    sf::geo_rota_no_vec(g, ang, 1);
    sf::geo_rota_no_vec(g, ang, -1);
    expect_near(g, e0, 5e-15);
  }
}

TEST(FrameGeometry, RotateFrameIsRigid) {
  auto r = make_rng(14);
  for (int n = 0; n < 20; ++n) {
    std::unique_ptr<vok::magnet_frame> f;
    sf::alloc_f(f);
    f->a = random_point(r.get());
    f->o = random_point(r.get());
    f->b = random_point(r.get());
    f->ent = random_basis(r.get());
    f->mid = random_basis(r.get());
    f->exi = random_basis(r.get());
    const vok::magnet_frame before = *f;
    const point3 omega = random_point(r.get());
    const basis3 axes = random_basis(r.get());
    sf::rotate_frame(*f, omega, random_point(r.get()), 1, &axes);
    const point3* p0[] = {&*before.a, &*before.o, &*before.b, &omega};
    const point3* p1[] = {&*f->a, &*f->o, &*f->b, &omega};
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) EXPECT_NEAR(distance(*p1[i], *p1[j]), distance(*p0[i], *p0[j]), 1e-14);
    for (const auto* m : {&*f->ent, &*f->mid, &*f->exi}) expect_rotation(*m, 1e-14);
  }
}

TEST(FrameGeometry, RotateFrameAboutItsOwnEntranceKeepsIt) {
  std::unique_ptr<vok::magnet_frame> f;
  sf::alloc_f(f);
  f->a = point3{1, 2, 3};
  f->o = point3{1, 2, 4};
  f->b = point3{1, 2, 5};
  // omega and the axes are parts of the frame being turned
  sf::rotate_frame(*f, *f->a, {0, 0.5 * M_PI, 0}, 1, &*f->ent);
  expect_near(*f->a, {1, 2, 3}, 1e-15);
  expect_near(*f->o, {0, 2, 3}, 1e-15);  // z turned towards -x
  expect_near(*f->b, {-1, 2, 3}, 1e-15);
}

TEST(FrameGeometry, TranslationsUndoAndReadTheirInputsFirst) {
  std::unique_ptr<vok::magnet_frame> f;
  sf::alloc_f(f);
  const basis3 turned = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
  f->a = point3{1, 0, 0};
  f->o = point3{2, 0, 0};
  f->b = point3{3, 0, 0};
  f->ent = turned;
  // d is the frame's own entrance origin: every origin moves by its old value
  sf::translate_frame(*f, *f->a, 1, &*f->ent);
  expect_near(*f->a, {1, 1, 0}, 0);
  expect_near(*f->o, {2, 1, 0}, 0);
  expect_near(*f->b, {3, 1, 0}, 0);
  sf::translate_frame(*f, {1, 0, 0}, -1, &turned);
  expect_near(*f->a, {1, 0, 0}, 0);
  expect_near(*f->b, {3, 0, 0}, 0);
  EXPECT_EQ(*f->ent, turned);

  point3 p{1, 1, 1};
  sf::geo_tra(p, turned, {1, 2, 3}, 2);
  expect_near(p, {-3, 3, 7}, 0);
  sf::translate_point(p, {1, 2, 3}, -2, &turned);
  expect_near(p, {1, 1, 1}, 0);
  sf::translate_point(p, {1, 2, 3});
  expect_near(p, {2, 3, 4}, 0);
}

TEST(FrameGeometry, ChangeOfBasis) {
  auto r = make_rng(15);
  const basis3 e = random_basis(r.get());
  const basis3 f = random_basis(r.get());
  const point3 v = random_point(r.get());
  point3 w, g, back;
  sf::change_basis(v, e, w, e);
  expect_near(w, v, 1e-15 * 4);
  sf::change_basis(v, e, g, vok::global_frame);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(g[j], v[0] * e[0][j] + v[1] * e[1][j] + v[2] * e[2][j], 1e-15);
  sf::change_basis(v, e, w, f);
  sf::change_basis(w, f, back, e);
  expect_near(back, v, 1e-14);
}

// check_frame's rows against the columns of Q in GSL's QR of the transpose,
// with R's diagonal made positive.
TEST(FrameGeometry, OrthonormalisationMatchesQr) {
  auto r = make_rng(16);
  for (int n = 0; n < 30; ++n) {
    basis3 e;
    for (auto& row : e) row = random_point(r.get());
    gsl_matrix* m = gsl_matrix_alloc(3, 3);
    gsl_matrix* q = gsl_matrix_alloc(3, 3);
    gsl_matrix* rr = gsl_matrix_alloc(3, 3);
    gsl_vector* tau = gsl_vector_alloc(3);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) gsl_matrix_set(m, j, i, e[i][j]);
    gsl_linalg_QR_decomp(m, tau);
    gsl_linalg_QR_unpack(m, tau, q, rr);
    basis3 want;
    for (int i = 0; i < 3; ++i) {
      const double sign = gsl_matrix_get(rr, i, i) < 0 ? -1.0 : 1.0;
      for (int j = 0; j < 3; ++j) want[i][j] = sign * gsl_matrix_get(q, j, i);
    }
    point3 lengths_want;
    for (int i = 0; i < 3; ++i) lengths_want[i] = std::sqrt(dot(e[i], e[i]));
    gsl_vector_free(tau);
    gsl_matrix_free(rr);
    gsl_matrix_free(q);
    gsl_matrix_free(m);
    point3 lengths;
    sf::check_frame(e, lengths);
    expect_near(e, want, 1e-12);
    expect_near(lengths, lengths_want, 1e-14);
  }
  basis3 d = {{{2, 0, 0}, {0, 3, 0}, {0, 0, 4}}};
  point3 lengths;
  sf::check_frame(d, lengths);
  EXPECT_EQ(d, vok::global_frame);
  EXPECT_EQ(lengths, (point3{2, 3, 4}));
}

TEST(FrameGeometry, ZeroRowsAreLeftWithLengthZero) {
  basis3 e = {{{0, 0, 0}, {0, 2, 0}, {0, 0, 0}}};
  point3 lengths;
  sf::check_frame(e, lengths);
  EXPECT_EQ(e, (basis3{{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}}));
  EXPECT_EQ(lengths, (point3{0, 2, 0}));
}

TEST(FrameGeometry, NormalisationThresholdIsOnTheSquaredLength) {
  struct row {
    point3 v;
    double n;
    point3 after;
  };
  const row table[] = {
      {{0, 0, 0}, 0, {0, 0, 0}},
      {{3e-6, 0, 0}, 0, {3e-6, 0, 0}},  // length above 1e-11, square below
      {{0, 4e-6, 0}, 4e-6, {0, 1, 0}},
      {{3, 0, 4}, 5, {0.6, 0, 0.8}},
  };
  for (const row& k : table) {
    point3 v = k.v;
    double n = -1;
    sf::make_normal(v, n);
    EXPECT_NEAR(n, k.n, 1e-20);
    expect_near(v, k.after, 1e-15);
  }
}

}  // namespace
