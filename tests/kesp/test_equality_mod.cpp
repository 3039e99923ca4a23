#include "kesp/modules/equality_mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures.hpp"

using namespace kesp;

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

template <class T>
sim_utils::bounded_array<T> list(std::vector<T> entries, int lb = 1) {
  sim_utils::bounded_array<T> a;
  a.allocated = true;
  a.lb = lb;
  a.v = std::move(entries);
  return a;
}

taylor_struct series(std::vector<double> coefs, int lb = 1) {
  taylor_struct t;
  t.ref = 0.25;
  std::vector<taylor_term_struct> terms;
  for (double c : coefs) terms.push_back({c, {1, 0, 0, 0, 0, 2}});
  t.term = list(terms, lb);
  return t;
}

// Points numbered 1..n in memory order, whatever the shape.
grid_field_pt_struct grid_points(std::array<int, 3> extents) {
  grid_field_pt_struct g;
  g.file = "grid.dat";
  g.pt.resize({1, 1, 1}, extents);
  for (std::size_t i = 0; i < g.pt.v.size(); ++i) g.pt.v[i].e[0] = static_cast<double>(i + 1);
  return g;
}

cartesian_map_term_struct cartesian_terms(int n_link) {
  cartesian_map_term_struct t;
  t.file = "wiggler.dat";
  t.n_link = n_link;
  t.term = list(std::vector<cartesian_map_term1_struct>{{1.5, 2, 0, 2, 0, 0, 0, 1, 1}});
  return t;
}

cartesian_map_struct map_on(cartesian_map_term_struct* terms) {
  cartesian_map_struct m;
  m.field_scale = 2;
  m.ptr = link_ptr<cartesian_map_term_struct>(terms);
  return m;
}

wake_struct wake_with_modes(std::vector<double> freqs) {
  wake_struct w;
  w.lr_file = "lr.dat";
  std::vector<wake_lr_mode_struct> modes;
  for (double f : freqs) modes.push_back({.freq = f, .r_over_q = 1e3, .q = 1e4, .m = 1});
  w.lr = list(modes);
  return w;
}

wall3d_section_struct section() {
  wall3d_section_struct s;
  s.name = "S1";
  s.v = list(std::vector<wall3d_vertex_struct>{{.x = 0.02, .y = 0.01}, {.x = -0.02, .y = 0.01}});
  return s;
}

// An element with this description, or none.
std::unique_ptr<ele_struct> described(const char* text) {
  auto e = std::make_unique<ele_struct>();
  if (text) e->descrip = text;
  return e;
}

struct RuleCase {
  const char* name;
  std::function<bool()> compare;
  bool equal;
};

}  // namespace

TEST(EqualityRule, CasesOfTheRule) {
  static const photon_reflect_surface_struct surface_a, surface_b;
  static cartesian_map_term_struct shared = cartesian_terms(2);
  static cartesian_map_term_struct used_twice = cartesian_terms(2);
  static cartesian_map_term_struct used_once = cartesian_terms(1);
  static cartesian_map_term_struct also_once = cartesian_terms(1);
  static cartesian_map_term_struct empty_terms = [] {
    cartesian_map_term_struct t;
    t.term = list(std::vector<cartesian_map_term1_struct>{});
    return t;
  }();
  static int vok_dummy = 0;

  const std::vector<RuleCase> cases = {
      {"NaN record against itself",
       [] {
         ele_struct e;
         e.value[l] = nan_v;
         return e == e;
       },
       false},
      {"NaN against a number",
       [] {
         coord_struct a, b;
         a.vec[3] = nan_v;
         return a == b;
       },
       false},
      {"+0 against -0",
       [] {
         coord_struct a, b;
         a.vec[0] = 0.0;
         b.vec[0] = -0.0;
         return a == b;
       },
       true},
      {"complex (1, NaN) against itself",
       [] {
         cylindrical_map_term1_struct t{{1.0, nan_v}, {}};
         return t == t;
       },
       false},
      {"trailing blanks",
       [] {
         ele_struct a, b;
         a.name = "QF";
         b.name = "QF                                      ";
         return a == b;
       },
       true},
      {"leading blank",
       [] {
         ele_struct a, b;
         a.name = "QF";
         b.name = " QF";
         return a == b;
       },
       false},
      {"letter case",
       [] {
         expression_atom_struct a{"QF", 1, 0}, b{"qf", 1, 0};
         return a == b;
       },
       false},
      {"trailing blanks of a description",
       [] { return *described("main quad") == *described("main quad   "); }, true},
      {"description set against none", [] { return *described("") == *described(nullptr); }, false},
      {"unallocated against empty term list",
       [] {
         taylor_struct a, b;
         b.term = list(std::vector<taylor_term_struct>{});
         return a == b;
       },
       false},
      {"two unallocated lists", [] { return taylor_struct{} == taylor_struct{}; }, true},
      {"two empty lists", [] { return series({}) == series({}); }, true},
      {"lower bound 0 against 1", [] { return series({1, 2, 3}, 0) == series({1, 2, 3}, 1); }, true},
      {"one more term", [] { return series({1, 2, 3}) == series({1, 2}); }, false},
      {"terms in another order", [] { return series({1, 2}) == series({2, 1}); }, false},
      {"3x4x5 against 5x4x3 points", [] { return grid_points({3, 4, 5}) == grid_points({5, 4, 3}); }, false},
      {"3x4x5 against 3x4x5 points", [] { return grid_points({3, 4, 5}) == grid_points({3, 4, 5}); }, true},
      {"multipoles absent against zero",
       [] {
         ele_struct a, b;
         b.a_pole.emplace();
         b.b_pole.emplace();
         return a == b;
       },
       false},
      {"maps sharing one term list",
       [] { return eq_cartesian_map(map_on(&shared), map_on(&shared)); }, true},
      {"separate equal term lists, each used twice",
       [] { return eq_cartesian_map(map_on(&shared), map_on(&used_twice)); }, true},
      {"separate equal term lists used twice and once",
       [] { return eq_cartesian_map(map_on(&used_twice), map_on(&used_once)); }, false},
      {"separate equal term lists, each used once",
       [] { return eq_cartesian_map(map_on(&used_once), map_on(&also_once)); }, true},
      {"term list unset against set and empty",
       [] { return eq_cartesian_map(map_on(nullptr), map_on(&empty_terms)); }, false},
      {"elements with separate equal wakes",
       [] {
         ele_struct a, b;
         a.wake = std::make_unique<wake_struct>(wake_with_modes({1e9, 2e9}));
         b.wake = std::make_unique<wake_struct>(wake_with_modes({1e9, 2e9}));
         return a == b;
       },
       true},
      {"element with a wake against one without",
       [] {
         ele_struct a, b;
         a.wake = std::make_unique<wake_struct>();
         return a == b;
       },
       false},
      {"wake modes in another order",
       [] { return eq_wake(wake_with_modes({1e9, 2e9}), wake_with_modes({2e9, 1e9})); }, false},
      {"wake file names with trailing blanks",
       [] {
         wake_struct a = wake_with_modes({1e9}), b = wake_with_modes({1e9});
         b.lr_file += "  ";
         return eq_wake(a, b);
       },
       true},
      {"wall section with a surface against one without",
       [] {
         wall3d_section_struct a = section(), b = section();
         a.surface = &surface_a;
         return eq_wall3d_section(a, b);
       },
       false},
      {"wall sections with separate surfaces",
       [] {
         wall3d_section_struct a = section(), b = section();
         a.surface = &surface_a;
         b.surface = &surface_b;
         return eq_wall3d_section(a, b);
       },
       true},
      {"wall section vertex moved",
       [] {
         wall3d_section_struct a = section(), b = section();
         b.v.v[1].x = -0.021;
         return eq_wall3d_section(a, b);
       },
       false},
      {"element links up and into the tracking library ignored",
       [] {
         ele_struct a, b, lord;
         branch_struct branch;
         a.branch = &branch;
         a.lord = &lord;
         a.vok_fibre = reinterpret_cast<vok::fibre*>(&vok_dummy);
         a.vok_genfield.vec0[0] = 1;
         return a == b;
       },
       true},
      {"branch links up and into the tracking library ignored",
       [] {
         lat_struct lat;
         branch_struct a, b;
         a.lat = &lat;
         a.vok.layouts.push_back(reinterpret_cast<vok::layout*>(&vok_dummy));
         return a == b;
       },
       true},
      {"branch counters compared by value",
       [] {
         int n1 = 4, n2 = 4;
         branch_struct a, b;
         a.n_ele_track = &n1;
         b.n_ele_track = &n2;
         return a == b;
       },
       true},
      {"branch counter set against unset",
       [] {
         int n1 = 4;
         branch_struct a, b;
         a.n_ele_track = &n1;
         return a == b;
       },
       false},
      {"spline coefficient in an AC kicker",
       [] {
         ac_kicker_struct a, b;
         a.amp_vs_time = list(std::vector<ac_kicker_time_struct>(2));
         b.amp_vs_time = list(std::vector<ac_kicker_time_struct>(2));
         b.amp_vs_time.v[1].spline.coeff[3] = 1e-300;
         return a == b;
       },
       false},
      {"bunch charge",
       [] {
         bunch_struct a, b;
         b.bunch_real[0] = 1e-9;
         return a == b;
       },
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.compare(), c.equal) << c.name;
}

// ----------------------------------------------------------- aperture scans

namespace {

aperture_scan_struct two_point_scan() {
  aperture_scan_struct s;
  s.point = list(std::vector<aperture_data_struct>{{0.021, 0.0, 1, 12, 310}, {0.015, 0.009, 2, 40, 77}});
  s.param = {0.0, 3.14159, 9, 1000, 1e-3, 1e-3, 1e-5};
  s.ref_orb.vec[5] = 1e-3;
  s.pz_start = 1e-3;
  return s;
}

struct ScanChange {
  const char* name;
  std::function<void(aperture_scan_struct&)> apply;
  bool equal;
};

}  // namespace

// Every component of the three records counts, by the one rule: a copy is
// equal until one of them changes.
TEST(EqualityOfApertureRecords, EveryComponentCounts) {
  const std::vector<ScanChange> changes = {
      {"nothing", [](aperture_scan_struct&) {}, true},
      {"x of a point", [](aperture_scan_struct& s) { s.point.v[1].x = 0.0151; }, false},
      {"y of a point", [](aperture_scan_struct& s) { s.point.v[0].y = 1e-300; }, false},
      {"y +0 against -0", [](aperture_scan_struct& s) { s.point.v[0].y = -0.0; }, true},
      {"plane", [](aperture_scan_struct& s) { s.point.v[0].plane = 2; }, false},
      {"element of the loss", [](aperture_scan_struct& s) { s.point.v[1].ix_ele = 41; }, false},
      {"turn of the loss", [](aperture_scan_struct& s) { s.point.v[1].i_turn = 78; }, false},
      {"one point fewer", [](aperture_scan_struct& s) { s.point.v.pop_back(); }, false},
      {"points in another order",
       [](aperture_scan_struct& s) { std::swap(s.point.v[0], s.point.v[1]); }, false},
      {"points from 0 instead of 1", [](aperture_scan_struct& s) { s.point.lb = 0; }, true},
      {"no points", [](aperture_scan_struct& s) { s.point = {}; }, false},
      {"min_angle", [](aperture_scan_struct& s) { s.param.min_angle = -0.1; }, false},
      {"max_angle", [](aperture_scan_struct& s) { s.param.max_angle = 3.1416; }, false},
      {"n_angle", [](aperture_scan_struct& s) { s.param.n_angle = 10; }, false},
      {"n_turn", [](aperture_scan_struct& s) { s.param.n_turn = 999; }, false},
      {"x_init", [](aperture_scan_struct& s) { s.param.x_init = 2e-3; }, false},
      {"y_init", [](aperture_scan_struct& s) { s.param.y_init = 2e-3; }, false},
      {"accuracy", [](aperture_scan_struct& s) { s.param.accuracy = 1e-6; }, false},
      {"reference particle", [](aperture_scan_struct& s) { s.ref_orb.vec[5] = 2e-3; }, false},
      {"reference particle state", [](aperture_scan_struct& s) { s.ref_orb.state = alive; }, false},
      {"pz_start", [](aperture_scan_struct& s) { s.pz_start = 0; }, false},
      {"NaN in a point", [](aperture_scan_struct& s) { s.point.v[1].x = nan_v; }, false},
  };
  const aperture_scan_struct base = two_point_scan();
  for (const auto& c : changes) {
    aperture_scan_struct changed = two_point_scan();
    c.apply(changed);
    EXPECT_EQ(eq_aperture_scan(base, changed), c.equal) << c.name;
    EXPECT_EQ(eq_aperture_scan(changed, base), c.equal) << c.name;
    EXPECT_EQ(base == changed, c.equal) << c.name;
  }
  // Two scans without points, and an empty list against an absent one.
  aperture_scan_struct none_a, none_b, empty;
  empty.point = list(std::vector<aperture_data_struct>{});
  EXPECT_TRUE(eq_aperture_scan(none_a, none_b));
  EXPECT_FALSE(eq_aperture_scan(none_a, empty));
  EXPECT_FALSE(eq_aperture_scan(empty, two_point_scan()));
  // The parts on their own; a NaN makes a record unequal to itself.
  const aperture_data_struct p{0.01, nan_v, 1, 2, 3};
  EXPECT_FALSE(eq_aperture_data(p, p));
  EXPECT_TRUE(eq_aperture_data(base.point.v[0], two_point_scan().point.v[0]));
  EXPECT_FALSE(eq_aperture_data(base.point.v[0], base.point.v[1]));
  aperture_param_struct q = base.param;
  EXPECT_TRUE(eq_aperture_param(q, base.param));
  q.accuracy = nan_v;
  EXPECT_FALSE(eq_aperture_param(q, q));
  const aperture_scan_struct fresh;
  EXPECT_TRUE(eq_aperture_scan(fresh, aperture_scan_struct{}));
}

// ------------------------------------------------------------------ copies

namespace {

// A main line with Taylor maps, multipoles, a wake, a shared field map and
// a shared wall, a second branch, a control and lattice texts.
void make_rich_lattice(lat_struct& lat) {
  kesp_test::make_main_line(lat, 4);
  lat.lattice = "RING";
  lat.title = "two branches";
  ele_struct& q = lat.ele[2];
  q.name = "QF";
  q.key = quadrupole;
  q.value[l] = 0.5;
  q.value[k1] = 1.2;
  q.taylor[0] = series({1, -0.5});
  q.a_pole.emplace();
  q.b_pole.emplace();
  (*q.b_pole)[1] = 0.3;
  q.wake = std::make_unique<wake_struct>(wake_with_modes({1.3e9}));
  q.cartesian_map = list(std::vector<cartesian_map_struct>(1));
  q.cartesian_map.v[0].ptr.reset(new cartesian_map_term_struct(cartesian_terms(1)));
  q.wall3d.reset(new wall3d_list(1));
  (*q.wall3d)[0].section = list(std::vector<wall3d_section_struct>{section()});
  q.mode3 = std::make_unique<mode3_struct>();

  allocate_branch_array(lat, 1);
  branch_struct& b1 = lat.branch[1];
  b1.name = "LINE";
  allocate_element_array(*b1.ele, 2);
  allocate_lat_ele_array(lat, 2, 1);
  *b1.n_ele_track = 2;
  *b1.n_ele_max = 2;
  b1.ele[1].name = "D1";
  b1.ele[1].key = drift;
  b1.ele[1].value[l] = 2;

  lat.control(1).value = 0.5;
  lat.control(1).attribute = "K1";
  lat.control(1).slave = {2, 0};
}

struct Change {
  const char* name;
  std::function<void(lat_struct&)> apply;
};

}  // namespace

TEST(EqualityOfCopies, LatticeCopyIsEqualUntilOneThingChanges) {
  lat_struct src;
  make_rich_lattice(src);
  EXPECT_TRUE(src == src);

  const std::vector<Change> changes = {
      {"attribute value", [](lat_struct& lat) { lat.ele[2].value[k1] = 1.2000000000000002; }},
      {"element name", [](lat_struct& lat) { lat.ele[2].name = "QD"; }},
      {"Taylor coefficient", [](lat_struct& lat) { lat.ele[2].taylor[0].term.v[1].coef = -0.25; }},
      {"multipole", [](lat_struct& lat) { (*lat.ele[2].b_pole)[1] = -0.3; }},
      {"wake mode", [](lat_struct& lat) { lat.ele[2].wake->lr.v[0].q = 2e4; }},
      {"element of the second branch", [](lat_struct& lat) { lat.branch[1].ele[1].value[l] = 2.5; }},
      {"control coefficient", [](lat_struct& lat) { lat.control(1).value = 0.75; }},
      {"control attribute", [](lat_struct& lat) { lat.control(1).attribute = "K2"; }},
      {"lattice title", [](lat_struct& lat) { lat.title = "Two branches"; }},
      {"branch name", [](lat_struct& lat) { lat.branch[1].name = "LINE2"; }},
      {"lattice parameter", [](lat_struct& lat) { lat.param.geometry = closed; }},
      {"beam start", [](lat_struct& lat) { lat.beam_start.vec[5] = 1e-3; }},
      {"floor position", [](lat_struct& lat) { lat.ele[3].floor.r[2] = 1; }},
      {"mode3 data", [](lat_struct& lat) { lat.ele[2].mode3->v[85] = 1; }},
      {"no mode3 data", [](lat_struct& lat) { lat.ele[2].mode3.reset(); }},
      {"logical switch", [](lat_struct& lat) { lat.ele[1].is_on = false; }},
  };
  for (const auto& change : changes) {
    lat_struct copy;
    lat_equal_lat(copy, src);
    ASSERT_TRUE(copy == src) << change.name;
    change.apply(copy);
    EXPECT_FALSE(copy == src) << change.name;
    EXPECT_FALSE(eq_lat(src, copy)) << change.name;
    deallocate_lat_pointers(copy);
  }

  // The copy shares the field map and the wall: a change there is seen by
  // both, so they stay equal.
  lat_struct copy;
  lat_equal_lat(copy, src);
  EXPECT_EQ(copy.ele[2].cartesian_map.v[0].ptr.get(), src.ele[2].cartesian_map.v[0].ptr.get());
  copy.ele[2].cartesian_map.v[0].ptr->term.v[0].coef = 9;
  (*copy.ele[2].wall3d)[0].thickness = 0.002;
  EXPECT_TRUE(copy == src);
  // A separate list with the same terms is equal only with the same count.
  cartesian_map_term_struct* shared_terms = src.ele[2].cartesian_map.v[0].ptr.get();
  auto* own_terms = new cartesian_map_term_struct(*shared_terms);
  shared_terms->n_link -= 1;  // the copy lets go of the shared list
  copy.ele[2].cartesian_map.v[0].ptr.reset(own_terms);
  EXPECT_EQ(own_terms->n_link, 2);
  EXPECT_FALSE(copy == src);
  own_terms->n_link = 1;
  EXPECT_TRUE(copy == src);

  deallocate_lat_pointers(copy);
  deallocate_lat_pointers(src);
}

TEST(EqualityOfCopies, ElementCopyIsEqualUntilOneAttributeChanges) {
  lat_struct lat;
  make_rich_lattice(lat);
  const ele_struct& src = lat.ele[2];

  const std::vector<std::function<void(ele_struct&)>> changes = {
      [](ele_struct& e) { e.value[l] = 0.5000001; },
      [](ele_struct& e) { e.old_value[k1] = 1; },
      [](ele_struct& e) { e.key = sextupole; },
      [](ele_struct& e) { e.mat6[5][4] = 1e-12; },
      [](ele_struct& e) { e.a.beta = 10; },
      [](ele_struct& e) { e.alias.push_back('Q'); },
      [](ele_struct& e) { e.wake.reset(); },
      [](ele_struct& e) { e.spin_taylor[3] = series({1}); },
      [](ele_struct& e) { e.custom = list(std::vector<double>{0}); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ele_struct copy;
    copy.ix_ele = src.ix_ele;  // kept by the assignment
    ele_equal_ele(copy, src);
    ASSERT_TRUE(eq_ele(copy, src)) << "change " << i;
    changes[i](copy);
    EXPECT_FALSE(copy == src) << "change " << i;
    deallocate_ele_pointers(copy);
  }
  deallocate_lat_pointers(lat);
}

TEST(EqualityOfCopies, LatticeWithNanIsUnequalToItsCopyAndItself) {
  lat_struct src, copy;
  make_rich_lattice(src);
  src.branch[1].ele[2].value[l] = nan_v;
  lat_equal_lat(copy, src);
  EXPECT_FALSE(copy == src);
  EXPECT_FALSE(src == src);
  deallocate_lat_pointers(copy);
  deallocate_lat_pointers(src);
}
