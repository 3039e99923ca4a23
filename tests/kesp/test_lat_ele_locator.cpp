#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "two_branch_lattice.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

using loc_list = std::vector<std::pair<int, int>>;  // (branch, element)

class LatEleLocator : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    kesp_test::make_two_branch_lattice(lat);
  }

  // Runs the locator and checks that every hit refers to the element its
  // location names.
  loc_list locate(const std::string& list, bool above_max_is_error = true, int default_branch = -1) {
    err = false;
    lat_ele_locator(list, lat, hits, n_found, &err, above_max_is_error, default_branch);
    loc_list out;
    for (int i = 1; i <= n_found; ++i) {
      const ele_ref_struct& h = hits(i);
      EXPECT_EQ(h.ele, &lat.branch[h.loc.ix_branch].ele[h.loc.ix_ele]) << list << " hit " << i;
      out.emplace_back(h.loc.ix_branch, h.loc.ix_ele);
    }
    return out;
  }

  lat_struct lat;
  sim_utils::bounded_array<ele_ref_struct> hits;
  int n_found = -1;
  bool err = false;
};

TEST_F(LatEleLocator, FindsTheElementsEachFormNames) {
  const loc_list q_all = {{0, 2}, {0, 4}, {0, 6}, {0, 8}, {0, 11}, {1, 1}, {1, 3},
                          {1, 5}, {1, 7}, {1, 9}, {1, 11}, {1, 13}};
  struct Case {
    std::string list;
    loc_list want;
  };
  const std::vector<Case> cases = {
      {"Q*", q_all},
      {"q3", {{0, 6}}},                  // the list is upper-cased
      {"Q1 Q2", {{0, 2}, {0, 4}}},
      {"Q1,Q2", {{0, 2}, {0, 4}}},
      {" Q1 , Q2 ", {{0, 2}, {0, 4}}},
      {"Q%", {{0, 2}, {0, 4}, {0, 6}, {0, 8}}},
      {"12", {{0, 12}}},                  // an index alone is on the main line
      {"1>>12", {{1, 12}}},
      {"TRANS>>QB1", {{1, 1}}},
      {"T*>>Q*##2", {{1, 3}}},
      {"NOPE>>Q1", {}},                   // no such branch: no hits, no error
      {"5:9", {{0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}}},
      {"5:9:2", {{0, 5}, {0, 7}, {0, 9}}},
      {"9:5:-2", {{0, 9}, {0, 7}, {0, 5}}},
      {"9:5", {}},
      {"5:6:3", {{0, 5}}},
      {"Q2:D2", {{0, 4}, {0, 5}}},
      {"1>>11:1>>14:3", {{1, 11}, {1, 14}}},
      {"QUADRUPOLE::5:9", {{0, 6}, {0, 8}}},  // the ends need not be quadrupoles
      {"QUAD::5:9 M1", {{0, 6}, {0, 8}, {0, 9}}},
      {"RBEND::*", {{0, 1}, {0, 7}}},         // Sbend with sub_key Rbend included
      {"RBEND::0:9", {{0, 1}, {0, 7}}},
      {"QUADRUPOLE::Q*##2", {{0, 4}, {1, 3}}},
      {"*::B%", {{0, 3}, {0, 7}}},
      {"Q*##2", {{0, 4}, {1, 3}}},
      {"Q*##0", q_all},
      {"Q3 Q3", {{0, 6}, {0, 6}}},            // duplicates are kept
      {"Q1,,Q2", {{0, 2}}},                   // a blank item ends the list
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locate(c.list), c.want) << c.list;
    EXPECT_FALSE(err) << c.list;
  }
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(LatEleLocator, DefaultBranchLimitsNamesAndIndices) {
  EXPECT_EQ(locate("Q*", true, 1),
            (loc_list{{1, 1}, {1, 3}, {1, 5}, {1, 7}, {1, 9}, {1, 11}, {1, 13}}));
  EXPECT_EQ(locate("12", true, 1), (loc_list{{1, 12}}));
  EXPECT_EQ(locate("Q1", true, 0), (loc_list{{0, 2}}));
  EXPECT_FALSE(err);
}

TEST_F(LatEleLocator, ClampsRangeEndOnlyWhenAsked) {
  EXPECT_EQ(locate("5:99", false),
            (loc_list{{0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}, {0, 10}, {0, 11}, {0, 12}}));
  EXPECT_FALSE(err);
  EXPECT_TRUE(captured().empty());

  EXPECT_EQ(locate("5:99"), loc_list{});
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("ELEMENT LOCATION INDEX OUT OF RANGE: 99"), std::string::npos) << captured();

  // A range start is never clamped.
  EXPECT_EQ(locate("99:5", false), loc_list{});
  EXPECT_TRUE(err);
}

TEST_F(LatEleLocator, NamesStoredInLowerCaseNeverMatch) {
  lat.ele[5].name = "d2";
  EXPECT_EQ(locate("d2"), loc_list{});
  EXPECT_FALSE(err);
}

TEST_F(LatEleLocator, ErrorsKeepEarlierHitsAndStopReading) {
  struct Case {
    std::string list;
    int default_branch;
    std::vector<std::string> text;  // in order in the captured output
  };
  const std::vector<Case> cases = {
      {"Q1 FOO::Q1 Q2", -1, {"lat_ele1_locator", "BAD ELEMENT KEY: FOO"}},
      {"Q1 FOO::1:3 Q2", -1, {"lat_ele_locator", "ERROR: BAD ELEMENT TYPE: FOO"}},
      {"Q1 5:", -1, {"MISSING ELEMENT AFTER \":\" IN: Q1 5:"}},
      {"Q1 5:9:x Q2", -1, {"ERROR: BAD STEP: Q1 5:9:x Q2"}},
      {"Q1 5:9:0 Q2", -1, {"ERROR: BAD STEP: Q1 5:9:0 Q2"}},
      {"Q1 5:9:", -1, {"ERROR: BAD STEP: Q1 5:9:"}},
      {"Q1 5:9:,Q2", -1, {"ERROR: BAD STEP: Q1 5:9:,Q2"}},
      {"Q1 Q*:9 Q2", -1,
       {"MULTIPLE ELEMENTS ASSOCIATED WITH: Q*", "THIS IS NOT PERMITTED IN A RANGE CONSTRUCT: Q1 Q*:9 Q2"}},
      {"Q1 NONE:9", -1, {"MULTIPLE ELEMENTS ASSOCIATED WITH: NONE", "THIS IS NOT PERMITTED IN A RANGE"}},
      {"Q1 5:9:2:3", -1, {"TOO MANY \":\" IN RANGE CONSTRUCT: Q1 5:9:2:3"}},
      {"Q1 5:1>>9", -1, {"ERROR: ELEMENTS NOT OF THE SAME BRANCH IN RANGE: Q1 5:1>>9"}},
      {"Q1 99999999999", -1, {"lat_ele1_locator", "BAD ELEMENT LOCATION INDEX: 99999999999"}},
      {"Q1 13", -1, {"ELEMENT LOCATION INDEX OUT OF RANGE: 13"}},
      {"Q1 -1", -1, {"ELEMENT LOCATION INDEX OUT OF RANGE: -1"}},
      {"Q1 1>>15", -1, {"ELEMENT LOCATION INDEX OUT OF RANGE: 15"}},
  };
  for (const Case& c : cases) {
    sim_utils::out_io_buffer_reset();
    EXPECT_EQ(locate(c.list, true, c.default_branch), (loc_list{{0, 2}})) << c.list;
    EXPECT_TRUE(err) << c.list;
    const std::string out = captured();
    EXPECT_NE(out.find("[ERROR | "), std::string::npos) << c.list << "\n" << out;
    std::size_t at = 0;
    for (const std::string& t : c.text) {
      at = out.find(t, at);
      EXPECT_NE(at, std::string::npos) << c.list << ": " << t << "\n" << out;
      if (at == std::string::npos) break;
    }
  }
}

TEST_F(LatEleLocator, BadDefaultBranchAndBadRank) {
  EXPECT_EQ(locate("Q1", true, 2), loc_list{});
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("BRANCH INDEX OUT OF RANGE: 2"), std::string::npos) << captured();

  sim_utils::out_io_buffer_reset();
  EXPECT_EQ(locate("Q1 Q*##X Q2"), (loc_list{{0, 2}}));  // a rank that is no integer fails quietly
  EXPECT_TRUE(err);
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(LatEleLocator, LongNamesAreNotCut) {
  const std::string long_name(70, 'A');
  lat.ele[5].name = long_name;
  lat.ele[6].name = long_name + "B";
  EXPECT_EQ(locate(long_name), (loc_list{{0, 5}}));
  EXPECT_EQ(locate(long_name + "B"), (loc_list{{0, 6}}));
  // A list far longer than 200 characters is read to its end.
  std::string list;
  for (int i = 0; i < 80; ++i) list += "Q1 ";
  list += "Q4";
  const loc_list got = locate(list);
  ASSERT_EQ(got.size(), 81u);
  EXPECT_EQ(got.back(), (std::pair<int, int>{0, 8}));
}

TEST_F(LatEleLocator, HitsGrowButNeverShrink) {
  locate("Q* Q* Q*");
  EXPECT_EQ(n_found, 36);
  const int size = hits.size();
  EXPECT_GE(size, 36);
  locate("Q1");
  EXPECT_EQ(n_found, 1);
  EXPECT_EQ(hits.size(), size);
}

TEST_F(LatEleLocator, AnyTextGivesHitsOrAnErrorNeverACrash) {
  const std::vector<std::string> lists = {
      ":",   "::",   ":::",  "::::", ">>",    "##",       "*>>",      "::5:9",   "A::",   ",,,",  "5:9:2:",
      "1>>", ">>5",  "##2",  "Q*##", "RF::*", "%",        "*",        "1>>*>>Q", "Q1##2##3", "5::9", "::Q1:",
      "a:b:c:d:e", "5:9:-0", "5:9:+1", "-5:9", "1>>0:1>>99", "*>>1:3", "QUAD:::5", "Q1 : : Q2", "\t Q1 \t",
  };
  for (const std::string& list : lists) {
    locate(list, false);
    EXPECT_GE(n_found, 0) << list;
    EXPECT_LE(n_found, hits.size()) << list;
  }
}

TEST_F(LatEleLocator, PointerToEleByNameGivesTheFirstHit) {
  EXPECT_EQ(pointer_to_ele(lat, std::string_view("Q*")), &lat.ele[2]);
  EXPECT_EQ(pointer_to_ele3(lat, "1>>DB4"), &lat.branch[1].ele[4]);
  EXPECT_EQ(pointer_to_ele3(lat, "NONE"), nullptr);
  EXPECT_EQ(pointer_to_ele3(lat, "Q1 13"), &lat.ele[2]);  // hits before an error still count
}

}  // namespace
