#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kesp/code/pointers_to_attribute.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

class PointersToAttribute : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    // 1 D1, 2 QF1, 3 D2, 4 QF2, 5 D3
    kesp_nav_test::make_line(lat, 5);
    const char* names[] = {"BEGINNING", "D1", "QF1", "D2", "QF2", "D3"};
    for (int i = 0; i <= 5; ++i) lat.ele[static_cast<std::size_t>(i)].name = names[i];
    lat.ele[2].key = quadrupole;
    lat.ele[4].key = quadrupole;
    saved_com = kesp_com;
  }
  void TearDown() override {
    kesp_com = saved_com;
    MessageCapture::TearDown();
  }

  // Runs the lookup with an element list and an index to receive.
  void run(const std::string& ele_name, const std::string& attrib_name, bool do_allocation = false) {
    sim_utils::out_io_buffer_reset();
    err = false;
    ix = -5;
    pointers_to_attribute(lat, ele_name, attrib_name, do_allocation, ptrs, err, true, &eles, &ix);
  }

  // A failed call: empty results, error flag and exactly these lines.
  void expect_failure(const std::vector<std::string>& want) {
    EXPECT_TRUE(err);
    EXPECT_EQ(ptrs.size(), 0);
    EXPECT_EQ(eles.size(), 0);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), want.size() + 1) << captured();
    EXPECT_NE(got[0].find("[ERROR | "), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("pointers_to_attribute"), std::string::npos) << got[0];
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i + 1], "    " + want[i]);
  }

  // One result, referring to no element.
  void expect_global(const void* want, char kind) {
    EXPECT_FALSE(err) << captured();
    ASSERT_EQ(ptrs.size(), 1);
    const sim_utils::all_pointer_struct& p = ptrs(1);
    EXPECT_EQ(p.real_ptr, kind == 'r' ? want : nullptr);
    EXPECT_EQ(p.int_ptr, kind == 'i' ? want : nullptr);
    EXPECT_EQ(p.logic_ptr, kind == 'l' ? want : nullptr);
    ASSERT_EQ(eles.size(), 1);
    EXPECT_EQ(eles(1).ele, nullptr);
    EXPECT_TRUE(captured().empty()) << captured();
  }

  lat_struct lat;
  sim_utils::bounded_array<sim_utils::all_pointer_struct> ptrs;
  sim_utils::bounded_array<ele_ref_struct> eles;
  bool err = false;
  int ix = -5;
  kesp_common_struct saved_com;
};

TEST_F(PointersToAttribute, GlobalParameterKeys) {
  struct Case {
    std::string key;
    const void* want;
    char kind;
  };
  const std::vector<Case> cases = {
      {"D_ORB(4)", &kesp_com.d_orb[3], 'r'},
      {"D_ORB ( 3 )", &kesp_com.d_orb[2], 'r'},
      {"MAX_APERTURE_LIMIT", &kesp_com.max_aperture_limit, 'r'},
      {"REL_TOL_TRACKING", &kesp_com.rel_tol_tracking, 'r'},
      {"SAD_AMP_MAX", &kesp_com.sad_amp_max, 'r'},
      {"SAD_N_DIV_MAX", &kesp_com.sad_n_div_max, 'i'},
      {"MAX_NUM_RUNGE_KUTTA_STEP", &kesp_com.max_num_runge_kutta_step, 'i'},
      {"RF_PHASE_BELOW_TRANSITION_REF", &kesp_com.rf_phase_below_transition_ref, 'l'},
      {"AUTO_BOOKKEEPER", &kesp_com.auto_bookkeeper, 'l'},
      {"DEBUG", &kesp_com.debug, 'l'},
  };
  for (const Case& c : cases) {
    run("KESP_COM", c.key);
    SCOPED_TRACE(c.key);
    expect_global(c.want, c.kind);
    EXPECT_EQ(ix, -5);  // left alone for the global record
  }
}

TEST_F(PointersToAttribute, BadGlobalParameterKeysAreInvalid) {
  for (const std::string key : {"D_ORB(7)", "D_ORB(4)X", "D_ORB4", "D_ORB(0)", "rel_tol_tracking", "NO_SUCH_KEY"}) {
    run("KESP_COM", key);
    SCOPED_TRACE(key);
    expect_failure({"INVALID ATTRIBUTE: " + key, "FOR ELEMENT: KESP_COM"});
  }
  // The record name must be upper case; otherwise it is an element list.
  run("kesp_com", "DEBUG");
  expect_failure({"ELEMENT NOT FOUND: kesp_com"});
}

TEST_F(PointersToAttribute, BeamStartNamesGoBySlot) {
  coord_struct& bs = lat.beam_start;
  struct Case {
    std::string name;
    const void* want;
    char kind;
    int slot;
  };
  const std::vector<Case> cases = {
      {"SPIN_Y", &bs.spin[1], 'r', 22},
      {"X", &bs.vec[0], 'r', 1},
      {"L", &bs.vec[0], 'r', 1},    // slot 1 of Drift
      {"PZ", &bs.vec[5], 'r', 6},
      {"T", &bs.t, 'r', 8},
      {"E_PHOTON", &bs.p0c, 'r', 9},
      {"PHASE_Y", &bs.phase[1], 'r', 13},
      {"SIG_X", &lat.a.sigma, 'r', 14},  // carried by BeamBeam only
      {"SIG_Z", &lat.z.sigma, 'r', 16},
      {"SIG_E", &lat.z.sigmap, 'r', 19},
      {"DIRECTION", &bs.direction, 'i', 20},
      {"EMITTANCE_B", &lat.b.emit, 'r', 40},
  };
  for (const Case& c : cases) {
    run("BEAM_START", c.name);
    SCOPED_TRACE(c.name);
    expect_global(c.want, c.kind);
    EXPECT_EQ(ix, c.slot);
  }
  for (const std::string name : {"ANGLE", "NO_SUCH_NAME", "spin_y"}) {
    run("BEAM_START", name);
    SCOPED_TRACE(name);
    expect_failure({"INVALID ATTRIBUTE: " + name, "FOR ELEMENT: BEAM_START"});
  }
}

TEST_F(PointersToAttribute, ParameterRecord) {
  run("PARAMETER", "N_PART");
  expect_global(&lat.param.n_part, 'r');
  EXPECT_EQ(ix, -5);
  // Any other name makes "PARAMETER" an element list.
  run("PARAMETER", "GEOMETRY");
  expect_failure({"ELEMENT NOT FOUND: PARAMETER"});
}

TEST_F(PointersToAttribute, ElementListKeepsOnlyElementsWithTheAttribute) {
  run("D1 QF1 D2", "K1");
  EXPECT_FALSE(err) << captured();
  ASSERT_EQ(ptrs.size(), 1);
  EXPECT_EQ(ptrs(1).real_ptr, &lat.ele[2].value[4]);
  ASSERT_EQ(eles.size(), 1);
  EXPECT_EQ(eles(1).ele, &lat.ele[2]);
  EXPECT_EQ(eles(1).loc, (lat_ele_loc_struct{2, 0}));
  EXPECT_EQ(ix, 4);
  EXPECT_TRUE(captured().empty()) << captured();

  run("qf*", "k1");  // case does not matter for lists and element attributes
  ASSERT_EQ(ptrs.size(), 2);
  EXPECT_EQ(ptrs(1).real_ptr, &lat.ele[2].value[4]);
  EXPECT_EQ(ptrs(2).real_ptr, &lat.ele[4].value[4]);
  EXPECT_EQ(eles(2).loc, (lat_ele_loc_struct{4, 0}));

  // Without an element list to return.
  sim_utils::out_io_buffer_reset();
  pointers_to_attribute(lat, "D*", "L", false, ptrs, err);
  EXPECT_FALSE(err);
  ASSERT_EQ(ptrs.size(), 3);
  EXPECT_EQ(ptrs(3).real_ptr, &lat.ele[5].value[1]);
}

TEST_F(PointersToAttribute, ElementListFailures) {
  run("NOWHERE", "L");
  expect_failure({"ELEMENT NOT FOUND: NOWHERE"});
  run("D*", "K1");
  expect_failure({"ATTRIBUTE: K1", "NOT FOUND FOR: D*"});
  // The print switch silences both.
  sim_utils::out_io_buffer_reset();
  pointers_to_attribute(lat, "D*", "K1", false, ptrs, err, false, &eles);
  EXPECT_TRUE(err);
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(PointersToAttribute, AllocationReachesEveryMatchedElement) {
  run("QF*", "R_CUSTOM(2)", true);
  EXPECT_FALSE(err) << captured();
  ASSERT_EQ(ptrs.size(), 2);
  for (int i : {2, 4}) ASSERT_TRUE(lat.ele[static_cast<std::size_t>(i)].r.has_value()) << i;
  EXPECT_EQ(ptrs(2).real_ptr, &(*lat.ele[4].r)(2, 0, 0));
  EXPECT_FALSE(lat.ele[1].r.has_value());
}

TEST_F(PointersToAttribute, MultipolesCreatedOnEveryMatch) {
  run("QF*", "A2", true);
  EXPECT_FALSE(err) << captured();
  ASSERT_EQ(ptrs.size(), 2);
  EXPECT_EQ(ptrs(1).real_ptr, &(*lat.ele[2].a_pole)[2]);
  EXPECT_EQ(ptrs(2).real_ptr, &(*lat.ele[4].a_pole)[2]);
}

}  // namespace
