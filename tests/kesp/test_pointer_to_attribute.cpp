#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "tests/kesp/attribute_state.hpp"
#include "tests/kesp/lattice_fixtures.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

struct lookup_result {
  sim_utils::all_pointer_struct p;
  bool err = true;
  int ix = -77;
};

class PointerToAttribute : public test_support::MessageCapture {
protected:
  static lookup_result find(ele_struct& ele, const std::string& name, bool do_allocation = false) {
    lookup_result r;
    pointer_to_attribute(ele, name, do_allocation, r.p, r.err, true, &r.ix);
    return r;
  }

  // The message lines below the header, without their indent.
  static std::vector<std::string> message() {
    std::vector<std::string> out = lines();
    if (!out.empty()) out.erase(out.begin());
    for (std::string& s : out)
      if (s.starts_with("    ")) s.erase(0, 4);
    return out;
  }

  // A lookup that must fail with exactly these lines under an error header.
  void expect_failure(ele_struct& ele, const std::string& name, bool do_allocation,
                      const std::vector<std::string>& want) {
    sim_utils::out_io_buffer_reset();
    const lookup_result r = find(ele, name, do_allocation);
    EXPECT_TRUE(r.err) << name;
    EXPECT_EQ(r.p.real_ptr, nullptr) << name;
    EXPECT_EQ(r.p.int_ptr, nullptr) << name;
    EXPECT_EQ(r.p.logic_ptr, nullptr) << name;
    if (want.empty()) {
      EXPECT_TRUE(captured().empty()) << name << "\n" << captured();
      return;
    }
    ASSERT_FALSE(lines().empty()) << name;
    EXPECT_NE(lines()[0].find("[ERROR | "), std::string::npos) << lines()[0];
    EXPECT_NE(lines()[0].find("pointer_to_attribute"), std::string::npos) << lines()[0];
    EXPECT_EQ(message(), want) << name;
  }

  static ele_struct make(int key, const std::string& name = "E1") {
    ele_struct e;
    e.key = key;
    e.name = name;
    return e;
  }
};

// Each name reaches the field it stands for, with its kind of reference.
TEST_F(PointerToAttribute, NamesReachTheirStorage) {
  ele_struct q = make(quadrupole);
  struct Case {
    std::string name;
    const void* want;
    char kind;  // r, i, l
    int ix;
  };
  const std::vector<Case> cases = {
      {"K1", &q.value[4], 'r', 4},                    // K1 is slot 4
      {"k1", &q.value[4], 'r', 4},                    // names are upper-cased
      {"B1_GRAD", &q.value[45], 'r', 45},             // an abbreviation reaches the value array
      {"X_OFFSET", &q.value[36], 'r', 36},
      {"X_POSITION", &q.floor.r[0], 'r', 0},
      {"PSI_POSITION", &q.floor.psi, 'r', 0},
      {"BETA_B", &q.b.beta, 'r', 0},
      {"ETAP_A", &q.a.etap, 'r', 0},
      {"ETA_Y", &q.y.eta, 'r', 0},
      {"ETAP_Z", &q.z.etap, 'r', 0},
      {"CMAT_21", &q.c_mat[1][0], 'r', 0},
      {"S", &q.s, 'r', 0},
      {"REF_TIME", &q.ref_time, 'r', 0},
      {"XMAT_16", &q.mat6[0][5], 'r', 0},             // row 1, column 6
      {"XMAT_61", &q.mat6[5][0], 'r', 0},
      {"XMAT_16XYZ", &q.mat6[0][5], 'r', 0},          // characters past the digits are not read
      {"KEY", &q.key, 'i', 0},
      {"N_LORD", &q.n_lord, 'i', 0},
      {"SLAVE_STATUS", &q.slave_status, 'i', 0},
      {"TRACKING_METHOD", &q.tracking_method, 'i', 92},
      {"APERTURE_TYPE", &q.aperture_type, 'i', 87},
      {"FIELD_MASTER", &q.field_master, 'l', 111},
      {"IS_ON", &q.is_on, 'l', 105},
      {"OFFSET_MOVES_APERTURE", &q.offset_moves_aperture, 'l', 98},
  };
  for (const Case& c : cases) {
    const lookup_result r = find(q, c.name);
    ASSERT_FALSE(r.err) << c.name << "\n" << captured();
    const void* got = c.kind == 'r' ? static_cast<const void*>(r.p.real_ptr)
                      : c.kind == 'i' ? static_cast<const void*>(r.p.int_ptr)
                                      : static_cast<const void*>(r.p.logic_ptr);
    EXPECT_EQ(got, c.want) << c.name;
    const int n_set = (r.p.real_ptr != nullptr) + (r.p.int_ptr != nullptr) + (r.p.logic_ptr != nullptr);
    EXPECT_EQ(n_set, 1) << c.name;
    EXPECT_EQ(r.ix, c.ix) << c.name;
  }
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(PointerToAttribute, UnresolvedNamesAreInvalid) {
  ele_struct q = make(quadrupole, "QF");
  for (const std::string name : {"NOT_AN_ATTRIBUTE", "XMAT_07", "XMAT_1", "ALIAS", "TRACKING_METH",
                                 "CURVATURE_X7_Y0", "CURVATURE_X2_Y3", "SPHERICAL_CURVATURE"}) {
    // A string attribute, the abbreviation of a name reached outside the
    // value array, and curvature without a photon record reach nothing.
    expect_failure(q, name, true, {"INVALID ATTRIBUTE: " + name, "FOR THIS ELEMENT: QF"});
  }
  // A long name is cut to 40 characters before anything else.
  const std::string long_name = "X_POSITION" + std::string(30, 'A') + "TAIL";
  expect_failure(q, long_name, false, {"INVALID ATTRIBUTE: " + long_name.substr(0, 40), "FOR THIS ELEMENT: QF"});
  ele_struct e = make(quadrupole);
  const lookup_result r = find(e, "K1" + std::string(38, ' ') + "XYZ");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.p.real_ptr, &e.value[4]);
}

TEST_F(PointerToAttribute, ControllerVariablesComeFirst) {
  ele_struct g = make(group, "G1");
  g.control = std::make_unique<controller_struct>();
  g.control->var.allocated = true;
  g.control->var.v.resize(2);
  g.control->var(1).name = "KX";
  g.control->var(2).name = "L";  // shadows the attribute L

  lookup_result r = find(g, "KX");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.p.real_ptr, &g.control->var(1).value);
  EXPECT_EQ(r.ix, 2001);
  r = find(g, "old_kx");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.p.real_ptr, &g.control->var(1).old_value);
  EXPECT_EQ(r.ix, 1001);
  r = find(g, "L");
  EXPECT_EQ(r.p.real_ptr, &g.control->var(2).value);
  EXPECT_EQ(r.ix, 2002);
  // No other reading of an "OLD_" name is tried.
  expect_failure(g, "OLD_KY", true, {"INVALID ATTRIBUTE: OLD_KY", "FOR THIS ELEMENT: G1"});
}

TEST_F(PointerToAttribute, CustomRealArrayGrowsKeepingValues) {
  ele_struct e = make(drift, "D1");
  expect_failure(e, "R_CUSTOM(3)", false, {"R_CUSTOM ATTRIBUTE NOT ALLOCATED: R_CUSTOM(3)", "FOR THIS ELEMENT: D1"});
  EXPECT_FALSE(e.r.has_value());

  lookup_result r = find(e, "r_custom(3)", true);
  ASSERT_FALSE(r.err) << captured();
  ASSERT_TRUE(e.r.has_value());
  EXPECT_EQ(e.r->lb, (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(e.r->ub, (std::array<int, 3>{3, 0, 0}));
  EXPECT_EQ(e.r->v, std::vector<double>(4, 0.0));
  EXPECT_EQ(r.p.real_ptr, &(*e.r)(3, 0, 0));
  EXPECT_EQ(r.ix, 0);
  *r.p.real_ptr = 7.5;
  *find(e, "R_CUSTOM(1)").p.real_ptr = -2.25;  // inside: no allocation needed

  r = find(e, "R_CUSTOM(-2,1)", true);
  ASSERT_FALSE(r.err) << captured();
  EXPECT_EQ(e.r->lb, (std::array<int, 3>{-2, 0, 0}));
  EXPECT_EQ(e.r->ub, (std::array<int, 3>{3, 1, 0}));
  EXPECT_EQ(e.r->v.size(), 12u);
  EXPECT_EQ(r.p.real_ptr, &(*e.r)(-2, 1, 0));
  EXPECT_EQ((*e.r)(3, 0, 0), 7.5);
  EXPECT_EQ((*e.r)(1, 0, 0), -2.25);
  double sum = 0;
  for (double v : e.r->v) sum += v;
  EXPECT_EQ(sum, 7.5 - 2.25);  // every other entry is zero

  // Blanks separate indices as commas do; -9999 for a later index means 0.
  r = find(e, "R_CUSTOM( 2 1 )");
  EXPECT_EQ(r.p.real_ptr, &(*e.r)(2, 1, 0));
  r = find(e, "R_CUSTOM(2,-9999,0)");
  EXPECT_EQ(r.p.real_ptr, &(*e.r)(2, 0, 0));

  for (const std::string name : {"R_CUSTOM()", "R_CUSTOM(-9999)", "R_CUSTOM(,1)", "R_CUSTOM(1X)", "R_CUSTOM(2"})
    expect_failure(e, name, true, {"INVALID ATTRIBUTE: " + name, "FOR THIS ELEMENT: D1"});
  EXPECT_EQ(e.r->v.size(), 12u);
}

TEST_F(PointerToAttribute, CustomRealArrayBeyondAMillionEntriesIsRefused) {
  ele_struct e = make(drift, "D1");
  ASSERT_FALSE(find(e, "R_CUSTOM(999999)", true).err);  // 0..999999: exactly a million
  EXPECT_EQ(e.r->v.size(), 1000000u);
  e.r.reset();
  for (const std::string name : {"R_CUSTOM(1000000)", "R_CUSTOM(100,100,100)", "R_CUSTOM(-2147483647,2147483647)"}) {
    expect_failure(e, name, true, {"INVALID ATTRIBUTE: " + name, "FOR THIS ELEMENT: D1"});
    EXPECT_FALSE(e.r.has_value()) << name;
  }
}

TEST_F(PointerToAttribute, CartesianMapIndexChecks) {
  ele_struct e = make(wiggler, "W1");
  expect_failure(e, "CARTESIAN_MAP(2)%FIELD_SCALE", false,
                 {"(EM) FIELD ATTRIBUTE NOT ALLOCATED: CARTESIAN_MAP(2)%FIELD_SCALE", "FOR THIS ELEMENT: W1"});
  e.cartesian_map.allocated = true;
  e.cartesian_map.v.resize(1);

  lookup_result r = find(e, "CARTESIAN_MAP(1)%FIELD_SCALE");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.p.real_ptr, &e.cartesian_map(1).field_scale);
  EXPECT_EQ(r.ix, 0);
  EXPECT_EQ(find(e, "CARTESIAN_MAP(1)%R0(3)").p.real_ptr, &e.cartesian_map(1).r0[2]);

  // The message shows what was left of the name when the index was read.
  expect_failure(e, "CARTESIAN_MAP(2)%FIELD_SCALE", false,
                 {"INDEX OUT OF BOUNDS IN ATTRIBUTE: %FIELD_SCALE", "FOR THIS ELEMENT: W1"});
  expect_failure(e, "CARTESIAN_MAP(0)%FIELD_SCALE", false,
                 {"INDEX OUT OF BOUNDS IN ATTRIBUTE: %FIELD_SCALE", "FOR THIS ELEMENT: W1"});
  expect_failure(e, "cartesian_map(x)%field_scale", false,
                 {"MALFORMED ATTRIBUTE: X)%FIELD_SCALE", "FOR THIS ELEMENT: W1"});
  expect_failure(e, "CARTESIAN_MAP()%FIELD_SCALE", false,
                 {"MALFORMED ATTRIBUTE: )%FIELD_SCALE", "FOR THIS ELEMENT: W1"});
  expect_failure(e, "CARTESIAN_MAP(1)%PHI0_FIELDMAP", false,
                 {"INVALID ATTRIBUTE: %PHI0_FIELDMAP", "FOR THIS ELEMENT: W1"});
}

TEST_F(PointerToAttribute, OtherFieldMapsReachTheirSettings) {
  ele_struct e = make(em_field);
  e.cylindrical_map.allocated = true;
  e.cylindrical_map.v.resize(2);
  e.grid_field.allocated = true;
  e.grid_field.v.resize(1);
  e.taylor_field.allocated = true;
  e.taylor_field.v.resize(1);
  EXPECT_EQ(find(e, "CYLINDRICAL_MAP(2)%THETA0_AZIMUTH").p.real_ptr, &e.cylindrical_map(2).theta0_azimuth);
  EXPECT_EQ(find(e, "CYLINDRICAL_MAP(2)%DZ").p.real_ptr, &e.cylindrical_map(2).dz);
  EXPECT_EQ(find(e, "GRID_FIELD(1)%DR(2)").p.real_ptr, &e.grid_field(1).dr[1]);
  EXPECT_EQ(find(e, "GRID_FIELD(1)%PHI0_FIELDMAP").p.real_ptr, &e.grid_field(1).phi0_fieldmap);
  EXPECT_EQ(find(e, "TAYLOR_FIELD(1)%R0(1)").p.real_ptr, &e.taylor_field(1).r0[0]);
  EXPECT_TRUE(find(e, "TAYLOR_FIELD(1)%DR(1)").err);
  EXPECT_TRUE(find(e, "GRID_FIELD(1)%DZ").err);
}

TEST_F(PointerToAttribute, WallSectionNames) {
  ele_struct e = make(pipe_k, "P1");
  expect_failure(e, "WALL%SECTION(2)S", false,
                 {"CROSS-SECTION NOT DEFINED SO CANNOT SET ATTRIBUTE: WALL%SECTION(2)S", "FOR THIS ELEMENT: P1"});

  auto walls = std::make_unique<wall3d_list>(1);
  auto& sections = (*walls)[0].section;
  sections.allocated = true;
  sections.v.resize(3);
  sections(3).v.allocated = true;
  sections(3).v.v.resize(2);
  e.wall3d.reset(walls.get());

  EXPECT_EQ(find(e, "WALL%SECTION(2)S").p.real_ptr, &sections(2).s);
  EXPECT_EQ(find(e, "WALL%SECTION(3)WALL%DR_DS").p.real_ptr, &sections(3).dr_ds);
  EXPECT_EQ(find(e, "WALL%SECTION(3)V(2)%X").p.real_ptr, &sections(3).v(2).x);
  EXPECT_EQ(find(e, "WALL%SECTION(3)V(1)%RADIUS_Y").p.real_ptr, &sections(3).v(1).radius_y);
  EXPECT_EQ(find(e, "WALL%SECTION(3)V(2)%TILT").p.real_ptr, &sections(3).v(2).tilt);

  // The first section's position is where the wall starts.
  expect_failure(e, "WALL%SECTION(1)S", false,
                 {"CROSS-SECTION NOT DEFINED SO CANNOT SET ATTRIBUTE: S", "FOR THIS ELEMENT: P1"});
  expect_failure(e, "WALL%SECTION(3)%S", false, {"MALFORMED ATTRIBUTE: %S", "FOR THIS ELEMENT: P1"});
  expect_failure(e, "WALL%SECTION(4)S", false, {"INDEX OUT OF BOUNDS IN ATTRIBUTE: S", "FOR THIS ELEMENT: P1"});
  expect_failure(e, "WALL%SECTION(3)V(3)%X", false,
                 {"INDEX OUT OF BOUNDS IN ATTRIBUTE: %X", "FOR THIS ELEMENT: P1"});
  expect_failure(e, "WALL%SECTION(3)V(1)%Z", false, {"MALFORMED ATTRIBUTE: %Z", "FOR THIS ELEMENT: P1"});
  e.wall3d.reset();
}

TEST_F(PointerToAttribute, LongRangeWakeModes) {
  ele_struct e = make(lcavity, "C1");
  expect_failure(e, "LR(2)%FREQ", false, {"WAKE ATTRIBUTE NOT ALLOCATED: LR(2)%FREQ", "FOR THIS ELEMENT: C1"});
  expect_failure(e, "LR_FREQ_SPREAD", false, {"WAKE ATTRIBUTE NOT ALLOCATED: LR_FREQ_SPREAD", "FOR THIS ELEMENT: C1"});

  e.wake = std::make_unique<wake_struct>();
  e.wake->lr.allocated = true;
  e.wake->lr.v.resize(2);
  e.wake->lr(2).q = 3.5;
  expect_failure(e, "LR(3)%FREQ", false, {"WAKE ATTRIBUTE NOT ALLOCATED: %FREQ", "FOR THIS ELEMENT: C1"});
  EXPECT_EQ(find(e, "LR(2)%R_OVER_Q").p.real_ptr, &e.wake->lr(2).r_over_q);

  const lookup_result r = find(e, "LR(5)%ANGLE", true);
  ASSERT_FALSE(r.err) << captured();
  ASSERT_EQ(e.wake->lr.size(), 5);
  EXPECT_EQ(r.p.real_ptr, &e.wake->lr(5).angle);
  EXPECT_EQ(e.wake->lr(2).q, 3.5);
  EXPECT_EQ(e.wake->lr(4).freq, 0.0);

  expect_failure(e, "LR(1001)%FREQ", true, {"INDEX OUT OF BOUNDS IN ATTRIBUTE: %FREQ", "FOR THIS ELEMENT: C1"});
  expect_failure(e, "LR(1)%T_REF", true, {"INVALID ATTRIBUTE: %T_REF", "FOR THIS ELEMENT: C1"});
  EXPECT_EQ(find(e, "LR_FREQ_SPREAD").p.real_ptr, &e.wake->lr_freq_spread);
  EXPECT_EQ(find(e, "LR_SELF_WAKE_ON").p.logic_ptr, &e.wake->lr_self_wake_on);
}

TEST_F(PointerToAttribute, WakeIsCreatedOnDemand) {
  ele_struct e = make(lcavity);
  const lookup_result r = find(e, "LR(5)%FREQ", true);
  ASSERT_FALSE(r.err);
  ASSERT_TRUE(e.wake);
  EXPECT_EQ(e.wake->lr.size(), 5);
  EXPECT_EQ(r.p.real_ptr, &e.wake->lr(5).freq);
}

TEST_F(PointerToAttribute, SurfaceCurvature) {
  ele_struct e = make(sample);
  e.photon = std::make_unique<photon_element_struct>();
  auto& surface = e.photon->surface;
  EXPECT_EQ(find(e, "CURVATURE_X2_Y3").p.real_ptr, &surface.curvature_xy[2][3]);
  EXPECT_EQ(find(e, "CURVATURE_X0_Y6").p.real_ptr, &surface.curvature_xy[0][6]);
  EXPECT_EQ(find(e, "SPHERICAL_CURVATURE").p.real_ptr, &surface.spherical_curvature);
  EXPECT_EQ(find(e, "ELLIPTICAL_CURVATURE_Z").p.real_ptr, &surface.elliptical_curvature[2]);
  EXPECT_TRUE(find(e, "CURVATURE_X7_Y0").err);
  EXPECT_TRUE(find(e, "CURVATURE_XA_Y0").err);
  // Not taken as an abbreviation of CURVATURE_X6_Y0.
  expect_failure(e, "CURVATURE_X6_Y", false, {"INVALID ATTRIBUTE: CURVATURE_X6_Y", "FOR THIS ELEMENT: E1"});
}

TEST_F(PointerToAttribute, MultipolesWithoutAllocation) {
  ele_struct q = make(quadrupole, "Q1");
  expect_failure(q, "A3", false, {"MULTIPOLE NOT ALLOCATED FOR ELEMENT: Q1"});
  expect_failure(q, "B2_ELEC", false, {"MULTIPOLE NOT ALLOCATED FOR ELEMENT: Q1"});
  EXPECT_FALSE(q.a_pole.has_value());

  q.a_pole.emplace();
  q.b_pole.emplace();
  lookup_result r = find(q, "A3");
  EXPECT_EQ(r.p.real_ptr, &(*q.a_pole)[3]);
  EXPECT_EQ(r.ix, 143);
  EXPECT_EQ(find(q, "B21").p.real_ptr, &(*q.b_pole)[21]);
  EXPECT_EQ(find(q, "A0").p.real_ptr, &(*q.a_pole)[0]);
}

TEST_F(PointerToAttribute, MultipolesCreatedOnDemand) {
  ele_struct q = make(quadrupole);
  const lookup_result r = find(q, "A3", true);
  ASSERT_FALSE(r.err) << captured();
  ASSERT_TRUE(q.a_pole.has_value() && q.b_pole.has_value());
  EXPECT_EQ(r.p.real_ptr, &(*q.a_pole)[3]);
  EXPECT_EQ(*r.p.real_ptr, 0.0);
  EXPECT_FALSE(q.a_pole_elec.has_value());
  EXPECT_EQ(find(q, "B5_ELEC", true).p.real_ptr, &(*q.b_pole_elec)[5]);
}

TEST_F(PointerToAttribute, TaylorTermsCreatedOnDemand) {
  ele_struct t = make(taylor);
  EXPECT_TRUE(find(t, "TT1123").err);  // no terms, no allocation: silent
  EXPECT_TRUE(captured().empty()) << captured();
  const lookup_result r = find(t, "TT1123", true);
  ASSERT_FALSE(r.err);
  ASSERT_EQ(t.taylor[0].term.size(), 1);
  // Each digit after the component counts one power of its variable.
  EXPECT_EQ(t.taylor[0].term(1).exponent, (std::array<int, 6>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(r.p.real_ptr, &t.taylor[0].term(1).coef);
  const lookup_result r2 = find(t, "TT2112", true);
  ASSERT_FALSE(r2.err);
  ASSERT_EQ(t.taylor[1].term.size(), 1);
  EXPECT_EQ(t.taylor[1].term(1).exponent, (std::array<int, 6>{2, 1, 0, 0, 0, 0}));
}

TEST_F(PointerToAttribute, TaylorReferenceValues) {
  ele_struct t = make(taylor);
  EXPECT_EQ(find(t, "PY_REF").p.real_ptr, &t.taylor[3].ref);
  // A Taylor term without terms and without allocation fails silently.
  expect_failure(t, "TT1123", false, {});
}

TEST_F(PointerToAttribute, CustomAttributes) {
  kesp_test::attribute_state saved;
  bool err = true;
  set_custom_attribute_name("quadrupole::CA", err, 1);
  ASSERT_FALSE(err);
  set_custom_attribute_name("quadrupole::CB", err, 3);
  ASSERT_FALSE(err);
  set_custom_attribute_name("parameter::PA", err, 2);
  ASSERT_FALSE(err);
  sim_utils::out_io_buffer_reset();

  ele_struct q = make(quadrupole);
  expect_failure(q, "CA", false, {});  // no list, no allocation: silent
  lookup_result r = find(q, "CA", true);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.ix, 234);
  ASSERT_EQ(q.custom.size(), 3);  // sized to the key's highest custom index
  EXPECT_EQ(r.p.real_ptr, &q.custom(1));
  *r.p.real_ptr = 4.0;
  r = find(q, "CB");
  EXPECT_EQ(r.p.real_ptr, &q.custom(3));
  EXPECT_EQ(q.custom(1), 4.0);

  // A super slave has no custom values of its own.
  q.slave_status = super_slave;
  expect_failure(q, "CA", true, {});

  lat_struct lat;
  kesp_test::make_main_line(lat, 2);
  ele_struct& p = lat.ele[1];
  p.key = def_parameter;
  r = find(p, "PA", true);
  ASSERT_FALSE(r.err);
  ASSERT_TRUE(lat.custom.allocated);
  EXPECT_EQ(r.p.real_ptr, &lat.custom(2));
  EXPECT_FALSE(p.custom.allocated);
}

TEST_F(PointerToAttribute, LatticeWideSwitch) {
  lat_struct lat;
  kesp_test::make_main_line(lat, 2);
  ele_struct& e = lat.ele[1];
  e.key = def_parameter;
  const lookup_result r = find(e, "ABSOLUTE_TIME_TRACKING");
  ASSERT_FALSE(r.err) << captured();
  EXPECT_EQ(r.p.logic_ptr, &lat.absolute_time_tracking);
}

TEST_F(PointerToAttribute, ValueOfAttribute) {
  ele_struct q = make(quadrupole);
  q.value[4] = 0.25;
  q.is_on = true;
  q.field_master = false;
  bool err = true;
  EXPECT_EQ(value_of_attribute(q, "K1", &err), 0.25);
  EXPECT_FALSE(err);
  EXPECT_EQ(value_of_attribute(q, "KEY"), static_cast<double>(quadrupole));
  EXPECT_EQ(value_of_attribute(q, "IS_ON"), 1.0);
  EXPECT_EQ(value_of_attribute(q, "FIELD_MASTER"), 0.0);
  EXPECT_EQ(value_of_attribute(q, "NO_SUCH", &err), 0.0);
  EXPECT_TRUE(err);
  EXPECT_EQ(value_of_attribute(q, "NO_SUCH", &err, false, -1.5), -1.5);
  EXPECT_TRUE(captured().empty()) << captured();
  // Reading creates missing storage.
  EXPECT_EQ(value_of_attribute(q, "R_CUSTOM(2)", &err), 0.0);
  EXPECT_FALSE(err);
  EXPECT_TRUE(q.r.has_value());
}

}  // namespace
