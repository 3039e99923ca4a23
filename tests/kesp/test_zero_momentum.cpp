// A particle with no momentum at all (pz = -1, no transverse momentum) has no
// slope and no speed: no body carries it, no RF clock reads it and no step in
// time moves it. Entering any element but a gun it is lost there as a
// particle below no momentum is (lost_z_aperture), by every method, either
// orientation and direction, whole, cut in parts or superposed; the run goes
// on, and the element tracks an ordinary start as before. A gun starts its
// particle from rest (its own tests).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/element_slice.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/valid_methods.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "tests/kesp/kind_sweep_cases.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class ZeroMomentum : public single_elements::fixture<ZeroMomentum> {
 public:
  static constexpr const char* lattice_text = R"(
D: drift, l = 0.5
Q: quadrupole, l = 0.3, k1 = 0.5
SX: sextupole, l = 0.3, k2 = 5
B: sbend, l = 1.46, angle = 0.205, e1 = 0.1, fint = 0.5, hgap = 0.02
SOL: solenoid, l = 1, ks = 0.2
SEP: elseparator, l = 1, hkick = 1e-3, vkick = 2e-4
K0: kicker, hkick = 1e-3
RF: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8
LC: lcavity, l = 0.5, gradient = 2e6, rf_frequency = 5e8
W: wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = planar_model
EMC: em_field, l = 0.5, field_calc = fieldmap, cylindrical_map = {m = 1, harmonic = 0, dz = 0.25, b_coef_re = (0.2, 0.1)}
RFS: RF
QS: Q
MR: marker, superimpose, ref = RFS, offset = 0.07
MQ: marker, superimpose, ref = QS, offset = -0.05
DD: drift, l = 0.1
L: line = (D, Q, SX, B, SOL, SEP, K0, RF, LC, W, EMC, --Q, --B, --SOL, --RF, --LC, --EMC, RFS, DD, --QS, DD)
use, L
)";
  static constexpr const char* folder = "zero_momentum";

 protected:
  void SetUp() override {
    fixture::SetUp();
    saved_spin_ = kesp_com.spin_tracking_on;
    saved_stop_ = sim_utils::global_com.stop_on_error;
    kesp_com.spin_tracking_on = true;
    // A stop would end the suite, not fail the case.
    sim_utils::global_com.stop_on_error = false;
  }
  void TearDown() override {
    kesp_com.spin_tracking_on = saved_spin_;
    sim_utils::global_com.stop_on_error = saved_stop_;
  }
  bool saved_spin_ = false, saved_stop_ = true;

  static ele_struct* super_slave_of(const std::string& host) {
    branch_struct& b = lat_->branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].slave_status == super_slave && pointer_to_lord(b.ele[i], 1)->name == host) return &b.ele[i];
    return nullptr;
  }

  // e from vec at the end a particle of that direction enters by.
  static coord_struct pass(ele_struct& e, int method, const std::array<double, 6>& vec, int dir) {
    const int own = e.tracking_method;
    e.tracking_method = method;
    e.spin_tracking_method = tracking;
    coord_struct start, end;
    init_coord(start, vec, &e, dir > 0 ? upstream_end : downstream_end, species(), dir);
    start.spin = kind_sweep::spin0;
    track1(start, e, param(), end);
    e.tracking_method = own;
    return end;
  }
};

struct cut_case {
  const char* name;
  int orientation;
  int form;  // 0 whole, 1 first half, 2 middle third, 3 first super slave
};

TEST_F(ZeroMomentum, IsLostAtTheElementByEveryMethodWayAndPart) {
  std::vector<cut_case> cases;
  for (const char* n : {"D", "Q", "SX", "B", "SOL", "SEP", "K0", "RF", "LC", "W", "EMC"}) cases.push_back({n, 1, 0});
  for (const char* n : {"Q", "B", "SOL", "RF", "LC", "EMC"}) cases.push_back({n, -1, 0});
  for (const char* n : {"Q", "B", "RF", "LC"})
    for (int form : {1, 2}) cases.push_back({n, n[0] == 'B' ? -1 : 1, form});
  cases.push_back({"RFS", 1, 3});
  cases.push_back({"QS", -1, 3});

  const std::vector<std::array<double, 6>> at_rest = {{0, 0, 0, 0, 0, -1}, {1e-3, 0, -2e-3, 0, 0, -1}};
  const std::array<double, 6> near = {1e-3, 1e-4, -5e-4, 2e-4, 0, 1e-3};
  for (const cut_case& c : cases) {
    ele_struct part;
    ele_struct* whole = c.form == 3 ? super_slave_of(c.name) : &ele_of(c.name, c.orientation);
    ASSERT_NE(whole, nullptr) << c.name;
    ele_struct* e = whole;
    if (c.form == 1 || c.form == 2) {
      const double len = whole->value[l];
      bool err = true;
      create_element_slice(part, *whole, c.form == 1 ? len / 2 : len / 3, c.form == 1 ? 0 : len / 3, param(),
                           c.form == 1, false, err);
      ASSERT_FALSE(err) << c.name;
      e = &part;
    }
    for (const kind_sweep::method_name& m : kind_sweep::methods) {
      if (!valid_tracking_method(*whole, species(), m.method)) continue;
      // A part goes by the method a run gives it.
      const int method = e == &part ? part_method(*whole, m.method, false) : m.method;
      for (int dir : {1, -1}) {
        // The Taylor map of a cavity is not run backwards (a stop of the lattice's choice).
        if (dir < 0 && method == taylor && (whole->key == rfcavity || whole->key == lcavity)) continue;
        const std::string what = std::string(c.orientation < 0 ? "--" : "") + c.name + " form " +
                                 std::to_string(c.form) + " by " + m.name + " direction " + std::to_string(dir);
        const coord_struct before = pass(*e, method, near, dir);
        for (const std::array<double, 6>& vec : at_rest) {
          const coord_struct end = pass(*e, method, vec, dir);
          EXPECT_EQ(end.state, lost_z_aperture) << what << " x " << vec[0];
          EXPECT_EQ(end.vec[5], -1) << what;
          EXPECT_EQ(end.vec[0], vec[0]) << what;
          EXPECT_EQ(end.location, dir > 0 ? upstream_end : downstream_end) << what;
        }
        const coord_struct after = pass(*e, method, near, dir);
        ASSERT_EQ(before.state, alive) << what;
        EXPECT_EQ(after.state, alive) << what;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(after.vec[i], before.vec[i]) << what << " " << i;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(after.spin[i], before.spin[i]) << what << " spin " << i;
      }
    }
  }
}

// Next to no momentum, in a cavity's field: by the Runge-Kutta methods the
// field takes it to rest or speeds it on, at a phase that turns with every
// bit of its start (its clock runs as 1 / beta). Brought to rest it is lost
// as below no momentum, whichever way it runs. It once stopped the run where
// a step asked the RF clock at rest, or was marked lost for a field that
// failed.
TEST_F(ZeroMomentum, IsLostWhereTheFieldBringsItToRest) {
  for (int orientation : {1, -1}) {
    ele_struct& lc = ele_of("LC", orientation);
    ele_struct half;
    bool err = true;
    create_element_slice(half, lc, lc.value[l] / 2, 0, param(), true, false, err);
    ASSERT_FALSE(err);
    for (int dir : {1, -1})
      for (const int method : {runge_kutta, fixed_step_runge_kutta})
        for (int k = 0; k < 40; ++k) {
          const std::array<double, 6> start = {0, 0, 0, 0, 1e-3 * (k % 5), -1 + (k / 5 + 1) * 1e-15};
          const coord_struct end = pass(half, method, start, dir);
          const std::string what = std::string(orientation < 0 ? "--" : "") + "LC by " +
                                   std::string(tracking_method_name[method]) + " direction " + std::to_string(dir) +
                                   " start " + std::to_string(k);
          for (double v : end.vec) EXPECT_FALSE(std::isnan(v)) << what;
          // Lost with next to none of its momentum left: lost as at rest.
          if (end.state != alive && end.vec[5] < -0.99) EXPECT_EQ(end.state, lost_z_aperture) << what;
        }
  }
}

}  // namespace
