// A particle's orbit and spin through an element by a map method (taylor,
// symp_map, symp_lie_vok, linear, mad) are those of the same particle
// tracked first through a fresh copy of the lattice, to the last bit,
// whatever went through the element before it: other starts, the other
// charge, a pass backwards, another method's pass (which drops the maps, so
// they are made again), particles the library loses and a generating
// function symp_map cannot make. An element's map is made once, about the
// axis, whichever particle calls for it first; state the library leaves
// behind (a loss flag, its series engine switched off) would show here.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* history_lattice = R"(
Q: quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, x_pitch = 2e-4, tilt = 0.2
B: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02
SX: sextupole, l = 0.3, k2 = 5, y_offset = -1e-3, tilt = 0.3
SOL: solenoid, l = 1, ks = 0.2, fringe_type = full
W: wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = planar_model
RF: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.1
SAD: sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, b2 = 0.5
EMF: em_field, l = 0.5
D: drift, l = 0.1
L: line = (Q, B, SX, SOL, W, RF, SAD, D, EMF, D, --Q, --SAD)
use, L
)";

class MapPassHistory : public single_elements::fixture<MapPassHistory> {
 public:
  static constexpr const char* lattice_text = history_lattice;
  static constexpr const char* folder = "map_pass_history";

 protected:
  // A second copy of the same lattice, in which each element meets each
  // method first with the particle compared.
  static void SetUpTestSuite() {
    single_elements::fixture<MapPassHistory>::SetUpTestSuite();
    if (!parsed_) return;
    fresh_ = new lat_struct;
    bool err = true, from_digested = true;
    kesp_parser((dir_ / "elements.lat").string(), *fresh_, false, &from_digested, "", &err);
    fresh_parsed_ = !err;
  }
  static void TearDownTestSuite() {
    if (fresh_ != nullptr) deallocate_lat_pointers(*fresh_);
    delete fresh_;
    fresh_ = nullptr;
    single_elements::fixture<MapPassHistory>::TearDownTestSuite();
  }
  static ele_struct& fresh_ele(const std::string& name, int orientation) {
    branch_struct& b = fresh_->branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].name == name && b.ele[i].orientation == orientation) return b.ele[i];
    ADD_FAILURE() << name << " " << orientation;
    return b.ele[0];
  }
  // As track, on the element of either copy; linear's matrix made first about
  // the axis, as a run makes it before tracking.
  static coord_struct pass(lat_struct& lat, ele_struct& e, int method, const std::array<double, 6>& vec,
                           int particle, int direction = 1) {
    const int own = e.tracking_method;
    e.tracking_method = method;
    e.spin_tracking_method = tracking;
    const lat_param_struct& p = *lat.branch[0].param;
    if (method == linear) {
      coord_struct axis;
      init_coord(axis, std::array<double, 6>{}, &e, upstream_end, species());
      make_mat6(e, p, &axis);
    }
    coord_struct start, end;
    init_coord(start, vec, &e, direction == 1 ? upstream_end : downstream_end, particle, direction);
    start.spin = {0.48, 0.6, 0.64};
    track1(start, e, p, end);
    e.tracking_method = own;
    return end;
  }

  static inline lat_struct* fresh_ = nullptr;
  static inline bool fresh_parsed_ = false;
};

std::vector<std::uint64_t> bits_of(const coord_struct& c) {
  std::vector<std::uint64_t> b;
  for (double x : c.vec) b.push_back(std::bit_cast<std::uint64_t>(x));
  for (double x : c.spin) b.push_back(std::bit_cast<std::uint64_t>(x));
  b.push_back(std::bit_cast<std::uint64_t>(c.t));
  b.push_back(static_cast<std::uint64_t>(c.state));
  return b;
}

TEST_F(MapPassHistory, AParticlesPassIsTheSameWhateverWentBefore) {
  ASSERT_TRUE(fresh_parsed_);
  kesp_com.spin_tracking_on = true;
  const bool saved_stop = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  const sim_utils::output_mod_com_struct saved_out = sim_utils::out_io_com;
  sim_utils::out_io_print_and_capture_setup(false, "BUFFERED", false);

  const int plus = species(), minus = sim_utils::antiparticle[plus];
  const std::array<double, 6> probe = {1e-3, 2e-4, -5e-4, 1e-4, 1e-4, 5e-4};
  const std::array<double, 6> far = {3e-2, 1e-3, 2e-2, -1e-3, 1e-3, 1e-3};
  // A start the library loses.
  const std::array<double, 6> wild = {0.5, 0.99, 0.3, 0.5, 0, -0.5};
  for (const char* name : {"Q", "B", "SX", "SOL", "W", "RF", "SAD"}) {
    for (const int orientation : {1, -1}) {
      const std::string n = name;
      if (orientation == -1 && n != "Q" && n != "SAD") continue;
      ele_struct& e = ele_of(name, orientation);
      ele_struct& e0 = fresh_ele(name, orientation);
      for (const int m : {taylor, symp_map, symp_lie_vok, linear, mad}) {
        if (!valid_tracking_method(e, plus, m)) continue;
        SCOPED_TRACE(std::string(name) + (orientation == 1 ? "" : " reversed") + " by " +
                     std::string(tracking_method_name[static_cast<std::size_t>(m)]));
        const coord_struct first = pass(*fresh_, e0, m, probe, plus);
        ASSERT_EQ(first.state, alive);
        // What went before: other starts and the other charge by the method,
        // the particle sent back, another method's pass, the library's losses
        // on this element and a generating function symp_map cannot make.
        pass(*lat_, e, m, far, plus);
        pass(*lat_, e, m, probe, minus);
        pass(*lat_, e, m, single_elements::sent_back(first).vec, plus, -1);
        pass(*lat_, e, runge_kutta, probe, plus);
        pass(*lat_, e, m, probe, plus);
        for (const int lib : {symp_lie_vok, symp_map})
          if (valid_tracking_method(e, plus, lib))
            EXPECT_NE(pass(*lat_, e, lib, wild, plus).state, alive);
        EXPECT_NE(pass(*lat_, ele_of("EMF", 1), symp_map, probe, plus).state, alive);
        pass(*lat_, e, m, far, plus);
        EXPECT_EQ(bits_of(pass(*lat_, e, m, probe, plus)), bits_of(first));
      }
    }
  }
  sim_utils::out_io_com = saved_out;
  sim_utils::global_com.stop_on_error = saved_stop;
}

}  // namespace
