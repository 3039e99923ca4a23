// Elements built by vok's constructors and tracked by the fibre step in kesp
// units against kesp's standard track1 of the same element, fringes off on
// both sides, one muon at the experiment's momentum.

#include <gtest/gtest.h>

#include <numbers>

#include "tests/kesp/vok_track1_fixture.hpp"

namespace {

namespace ml = vok::mad_like;
namespace ss = vok::s_status;
using vok_track1::FibreAgainstTrack1;
using vok_track1::rho;

TEST_F(FibreAgainstTrack1, Drift) {
  build(ml::drft("D", 2.0));
  kesp::ele_struct e = kesp_element(kesp::drift, 2.0);
  EXPECT_LT(difference(e, amplitude(1e-3)), 1e-12);
}

TEST_F(FibreAgainstTrack1, PureSectorBend) {
  const double len = 1.0, angle = len / rho;
  build(ml::sbtilt("B", len, angle));
  kesp::ele_struct e = kesp_bend(len, angle, 0.0);
  EXPECT_LT(difference(e, amplitude(1e-3)), 1e-12);
}

TEST_F(FibreAgainstTrack1, Quadrupole) {
  build(ml::quadtilt("Q", 0.5, 0.5));
  kesp::ele_struct e = vok_compare::quadrupole(0.5, 0.5);
  EXPECT_LT(difference(e, amplitude(1e-4)), 1e-9);
}

TEST_F(FibreAgainstTrack1, RingBend) {
  const double len = 3.723834492, angle = std::numbers::pi / 6, k1 = -0.137 / (rho * rho);
  // In vok's exact model, as the ring builds it; both integrate the field in
  // 60 steps (the standard body composes its exact steps and the gradient's
  // kicks to fourth order).
  ss::exact_model = true;
  ml::el_desc d = ml::sbtilt("B", len, angle);
  d.k_normal[2] = k1;
  d.nst = 60;
  build(d);
  kesp::ele_struct e = kesp_bend(len, angle, k1);
  e.value[kesp::ds_step] = len / 60;
  EXPECT_LT(difference(e, amplitude(1e-4)), 1e-9);
}

}  // namespace
