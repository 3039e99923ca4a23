// Twiss and orbit between two positions of the example ring when the start
// record carries only its s: the start element is found from s, and the
// results are those of the same call given the element index.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_between.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tracking_fixtures.hpp"

using namespace kesp;
namespace fs = std::filesystem;

namespace {

// The example ring parsed from a copy, so that its digested file is written
// in the test's scratch directory and not beside the example.
class TwissFromSToS : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    const fs::path src = fs::path(test_support::test_data_dir).parent_path().parent_path() / "examples" / "q5_ring" /
                         "q5_ring.lat";
    fs::remove_all(test_support::test_temp_dir());
    const fs::path copy = test_support::test_temp_dir() / "q5_ring.lat";
    fs::copy_file(src, copy, fs::copy_options::overwrite_existing);
    bool err = true;
    kesp_parser(copy.string(), lat, true, nullptr, "", &err);
    ASSERT_FALSE(err) << captured();
    ib = static_cast<int>(lat.branch.size()) - 1;
    ASSERT_EQ(lat.branch[ib].param->geometry, closed);
    int status = 0;
    twiss_at_start(lat, &status, ib);
    ASSERT_EQ(status, ok) << captured();
  }

  void TearDown() override {
    deallocate_lat_pointers(lat);  // its grid field is linked, not owned
    MessageCapture::TearDown();
  }

  // The start record, given s and the element index ix.
  coord_struct start_at(double s, int ix, int location) const {
    const branch_struct& b = lat.branch[ib];
    coord_struct o = tracking_test::make_particle(sim_utils::antimuon, b.ele[0].value[p0c],
                                                  {1e-3, -2e-4, 5e-4, 1e-4, 0, 1e-3});
    o.s = s;
    o.ix_ele = ix;
    o.location = location;
    return o;
  }

  struct result {
    coord_struct orbit;
    ele_struct ele;
    bool err = true;
  };

  result run(const coord_struct& start, double s_end) {
    branch_struct& b = lat.branch[ib];
    result r;
    twiss_and_track_from_s_to_s(b, start, s_end, r.orbit, &b.ele[0], &r.ele, &r.err, true);
    return r;
  }

  static void expect_same(const result& a, const result& b, const std::string& what) {
    EXPECT_EQ(a.err, b.err) << what;
    EXPECT_TRUE(a.orbit == b.orbit) << what;
    EXPECT_TRUE(a.ele.mat6 == b.ele.mat6) << what;
    EXPECT_TRUE(a.ele.vec0 == b.ele.vec0) << what;
    EXPECT_TRUE(a.ele.a == b.ele.a) << what;
    EXPECT_TRUE(a.ele.b == b.ele.b) << what;
    EXPECT_TRUE(a.ele.x == b.ele.x) << what;
    EXPECT_TRUE(a.ele.floor == b.ele.floor) << what;
  }

  lat_struct lat;
  int ib = 0;
};

// Inside an element, at the start of one (and at the end of the one before),
// going on around the ring past its start, and at the very start of the
// ring: ix_ele -1 or past the elements gives what the right index gives.
TEST_F(TwissFromSToS, StartGivenOnlyBySFindsItsElement) {
  const branch_struct& b = lat.branch[ib];
  const int n = *b.n_ele_track;
  ASSERT_GE(n, 12);  // twelve arcs (and the end marker)
  const double arc = b.ele[1].value[l];
  struct start_case {
    double s;
    int ix;
    int location;
    double s_end;
  };
  const start_case cases[] = {
      {2.5 * arc, 3, inside, 8.3 * arc},
      {b.ele[5].s_start, 5, upstream_end, 9.5 * arc},
      {b.ele[4].s, 4, downstream_end, 9.5 * arc},
      {10.5 * arc, 11, inside, 1.2 * arc},
      {0, 1, upstream_end, 0.5 * arc},
      {0, 0, downstream_end, 3.5 * arc},
  };
  for (const start_case& c : cases) {
    const std::string what = "s " + std::to_string(c.s) + " ix " + std::to_string(c.ix);
    const result with_index = run(start_at(c.s, c.ix, c.location), c.s_end);
    ASSERT_FALSE(with_index.err) << what << captured();
    // The particle did move along the ring.
    EXPECT_NE(with_index.orbit.vec[0], 1e-3) << what;
    for (int ix : {-1, n + 1}) {
      const result from_s = run(start_at(c.s, ix, c.location), c.s_end);
      expect_same(from_s, with_index, what + " given " + std::to_string(ix));
    }
  }
}

// A start s off the ring cannot give an element: the flag is set.
TEST_F(TwissFromSToS, StartOffTheRingSetsTheFlag) {
  const branch_struct& b = lat.branch[ib];
  const double length = b.ele[*b.n_ele_track].s - b.ele[0].s;
  const result r = run(start_at(3 * length, -1, inside), 0.5 * length);
  EXPECT_TRUE(r.err);
}

}  // namespace
