#include "kesp/modules/kesp_struct.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace kesp;

void expect_default_coord(const coord_struct& c) {
  for (double v : c.vec) EXPECT_EQ(v, 0.0);
  for (double v : c.spin) EXPECT_EQ(v, 0.0);
  for (double v : c.field) EXPECT_EQ(v, 0.0);
  for (double v : c.phase) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(c.s, 0.0);
  EXPECT_EQ(c.t, 0.0);
  EXPECT_EQ(c.charge, 0.0);
  EXPECT_EQ(c.path_len, 0.0);
  EXPECT_EQ(c.user_real, 0.0);
  EXPECT_EQ(c.p0c, 0.0);
  EXPECT_EQ(c.beta, -1.0);
  EXPECT_EQ(c.ix_ele, -1);
  EXPECT_EQ(c.ix_branch, -1);
  EXPECT_EQ(c.state, -999);
  EXPECT_EQ(c.direction, 1);
  EXPECT_EQ(c.species, -999);
  EXPECT_EQ(c.location, 1);
}

void expect_all_stale(const bookkeeping_state_struct& b) {
  for (int f : {b.attributes, b.control, b.floor_position, b.s_position, b.ref_energy, b.mat6, b.rad_int,
                b.vok})
    EXPECT_EQ(f, 2);
}

void expect_default_params(const lat_param_struct& p) {
  EXPECT_EQ(p.n_part, 0.0);
  EXPECT_EQ(p.total_length, 0.0);
  EXPECT_EQ(p.spin_tune, 0.0);
  EXPECT_EQ(p.particle, 1);
  EXPECT_EQ(p.default_tracking_species, 6);
  EXPECT_EQ(p.geometry, 0);
  EXPECT_EQ(p.user_flag, 0);
  EXPECT_FALSE(p.stable);
  EXPECT_TRUE(p.live_branch);
  EXPECT_FALSE(p.spare_flag);
  for (const auto& row : p.t1_with_rf)
    for (double v : row) EXPECT_EQ(v, 0.0);
  expect_all_stale(p.bookkeeping_state);
  EXPECT_EQ(p.beam_init.random_engine, "pseudo");
  EXPECT_EQ(p.beam_init.random_gauss_converter, "exact");
  EXPECT_EQ(p.beam_init.random_sigma_cutoff, -1.0);
  EXPECT_EQ(p.beam_init.bunch_charge, 1.0);
  EXPECT_EQ(p.beam_init.n_bunch, 1);
  EXPECT_TRUE(p.beam_init.renorm_center);
  EXPECT_TRUE(p.beam_init.renorm_sigma);
  EXPECT_TRUE(p.beam_init.init_spin);
  for (const auto& e : p.beam_init.ellipse) EXPECT_EQ(e.n_ellipse, 1);
}

void expect_zero_mode(const mode_info_struct& m) {
  EXPECT_FALSE(m.stable);
  EXPECT_EQ(m.tune, 0.0);
  EXPECT_EQ(m.emit, 0.0);
  EXPECT_EQ(m.chrom, 0.0);
  EXPECT_EQ(m.sigma, 0.0);
  EXPECT_EQ(m.sigmap, 0.0);
}

TEST(KespStruct, DefaultElementHasTheDefaultsOfTheRecord) {
  ele_struct e;
  EXPECT_EQ(e.name, "<Initialized>");
  EXPECT_EQ(e.type, "");
  EXPECT_EQ(e.alias, "");
  EXPECT_EQ(e.aux_name, "");
  EXPECT_EQ(e.key, 0);
  EXPECT_EQ(e.sub_key, 0);
  EXPECT_EQ(e.ix_ele, -1);
  EXPECT_EQ(e.ix_branch, 0);
  EXPECT_EQ(e.lord_status, 10);
  EXPECT_EQ(e.slave_status, 3);
  EXPECT_EQ(e.n_slave + e.n_slave_overlap + e.ix_first_slave, 0);
  EXPECT_EQ(e.n_lord + e.n_lord_overlap + e.ic_first_lord, 0);
  EXPECT_EQ(e.ix_user + e.ix_parse + e.ix_work, 0);
  EXPECT_EQ(e.mat6_calc_method, 1);
  EXPECT_EQ(e.tracking_method, 1);
  EXPECT_EQ(e.spin_tracking_method, 5);
  EXPECT_EQ(e.vok_integration_type, 2);
  EXPECT_EQ(e.field_calc, 1);
  EXPECT_EQ(e.aperture_at, 2);
  EXPECT_EQ(e.aperture_type, 2);
  EXPECT_EQ(e.orientation, 1);
  expect_all_stale(e.bookkeeping_state);
  EXPECT_EQ(e.gamma_c, 1.0);
  EXPECT_EQ(e.s_start, 0.0);
  EXPECT_EQ(e.s, 0.0);
  EXPECT_EQ(e.ref_time, 0.0);

  // 80 attribute slots, addressed 1..80.
  EXPECT_EQ(e.value.size(), 81u);
  EXPECT_EQ(e.old_value.size(), 81u);
  for (double v : e.value) EXPECT_EQ(v, 0.0);
  for (const auto& row : e.mat6)
    for (double v : row) EXPECT_EQ(v, 0.0);
  for (const auto& row : e.c_mat)
    for (double v : row) EXPECT_EQ(v, 0.0);

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(e.floor.r[i], 0.0);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(e.floor.w[i][j], i == j ? 1.0 : 0.0);
  }
  EXPECT_EQ(e.floor.theta + e.floor.phi + e.floor.psi, 0.0);
  EXPECT_EQ(e.a.beta + e.b.alpha + e.z.eta + e.x.eta + e.y.etap, 0.0);

  EXPECT_FALSE(e.symplectify);
  EXPECT_FALSE(e.mode_flip);
  EXPECT_TRUE(e.multipoles_on);
  EXPECT_TRUE(e.scale_multipoles);
  EXPECT_TRUE(e.taylor_map_includes_offsets);
  EXPECT_FALSE(e.field_master);
  EXPECT_TRUE(e.is_on);
  EXPECT_FALSE(e.parse_flag);
  EXPECT_FALSE(e.work_flag);
  EXPECT_FALSE(e.user_flag);
  EXPECT_TRUE(e.csr_calc_on);
  EXPECT_FALSE(e.offset_moves_aperture);

  for (const coord_struct* c : {&e.mat6_orb_in, &e.mat6_orb_out, &e.ref_orb_in, &e.ref_orb_out})
    expect_default_coord(*c);
}

TEST(KespStruct, DefaultElementOwnsSharesAndRefersToNothing) {
  ele_struct e;
  EXPECT_FALSE(e.descrip);
  EXPECT_FALSE(e.ac_kick);
  EXPECT_FALSE(e.control);
  EXPECT_FALSE(e.mode3);
  EXPECT_FALSE(e.photon);
  EXPECT_FALSE(e.map_cache);
  EXPECT_FALSE(e.rad_int_cache);
  EXPECT_FALSE(e.space_charge);
  EXPECT_FALSE(e.wake);
  EXPECT_FALSE(e.wall3d);
  EXPECT_FALSE(e.cartesian_map.allocated);
  EXPECT_FALSE(e.cylindrical_map.allocated);
  EXPECT_FALSE(e.taylor_field.allocated);
  EXPECT_FALSE(e.grid_field.allocated);
  EXPECT_FALSE(e.a_pole || e.b_pole || e.a_pole_elec || e.b_pole_elec);
  EXPECT_FALSE(e.custom.allocated);
  EXPECT_FALSE(e.r);
  EXPECT_EQ(e.branch, nullptr);
  EXPECT_EQ(e.lord, nullptr);
  EXPECT_EQ(e.vok_fibre, nullptr);
  EXPECT_EQ(e.vok_genfield.genfield, nullptr);
  for (const taylor_struct& t : e.taylor) {
    EXPECT_EQ(t.ref, 0.0);
    EXPECT_FALSE(t.term.allocated);
  }
  EXPECT_EQ(e.spin_taylor.size(), 4u);
  for (const taylor_struct& t : e.spin_taylor) EXPECT_FALSE(t.term.allocated);
}

TEST(KespStruct, MovedElementLeavesItsSourceWithoutParts) {
  wall3d_list walls(1);
  cartesian_map_term_struct terms;
  ele_struct src;
  src.descrip = "D";
  src.control = std::make_unique<controller_struct>();
  src.wall3d.reset(&walls);
  src.cartesian_map.allocated = true;
  src.cartesian_map.v.resize(1);
  src.cartesian_map(1).ptr.reset(&terms);

  ele_struct dst = std::move(src);
  EXPECT_EQ(dst.wall3d.get(), &walls);
  EXPECT_EQ(dst.cartesian_map(1).ptr.get(), &terms);
  ASSERT_TRUE(dst.control);
  EXPECT_FALSE(src.wall3d);
  EXPECT_FALSE(src.control);
  EXPECT_EQ(walls[0].n_link, 1);  // moving neither links nor unlinks
  EXPECT_EQ(terms.n_link, 1);
}

TEST(KespStruct, ElementArrayGrowthKeepsOwnedAndSharedParts) {
  wall3d_list walls(2);
  std::vector<ele_struct> eles(2);
  eles[1].wall3d.reset(&walls);
  eles[1].a_pole.emplace();
  (*eles[1].a_pole)[21] = 3.5;
  eles[1].taylor[5].term.allocated = true;
  eles[1].taylor[5].term.v.resize(2);
  eles[1].taylor[5].term(2).coef = 7;
  eles.resize(50);
  EXPECT_EQ(eles[1].wall3d.get(), &walls);
  EXPECT_EQ((*eles[1].a_pole)[21], 3.5);
  EXPECT_EQ(eles[1].taylor[5].term(2).coef, 7.0);
  EXPECT_EQ(eles[49].name, "<Initialized>");
}

TEST(KespStruct, LinkPtrCopySharesWithoutCounting) {
  wall3d_list walls(2);
  link_ptr<wall3d_list> a(&walls);
  link_ptr<wall3d_list> b = a;
  EXPECT_TRUE(a == b);
  EXPECT_EQ(b->size(), 2u);
  EXPECT_EQ(walls[0].n_link, 1);
  EXPECT_EQ(walls[1].n_link, 1);
  link_ptr<wall3d_list> c = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(c.get(), &walls);
}

TEST(KespStruct, DefaultCoordHasUnsetStateAndSpecies) { expect_default_coord(coord_struct{}); }

TEST(KespStruct, SmallRecordsHaveTheirDefaults) {
  lat_ele_loc_struct loc;
  EXPECT_EQ(loc.ix_ele, -1);
  EXPECT_EQ(loc.ix_branch, 0);
  EXPECT_TRUE((lat_ele_loc_struct{3, 1} == lat_ele_loc_struct{3, 1}));
  EXPECT_FALSE((lat_ele_loc_struct{3, 1} == lat_ele_loc_struct{3, 0}));

  control_struct c;
  EXPECT_EQ(c.value, 0.0);
  EXPECT_FALSE(c.y_knot.allocated);
  EXPECT_FALSE(c.stack.allocated);
  EXPECT_EQ(c.slave, (lat_ele_loc_struct{-1, 0}));
  EXPECT_EQ(c.lord, (lat_ele_loc_struct{-1, 0}));
  EXPECT_EQ(c.ix_attrib, 0);

  ele_ref_struct r;
  EXPECT_EQ(r.ele, nullptr);
  EXPECT_EQ(r.loc, (lat_ele_loc_struct{-1, 0}));
  EXPECT_EQ(r.id, -1);

  expression_atom_struct atom;
  EXPECT_EQ(atom.name, "");
  EXPECT_EQ(atom.type, 0);
  EXPECT_EQ(atom.value, 0.0);

  expect_zero_mode(mode_info_struct{});
  expect_default_params(lat_param_struct{});

  pre_tracker_struct pt;
  EXPECT_EQ(pt.who + pt.ix_ele_start + pt.ix_ele_end, 0);
  EXPECT_EQ(pt.input_file, "");

  em_taylor_struct em;
  complex_taylor_struct ct;
  EXPECT_EQ(em.ref, 0.0);
  EXPECT_EQ(ct.ref, std::complex<double>(0, 0));
  EXPECT_FALSE(em.term.allocated || ct.term.allocated);
  taylor_term_struct term;
  EXPECT_EQ(term.coef, 0.0);
  for (int x : term.exponent) EXPECT_EQ(x, 0);
}

TEST(KespStruct, DefaultLatticeAndBranchRecords) {
  lat_struct lat;
  EXPECT_EQ(lat.version, -1);
  EXPECT_EQ(lat.n_ele_track, 0);
  EXPECT_EQ(lat.n_ele_max, 0);
  EXPECT_EQ(lat.n_control_max, 0);
  EXPECT_EQ(lat.n_ic_max, 0);
  EXPECT_EQ(lat.input_taylor_order, 0);
  EXPECT_EQ(lat.photon_type, 1);
  EXPECT_FALSE(lat.absolute_time_tracking);
  EXPECT_FALSE(lat.vok_hard_edge_drifts);
  EXPECT_FALSE(lat.control.allocated);
  EXPECT_FALSE(lat.ic.allocated);
  EXPECT_FALSE(lat.custom.allocated);
  EXPECT_FALSE(lat.constant.allocated);
  EXPECT_TRUE(lat.branch.empty());
  EXPECT_TRUE(lat.ele.empty());
  expect_all_stale(lat.lord_state);
  expect_default_params(lat.param);
  for (const auto* m : {&lat.a, &lat.b, &lat.z}) expect_zero_mode(*m);
  expect_default_coord(lat.beam_start);
  EXPECT_EQ(lat.ele_init.name, "<Initialized>");

  branch_struct br;
  EXPECT_EQ(br.name, "");
  EXPECT_EQ(br.ix_branch, -1);
  EXPECT_EQ(br.ix_from_branch, -1);
  EXPECT_EQ(br.ix_from_ele, -1);
  EXPECT_EQ(br.lat, nullptr);
  EXPECT_EQ(br.n_ele_track, nullptr);
  EXPECT_EQ(br.n_ele_max, nullptr);
  EXPECT_EQ(br.param, nullptr);
  EXPECT_EQ(br.a, nullptr);
  EXPECT_FALSE(br.ele);
  EXPECT_EQ(br.ele.ubound(), -1);
  EXPECT_FALSE(br.wall3d);
}

// A lattice with branch 0 tied to it and a branch 1 with its own storage.
struct TwoBranchLattice : ::testing::Test {
  lat_struct lat;
  void SetUp() override {
    lat.ele.resize(4);
    lat.branch.resize(2);
    lat.branch[0].refer_to_lattice(lat);
    lat.branch[1].refer_to_own();
    lat.branch[1].lat = &lat;
    lat.branch[1].ele->resize(3);
    for (int ib = 0; ib < 2; ++ib)
      for (ele_struct& e : *lat.branch[ib].ele) e.branch = &lat.branch[ib];
  }
};

TEST_F(TwoBranchLattice, BranchZeroSeesTheLatticeFieldsAndTheReverse) {
  branch_struct& b0 = lat.branch[0];
  lat.n_ele_max = 7;
  EXPECT_EQ(*b0.n_ele_max, 7);
  *b0.n_ele_track = 5;
  EXPECT_EQ(lat.n_ele_track, 5);
  b0.param->geometry = 2;
  EXPECT_EQ(lat.param.geometry, 2);
  lat.a.tune = 0.25;
  EXPECT_EQ(b0.a->tune, 0.25);
  b0.z->sigmap = 1e-3;
  EXPECT_EQ(lat.z.sigmap, 1e-3);
  b0.ele[2].name = "Q1";
  EXPECT_EQ(lat.ele[2].name, "Q1");
  EXPECT_EQ(b0.ele.ubound(), 3);
}

TEST_F(TwoBranchLattice, OtherBranchesOwnDefaultRecords) {
  branch_struct& b1 = lat.branch[1];
  ASSERT_TRUE(b1.own);
  EXPECT_EQ(*b1.n_ele_track, 0);
  EXPECT_EQ(*b1.n_ele_max, 0);
  expect_default_params(*b1.param);
  for (const auto* m : {b1.a, b1.b, b1.z}) expect_zero_mode(*m);
  lat.n_ele_max = 9;
  EXPECT_EQ(*b1.n_ele_max, 0);
  EXPECT_NE(b1.param, &lat.param);
  EXPECT_NE(b1.ele.get(), &lat.ele);
}

TEST_F(TwoBranchLattice, MovingTheLatticeReTiesItsBranches) {
  lat.n_ele_max = 3;
  lat.branch[1].ele[2].name = "B1";
  const branch_struct* old_b1 = &lat.branch[1];

  lat_struct moved(std::move(lat));
  branch_struct& b0 = moved.branch[0];
  branch_struct& b1 = moved.branch[1];
  EXPECT_EQ(b0.lat, &moved);
  EXPECT_EQ(b1.lat, &moved);
  EXPECT_EQ(b0.n_ele_max, &moved.n_ele_max);
  EXPECT_EQ(b0.n_ele_track, &moved.n_ele_track);
  EXPECT_EQ(b0.param, &moved.param);
  EXPECT_EQ(b0.a, &moved.a);
  EXPECT_EQ(b0.b, &moved.b);
  EXPECT_EQ(b0.z, &moved.z);
  EXPECT_EQ(b0.ele.get(), &moved.ele);
  EXPECT_EQ(*b0.n_ele_max, 3);
  // Branch records and element arrays moved as storage: elements still name
  // their branches, and branch 1 keeps its own records.
  EXPECT_EQ(&b1, old_b1);
  EXPECT_EQ(moved.ele[1].branch, &b0);
  EXPECT_EQ(b1.ele[2].branch, &b1);
  EXPECT_EQ(b1.ele[2].name, "B1");
  EXPECT_EQ(b1.param, &b1.own->param);

  lat_struct assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.branch[0].n_ele_max, &assigned.n_ele_max);
  EXPECT_EQ(assigned.branch[0].ele.get(), &assigned.ele);
  EXPECT_EQ(assigned.branch[1].lat, &assigned);
}

TEST(KespStruct, GlobalRecordsStartAtTheirDefaults) {
  const kesp_common_struct k;
  EXPECT_EQ(k.max_aperture_limit, 1000.0);
  for (double d : k.d_orb) EXPECT_EQ(d, 1e-5);
  EXPECT_EQ(k.default_ds_step, 0.2);
  EXPECT_EQ(k.significant_length, 1e-10);
  EXPECT_EQ(k.rel_tol_tracking, 1e-8);
  EXPECT_EQ(k.abs_tol_tracking, 1e-10);
  EXPECT_EQ(k.rel_tol_adaptive_tracking, 1e-8);
  EXPECT_EQ(k.abs_tol_adaptive_tracking, 1e-10);
  EXPECT_EQ(k.init_ds_adaptive_tracking, 1e-3);
  EXPECT_EQ(k.min_ds_adaptive_tracking, 0.0);
  EXPECT_EQ(k.fatal_ds_adaptive_tracking, 1e-8);
  EXPECT_EQ(k.autoscale_amp_abs_tol, 0.1);
  EXPECT_EQ(k.autoscale_amp_rel_tol, 1e-6);
  EXPECT_EQ(k.autoscale_phase_tol, 1e-5);
  EXPECT_EQ(k.electric_dipole_moment, 0.0);
  EXPECT_EQ(k.vok_cut_factor, 0.006000000052154064);
  EXPECT_EQ(k.sad_eps_scale, 0.005);
  EXPECT_EQ(k.sad_amp_max, 0.05);
  EXPECT_EQ(k.sad_n_div_max, 1000);
  EXPECT_EQ(k.taylor_order, 0);
  EXPECT_EQ(k.runge_kutta_order, 4);
  EXPECT_EQ(k.default_integ_order, 2);
  EXPECT_EQ(k.vok_max_fringe_order, 2);
  EXPECT_EQ(k.max_num_runge_kutta_step, 10000);
  const bool on[] = {k.use_hard_edge_drifts, k.sr_wakes_on,      k.lr_wakes_on,
                     k.mat6_track_symmetric, k.auto_bookkeeper,  k.conserve_taylor_maps,
                     k.aperture_limit_on};
  for (bool b : on) EXPECT_TRUE(b);
  const bool off_[] = {k.rf_phase_below_transition_ref,
                       k.space_charge_on,
                       k.coherent_synch_rad_on,
                       k.spin_tracking_on,
                       k.spin_sokolov_ternov_flipping_on,
                       k.radiation_damping_on,
                       k.radiation_fluctuations_on,
                       k.absolute_time_tracking_default,
                       k.convert_to_kinetic_momentum,
                       k.vok_print_info_messages,
                       k.debug};
  for (bool b : off_) EXPECT_FALSE(b);

  const vok_common_struct v;
  EXPECT_EQ(v.order_in_force, 0);
  EXPECT_EQ(v.taylor_order_wanted, 3);
  EXPECT_FALSE(v.spin_maps_on);
  EXPECT_FALSE(v.use_totalpath);

  const synch_rad_common_struct s;
  EXPECT_EQ(s.radiation_kick_scale, 1.0);
  for (double x : s.spare) EXPECT_EQ(x, 0.0);

  const csr_parameter_struct c;
  EXPECT_EQ(c.ds_track_step, 0.0);
  EXPECT_EQ(c.beam_chamber_height, 0.0);
  EXPECT_EQ(c.sigma_cutoff, 0.10000000149011612);
  const int ints[] = {c.n_bin, c.particle_bin_span, c.n_shield_images, c.ix1_ele_csr, c.ix2_ele_csr,
                      c.sc_min_in_bin};
  const int want_ints[] = {0, 2, 0, -1, -1, 10};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ints[i], want_ints[i]) << i;
  const bool logs[] = {c.lcsr_component_on, c.lsc_component_on,       c.tsc_component_on,
                       c.lsc_kick_transverse_dependence, c.print_taylor_warning, c.write_csr_wake,
                       c.use_csr_old,       c.small_angle_approx};
  const bool want_logs[] = {true, true, false, false, true, false, true, false};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(logs[i], want_logs[i]) << i;
  // The kick flags are filled by the attribute table's first build; their
  // start values are checked in a fresh process beside the table tests.
}

struct TableCase {
  const char* table;
  std::span<const std::string_view> names;
  std::size_t size;
  std::size_t width;
  std::size_t first;  // lowest code; below it the slot is unused
  std::vector<std::pair<int, std::string_view>> entries;
};

TEST(KespStruct, NameTablesMatchTheirCodes) {
  const std::vector<TableCase> cases = {
      {"key_name", key_name, 60, 20, 1,
       {{1, "Drift"}, {2, "Sbend"}, {8, "Taylor"}, {9, "RFcavity"}, {20, "Bend_sol_"}, {22, "AB_multipole"},
        {28, "Beginning_Ele"}, {38, "Bend_Sol_Quad"}, {46, "Multilayer_Mirror"}, {52, "Diffraction_Plate"},
        {58, "AC_Kicker"}, {59, "Lens"}}},
      {"control_name", control_name, 13, 20, 1,
       {{1, "Minor_Slave"}, {3, "Free"}, {8, "Multipass_Lord"}, {10, "Not_a_Lord"}, {12, "Control_Lord"}}},
      {"tracking_method_name", tracking_method_name, 16, 28, 0,
       {{0, "GARBAGE!"}, {1, "Kesp_Standard"}, {5, "GARBAGE!"}, {9, "Fixed_Step_Runge_Kutta"},
        {13, "Fixed_Step_Time_Runge_kutta"}, {15, "Time_Runge_Kutta"}}},
      {"mat6_calc_method_name", mat6_calc_method_name, 16, 16, 0,
       {{0, "GARBAGE!"}, {3, "GARBAGE!"}, {5, "Tracking"}, {9, "GARBAGE!"}, {10, "Symp_Lie_Kesp"},
        {12, "GARBAGE!"}, {13, "GARBAGE!"}, {14, "MAD"}, {15, "GARBAGE!"}}},
      {"spin_tracking_method_name", spin_tracking_method_name, 16, 16, 0,
       {{0, "GARBAGE!"}, {1, "GARBAGE!"}, {2, "Symp_Lie_VOK"}, {5, "Tracking"}, {7, "Custom"},
        {15, "GARBAGE!"}}},
      {"field_calc_name", field_calc_name, 8, 16, 0,
       {{0, "GARBAGE!"}, {2, "FieldMap"}, {4, "Refer_to_Lords."}, {7, "Custom"}}},
      {"sub_key_name", sub_key_name, 19, 16, 0, {{0, "GARBAGE!"}, {2, "SBend"}, {17, "GARBAGE!"}, {18, "RBend"}}},
      {"matrix_status_name", matrix_status_name, 10, 24, 1,
       {{1, "OK"}, {5, "UNSTABLE A-MODE"}, {8, "TWISS_PROPAGATE_FAILURE"}, {9, "NO_CLOSED_ORBIT"}}},
      {"geometry_name", geometry_name, 3, 16, 0, {{0, "GARBAGE!"}, {1, "Open"}, {2, "Closed"}}},
      {"lattice_type_name", lattice_type_name, 3, 16, 0, {{1, "LINEAR_LATTICE"}, {2, "CIRCULAR_LATTICE"}}},
      {"photon_type_name", photon_type_name, 3, 16, 1, {{1, "Incoherent"}, {2, "Coherent"}}},
      {"location_name", location_name, 4, 16, 0, {{0, "GARBAGE!"}, {1, "Upstream_End"}, {3, "Inside"}}},
      {"ref_pt_name", ref_pt_name, 4, 16, 0, {{1, "Entrance_End"}, {3, "Center"}}},
      {"end_at_name", end_at_name, 5, 16, 0, {{3, "Both_Ends"}, {4, "No_End"}}},
      {"aperture_at_name", aperture_at_name, 8, 16, 0,
       {{0, "GARBAGE!"}, {4, "No_Aperture"}, {6, "Surface"}, {7, "Wall_Transition"}}},
      {"aperture_type_name", aperture_type_name, 8, 16, 0,
       {{0, "garbage!"}, {1, "Auto"}, {5, "Wall3D"}, {6, "garbage!"}, {7, "Custom"}}},
      {"anchor_pt_name", anchor_pt_name, 4, 12, 0, {{1, "Beginning"}, {2, "Center"}, {3, "End"}}},
      {"fringe_type_name", fringe_type_name, 9, 16, 0,
       {{0, "Garbage!"}, {3, "Hard_edge_only"}, {5, "SAD_Full"}, {8, "Test"}}},
      {"higher_order_fringe_type_name", higher_order_fringe_type_name, 5, 16, 0, {{0, "Garbage!"}, {4, "Full"}}},
      {"cavity_type_name", cavity_type_name, 4, 16, 0, {{0, "Garbage!"}, {3, "VOK_Standard"}}},
      {"vok_integration_type_name", vok_integration_type_name, 4, 16, 0, {{0, "GARBAGE!"}, {2, "Matrix_Kick"}}},
      {"vok_field_geometry_name", vok_field_geometry_name, 4, 16, 0, {{0, "Garbage!"}, {3, "True_Rbend"}}},
      {"vok_fringe_geometry_name", vok_fringe_geometry_name, 3, 16, 0,
       {{1, "x_invariant"}, {2, "multipole_symmet"}}},
      {"exact_multipoles_name", exact_multipoles_name, 4, 20, 1, {{1, "Off"}, {3, "Vertically_Pure"}}},
      {"interpolation_name", interpolation_name, 5, 8, 1, {{1, "!NULL"}, {2, "Expressi"}, {4, "Linear"}}},
      {"mode_name", mode_name, 3, 16, 0, {{0, "GARBAGE!"}, {2, "Transmission"}}},
      {"ref_orbit_follows_name", ref_orbit_follows_name, 4, 20, 0, {{2, "Forward_Diffracted"}, {3, "Undefracted"}}},
      {"distribution_name", distribution_name, 4, 12, 0, {{0, "GARBAGE!"}, {3, "Spherical"}}},
      {"surface_grid_type_name", surface_grid_type_name, 5, 16, 0, {{1, "Off"}, {4, "Diffract_Target"}}},
      {"grid_field_geometry_name", grid_field_geometry_name, 3, 30, 0,
       {{1, "rotationally_symmetric_rz"}, {2, "xyz"}}},
      {"wall3d_section_type_name", wall3d_section_type_name, 11, 16, 1,
       {{1, "Normal"}, {3, "Opaque"}, {4, "Garbage!"}, {8, "Garbage!"}, {9, "Wall_Start"}, {10, "Wall_End"}}},
      {"plane_name", plane_name, 7, 1, 1, {{1, "X"}, {5, "S"}, {6, ""}}},
      {"em_field_type_name", em_field_type_name, 4, 8, 1, {{1, "Magnetic"}, {3, "Mixed"}}},
      {"cartesian_map_form_name", cartesian_map_form_name, 4, 8, 0, {{0, "GARBAGE!"}, {2, "Hyper_XY"}}},
      {"cartesian_map_family_name", cartesian_map_family_name, 5, 8, 0, {{1, "Y"}, {2, "X"}, {4, "SQ"}}},
      {"sr_transverse_dependence_name", sr_transverse_dependence_name, 4, 16, 1,
       {{1, "none"}, {3, "linear_trailing"}}},
      {"sr_polarization_name", sr_polarization_name, 4, 8, 1, {{1, "None"}, {3, "Y_Axis"}}},
      {"pre_tracker_name", pre_tracker_name, 4, 16, 1, {{1, "NONE"}, {3, "IMPACTT"}}},
      {"angle_units_name", angle_units_name, 5, 8, 1, {{2, "degrees"}, {4, "radians_"}}},
      {"short_angle_units_name", short_angle_units_name, 5, 16, 1, {{1, "rad"}, {3, "rad/2pi"}}},
      {"coord_name", coord_name, 6, 2, 0, {{0, "X"}, {1, "Px"}, {5, "Pz"}}},
      {"field_plane_name", field_plane_name, 3, 2, 0, {{0, "Bx"}, {2, "Bz"}}},
      {"wall3d_name", wall3d_name, 3, 12, 1, {{1, "Chamber_Wall"}, {2, "Mask_Plate"}}},
      {"diffraction_type_name", diffraction_type_name, 3, 8, 0, {{0, "GARBAGE!"}, {1, "Bragg"}, {2, "Laue"}}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(c.names.size(), c.size);
    for (std::size_t i = c.first; i < c.names.size(); ++i) {
      EXPECT_LE(c.names[i].size(), c.width) << c.names[i];
      EXPECT_TRUE(c.names[i].empty() || c.names[i].back() != ' ') << c.names[i];
    }
    for (const auto& [code, text] : c.entries) EXPECT_EQ(c.names[static_cast<std::size_t>(code)], text) << code;
  }
}

TEST(KespStruct, CodeConstantsNameTheirTableEntries) {
  const std::vector<std::pair<std::string_view, std::string_view>> pairs = {
      {key_name[drift], "Drift"},
      {key_name[quadrupole], "Quadrupole"},
      {key_name[rfcavity], "RFcavity"},
      {key_name[rbend], "Rbend"},
      {key_name[multipole], "Multipole"},
      {key_name[bend_sol_], "Bend_sol_"},
      {key_name[null_ele], "Null_Ele"},
      {key_name[photon_fork], "Photon_Fork"},
      {key_name[fork_k], "Fork"},
      {key_name[em_field], "EM_Field"},
      {key_name[sad_mult], "Sad_Mult"},
      {key_name[lens], "Lens"},
      {sub_key_name[sbend], "SBend"},
      {sub_key_name[rbend], "RBend"},
      {tracking_method_name[symp_lie_vok], "Symp_Lie_VOK"},
      {tracking_method_name[runge_kutta], "Runge_Kutta"},
      {tracking_method_name[static_k], "Static"},
      {tracking_method_name[boris], "Boris"},
      {tracking_method_name[fixed_step_time_runge_kutta], "Fixed_Step_Time_Runge_kutta"},
      {tracking_method_name[time_runge_kutta], "Time_Runge_Kutta"},
      {tracking_method_name[custom], "Custom"},
      {tracking_method_name[taylor], "Taylor"},
      {mat6_calc_method_name[tracking], "Tracking"},
      {mat6_calc_method_name[symp_lie_kesp], "Symp_Lie_Kesp"},
      {field_calc_name[refer_to_lords], "Refer_to_Lords."},
      {field_calc_name[helical_model], "Helical_Model"},
      {control_name[super_slave], "Super_Slave"},
      {control_name[free_k], "Free"},
      {control_name[multipass_slave], "Multipass_Slave"},
      {control_name[slice_slave], "Slice_Slave"},
      {control_name[control_lord], "Control_Lord"},
      {matrix_status_name[unstable_b], "UNSTABLE B-MODE"},
      {matrix_status_name[no_closed_orbit], "NO_CLOSED_ORBIT"},
      {geometry_name[closed], "Closed"},
      {location_name[downstream_end], "Downstream_End"},
      {ref_pt_name[center], "Center"},
      {anchor_pt_name[anchor_center], "Center"},
      {end_at_name[no_end], "No_End"},
      {aperture_at_name[surface], "Surface"},
      {aperture_at_name[continuous], "Continuous"},
      {aperture_type_name[surface_aperture], "Surface"},
      {aperture_type_name[wall3d_aperture], "Wall3D"},
      {aperture_type_name[custom_aperture], "Custom"},
      {fringe_type_name[basic_bend], "Basic_Bend"},
      {cavity_type_name[traveling_wave], "Traveling_Wave"},
      {vok_integration_type_name[ripken_kick], "Ripken_Kick"},
      {interpolation_name[expression], "Expressi"},
      {interpolation_name[spline], "Spline"},
      {interpolation_name[linear], "Linear"},
      {wall3d_section_type_name[wall_end], "Wall_End"},
      {em_field_type_name[electric], "Electric"},
      {plane_name[n_plane], "N"},
      {cartesian_map_family_name[family_qu], "QU"},
      {ref_orbit_follows_name[undiffracted], "Undefracted"},
  };
  for (const auto& [got, want] : pairs) EXPECT_EQ(got, want);

  // Numbers the records and edits rely on.
  EXPECT_EQ(n_key, 59);
  EXPECT_EQ(ok_status, 1);
  EXPECT_EQ(stale_status, 2);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(lost_z_aperture, 7);
  EXPECT_EQ(not_set, -999);
  EXPECT_EQ(num_ele_attrib, 80);
  EXPECT_EQ(n_pole_maxx, 21);
  EXPECT_EQ(l, 1);
  EXPECT_EQ(ix_to_branch, 7);
  EXPECT_EQ(ix_to_element, 8);
  EXPECT_EQ(voltage, 8);
  EXPECT_EQ(p0c, 53);
  EXPECT_EQ(e_tot, 54);
  EXPECT_EQ(ref_time_start, 64);
  EXPECT_EQ(cartesian_map, 123);
  EXPECT_EQ(taylor_field, 126);
  EXPECT_EQ(all, 203);
  EXPECT_EQ(grid_field_dimension[rotationally_symmetric_rz], 2);
  EXPECT_EQ(grid_field_dimension[xyz], 3);
}

TEST(KespStruct, IsAttributeClassRanges) {
  struct Case {
    int ix;
    int which;
    bool want;
  };
  const Case cases[] = {
      {2000, 1, false}, {2001, 1, true},  {2019, 1, true},  {2020, 1, false}, {1019, 1, false},
      {1000, 2, false}, {1001, 2, true},  {1019, 2, true},  {1020, 2, false}, {2005, 2, false},
      {1005, 3, true},  {2005, 3, true},  {1500, 3, false}, {189, 4, false},  {190, 4, true},
      {233, 4, true},   {234, 4, false},  {139, 19, false}, {140, 19, true},  {183, 19, true},
      {184, 19, false}, {150, 5, false},  {2005, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_attribute(c.ix, c.which), c.want) << c.ix << " " << c.which;
}

TEST(KespStruct, PauliMatricesObeyTheirAlgebra) {
  using cd = std::complex<double>;
  auto mul = [](const cmat2_t& a, const cmat2_t& b) {
    cmat2_t c{};
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
  };
  const cd i1(0, 1);
  for (const cmat2_t* s : {&pauli_x, &pauli_y, &pauli_z}) EXPECT_EQ(mul(*s, *s), pauli_1);
  const cmat2_t xy = mul(pauli_x, pauli_y);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(xy[r][c], i1 * pauli_z[r][c]);
  EXPECT_EQ(pauli[0], pauli_1);
  EXPECT_EQ(pauli[2], pauli_y);
  EXPECT_EQ(pauli_1[0][0], cd(1, 0));
  EXPECT_EQ(pauli_1[0][1], cd(0, 0));

  EXPECT_NEAR(radians_to_angle_units[2] * std::acos(-1.0), 180.0, 1e-12);
  EXPECT_NEAR(radians_to_angle_units[3] * 2 * std::acos(-1.0), 1.0, 1e-15);
  EXPECT_EQ(radians_to_angle_units[1], 1.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(w_unit[i][j], i == j ? 1.0 : 0.0);
  EXPECT_EQ(z_unit_vec[2], 1.0);
  EXPECT_EQ(x_unit_vec[1] + y_unit_vec[0] + r0_vec[0], 0.0);
}

TEST(KespStruct, ThreeIndexArrayRunsOverItsOwnBounds) {
  real_array3d r;
  r.lb = {-1, 0, 2};
  r.ub = {1, 1, 3};
  r.v.assign(3 * 2 * 2, 0.0);
  r(-1, 0, 2) = 1;
  r(0, 0, 2) = 2;   // first index fastest
  r(-1, 1, 2) = 3;
  r(1, 1, 3) = 4;
  EXPECT_EQ(r.v[0], 1.0);
  EXPECT_EQ(r.v[1], 2.0);
  EXPECT_EQ(r.v[3], 3.0);
  EXPECT_EQ(r.v[11], 4.0);
}

TEST(KespStruct, TwoIndexArrayRunsOverItsOwnBounds) {
  bounded_array2d<int> a;
  EXPECT_FALSE(a.allocated());
  a.resize(-2, 0, 3, 4);  // 3 x 2 entries
  ASSERT_EQ(a.v.size(), 6u);
  a(-1, 3) = 1;
  a(-2, 4) = 2;
  EXPECT_EQ(a.v[1], 1);  // first index fastest
  EXPECT_EQ(a.v[3], 2);
  bounded_array3d<double> g;
  g.resize({0, -1, 1}, {1, 1, 1});
  EXPECT_EQ(g.v.size(), 6u);
  g.resize({1, 1, 1}, {0, 5, 5});  // an empty extent gives no entries
  EXPECT_FALSE(g.allocated());
}

TEST(KespStruct, FloorPositionsCompareEveryComponentExactly) {
  const floor_position_struct f0;
  floor_position_struct f;
  EXPECT_TRUE(f == f0);
  f.w[2][1] = 1e-300;
  EXPECT_FALSE(f == f0);
  f = f0;
  f.psi = -0.0;  // equal as numbers
  EXPECT_TRUE(f == f0);
  for (int i = 0; i < 3; ++i) {
    f = f0;
    f.r[static_cast<std::size_t>(i)] = std::nextafter(0.0, 1.0);
    EXPECT_FALSE(f == f0) << i;
  }
  for (double floor_position_struct::*angle :
       {&floor_position_struct::theta, &floor_position_struct::phi, &floor_position_struct::psi}) {
    f = f0;
    f.*angle = 1e-16;
    EXPECT_FALSE(f == f0);
  }
  f = f0;
  f.theta = std::nan("");
  EXPECT_FALSE(f == f);  // a NaN equals nothing, itself included
}

TEST(KespStruct, AddedRecordsStartAtTheirDefaults) {
  const wake_struct w;
  EXPECT_EQ(w.sr_file, "");
  EXPECT_EQ(w.lr_file, "");
  EXPECT_FALSE(w.lr.allocated || w.lr_wake_spline.allocated || w.sr_long.mode.allocated);
  EXPECT_EQ(w.lr_freq_spread, 0.0);
  EXPECT_TRUE(w.lr_self_wake_on);
  EXPECT_EQ(wake_sr_mode_struct{}.polarization, 1);
  EXPECT_EQ(wake_sr_mode_struct{}.transverse_dependence, -999);
  EXPECT_EQ(wake_lr_spline_struct{}.transverse_dependence, -999);
  EXPECT_FALSE(wake_lr_mode_struct{}.is_polarized);

  const wall3d_struct wall;
  EXPECT_EQ(wall.type, chamber_wall);
  EXPECT_EQ(wall.n_link, 1);
  EXPECT_EQ(wall.thickness, -1.0);
  EXPECT_EQ(wall.ele_anchor_pt, anchor_beginning);
  const wall3d_section_struct sec;
  EXPECT_EQ(sec.type, normal);
  EXPECT_EQ(sec.thickness, -1.0);
  EXPECT_EQ(sec.dr_ds, static_cast<double>(-987654.3f));  // not -987654.3
  EXPECT_EQ(sec.surface, nullptr);
  EXPECT_EQ(wall3d_vertex_struct{}.type, 1);

  const cartesian_map_struct cm;
  EXPECT_EQ(cm.field_scale, 1.0);
  EXPECT_EQ(cm.master_parameter, 0);
  EXPECT_EQ(cm.ele_anchor_pt, anchor_beginning);
  EXPECT_EQ(cm.field_type, magnetic);
  EXPECT_EQ(cylindrical_map_struct{}.field_scale, 1.0);
  EXPECT_EQ(grid_field_struct{}.field_type, mixed);
  EXPECT_EQ(grid_field_struct{}.geometry, 0);
  EXPECT_EQ(taylor_field_struct{}.field_type, magnetic);
  EXPECT_FALSE(grid_field_pt_struct{}.pt.allocated());

  const photon_element_struct ph;
  EXPECT_FALSE(ph.surface.has_curvature);
  EXPECT_FALSE(ph.surface.grid.pt.allocated());
  EXPECT_EQ(ph.surface.segment.ix, -987654);
  EXPECT_EQ(ph.surface.segment.iy, -987654);
  for (const auto& row : ph.surface.curvature_xy) {
    for (double c : row) EXPECT_EQ(c, 0.0);
  }
  EXPECT_TRUE(map_cache_struct{}.recompute);
  const ac_kicker_struct ac;
  EXPECT_FALSE(ac.amp_vs_time.allocated || ac.frequencies.allocated);
}

}  // namespace
