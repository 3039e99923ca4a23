#include <gtest/gtest.h>

#include <cmath>

#include "frame_fixture.hpp"
#include "vok/tracking/s_frame.hpp"

namespace {

namespace sf = vok::s_frame;
using namespace frame_fixture;

TEST(FramePatches, InverseAfterForwardRestoresTheFrameInBothConventions) {
  auto r = make_rng(21);
  for (int n = 0; n < 100; ++n) {
    const basis3 ent = random_basis(r.get());
    const basis3 exi = random_basis(r.get());
    const point3 a = random_point(r.get(), 3.0);
    const point3 b = random_point(r.get(), 3.0);
    point3 d, ang, b2;
    basis3 exi2;
    sf::find_patch_b(a, ent, b, exi, d, ang);
    EXPECT_LE(std::fabs(ang[1]), M_PI / 2);
    sf::inverse_find_patch(a, ent, d, ang, b2, exi2);
    expect_near(b2, b, 1e-13);
    expect_near(exi2, exi, 1e-13);
    sf::find_patch_kesp0(a, ent, b, exi, d, ang);
    EXPECT_LE(std::fabs(ang[0]), M_PI / 2);
    sf::inverse_find_patch_kesp(a, ent, d, ang, b2, exi2);
    expect_near(b2, b, 1e-13);
    expect_near(exi2, exi, 1e-13);
  }
}

TEST(FramePatches, SingleAxisTurnsInBothConventions) {
  const double t = 0.3, c = std::cos(t), s = std::sin(t);
  struct row {
    basis3 f;
    point3 turn, vok_ang, kesp_ang;
  };
  const row table[] = {
      {{{{1, 0, 0}, {0, c, s}, {0, -s, c}}}, {t, 0, 0}, {t, 0, 0}, {-t, 0, 0}},
      {{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}}, {0, t, 0}, {0, t, 0}, {0, -t, 0}},
      {{{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}}, {0, 0, t}, {0, 0, t}, {0, 0, t}},
  };
  for (const row& k : table) {
    point3 ang;
    sf::compute_entrance_angle(vok::global_frame, k.f, ang);
    expect_near(ang, k.vok_ang, 1e-15);
    sf::compute_entrance_angle_kesp(vok::global_frame, k.f, ang);
    expect_near(ang, k.kesp_ang, 1e-15);
    basis3 turned;
    sf::geo_rotab_no_vec(vok::global_frame, turned, k.turn);
    expect_near(turned, k.f, 1e-15);
  }
}

TEST(FramePatches, DegeneratePairsGiveZeroAngles) {
  // F_z = E_x exactly: the first pair is (0, 0), the second angle takes the turn
  const basis3 f = {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
  point3 ang;
  sf::compute_entrance_angle(vok::global_frame, f, ang);
  expect_near(ang, {0, -M_PI / 2, 0}, 1e-15);
  const basis3 zeros{};
  for (auto angle : {sf::compute_entrance_angle, sf::compute_entrance_angle_kesp}) {
    angle(vok::global_frame, zeros, ang);
    EXPECT_EQ(ang, (point3{0, 0, 0}));
    angle(f, f, ang);
    expect_near(ang, {0, 0, 0}, 1e-15);
  }
}

TEST(FramePatches, TranslationIsReadInTheDestinationOrStartingAxes) {
  const basis3 exi = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
  point3 d, ang;
  sf::find_patch_kesp0({0, 0, 0}, vok::global_frame, {1, 0, 0}, exi, d, ang);
  expect_near(d, {1, 0, 0}, 0);
  expect_near(ang, {0, 0, M_PI / 2}, 1e-15);
  sf::find_patch_b({0, 0, 0}, vok::global_frame, {1, 0, 0}, exi, d, ang);
  expect_near(d, {0, -1, 0}, 0);
  expect_near(ang, {0, 0, M_PI / 2}, 1e-15);
}

TEST(FramePatches, ScalarOfAxes) {
  auto r = make_rng(22);
  const basis3 e = random_basis(r.get());
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(sf::compute_scalar(e, i, e, j), i == j ? 1.0 : 0.0, 1e-15);
  EXPECT_EQ(sf::compute_scalar(vok::global_frame, 3, e, 2), e[1][2]);
}

}  // namespace
