// Patches joining two fibres, from the survey frames of their faces.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace {

namespace fb = vok::s_fibre_bundle;
namespace sf = vok::s_frame;
using vok::basis3;
using vok::fibre;
using vok::point3;

// Two one-metre drifts along z, the second starting where the first ends
// (plus `shift`), the second's faces turned by `turn`; free fibres.
struct junction {
  fibre* f1 = nullptr;
  fibre* f2 = nullptr;
  junction(point3 shift, point3 turn, int dir2 = 1) {
    fb::alloc_fibre(f1);
    fb::alloc_fibre(f2);
    f1->next = f2;
    f1->mag->p->p0c = 1;
    f2->mag->p->p0c = 1;
    vok::magnet_frame& m1 = *f1->chart->f;
    m1.a = point3{0, 0, 0};
    m1.ent = vok::global_frame;
    m1.b = point3{0, 0, 1};
    m1.exi = vok::global_frame;
    basis3 e = vok::global_frame;
    sf::geo_rota_no_vec(e, turn, 1);
    const point3 start{shift[0], shift[1], 1 + shift[2]};
    vok::magnet_frame& m2 = *f2->chart->f;
    *f2->dir = dir2;
    if (dir2 == 1) {
      m2.a = start;
      m2.ent = e;
      m2.b = point3{start[0] + e[2][0], start[1] + e[2][1], start[2] + e[2][2]};
      m2.exi = e;
    } else {
      // crossed backwards: its exit face is where the beam comes in
      basis3 back = e;
      sf::geo_rota_no_vec(back, {std::numbers::pi, 0, 0}, 1);
      m2.b = start;
      m2.exi = back;
      m2.a = point3{start[0] + e[2][0], start[1] + e[2][1], start[2] + e[2][2]};
      m2.ent = back;
    }
  }
  ~junction() {
    fb::dealloc_fibre(f1);
    fb::dealloc_fibre(f2);
  }
};

void expect_near(const point3& x, const point3& y, double tol) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k], y[k], tol) << k;
}

TEST(Patches, EndOfAnOpenLineHasNothingToPatch) {
  junction j({0.01, 0, 0}, {0, 0, 0});
  j.f1->next = nullptr;
  *j.f1->patch->patch = 2;
  bool ok = false;
  fb::find_patch_0(*j.f1, nullptr, std::nullopt, std::nullopt, std::nullopt, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(*j.f1->patch->patch, 2);  // left as it was
}

TEST(Patches, ShiftedSecondDriftIsStoredAtTheFirstExit) {
  junction j({0.01, -0.02, 0.03}, {0, 0, 0});
  j.f1->patch->time = 3;
  j.f1->patch->b_t = 0.5;
  bool ok = false;
  fb::find_patch_0(*j.f1, nullptr, std::nullopt, std::nullopt, std::nullopt, &ok);
  EXPECT_TRUE(ok);
  expect_near(*j.f1->patch->b_d, {0.01, -0.02, 0.03}, 1e-15);
  expect_near(*j.f1->patch->b_ang, {0, 0, 0}, 1e-15);
  EXPECT_EQ(*j.f1->patch->patch, 2);
  EXPECT_EQ(*j.f1->patch->energy, 0);  // equal momenta
  EXPECT_EQ(*j.f1->patch->time, 1);    // the junction's time patch goes
  EXPECT_EQ(*j.f1->patch->b_t, 0.0);
  EXPECT_EQ(*j.f1->patch->b_x1, 1);
  EXPECT_EQ(*j.f1->patch->b_x2, 1);
  EXPECT_EQ(*j.f2->patch->patch, 0);
}

TEST(Patches, StoredPatchCarriesTheExitOntoTheNextEntrance) {
  for (bool next : {false, true}) {
    junction j({0.01, -0.02, 0.03}, {0.1, -0.2, 0.3});
    fb::find_patch_0(*j.f1, j.f2, next);
    const vok::patch& p = next ? *j.f2->patch : *j.f1->patch;
    const point3 d = next ? *p.a_d : *p.b_d;
    const point3 ang = next ? *p.a_ang : *p.b_ang;
    EXPECT_EQ(*p.patch, next ? 1 : 2);
    point3 b{};
    basis3 exi{};
    sf::inverse_find_patch(*j.f1->chart->f->b, *j.f1->chart->f->exi, d, ang, b, exi);
    expect_near(b, *j.f2->chart->f->a, 1e-12);
    for (int k = 0; k < 3; ++k) expect_near(exi[k], (*j.f2->chart->f->ent)[k], 1e-12);
  }
}

TEST(Patches, PrecisionAboveShiftAndTurnClearsTheFlag) {
  junction j({1e-9, 0, 0}, {1e-9, 0, 0});
  j.f1->patch->patch = 3;
  j.f2->mag->p->p0c = 1 + 1e-8;  // energy patch asked, then dropped by prec
  fb::find_patch_0(*j.f1, nullptr, false, std::nullopt, 1e-6);
  EXPECT_EQ(*j.f1->patch->patch, 1);
  EXPECT_EQ(*j.f1->patch->energy, 0);
  expect_near(*j.f1->patch->b_d, {0, 0, 0}, 0);
  fb::find_patch_0(*j.f1);  // without prec the flag is set even for tiny patches
  EXPECT_EQ(*j.f1->patch->patch, 3);
  EXPECT_EQ(*j.f1->patch->energy, 2);
}

TEST(Patches, ReversedSecondFibreFlips) {
  junction j({0, 0, 0}, {0, 0, 0}, -1);
  bool ok = false;
  fb::find_patch_0(*j.f1, nullptr, std::nullopt, std::nullopt, 1e-12, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(*j.f1->patch->b_x1, 1);
  EXPECT_EQ(*j.f1->patch->b_x2, -1);
  expect_near(*j.f1->patch->b_ang, {0, 0, 0}, 1e-12);
  EXPECT_EQ(*j.f1->patch->patch, 2);  // opposite directions: a turn is never dropped
  int need = 0;
  fb::check_need_patch(*j.f1, nullptr, 1e-12, need);
  EXPECT_EQ(need, 10);
}

// A reversed fibre is entered by its exit face turned by half a turn about
// that face's own first axis: the first axis kept, the other two reversed.
// About the global x, a face that is pitched and tilted would come out
// mirrored, and a patch into it would leave the particle off the face.
TEST(Patches, AReversedFibreIsEnteredByItsExitFaceTurnedAboutItsOwnAxis) {
  for (const point3 turn : {point3{0.02, 0.03, 0.3}, point3{-0.01, std::numbers::pi - 0.04, -0.2}}) {
    junction j({0, 0, 0}, {0, 0, 0}, -1);
    basis3 e = vok::global_frame;
    sf::geo_rota_no_vec(e, turn, 1);
    vok::magnet_frame& m2 = *j.f2->chart->f;
    m2.b = point3{1e-3, -2e-3, 1.01};
    m2.exi = e;
    bool ok = false;
    fb::find_patch_0(*j.f1, nullptr, std::nullopt, std::nullopt, std::nullopt, &ok);
    EXPECT_EQ(*j.f1->patch->b_x2, -1);
    point3 b{};
    basis3 exi{};
    sf::inverse_find_patch(*j.f1->chart->f->b, *j.f1->chart->f->exi, *j.f1->patch->b_d, *j.f1->patch->b_ang, b, exi);
    expect_near(b, *m2.b, 1e-12);
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(exi[k][i], (k == 0 ? 1 : -1) * e[k][i], 1e-12) << k << i;
  }
}

TEST(Patches, FacesPastAQuarterTurnCannotBePatched) {
  struct row {
    double angle;
    bool ok;
  };
  for (row r : {row{0.5 * std::numbers::pi - 1e-9, true}, row{0.5 * std::numbers::pi + 0.1, false}}) {
    junction j({0, 0, 0}, {0, r.angle, 0});
    bool ok = !r.ok;
    fb::find_patch_0(*j.f1, nullptr, std::nullopt, std::nullopt, std::nullopt, &ok);
    EXPECT_EQ(ok, r.ok) << r.angle;
    int need = 0;
    testing::internal::CaptureStdout();
    fb::check_need_patch(*j.f1, nullptr, 1e-12, need);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(need < 0, !r.ok);
  }
}

TEST(Patches, MissingFrameLeavesOnlyTheEnergyPatch) {
  junction j({0, 0, 0}, {0, 0, 0});
  j.f2->chart->f.reset();
  j.f2->mag->p->p0c = 2;
  testing::internal::CaptureStdout();
  fb::find_patch_0(*j.f1);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("NO GEOMETRIC PATCHING POSSIBLE : EITHER NO FRAMES IN VOK OR NO PATCHES"), std::string::npos);
  EXPECT_EQ(*j.f1->patch->energy, 2);
  EXPECT_EQ(*j.f1->patch->patch, 0);
}

}  // namespace
