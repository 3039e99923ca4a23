// Line expressions: order of the fibres, sharing against copying, rings and
// positions, and the temporaries leaving their operands' magnets intact.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vok/layouts/mad_like_lines.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace {

namespace fb = vok::s_fibre_bundle;
namespace ml = vok::mad_like;
using vok::fibre;
using vok::layout;
using namespace vok::mad_like;  // the line operators

std::string names(const layout& L) {
  std::string s;
  fibre* p = L.start;
  for (int i = 0; i < *L.n; ++i, p = p->next) s += p->mag->name;
  return s;
}

// A shared line owns its fibre records only.
void free_records(layout& L) {
  fibre* p = L.start;
  for (int i = 0; i < *L.n; ++i) {
    fibre* next = p->next;
    delete p;
    p = next;
  }
}

class Lines : public ::testing::Test {
protected:
  void SetUp() override {
    fb::set_up(ab_);
    fb::set_up(cd_);
    add(ab_, "A", 1);
    add(ab_, "B", 2);
    add(cd_, "C", 3);
    add(cd_, "D", 4);
  }
  void TearDown() override {
    fb::kill_layout(ab_);
    fb::kill_layout(cd_);
    ml::makeit = false;
    ml::circular = false;
  }
  static void add(layout& L, const char* name, double ld) {
    fb::append_not_so_empty_fibre(L);
    L.end->mag->name = name;
    L.end->mag->p->ld = ld;
  }
  layout ab_;
  layout cd_;
};

TEST_F(Lines, ExpressionsGiveTheirOrder) {
  struct row {
    const char* what;
    ml::temp_line t;
    const char* expected;
  };
  std::vector<row> rows;
  rows.push_back({"a + b", *ab_.start + *ab_.end, "AB"});
  rows.push_back({"a + (c, d)", *ab_.start + cd_, "ACD"});
  rows.push_back({"(c, d) + a", cd_ + *ab_.start, "CDA"});
  rows.push_back({"(a, b) + (c, d)", ab_ + cd_, "ABCD"});
  rows.push_back({"(a, b) - (c, d)", ab_ - cd_, "ABDC"});
  rows.push_back({"-(a, b)", -ab_, "BA"});
  rows.push_back({"2 (a, b)", 2 * ab_, "ABAB"});
  rows.push_back({"-2 (a, b)", -2 * ab_, "BABA"});
  rows.push_back({"0 (a, b)", 0 * ab_, ""});
  rows.push_back({"-3 a", -3 * *ab_.start, "AAA"});
  rows.push_back({"nested", (ab_ - cd_) + -(cd_ + *ab_.end), "ABDCBDC"});
  for (const auto& r : rows) {
    EXPECT_EQ(names(r.t), r.expected) << r.what;
    EXPECT_FALSE(*r.t.line().closed) << r.what;
  }
  // The temporaries share, never own: the operands' magnets are the same.
  EXPECT_EQ(rows[4].t.line().end->mag, cd_.start->mag);
}

TEST_F(Lines, TemporariesLeaveTheOperandsWhole) {
  { auto t = (ab_ + cd_) - (-cd_); }
  // Every operand fibre still has its own magnet with its name.
  EXPECT_EQ(names(ab_), "AB");
  EXPECT_EQ(names(cd_), "CD");
  EXPECT_EQ(*ab_.n, 2);
}

TEST_F(Lines, AssignmentSharesOrCopies) {
  layout shared;
  ml::equal_l_l(shared, ab_ + cd_);
  EXPECT_EQ(names(shared), "ABCD");
  EXPECT_EQ(shared.start->mag, ab_.start->mag);
  EXPECT_FALSE(*shared.closed);
  free_records(shared);

  layout ring;
  ml::equal_l_l(ring, ml::makeitc(ab_ + cd_));
  EXPECT_FALSE(ml::makeit);
  EXPECT_FALSE(ml::circular);
  EXPECT_EQ(names(ring), "ABCD");
  EXPECT_NE(ring.start->mag, ab_.start->mag);
  EXPECT_TRUE(*ring.closed);
  EXPECT_EQ(ring.end->next, ring.start);
  EXPECT_EQ(ring.start->previous, ring.end);

  layout open;
  ml::equal_l_l(open, ml::makeits(-ab_));
  EXPECT_EQ(names(open), "BA");
  EXPECT_FALSE(*open.closed);
  EXPECT_NE(open.start->mag, ab_.end->mag);
  fb::kill_layout(ring);
  fb::kill_layout(open);
}

TEST_F(Lines, CopiesGetPositionsFromDesignLengths) {
  layout three;
  fb::set_up(three);
  add(three, "X", 1);
  add(three, "Y", 2);
  add(three, "Z", 3);
  layout copy;
  ml::equal_l(copy, three);
  std::vector<double> s;
  fibre* p = copy.start;
  for (int i = 0; i < 3; ++i, p = p->next) s.push_back(*p->info_block->scalar);
  EXPECT_EQ(s, (std::vector<double>{0, 1, 3}));
  EXPECT_NE(copy.start->mag, three.start->mag);
  fb::kill_layout(copy);
  fb::kill_layout(three);
}

}  // namespace
