// An element of zero length superimposed at many references in one go gives
// the lattice that placing it at one reference at a time gives: the same
// elements at the same indices and positions, the same lords, slaves,
// controls and names.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kesp/code/s_calc.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_superimpose.hpp"
#include "tests/kesp/kesp_parser_fixture.hpp"

using namespace kesp;
using kesp_parser_test::ParserStages;

namespace {

struct ele_row {
  std::string name;
  int key, lord_status, slave_status, orientation;
  int n_slave, n_slave_overlap, ix_first_slave, n_lord, n_lord_overlap, ic_first_lord;
  double s, s_start;
  decltype(ele_struct::value) value;
  bookkeeping_state_struct state;
  bool operator==(const ele_row&) const = default;
};

struct lat_rows {
  int n_track = 0;
  int n_max = 0;
  std::vector<ele_row> ele;
  std::vector<std::tuple<int, int, int, int, std::string, int>> control;
  std::vector<int> ic;
};

class ParseBatching : public ParserStages {
protected:
  // Every SUPERIMPOSE definition placed in definition order, as the branch
  // builder does.
  lat_rows build(const std::string& text) {
    read_and_expand(text);
    parser_lattice_settings(lat);
    parser_branch_parameters(lat, 0, *def(lat.use_name), false);
    s_calc(lat);
    auto& ctx = parse_context;
    for (int i = 1; i <= ctx.in_lat.n_ele_max; ++i) {
      const ele_struct& d = ctx.in_lat.ele[static_cast<std::size_t>(i)];
      if (d.lord_status != super_lord) continue;
      parser_add_superimpose(lat.branch[0], d, ctx.plat.ele[static_cast<std::size_t>(d.ix_parse)], ctx.in_lat,
                             ctx.plat);
      s_calc(lat);
    }
    EXPECT_FALSE(bp_com.error_flag) << captured();

    lat_rows rows;
    rows.n_track = lat.n_ele_track;
    rows.n_max = lat.n_ele_max;
    for (int i = 0; i <= lat.n_ele_max; ++i) {
      const ele_struct& e = lat.ele[static_cast<std::size_t>(i)];
      // The one-at-a-time lattice names its markers M1, M2, ...
      const std::string name = e.key == marker && e.name.rfind("M", 0) == 0 ? "M" : e.name;
      rows.ele.push_back({name, e.key, e.lord_status, e.slave_status, e.orientation, e.n_slave, e.n_slave_overlap,
                          e.ix_first_slave, e.n_lord, e.n_lord_overlap, e.ic_first_lord, e.s, e.s_start, e.value,
                          e.bookkeeping_state});
    }
    for (int i = 1; i <= lat.n_control_max; ++i) {
      const control_struct& c = lat.control(i);
      rows.control.emplace_back(c.lord.ix_ele, c.lord.ix_branch, c.slave.ix_ele, c.slave.ix_branch, c.attribute,
                                c.ix_attrib);
    }
    for (int i = 1; i <= lat.n_ic_max; ++i) rows.ic.push_back(lat.ic(i));
    sim_utils::out_io_buffer_reset();
    return rows;
  }

  static void expect_same(const lat_rows& a, const lat_rows& b) {
    EXPECT_EQ(a.n_track, b.n_track);
    ASSERT_EQ(a.n_max, b.n_max);
    for (std::size_t i = 0; i < a.ele.size(); ++i) {
      EXPECT_TRUE(a.ele[i] == b.ele[i]) << "element " << i << ": " << a.ele[i].name << " / " << b.ele[i].name
                                        << ", s " << a.ele[i].s << " / " << b.ele[i].s;
    }
    EXPECT_EQ(a.control, b.control);
    EXPECT_EQ(a.ic, b.ic);
  }
};

// D QB1 B D QB2 SX D QB3 D with QB2 reversed: every quadrupole followed by a
// different kind of element. Lengths: D 1.5, QB 0.5 / 0.5 / 0.4, B 2, SX 0.2.
const std::string ring =
    "D: DRIFT, L = 1.5\n"
    "QB1: QUADRUPOLE, L = 0.5, K1 = 0.3\n"
    "QB2: QUADRUPOLE, L = 0.5, K1 = -0.3, TILT = 0.01\n"
    "QB3: QUADRUPOLE, L = 0.4, K1 = 0.2\n"
    "B: SBEND, L = 2, ANGLE = 0.1\n"
    "SX: SEXTUPOLE, L = 0.2, K2 = 1\n"
    "REV: LINE = (SX, QB2)\n"
    "R: LINE = (D, QB1, B, D, --REV, D, QB3, D)\n"
    "USE, R\n";

struct batching_case {
  const char* what;
  const char* placement;  // attributes after SUPERIMPOSE
};

const batching_case cases[] = {
    {"centres: every quadrupole cut", ""},
    {"exits: boundaries, nothing cut", ", REF_ORIGIN = END"},
    {"entrances", ", REF_ORIGIN = BEGINNING"},
    // The reversed QB2 counts its offset upstream: into a drift, which from
    // there on is placed one reference at a time.
    {"0.3 past the centres: into the bend, then drifts", ", OFFSET = 0.3"},
    {"a drift first", ", OFFSET = -0.45"},
};

TEST_F(ParseBatching, ManyReferencesGiveTheLatticeOfOneAtATime) {
  for (const batching_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string at = std::string(", SUPERIMPOSE") + c.placement + "\n";
    const lat_rows all = build("M: MARKER, REF = QB*" + at + ring);
    const lat_rows one_by_one =
        build("M1: MARKER, REF = QB1" + at + "M2: MARKER, REF = QB2" + at + "M3: MARKER, REF = QB3" + at + ring);
    expect_same(all, one_by_one);
  }
}

TEST_F(ParseBatching, MarkersAtTheCentresByHand) {
  // Centres: QB1 1.5 + 0.25, QB2 (after B and D) 5.5 + 0.25, QB3 (after SX
  // and D) 7.7 + 0.2.
  const lat_rows rows = build("M: MARKER, SUPERIMPOSE, REF = QB*\n" + ring);
  ASSERT_EQ(rows.n_track, 10 + 3 * 2);  // with the end marker
  ASSERT_EQ(rows.n_max, rows.n_track + 3);
  std::vector<double> at;
  for (const ele_row& e : rows.ele) {
    if (e.name == "M") at.push_back(e.s);
  }
  ASSERT_EQ(at.size(), 3U);
  EXPECT_NEAR(at[0], 1.75, 1e-12);
  EXPECT_NEAR(at[1], 5.75, 1e-12);
  EXPECT_NEAR(at[2], 7.9, 1e-12);
  // Each quadrupole is a lord over the two pieces round its marker; the
  // reversed one names its pieces from its own entrance.
  const char* names[] = {"D",       "QB1#1", "M", "QB1#2", "B",   "D", "QB2#2", "M",
                         "QB2#1",   "SX",    "D", "QB3#1", "M",   "QB3#2", "D", "END"};
  for (int i = 1; i <= rows.n_track; ++i) EXPECT_EQ(rows.ele[static_cast<std::size_t>(i)].name, names[i - 1]) << i;
  for (int k = 0; k < 3; ++k) {
    const ele_row& lord = rows.ele[static_cast<std::size_t>(rows.n_track + 1 + k)];
    EXPECT_EQ(lord.lord_status, super_lord);
    EXPECT_EQ(lord.n_slave, 2);
  }
}

}  // namespace
