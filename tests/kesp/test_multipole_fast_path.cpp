// multipole_ele_to_ab does only the work the orders present need; here it is
// held bit for bit (signed zeros and NaN included) against the conversion
// done over all 22 orders, for every pole type, tilt choice and kick mode.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "lattice_fixtures_nav.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/support/message_capture.hpp"

namespace {

using namespace kesp;

// Poison that no conversion produces, different for the two results, so
// that an entry left unwritten shows.
constexpr std::uint64_t poison_ref = 0x7ff4000000000ab1ULL;
constexpr std::uint64_t poison_fast = 0x7ff4000000000fa5ULL;

pole_array poisoned(std::uint64_t bits) {
  pole_array p;
  p.fill(std::bit_cast<double>(bits));
  return p;
}

pole_array poles(std::initializer_list<std::pair<int, double>> terms) {
  pole_array p{};
  for (const auto& [n, v] : terms) p[static_cast<std::size_t>(n)] = v;
  return p;
}

class MultipoleFastPath : public test_support::MessageCapture {
protected:
  // Every pole type, tilt choice and kick mode: same order, same bits, same
  // messages.
  static void expect_same_as_all_orders(const ele_struct& e, const std::string& what) {
    for (int pole_type : {magnetic_pole, electric_pole}) {
      for (bool use_tilt : {false, true}) {
        for (int kicks : {no_kicks, include_kicks_all, include_kicks_except_k1}) {
          const std::string where = what + " pole " + std::to_string(pole_type) + " tilt " +
                                    std::to_string(use_tilt) + " kicks " + std::to_string(kicks);
          pole_array a_ref = poisoned(poison_ref), b_ref = poisoned(poison_ref);
          pole_array a = poisoned(poison_fast), b = poisoned(poison_fast);
          int ix_ref = 99, ix = 77;
          sim_utils::out_io_buffer_reset();
          detail::multipole_ele_to_ab_all_orders(e, use_tilt, ix_ref, a_ref, b_ref, pole_type, kicks);
          const std::vector<std::string> said_ref = lines();
          sim_utils::out_io_buffer_reset();
          multipole_ele_to_ab(e, use_tilt, ix, a, b, pole_type, kicks);
          EXPECT_EQ(lines(), said_ref) << where;
          ASSERT_EQ(ix, ix_ref) << where;
          for (int n = 0; n <= n_pole_maxx; ++n) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a[n]), std::bit_cast<std::uint64_t>(a_ref[n]))
                << where << " a" << n << " " << a[n] << " vs " << a_ref[n];
            ASSERT_EQ(std::bit_cast<std::uint64_t>(b[n]), std::bit_cast<std::uint64_t>(b_ref[n]))
                << where << " b" << n << " " << b[n] << " vs " << b_ref[n];
          }
        }
      }
    }
  }

  // Highest order of the plain magnetic and electric result, untilted and
  // without kicks.
  static std::pair<int, int> orders(const ele_struct& e) {
    pole_array a{}, b{};
    int ix_mag = 0, ix_elec = 0;
    multipole_ele_to_ab(e, false, ix_mag, a, b, magnetic_pole);
    multipole_ele_to_ab(e, false, ix_elec, a, b, electric_pole);
    return {ix_mag, ix_elec};
  }
};

struct solo_case {
  const char* name;
  std::function<void(ele_struct&)> make;
  int ix_mag;   // by hand: the highest order the element holds
  int ix_elec;
};

ele_struct quad(double k1_val) {
  ele_struct e;
  e.key = quadrupole;
  e.name = "Q";
  e.value[l] = 0.5;
  e.value[k1] = k1_val;
  e.value[hkick] = 1e-4;
  e.value[vkick] = -2e-4;
  e.value[tilt_tot] = 0.3;
  return e;
}

TEST_F(MultipoleFastPath, SingleElementsMatchTheFullConversion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<solo_case> cases = {
      {"no multipoles", [](ele_struct&) {}, -1, -1},
      {"zero arrays with signed zeros",
       [](ele_struct& e) {
         e.a_pole = poles({{5, -0.0}});
         e.b_pole = poles({{0, -0.0}, {21, -0.0}});
         e.value[r0_mag] = -0.03;
       },
       -1, -1},
      {"one multipole, scaled at a radius",
       [](ele_struct& e) {
         e.b_pole = poles({{2, 1e-3}});
         e.a_pole = pole_array{};
         e.value[r0_mag] = 0.045;
       },
       2, -1},
      {"several multipoles, negative radius",
       [](ele_struct& e) {
         e.b_pole = poles({{0, 2e-5}, {2, 1e-3}, {5, -4e-4}});
         e.a_pole = poles({{3, -2e-4}, {9, 7e-6}});
         e.value[r0_mag] = -0.045;
       },
       9, -1},
      {"several multipoles, negative zero strength",
       [](ele_struct& e) {
         e.value[k1] = -0.0;
         e.b_pole = poles({{2, 1e-3}, {4, -3e-3}});
         e.a_pole = poles({{1, 5e-4}});
         e.value[r0_mag] = 0.02;
       },
       -1, -1},
      {"radius past every power",
       [](ele_struct& e) {
         e.b_pole = poles({{2, 1e-3}});
         e.a_pole = pole_array{};
         e.value[r0_mag] = 1e-20;
       },
       21, -1},
      {"NaN in a stored order",
       [nan](ele_struct& e) {
         e.b_pole = poles({{4, nan}});
         e.a_pole = poles({{1, 1e-3}});
         e.value[r0_mag] = 0.05;
       },
       4, -1},
      {"unscaled, tilted, both kinds",
       [](ele_struct& e) {
         e.scale_multipoles = false;
         e.b_pole = poles({{1, 0.1}, {3, -2.0}, {6, 40.0}});
         e.a_pole = poles({{3, 1.0}, {7, -3.0}});
         e.a_pole_elec = poles({{0, 1e5}, {4, 2e3}});
         e.b_pole_elec = poles({{2, -7e4}});
       },
       7, 4},
      {"electric at a radius",
       [](ele_struct& e) {
         e.a_pole_elec = poles({{1, 3e4}, {6, -2e2}});
         e.b_pole_elec = poles({{3, 1e3}});
         e.value[r0_elec] = 0.025;
       },
       -1, 6},
      {"electric radius past every power",
       [](ele_struct& e) {
         e.a_pole_elec = poles({{1, 3e4}});
         e.b_pole_elec = pole_array{};
         e.value[r0_elec] = 1e-20;
       },
       -1, 21},
      {"multipoles off",
       [](ele_struct& e) {
         e.multipoles_on = false;
         e.b_pole = poles({{2, 1e-3}});
         e.a_pole = pole_array{};
       },
       -1, -1},
      {"element off",
       [](ele_struct& e) {
         e.is_on = false;
         e.b_pole = poles({{2, 1e-3}});
         e.a_pole = pole_array{};
       },
       -1, -1},
      {"field master outside a lattice",
       [](ele_struct& e) {
         e.field_master = true;
         e.value[p0c] = 3e9;
         e.b_pole = poles({{2, 0.5}});
         e.a_pole = pole_array{};
       },
       2, -1},
  };
  for (const solo_case& c : cases) {
    ele_struct e = quad(-0.7);
    c.make(e);
    expect_same_as_all_orders(e, c.name);
    EXPECT_EQ(orders(e), std::make_pair(c.ix_mag, c.ix_elec)) << c.name;
  }
}

struct key_case {
  int key;
  std::function<void(ele_struct&)> make;
};

// Every key's reference strength, kick folding and scaling rule, and the keys
// that have none.
TEST_F(MultipoleFastPath, EveryKeyMatchesTheFullConversion) {
  const std::vector<key_case> cases = {
      {sbend,
       [](ele_struct& e) {
         e.value[g] = 0.14;
         e.value[g_err] = -1e-3;
         e.value[k1] = 0.02;
         e.value[k2] = -0.3;
         e.value[ref_tilt_tot] = 0.2;
         e.value[r0_mag] = 0.01;
       }},
      {rbend, [](ele_struct& e) { e.value[g] = -0.1; }},
      {sol_quad, [](ele_struct& e) { e.value[k1] = 1.2; }},
      {sextupole,
       [](ele_struct& e) {
         e.value[k2] = 12;
         e.value[r0_mag] = 0.03;
       }},
      {octupole, [](ele_struct& e) { e.value[k3] = -150; }},
      {solenoid, [](ele_struct& e) { e.value[ks] = 0.4; }},
      {elseparator,
       [](ele_struct& e) {
         e.value[hkick] = 2e-4;
         e.value[vkick] = 0;
         e.value[p0c] = 1e9;
         e.a_pole_elec = poles({{0, 1e4}, {2, -5e3}});
         e.b_pole_elec = poles({{1, 2e4}});
         e.value[r0_elec] = 0.04;
       }},
      {kicker, [](ele_struct&) {}},
      {ac_kicker, [](ele_struct& e) { e.value[vkick] = 0; }},
      {wiggler,
       [](ele_struct& e) {
         e.value[b_max] = 1.5;
         e.value[l_pole] = 0.05;
         e.value[p0c] = 3e9;
       }},
      {undulator, [](ele_struct& e) { e.value[p0c] = 0; }},
      {hkicker, [](ele_struct& e) { e.value[kick] = 3e-4; }},
      {vkicker, [](ele_struct& e) { e.value[kick] = -3e-4; }},
      {ab_multipole, [](ele_struct& e) { e.value[r0_mag] = 0.05; }},
      {sad_mult,
       [](ele_struct& e) {
         e.field_master = true;
         e.value[p0c] = 1e9;
       }},
      {rfcavity, [](ele_struct& e) { e.scale_multipoles = false; }},
      {rfcavity, [](ele_struct&) {}},  // cannot be scaled: the message
      {drift, [](ele_struct&) {}},
  };
  for (const key_case& c : cases) {
    for (bool with_poles : {false, true}) {
      ele_struct e;
      e.key = c.key;
      e.name = std::to_string(c.key);  // "K" + ... trips a false gcc 12 warning
      e.value[l] = 0.8;
      e.value[hkick] = 1e-4;
      e.value[vkick] = -3e-4;
      e.value[tilt_tot] = -0.4;
      if (with_poles) {
        e.b_pole = poles({{0, 1e-3}, {2, 0.2}, {4, -0.01}});
        e.a_pole = poles({{1, -0.05}, {3, 0.3}});
      }
      c.make(e);
      expect_same_as_all_orders(e, e.name + (with_poles ? " with multipoles" : ""));
    }
  }
}

// Slaves sum their lords: by length for magnetic, whole for electric; a
// Multipole lord ends the sum; Sbend lords take the slave's REF_TILT_TOT.
TEST_F(MultipoleFastPath, SlavesMatchTheFullConversion) {
  using namespace kesp_nav_test;
  lat_struct lat;
  make_line(lat, 7);
  lat.branch[0].param->particle = sim_utils::antimuon;
  const int q1 = add_lord(lat, "Q1", quadrupole, super_lord, {at(1), at(2)}, super_slave);
  const int q2 = add_lord(lat, "Q2", quadrupole, super_lord, {at(2)}, super_slave);
  const int ab = add_lord(lat, "AB", ab_multipole, super_lord, {at(2)}, super_slave);
  const int b1 = add_lord(lat, "B1", sbend, super_lord, {at(3)}, super_slave);
  const int z1 = add_lord(lat, "Z1", quadrupole, super_lord, {at(4)}, slice_slave);
  const int q3 = add_lord(lat, "Q3", quadrupole, super_lord, {at(5)}, super_slave);
  const int m1 = add_lord(lat, "M1", multipole, super_lord, {at(5)}, super_slave);
  const int gr = add_lord(lat, "G1", group, 0, {at(6)}, 0);
  const int q4 = add_lord(lat, "Q4", quadrupole, super_lord, {at(6)}, super_slave);
  auto lord = [&lat](int ix) -> ele_struct& { return lat.ele[static_cast<std::size_t>(ix)]; };

  lord(q1).value[l] = 4;
  lord(q1).value[k1] = 0.3;
  lord(q1).value[r0_mag] = 0.05;
  lord(q1).b_pole = poles({{2, 1e-3}, {5, 2e-4}});
  lord(q1).a_pole = poles({{3, -1e-4}});
  lord(q1).a_pole_elec = poles({{1, 2e3}});
  lord(q1).b_pole_elec = pole_array{};
  lord(q1).value[tilt_tot] = 0.1;

  lord(q2).value[l] = 3;
  lord(q2).value[k1] = -0.3;
  lord(q2).field_master = true;
  lord(q2).scale_multipoles = false;
  lord(q2).value[p0c] = 3.094e9;
  lord(q2).b_pole = poles({{1, 0.2}, {4, -0.05}});
  lord(q2).a_pole = pole_array{};

  lord(ab).value[l] = 3;
  lord(ab).b_pole = poles({{8, 1e2}});
  lord(ab).a_pole = poles({{6, -3.0}});

  lord(b1).value[l] = 2;
  lord(b1).value[g] = 0.14;
  lord(b1).value[ref_tilt_tot] = 0.1;
  lord(b1).b_pole = poles({{1, 2e-3}, {2, -1e-3}});
  lord(b1).a_pole = poles({{2, 5e-4}});
  lat.branch[0].ele[3].value[ref_tilt_tot] = 0.25;

  lord(z1).value[l] = 0;
  lord(z1).scale_multipoles = false;
  lat.branch[0].ele[4].lord = &lord(z1);  // a slice knows what it was cut from
  lord(z1).b_pole = poles({{3, 0.1}});
  lord(z1).a_pole = pole_array{};

  lord(q3).value[l] = 2;
  lord(q3).value[k1] = 0.5;
  lord(q3).b_pole = poles({{2, 1e-3}});
  lord(q3).a_pole = pole_array{};
  lord(m1).a_pole = poles({{2, 0.4}});
  lord(m1).b_pole = poles({{2, 0.05}});

  lord(gr).b_pole = poles({{1, 5.0}});
  lord(gr).a_pole = pole_array{};
  lord(q4).value[l] = 1;
  lord(q4).value[k1] = 0.4;  // no multipoles at all

  branch_struct& br = lat.branch[0];
  for (int i = 1; i <= 6; ++i) {
    ele_struct& s = br.ele[i];
    if (i != 6) s.key = quadrupole;
    s.value[k1] = 0.3;
    s.value[hkick] = 2e-5;
    expect_same_as_all_orders(s, "slave " + std::to_string(i));
  }
  // By hand: orders 5 and 8 summed in, 3 from the zero-length lord, 2 from
  // the Multipole lord, nothing from the group or the bare lord.
  EXPECT_EQ(orders(br.ele[1]), std::make_pair(5, 1));
  EXPECT_EQ(orders(br.ele[2]), std::make_pair(8, 1));
  EXPECT_EQ(orders(br.ele[4]), std::make_pair(3, -1));
  EXPECT_EQ(orders(br.ele[5]), std::make_pair(2, -1));
  EXPECT_EQ(orders(br.ele[6]), std::make_pair(-1, -1));

  // A Multipole that is not a slave, and an element that finds its lattice.
  ele_struct& m = br.ele[7];
  m.key = multipole;
  m.a_pole = poles({{0, 1e-3}, {3, 6.0}});
  m.b_pole = poles({{3, 0.2}});
  m.value[tilt_tot] = 0.3;
  expect_same_as_all_orders(m, "multipole");
  m.key = quadrupole;
  m.field_master = true;
  m.value[p0c] = 3.094e9;
  m.value[k1] = 0.3;
  m.value[r0_mag] = 0.045;
  expect_same_as_all_orders(m, "field master in a lattice");
}

// Sparse random elements over the scalable keys, with radii and strengths
// from far below to far above the ranges where the fast scaling applies.
TEST_F(MultipoleFastPath, RandomElementsMatchTheFullConversion) {
  const int keys[] = {quadrupole, sextupole, octupole, sbend, solenoid, kicker, hkicker, ab_multipole};
  std::mt19937_64 gen(80);
  std::uniform_int_distribution<int> pick(0, 1 << 20);
  std::uniform_real_distribution<double> u(-1, 1);
  auto magnitude = [&](double lo_exp, double hi_exp) {
    const double e = lo_exp + (hi_exp - lo_exp) * (u(gen) + 1) / 2;
    return std::copysign(std::pow(10.0, e), u(gen));
  };
  auto sparse = [&]() {
    pole_array p{};
    const int n_terms = pick(gen) % 4;
    for (int t = 0; t < n_terms; ++t) p[static_cast<std::size_t>(pick(gen) % 22)] = pick(gen) % 5 == 0 ? -0.0 : u(gen);
    return p;
  };
  for (int i = 0; i < 400; ++i) {
    ele_struct e;
    e.key = keys[pick(gen) % 8];
    e.value[l] = pick(gen) % 7 == 0 ? 0.0 : 1 + u(gen);
    e.value[k1] = magnitude(-3, 2);
    e.value[k2] = magnitude(-3, 3);
    e.value[k3] = magnitude(-3, 4);
    e.value[ks] = magnitude(-3, 1);
    e.value[g] = pick(gen) % 5 == 0 ? -0.0 : magnitude(-4, 0);
    e.value[hkick] = pick(gen) % 3 == 0 ? 0.0 : magnitude(-6, -2);
    e.value[vkick] = pick(gen) % 3 == 0 ? 0.0 : magnitude(-6, -2);
    e.value[kick] = magnitude(-6, -2);
    e.value[tilt_tot] = pick(gen) % 2 == 0 ? 0.0 : u(gen);
    e.value[ref_tilt_tot] = u(gen);
    e.value[r0_mag] = pick(gen) % 4 == 0 ? 0.0 : magnitude(-16, 16);
    e.value[r0_elec] = pick(gen) % 4 == 0 ? 0.0 : magnitude(-20, 20);
    if (pick(gen) % 6 == 0) e.value[k1] = e.value[k2] = e.value[k3] = 1e120;
    e.b_pole = sparse();
    e.a_pole = sparse();
    e.a_pole_elec = sparse();
    e.b_pole_elec = sparse();
    e.scale_multipoles = pick(gen) % 5 != 0;
    expect_same_as_all_orders(e, "random " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
