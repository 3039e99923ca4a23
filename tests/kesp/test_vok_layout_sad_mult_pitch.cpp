// A ring holding a sad_mult whose multipoles are pitched in its solenoid,
// tracked by the standard method: the Taylor library's body has no such
// frame, so no layout of the ring is built (one would not be the ring that
// is tracked), and the refusal names the element, its file and its line.
// Unpitched, the same ring builds; a pitch set after the build is refused
// by the refresh. So is a ring with an electric bend laid on its chord.

#include <gtest/gtest.h>

#include <string>

#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "tests/kesp/vok_bridge_ring_fixture.hpp"

namespace {

using namespace kesp;
using vok_bridge_ring::VokBridgeRing;

class VokLayoutSadMultPitch : public VokBridgeRing {
 protected:
  // The 16-bend ring with S in the middle of it.
  static std::string ring_with(const std::string& sad) {
    std::string text = vok_bridge_ring::lattice_text();
    const std::string line = "RING: line = (16*ARC)";
    text.replace(text.find(line), line.size(), "S: sad_mult, " + sad + "\nRING: line = (8*ARC, S, 8*ARC)");
    return text;
  }
  // The line of the text that defines S, counted from 1.
  static int line_of_s(const std::string& text) {
    const std::size_t at = text.find("S: sad_mult");
    int n = 1;
    for (std::size_t i = 0; i < at; ++i) n += text[i] == '\n';
    return n;
  }
  void build(const std::string& sad, lat_struct& ring_lat) {
    text_ = ring_with(sad);
    ASSERT_TRUE(parse("sad_ring.lat", text_, ring_lat)) << captured();
    sim_utils::out_io_buffer_reset();
    lat_to_vok_layout(ring_lat);
    ring_ = &ring_lat;
  }
  // Its layouts and maps released while the library's set-up still holds.
  void release() {
    if (!ring_) return;
    kill_vok_layouts(*ring_);
    deallocate_lat_pointers(*ring_);
    ring_ = nullptr;
  }
  void TearDown() override {
    release();
    VokBridgeRing::TearDown();
  }
  branch_struct& sad_ring() { return ring_->branch[0]; }
  int ix_s() {
    for (int i = 1; i <= *sad_ring().n_ele_track; ++i)
      if (sad_ring().ele[i].key == sad_mult) return i;
    return -1;
  }
  void expect_refusal_of_s() {
    const std::string said = captured();
    EXPECT_NE(said.find("NO TAYLOR LIBRARY FIBRE OR LAYOUT IS BUILT OF ELEMENT: S"), std::string::npos) << said;
    EXPECT_NE(said.find("FOR ITS X_PITCH_MULT OR Y_PITCH_MULT"), std::string::npos) << said;
    EXPECT_NE(said.find("ELEMENT DEFINED IN FILE: "), std::string::npos) << said;
    EXPECT_NE(said.find("sad_ring.lat"), std::string::npos) << said;
    EXPECT_NE(said.find("AT LINE: " + std::to_string(line_of_s(text_)) + "\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("NOT IMPLEMENTED IN VOK"), std::string::npos) << said;
  }

  std::string text_;
  lat_struct* ring_ = nullptr;
  lat_struct held_;
};

TEST_F(VokLayoutSadMultPitch, PitchedSadMultRingHasNoLayout) {
  for (const char* sad : {"l = 0.5, ks = 0.3, b2 = 0.02, x_pitch_mult = 1e-3",
                          "l = 0.5, ks = 0.3, y_pitch_mult = -2e-4",
                          "l = 0.5, ks = 0.3, b2 = 0.02, x_offset_mult = 1e-3, x_pitch_mult = 2e-4, y_pitch_mult = 3e-4",
                          "l = 0, b2 = 0.02, y_pitch_mult = 1e-3"}) {
    SCOPED_TRACE(sad);
    lat_struct ring_lat;
    build(sad, ring_lat);
    expect_refusal_of_s();
    // Not one fibre: a layout without S, or with S unpitched, is another ring.
    EXPECT_EQ(sad_ring().vok.m_t_layout, nullptr);
    EXPECT_TRUE(sad_ring().vok.layouts.empty());
    for (int i = 0; i <= *sad_ring().n_ele_track; ++i) EXPECT_EQ(sad_ring().ele[i].vok_fibre, nullptr) << i;
    release();
  }
}

TEST_F(VokLayoutSadMultPitch, UnpitchedRingBuildsAndALaterPitchIsRefused) {
  build("l = 0.5, ks = 0.3, b2 = 0.02, x_offset_mult = 1e-3", held_);
  EXPECT_EQ(captured().find("NO TAYLOR LIBRARY FIBRE"), std::string::npos) << captured();
  ASSERT_NE(sad_ring().vok.m_t_layout, nullptr);
  const int i = ix_s();
  ASSERT_GT(i, 0);
  ASSERT_NE(sad_ring().ele[i].vok_fibre, nullptr);

  ele_struct& s = sad_ring().ele[i];
  s.value[y_pitch_mult] = 5e-4;
  set_flags_for_changed_real_attribute(s, &s.value[y_pitch_mult]);
  lattice_bookkeeper(held_);
  expect_refusal_of_s();
}

// The library lays an electric bend as its sector body alone: a ring with
// one it would lay on its chord has no layout, and the bend is named.
TEST_F(VokLayoutSadMultPitch, ARingWithAnElectricBendOnItsChordHasNoLayout) {
  std::string text = vok_bridge_ring::lattice_text();
  const std::string line = "RING: line = (16*ARC)";
  text.replace(text.find(line), line.size(),
               "E: sbend, l = 0.5, angle = 1e-3, vok_field_geometry = straight, b1_elec = 1e3\n"
               "RING: line = (8*ARC, E, 8*ARC)");
  lat_struct ring_lat;
  ASSERT_TRUE(parse("electric_chord_ring.lat", text, ring_lat)) << captured();
  sim_utils::out_io_buffer_reset();
  lat_to_vok_layout(ring_lat);
  ring_ = &ring_lat;
  const std::string said = captured();
  EXPECT_NE(said.find("NO TAYLOR LIBRARY FIBRE OR LAYOUT IS BUILT OF ELEMENT: E\n"), std::string::npos) << said;
  EXPECT_NE(said.find("WHICH IS A: Sbend\n"), std::string::npos) << said;
  EXPECT_NE(said.find("FOR ITS ELECTRIC MULTIPOLES ON ITS CHORD OR AS A TRUE RBEND"), std::string::npos) << said;
  EXPECT_NE(said.find("electric_chord_ring.lat"), std::string::npos) << said;
  EXPECT_EQ(sad_ring().vok.m_t_layout, nullptr);
  for (int i = 0; i <= *sad_ring().n_ele_track; ++i) EXPECT_EQ(sad_ring().ele[i].vok_fibre, nullptr) << i;
  release();
}

}  // namespace
