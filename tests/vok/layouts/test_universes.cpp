// Universes of layouts on bare fibre records: appending, lookups, positions,
// the tie, removal of layouts and the layout destructor's messages.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/optics/s_fitting.hpp"

namespace {

namespace fb = vok::s_fibre_bundle;
namespace pc = vok::precision_constants;
using vok::fibre;
using vok::layout;

std::vector<std::string> lines_of(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

bool matches(const std::string& line, const char* pattern) { return std::regex_match(line, std::regex(pattern)); }

// A set-up universe whose layouts hold fibres linked as the appends link
// them (no element parts). The fibres are freed here, so that the universe's
// own release only meets empty layouts.
class Universe : public ::testing::Test {
protected:
  void SetUp() override {
    saved_print_ = pc::lielib_print[12];
    pc::lielib_print[12] = 0;
    fb::nullify_universe(u);
    fb::set_up_universe(u);
  }
  void TearDown() override {
    for (fibre* f : fibres_) {
      delete f->pos;
      delete f->loc;
      delete f;
    }
    for (layout* L = u.start; L != nullptr; L = L->next) {
      L->start = L->end = L->last = nullptr;
      *L->n = 0;
    }
    fb::kill_universe(u);
    pc::lielib_print[12] = saved_print_;
  }
  // A new last layout of k fibres; returns it.
  layout* add_layout(int k) {
    fb::append_empty_layout(u);
    layout* L = u.end;
    for (int j = 1; j <= k; ++j) {
      fibre* f = nullptr;
      fb::allocate_fibre(f);
      f->pos = new int(j);
      f->parent_layout = L;
      f->previous = L->end;
      if (L->end != nullptr) L->end->next = f;
      if (L->start == nullptr) L->start = f;
      L->end = f;
      *L->n = j;
      fibres_.push_back(f);
    }
    return L;
  }
  fibre* fib(int k) const { return fibres_[static_cast<std::size_t>(k - 1)]; }

  vok::mad_universe u;

private:
  std::vector<fibre*> fibres_;
  int saved_print_ = 1;
};

TEST_F(Universe, AppendLinksLayoutsBothWays) {
  layout* a = add_layout(0);
  EXPECT_EQ(u.start, a);
  EXPECT_EQ(u.end, a);
  EXPECT_EQ(a->previous, nullptr);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(a->parent_universe, &u);
  EXPECT_EQ(*a->name, "No name assigned");
  layout* b = add_layout(0);
  EXPECT_EQ(*u.n, 2);
  EXPECT_EQ(u.start, a);
  EXPECT_EQ(u.end, b);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->previous, a);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(b->parent_universe, &u);
}

TEST_F(Universe, TieNumbersAndRingsEveryFibre) {
  layout* a = add_layout(3);
  add_layout(2);
  testing::internal::CaptureStdout();
  fb::tie_mad_universe(u);
  const auto out = lines_of(testing::internal::GetCapturedStdout());
  for (int k = 1; k <= 5; ++k) {
    ASSERT_NE(fib(k)->loc, nullptr);
    EXPECT_EQ(*fib(k)->loc, k);
  }
  // Inside a layout the universe links are the layout's own.
  EXPECT_EQ(fib(1)->universe_next, fib(2));
  EXPECT_EQ(fib(2)->universe_previous, fib(1));
  EXPECT_EQ(fib(4)->universe_next, fib(5));
  // Across layouts and around.
  EXPECT_EQ(fib(3)->universe_next, fib(4));
  EXPECT_EQ(fib(4)->universe_previous, fib(3));
  EXPECT_EQ(fib(5)->universe_next, fib(1));
  EXPECT_EQ(fib(1)->universe_previous, fib(5));
  // The layouts themselves stay open lines.
  EXPECT_EQ(fib(3)->next, nullptr);
  EXPECT_EQ(fib(4)->previous, nullptr);
  EXPECT_EQ(*u.fibre_count, 5);
  EXPECT_EQ(*u.lastpos, 1);
  EXPECT_EQ(u.last, a->start);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(matches(out[0], R"( +5  FIBRES COMPUTED IN TIE_MAD_UNIVERSE)")) << out[0];
  EXPECT_TRUE(matches(out[1], R"( universe has +5  fibres)")) << out[1];
  EXPECT_EQ(out[2], out[1]);
}

TEST_F(Universe, TieOfFewerLayoutsLeavesTheRestAlone) {
  add_layout(3);
  add_layout(2);
  testing::internal::CaptureStdout();
  fb::tie_mad_universe(u, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(*fib(3)->loc, 3);
  EXPECT_EQ(fib(3)->universe_next, fib(1));
  EXPECT_EQ(fib(1)->universe_previous, fib(3));
  EXPECT_EQ(fib(4)->loc, nullptr);
  EXPECT_EQ(fib(4)->universe_previous, nullptr);
  EXPECT_EQ(fib(5)->universe_next, nullptr);
  EXPECT_EQ(*u.fibre_count, 3);
}

TEST_F(Universe, TieOfMoreLayoutsThanThereAreStopsAtTheLast) {
  add_layout(3);
  add_layout(2);
  testing::internal::CaptureStdout();
  fb::tie_mad_universe(u, 4);
  const auto out = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], "  ERROR IN TIE_MAD_UNIVERSE");
  EXPECT_EQ(*u.fibre_count, 5);
  EXPECT_EQ(fib(5)->universe_next, fib(1));
  bool unify_error = false;
  for (const auto& l : out) unify_error = unify_error || l == "  ERROR IN unify_mad_universe";
  EXPECT_TRUE(unify_error);
}

TEST_F(Universe, TiedUniverseRefusesRemovalOfALayout) {
  layout* a = add_layout(1);
  layout* b = add_layout(1);
  testing::internal::CaptureStdout();
  fb::tie_mad_universe(u);
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  fb::kill_layout_in_universe(b);
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
            std::vector<std::string>{"  You cannot kill a layout in a tied Universe "});
  EXPECT_EQ(*u.n, 2);
  EXPECT_EQ(u.end, b);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(*b->n, 1);
}

TEST_F(Universe, RemovalMendsTheListWherever) {
  // Which of three empty layouts is removed, and the two that remain.
  for (int which : {1, 2, 3}) {
    SCOPED_TRACE(which);
    TearDown();
    SetUp();
    layout* ls[3] = {add_layout(0), add_layout(0), add_layout(0)};
    *ls[0]->name = "A";
    *ls[1]->name = "B";
    *ls[2]->name = "C";
    fb::kill_layout_in_universe(ls[which - 1]);
    layout* first = ls[which == 1 ? 1 : 0];
    layout* second = ls[which == 3 ? 1 : 2];
    EXPECT_EQ(*u.n, 2);
    EXPECT_EQ(u.start, first);
    EXPECT_EQ(u.end, second);
    EXPECT_EQ(first->previous, nullptr);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->previous, first);
    EXPECT_EQ(second->next, nullptr);
  }
}

TEST_F(Universe, RemovalOfTheOnlyLayoutEmptiesTheUniverse) {
  layout* a = add_layout(0);
  fb::kill_layout_in_universe(a);
  EXPECT_EQ(u.start, nullptr);
  EXPECT_EQ(u.end, nullptr);
  EXPECT_EQ(u.n, 0);
  EXPECT_EQ(u.aux, 0);
  EXPECT_EQ(u.fibre_count, 0);
  EXPECT_EQ(u.lastpos, 0);
  // The universe goes on working.
  layout* b = add_layout(0);
  EXPECT_EQ(u.start, b);
  EXPECT_EQ(*u.n, 1);
}

TEST_F(Universe, RemovalOfTwoLayoutsLeavesTheOther) {
  layout* a = add_layout(0);
  layout* b = add_layout(0);
  fb::kill_layout_in_universe(a);
  EXPECT_EQ(*u.n, 1);
  EXPECT_EQ(u.start, b);
  EXPECT_EQ(u.end, b);
  EXPECT_EQ(b->previous, nullptr);
}

TEST_F(Universe, RemovalOfNothingSaysSo) {
  testing::internal::CaptureStdout();
  fb::kill_layout_in_universe(nullptr);
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
            std::vector<std::string>{"  There is nothing to kill "});
}

TEST_F(Universe, KillLastLayoutUntilEmpty) {
  layout* a = add_layout(0);
  add_layout(0);
  fb::kill_last_layout(u);
  EXPECT_EQ(*u.n, 1);
  EXPECT_EQ(u.end, a);
  EXPECT_EQ(a->next, nullptr);
  fb::kill_last_layout(u);
  EXPECT_EQ(*u.n, 0);
  EXPECT_EQ(u.start, nullptr);
  EXPECT_EQ(u.end, nullptr);
}

TEST_F(Universe, LayoutByNumber) {
  layout* a = add_layout(0);
  layout* b = add_layout(0);
  layout* c = add_layout(0);
  struct row {
    int i;
    layout* want;
  };
  for (const row r : {row{-4, a}, row{0, a}, row{1, a}, row{2, b}, row{3, c}}) {
    layout* l = nullptr;
    fb::move_to_layout_i(u, l, r.i);
    EXPECT_EQ(l, r.want) << r.i;
  }
}

using UniverseDeath = Universe;

TEST_F(UniverseDeath, LayoutBeyondTheLastStops900) {
  add_layout(0);
  add_layout(0);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        layout* l = nullptr;
        fb::move_to_layout_i(u, l, 3);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "FATAL ERROR IN MOVE_TO_LAYOUT_I +3 +2\nSTOP 900");
}

TEST_F(Universe, LayoutByNameIgnoresBlanksAndCase) {
  layout* a = add_layout(0);
  layout* b = add_layout(0);
  *a->name = "ring one";
  *b->name = "Main Ring";
  layout* l = nullptr;
  fb::move_to_layout_name(u, l, "main  rinG");
  EXPECT_EQ(l, b);
  EXPECT_EQ(*b->name, "MAINRING");
  EXPECT_EQ(*a->name, "RINGONE");
  vok::mad_universe empty;
  fb::set_up_universe(empty);
  fb::move_to_layout_name(empty, l, "x");
  EXPECT_EQ(l, nullptr);
}

TEST_F(Universe, PositionsOfLayoutsAndFibres) {
  layout* a = add_layout(3);
  layout* b = add_layout(2);
  int i = -1;
  fb::find_pos_in_universe(b, i);
  EXPECT_EQ(i, 2);
  fb::find_pos_in_universe(a, i);
  EXPECT_EQ(i, 1);
  fb::find_pos_in_universe(nullptr, i);
  EXPECT_EQ(i, 0);
  int pos = -1;
  fb::find_pos_in_layout(*a, fib(1), pos);
  EXPECT_EQ(pos, 1);
  fb::find_pos_in_layout(*a, fib(3), pos);
  EXPECT_EQ(pos, 3);
  testing::internal::CaptureStdout();
  fb::find_pos_in_layout(*a, fib(4), pos);
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
            std::vector<std::string>{"  not found in FIND_POS_in_layout "});
  EXPECT_EQ(pos, 0);
  int nt = -1;
  fb::guniverse_max_n(u, nt);
  EXPECT_EQ(nt, 5);
}

TEST_F(Universe, LayoutDestructorMessagesFollowTheSwitch) {
  layout* a = add_layout(0);
  *a->name = "ARC";
  a->dna.allocated = true;
  a->dna.v.resize(2);
  pc::lielib_print[12] = 1;
  testing::internal::CaptureStdout();
  fb::kill_layout(*a);
  const auto out = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], " Killing LayoutARC" + std::string(117, ' '));
  EXPECT_EQ(out[1], "  DNA CONTENT HAS BEEN DEALLOCATED ");
  EXPECT_EQ(out[2], " Layout killed ");
  EXPECT_FALSE(a->dna.allocated);
  EXPECT_FALSE(a->n.has_value());
  EXPECT_FALSE(a->name.has_value());
  EXPECT_EQ(fb::lc, a);

  layout* b = add_layout(0);
  pc::lielib_print[12] = 0;
  testing::internal::CaptureStdout();
  fb::kill_layout(*b);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A layout killed twice (it stays in the universe) is harmless.
  fb::kill_layout(*b);
}

TEST_F(Universe, LayoutDestructorReleasesItsFibres) {
  // Fibres without parts, owned by their layout whatever their element.
  const bool saved = fb::superkill;
  fb::superkill = true;
  layout L;
  fb::set_up(L);
  *L.closed = true;
  for (int j = 1; j <= 3; ++j) {
    fibre* f = nullptr;
    fb::allocate_fibre(f);
    f->pos = new int(j);
    f->loc = new int(j);
    f->parent_layout = &L;
    f->previous = L.end;
    if (L.end != nullptr) L.end->next = f;
    if (L.start == nullptr) L.start = f;
    L.end = f;
    *L.n = j;
  }
  fb::ring_l(L, true);
  fb::kill_layout(L);
  fb::superkill = saved;
  EXPECT_EQ(L.start, nullptr);
  EXPECT_EQ(L.end, nullptr);
  EXPECT_FALSE(L.n.has_value());
}

TEST(FittingUniverses, PointersDesignateTheLastPair) {
  vok::mad_universe a, b, c, d;
  vok::s_fitting::point_m_u(a, b);
  EXPECT_EQ(vok::s_fitting::m_u, &a);
  EXPECT_EQ(vok::s_fitting::m_t, &b);
  fb::set_up_universe(a);
  vok::s_fitting::point_m_u(c, d);
  EXPECT_EQ(vok::s_fitting::m_u, &c);
  EXPECT_EQ(vok::s_fitting::m_t, &d);
  EXPECT_EQ(*a.n, 0);
  vok::s_fitting::m_u = nullptr;
  vok::s_fitting::m_t = nullptr;
}

}  // namespace
