// NAME##N names the N-th copy of a name along the line as written. A marker
// superimposed in the first of two copies of BX splits it into pieces and
// moves its lord behind the line, so in the element array the unsplit second
// copy comes first: every lookup by name must still take the copy written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesp;

// BX##1 spans s = [0.3, 0.7] and is split at 0.5; BX##2 spans [1.4, 1.8].
// `before_use` goes in front of `use`, `after` after expand_lattice. The
// line of the first statement of `before_use` is 11.
// `tail` ends the line.
std::string ring_text(const std::string& before_use, const std::string& after, const std::string& tail = "") {
  std::string text =
      "parameter[particle] = antimuon\nparameter[p0c] = 3094349662.748\nparameter[geometry] = open\n"
      "D1: drift, l = 0.3\nD2: drift, l = 0.7\nD3: drift, l = 1.1\n"
      "BX: quadrupole, l = 0.4, k1 = 0.2\nQ2: quadrupole, l = 0.2, k1 = 0.1\n"
      "RING: line = (D1, BX, D2, BX, Q2, D3" + tail + ")\nMID: marker, superimpose, ref = BX##1\n";
  text += before_use + "use, RING\n";
  if (!after.empty()) text += "expand_lattice\n" + after;
  return text;
}

class EleRankAsWritten : public test_support::MessageCapture {
protected:
  void TearDown() override {
    deallocate_lat_pointers(lat);
    MessageCapture::TearDown();
  }

  // Parses `text` afresh in a folder of its own; true when the parse failed.
  bool parse(const std::string& name, const std::string& text) {
    deallocate_lat_pointers(lat);
    lat = lat_struct{};
    const fs::path dir = test_support::test_temp_dir() / "ele_rank_as_written" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "lattice.lat";
    std::ofstream(file) << text;
    bool err = true, from_digested = true;
    sim_utils::out_io_buffer_reset();
    kesp_parser(file.string(), lat, false, &from_digested, "", &err);
    return err;
  }

  // The copy of BX (the lord for the split one) that ends at `s_end`, and
  // the pieces of the split copy.
  const ele_struct& bx_ending_at(double s_end) const {
    const branch_struct& b = lat.branch[0];
    for (int i = 1; i <= *b.n_ele_max; ++i) {
      if (b.ele[i].name == "BX" && std::abs(b.ele[i].s - s_end) < 1e-12) return b.ele[i];
    }
    ADD_FAILURE() << "no BX ends at " << s_end;
    return b.ele[0];
  }
  std::vector<const ele_struct*> pieces() const {
    std::vector<const ele_struct*> out;
    const branch_struct& b = lat.branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i) {
      if (b.ele[i].slave_status == super_slave) out.push_back(&b.ele[i]);
    }
    return out;
  }

  lat_struct lat;
  fs::path file;
};

TEST_F(EleRankAsWritten, EveryLookupTakesTheCopyAsWritten) {
  struct rank_case {
    const char* name;
    std::string before_use, after;
    int attrib;
    double first, second;  // the attribute of BX##1 (and its pieces) and of BX##2
    double q2_k1;
  };
  const std::string ov = "OV: overlay = {BX##2}, k1 = 0.9\n";
  const std::string gr = "GR: group = {BX##1[k1]: 1}, var = {DK}\nGR[DK] = 0.05\n";
  const std::vector<rank_case> cases = {
      {"set_after_expansion", "", "BX##2[x_offset] = 1e-3\n", x_offset, 0, 1e-3, 0.1},
      {"set_first_after_expansion", "", "BX##1[x_offset] = 1e-3\n", x_offset, 1e-3, 0, 0.1},
      {"overlay", ov, "", k1, 0.2, 0.9, 0.1},
      {"overlay_after_expansion", "", ov, k1, 0.2, 0.9, 0.1},
      {"group", gr, "", k1, 0.25, 0.2, 0.1},
      {"group_after_expansion", "", gr, k1, 0.25, 0.2, 0.1},
      // Array order would read 0.2 for BX##2 and 0.6 for BX##1: Q2 0.
      {"expression", "", "BX##2[k1] = 0.6\nQ2[k1] = BX##2[k1] * 3 - BX##1[k1]\n", k1, 0.2, 0.6, 1.6},
      {"wildcard_and_key", "", "BX*##2[k1] = 0.6\nquadrupole::*##1[x_offset] = 1e-3\n", k1, 0.2, 0.6, 0.1},
  };
  for (const rank_case& c : cases) {
    ASSERT_FALSE(parse(c.name, ring_text(c.before_use, c.after))) << c.name << "\n" << captured();
    const ele_struct& first = bx_ending_at(0.7);
    const ele_struct& second = bx_ending_at(1.8);
    EXPECT_EQ(first.lord_status, super_lord) << c.name;
    EXPECT_DOUBLE_EQ(first.value[c.attrib], c.first) << c.name;
    EXPECT_DOUBLE_EQ(second.value[c.attrib], c.second) << c.name;
    // The lord acts on its pieces.
    ASSERT_EQ(pieces().size(), 2u) << c.name;
    for (const ele_struct* p : pieces()) EXPECT_DOUBLE_EQ(p->value[c.attrib], c.first) << c.name << " " << p->name;
    EXPECT_DOUBLE_EQ(pointer_to_ele(lat, "Q2")->value[k1], c.q2_k1) << c.name;
  }
  // The last case's key rank counted BX##1 as the first quadrupole.
  EXPECT_DOUBLE_EQ(bx_ending_at(0.7).value[x_offset], 1e-3);
  EXPECT_DOUBLE_EQ(bx_ending_at(1.8).value[x_offset], 0);
}

TEST_F(EleRankAsWritten, TheLocatorCountsAndRangesAsWritten) {
  ASSERT_FALSE(parse("locator", ring_text("", ""))) << captured();
  const ele_struct& first = bx_ending_at(0.7);
  const ele_struct& second = bx_ending_at(1.8);
  // The first found is the first written: a program's lookup by name.
  EXPECT_EQ(pointer_to_ele(lat, "BX"), &first);
  EXPECT_EQ(pointer_to_ele(lat, "BX##2"), &second);
  EXPECT_EQ(pointer_to_ele(lat, "%X##2"), &second);

  sim_utils::bounded_array<ele_ref_struct> hits;
  int n = 0;
  bool err = true;
  auto names = [&](const std::string& list) {
    lat_ele_locator(list, lat, hits, n, &err);
    EXPECT_FALSE(err) << list;
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(hits(i).ele->name + "@" + std::to_string(hits(i).ele->s));
    return out;
  };
  // Unranked, the pieces are found too, after their lord.
  const std::vector<std::string> all = {"BX@0.700000", "BX#1@0.500000", "BX#2@0.700000", "BX@1.800000"};
  EXPECT_EQ(names("BX*"), all);
  // A lord bounds a range by its pieces, either way the range runs.
  const std::vector<std::string> up = {"BX#1@0.500000", "MID@0.500000", "BX#2@0.700000", "D2@1.400000",
                                       "BX@1.800000"};
  EXPECT_EQ(names("BX##1:BX##2"), up);
  EXPECT_EQ(names("BX##2:BX##1:-1"), std::vector<std::string>(up.rbegin(), up.rend()));
  EXPECT_EQ(names("D1:BX##1"), (std::vector<std::string>{"D1@0.300000", "BX#1@0.500000", "MID@0.500000",
                                                          "BX#2@0.700000"}));
}

TEST_F(EleRankAsWritten, AnOriginAndAFieldOverlapTakeTheCopyAsWritten) {
  // The floor shift stands at the exit of BX##2, s = 1.8, not at the line's
  // end (3.1) nor at the first BX's exit (0.7).
  ASSERT_FALSE(parse("origin", ring_text("FS: floor_shift, origin_ele = BX##2\n"
                                         "S1: sextupole, l = 0.1, field_overlaps = {BX##2}\n"
                                         "GIR: girder = {Q2}, origin_ele = BX##2\n",
                                         "", ", FS, S1")))
      << captured();
  const ele_struct* fs = pointer_to_ele(lat, "FS");
  ASSERT_NE(fs, nullptr);
  EXPECT_NEAR(fs->floor.r[2], 1.8, 1e-12);
  // A girder's origin is its reference's centre.
  const ele_struct* gir = pointer_to_ele(lat, "GIR");
  ASSERT_NE(gir, nullptr);
  EXPECT_NEAR(gir->floor.r[2], 1.6, 1e-12);
  const ele_struct& second = bx_ending_at(1.8);
  ASSERT_EQ(second.n_lord_overlap, 1) << captured();
  const ele_struct& first = bx_ending_at(0.7);
  EXPECT_EQ(first.n_lord_overlap, 0);
}

TEST_F(EleRankAsWritten, ARankTheLineCannotGiveIsRefusedWithItsPlace) {
  struct refusal_case {
    const char* name;
    std::string before_use, after;
    int line;
    std::string tail;
  };
  std::vector<refusal_case> cases;
  for (const std::string rank : {"0", "3", "-1"}) {
    const std::string bx = "BX##" + rank;
    const std::vector<refusal_case> some = {
        {"set", "", bx + "[k1] = 0.5\n", 13},
        {"expression", "", "Q2[k1] = 2 * " + bx + "[k1]\n", 13},
        {"overlay", "OV: overlay = {" + bx + "}, k1 = 0.9\n", "", 11},
        {"group", "GR: group = {" + bx + "[k1]: 1}, var = {DK}\n", "", 11},
        {"superimpose", "MK: marker, superimpose, ref = " + bx + "\n", "", 11},
        {"superimpose_after_expansion", "", "MK: marker, superimpose, ref = " + bx + "\n", 13},
        {"origin", "FS: floor_shift, origin_ele = " + bx + "\n", "", 11, ", FS"},
        {"girder_origin", "GIR: girder = {Q2}, origin_ele = " + bx + "\n", "", 11},
        {"field_overlap", "S1: sextupole, l = 0.1, field_overlaps = {" + bx + "}\n", "", 11, ", S1"},
    };
    for (const refusal_case& c : some) {
      // In an expression the minus is an operator.
      if (rank != "-1" || std::string(c.name) != "expression") cases.push_back(c);
    }
  }
  int i = 0;
  for (const refusal_case& c : cases) {
    const std::string item = c.before_use.empty() ? c.after : c.before_use;
    const std::string rank = item.substr(item.find("##") + 2, item.find_first_of("[}\n", item.find("##")) -
                                                                  item.find("##") - 2);
    const std::string tag = std::string(c.name) + "_" + std::to_string(i++);
    EXPECT_TRUE(parse(tag, ring_text(c.before_use, c.after, c.tail))) << tag;
    const std::string text = captured();
    EXPECT_NE(text.find(rank == "3" ? "NO BRANCH HOLDS MORE THAN 2 MATCHING BX" : "ELEMENT RANK MUST BE 1 OR MORE"),
              std::string::npos)
        << tag << "\n" << text;
    EXPECT_NE(text.find("BX##" + rank), std::string::npos) << tag << "\n" << text;
    EXPECT_NE(text.find(file.string()), std::string::npos) << tag << "\n" << text;
    EXPECT_NE(text.find("LINE: " + std::to_string(c.line)), std::string::npos) << tag << "\n" << text;
    // The refusal is the one message: no lookup of the origin follows it.
    for (const char* later : {"IS NOT UNIQUE", "DOES NOT EXIST"})
      EXPECT_EQ(text.find(later), std::string::npos) << tag << "\n" << text;
  }
}

}  // namespace
