#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim_utils/math/indexx_mod.hpp"

using namespace sim_utils;

namespace {

// The name order written out independently: pad both to one length with
// blanks, then compare byte codes.
bool name_less(std::string a, std::string b) {
  const std::size_t n = std::max(a.size(), b.size());
  a.resize(n, ' ');
  b.resize(n, ' ');
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}
bool name_equal(const std::string& a, const std::string& b) { return !name_less(a, b) && !name_less(b, a); }

// A caller-owned table for find_indexx1/2: names and sort index with room.
struct caller_table {
  string_array names{8};
  std::vector<int> index;
  int n_max = 0;
  explicit caller_table(int room) {
    names.v.resize(static_cast<std::size_t>(room));
    index.resize(static_cast<std::size_t>(room));
  }
};

struct search_out {
  int ix = -99;
  int pos = -99;
  int n_equal = -99;
  bool was_added = true;
};

search_out find1(caller_table& t, const std::string& name, bool add = false) {
  search_out o;
  find_indexx1(name, t.names, t.index, t.n_max, o.ix, &o.pos, add, &o.n_equal, &o.was_added);
  return o;
}

search_out find0(str_indexx_struct& s, const std::string& name, bool add = false) {
  search_out o;
  find_indexx0(name, s, o.ix, &o.pos, add, &o.n_equal, &o.was_added);
  return o;
}

// B, D, F added in that order.
caller_table bdf() {
  caller_table t(10);
  for (const char* n : {"B", "D", "F"}) find1(t, n, true);
  return t;
}

}  // namespace

TEST(FindIndexx, EmptyIndexThenFirstAdd) {
  str_indexx_struct s;
  init_str_indexx_struct(s, 5);
  EXPECT_EQ(s.n_max, 4);
  search_out o = find0(s, "Q");
  EXPECT_EQ(o.ix, 4);
  EXPECT_EQ(o.pos, 5);
  EXPECT_EQ(o.n_equal, 0);
  EXPECT_FALSE(o.was_added);
  EXPECT_FALSE(s.names.allocated);

  o = find0(s, "Q", true);
  EXPECT_EQ(o.ix, 5);
  EXPECT_EQ(o.pos, 5);
  EXPECT_EQ(o.n_equal, 1);
  EXPECT_TRUE(o.was_added);
  EXPECT_EQ(s.n_max, 5);
  EXPECT_EQ(s.names.lbound(), 5);
  EXPECT_EQ(s.names.ubound(), 15);
  EXPECT_EQ(s.sort_index.lbound(), 5);
  EXPECT_EQ(s.sort_index.ubound(), 15);
  EXPECT_EQ(s.names(5).str, "Q");
  EXPECT_EQ(s.sort_index(5), 5);

  caller_table t(2);
  o = find1(t, "Q", true);
  EXPECT_EQ(o.ix, 1);
  EXPECT_EQ(o.pos, 1);
  EXPECT_EQ(t.n_max, 1);
  EXPECT_EQ(t.names.v[0], "Q");
}

TEST(FindIndexx, SearchesGiveSlotOrInsertionPosition) {
  caller_table t = bdf();
  ASSERT_EQ(t.n_max, 3);
  struct Case {
    const char* name;
    int ix, pos, n_equal;
  };
  const std::vector<Case> cases = {
      {"A", 0, 1, 0}, {"C", 0, 2, 0}, {"G", 0, 4, 0}, {"B", 1, 1, 1}, {"D", 2, 2, 1}, {"F", 3, 3, 1}};
  for (const auto& c : cases) {
    const search_out o = find1(t, c.name);
    EXPECT_EQ(o.ix, c.ix) << c.name;
    EXPECT_EQ(o.pos, c.pos) << c.name;
    EXPECT_EQ(o.n_equal, c.n_equal) << c.name;
    EXPECT_FALSE(o.was_added);
  }
  EXPECT_EQ(t.n_max, 3);
}

TEST(FindIndexx, AddingMovesOnlyTheSortIndex) {
  caller_table t = bdf();
  const search_out o = find1(t, "C", true);
  EXPECT_EQ(o.ix, 4);
  EXPECT_EQ(o.pos, 2);
  EXPECT_EQ(o.n_equal, 1);
  EXPECT_TRUE(o.was_added);
  EXPECT_EQ(t.n_max, 4);
  EXPECT_EQ(std::vector<int>(t.index.begin(), t.index.begin() + 4), (std::vector<int>{1, 4, 2, 3}));
  EXPECT_EQ(std::vector<std::string>(t.names.v.begin(), t.names.v.begin() + 4),
            (std::vector<std::string>{"B", "D", "F", "C"}));
  const char* in_order[] = {"B", "C", "D", "F"};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(find1(t, in_order[k]).pos, k + 1) << in_order[k];

  // A name that is there is not added again.
  const search_out again = find1(t, "D", true);
  EXPECT_EQ(again.ix, 2);
  EXPECT_FALSE(again.was_added);
  EXPECT_EQ(t.n_max, 4);
}

TEST(FindIndexx, CaseCodeOrderAndTrailingBlanks) {
  str_indexx_struct s;
  for (const char* n : {"D", "Z", "A\t"}) find0(s, n, true);
  EXPECT_EQ(find0(s, "d").pos, 4);          // after Z in code order
  EXPECT_EQ(find0(s, "A").pos, 2);          // "A\t" < "A " padded
  const search_out o = find0(s, "D   ");    // blanks do not matter
  EXPECT_EQ(o.ix, 1);
  EXPECT_EQ(o.pos, 2);

  // Stored with its own length; still equal to the name without blanks.
  find0(s, "Q  ", true);
  EXPECT_EQ(s.names(4).str, "Q  ");
  EXPECT_EQ(find0(s, "Q").ix, 4);

  // The fixed-length form cuts the name to its element length.
  caller_table t(3);
  find1(t, "LONG_NAME_CUT", true);
  EXPECT_EQ(t.names.v[0], "LONG_NAM");
  EXPECT_EQ(find1(t, "LONG_NAM").ix, 1);
}

TEST(FindIndexx, EqualNamesFoundAtTheFirstOfTheirRun) {
  struct Case {
    std::vector<std::string> names;
    std::vector<int> index;  // by hand; short lists keep equal names in slot order
    std::string name;
    int pos, n_equal, ix;
  };
  const std::vector<Case> cases = {
      {{"X", "A", "X"}, {2, 1, 3}, "X", 2, 2, 1},
      // The first probe lands inside the run of C and has to walk back.
      {{"C", "A", "C", "C", "B", "C", "C"}, {2, 5, 1, 3, 4, 6, 7}, "C", 3, 5, 1},
      {{"C", "A", "C", "C", "B", "C", "C"}, {2, 5, 1, 3, 4, 6, 7}, "B", 2, 1, 5},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.names.size());
    std::vector<int> index(c.names.size());
    indexx_str(c.names, index);
    EXPECT_EQ(index, c.index);

    caller_table t(n + 1);
    std::copy(c.names.begin(), c.names.end(), t.names.v.begin());
    std::copy(index.begin(), index.end(), t.index.begin());
    t.n_max = n;
    const search_out o = find1(t, c.name);
    EXPECT_EQ(o.pos, c.pos) << c.name;
    EXPECT_EQ(o.n_equal, c.n_equal) << c.name;
    EXPECT_EQ(o.ix, c.ix) << c.name;
  }
}

TEST(FindIndexx, RecordGrowsFromElevenToTwentyOneSlots) {
  str_indexx_struct s;
  std::vector<std::string> added;
  for (int k = 0; k < 12; ++k) {
    const std::string name(1, static_cast<char>('L' - k));  // descending: each goes first
    find0(s, name, true);
    added.push_back(name);
    EXPECT_EQ(s.names.ubound(), k < 11 ? 11 : 21) << k;
  }
  for (int k = 0; k < 12; ++k) EXPECT_EQ(s.names(k + 1).str, added[static_cast<std::size_t>(k)]);
  for (int p = 1; p <= 12; ++p) EXPECT_EQ(s.sort_index(p), 13 - p);

  // Emptied: storage kept, the next first add re-bounds to 11 slots.
  init_str_indexx_struct(s);
  EXPECT_EQ(s.n_max, 0);
  EXPECT_EQ(s.names.ubound(), 21);
  EXPECT_EQ(find0(s, "L").ix, 0);
  find0(s, "M", true);
  EXPECT_EQ(s.names.ubound(), 11);
  EXPECT_EQ(s.n_max, 1);
}

// Random adds with many repeats, checked after every call against a sorted
// reference: the invariant, the positions and the counts. Repeated names
// are inserted through the array form with add_name false and directly.
TEST(FindIndexx, SortedInsertKeepsOrderAgainstReference) {
  std::mt19937 gen(11);
  const std::string alphabet = "AaB -";
  std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 3);
  auto random_name = [&] {
    std::string s;
    for (int k = length(gen); k > 0; --k) s += alphabet[letter(gen)];
    return s;
  };

  const int n_min = -3;
  caller_table t(200);
  int n_max = n_min - 1;
  str_indexx_struct rec;
  init_str_indexx_struct(rec, n_min);
  std::vector<std::string> stored;  // slot order
  for (int step = 0; step < 150; ++step) {
    const std::string name = random_name();
    std::vector<std::string> sorted = stored;
    std::stable_sort(sorted.begin(), sorted.end(), name_less);
    const auto first = std::lower_bound(sorted.begin(), sorted.end(), name, name_less) - sorted.begin();
    const auto last = std::upper_bound(sorted.begin(), sorted.end(), name, name_less) - sorted.begin();

    search_out o2;
    find_indexx2(name, t.names, n_min, t.index, n_max, o2.ix, &o2.pos, true, &o2.n_equal, &o2.was_added);
    const search_out o0 = find0(rec, name, true);
    for (const search_out& o : {o2, o0}) {
      EXPECT_EQ(o.pos, n_min + static_cast<int>(first)) << name;
      EXPECT_EQ(o.was_added, first == last) << name;
      EXPECT_EQ(o.n_equal, first == last ? 1 : static_cast<int>(last - first)) << name;
    }
    if (first == last) stored.push_back(name);
    EXPECT_TRUE(name_equal(t.names.v[static_cast<std::size_t>(o2.ix - n_min)], name));
    EXPECT_TRUE(name_equal(rec.names(o0.ix).str, name));
  }
  ASSERT_EQ(n_max, n_min - 1 + static_cast<int>(stored.size()));
  ASSERT_EQ(rec.n_max, n_max);
  std::vector<int> perm;
  for (int p = n_min; p <= n_max; ++p) {
    const int slot = t.index[static_cast<std::size_t>(p - n_min)];
    EXPECT_EQ(rec.sort_index(p), slot);
    // The record keeps each name with its own length; the fixed-length form without trailing blanks.
    EXPECT_EQ(rec.names(slot).str, stored[static_cast<std::size_t>(slot - n_min)]);
    EXPECT_TRUE(name_equal(t.names.v[static_cast<std::size_t>(slot - n_min)],
                           stored[static_cast<std::size_t>(slot - n_min)]));
    if (p > n_min) {
      const int prev = t.index[static_cast<std::size_t>(p - 1 - n_min)];
      EXPECT_TRUE(name_less(stored[static_cast<std::size_t>(prev - n_min)],
                            stored[static_cast<std::size_t>(slot - n_min)]));
    }
    perm.push_back(slot);
  }
  std::sort(perm.begin(), perm.end());
  std::vector<int> expect(perm.size());
  std::iota(expect.begin(), expect.end(), n_min);
  EXPECT_EQ(perm, expect);
}

TEST(IndexxStr, SortsAgainstStableReference) {
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> pick(0, 5);
  const std::vector<std::string> pool = {"ALPHA", "BETA", "beta", "ALPHA  ", "B", "ALPH"};
  for (int n : {1, 2, 15, 16, 17, 60, 1000}) {
    std::vector<std::string> names;
    std::vector<var_string> vnames;
    for (int k = 0; k < n; ++k) {
      names.push_back(pool[static_cast<std::size_t>(pick(gen))]);
      vnames.push_back({names.back()});
    }
    std::vector<int> reference(static_cast<std::size_t>(n));
    std::iota(reference.begin(), reference.end(), 1);
    std::stable_sort(reference.begin(), reference.end(), [&](int a, int b) {
      return name_less(names[static_cast<std::size_t>(a - 1)], names[static_cast<std::size_t>(b - 1)]);
    });
    std::vector<int> index(static_cast<std::size_t>(n), 0);
    std::vector<int> vindex(static_cast<std::size_t>(n), 0);
    indexx_str(names, index);
    indexx_var_str(vnames, vindex);
    for (const auto* ix : {&index, &vindex}) {
      std::vector<int> perm = *ix;
      std::sort(perm.begin(), perm.end());
      std::vector<int> one_to_n(static_cast<std::size_t>(n));
      std::iota(one_to_n.begin(), one_to_n.end(), 1);
      EXPECT_EQ(perm, one_to_n) << n;
      for (int k = 0; k < n; ++k) {
        // Same name at each sorted position; only equal names may differ in slot.
        EXPECT_TRUE(name_equal(names[static_cast<std::size_t>((*ix)[static_cast<std::size_t>(k)] - 1)],
                               names[static_cast<std::size_t>(reference[static_cast<std::size_t>(k)] - 1)]))
            << "n = " << n << ", k = " << k;
      }
      // Short arrays are sorted by insertion alone, which keeps equal names in slot order.
      if (n <= 15) {
        EXPECT_EQ(*ix, reference) << n;
      }
    }
  }
}

TEST(IndexxStr, AllEqualNamesGiveAPermutation) {
  const std::vector<std::string> names(40, "SAME");
  std::vector<int> index(40);
  indexx_str(names, index);
  std::vector<int> sorted = index;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.front(), 1);
  EXPECT_EQ(sorted.back(), 40);
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(IndexxStrDeathTest, SizeMismatchStopsWithTag) {
  const std::vector<std::string> names = {"A", "B"};
  std::vector<int> index(3);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        indexx_str(names, index);
      },
      testing::ExitedWithCode(1), "indexx_str");
  const std::vector<var_string> vnames = {{"A"}};
  EXPECT_EXIT(
      {
        dup2(2, 1);
        indexx_var_str(vnames, index);
      },
      testing::ExitedWithCode(1), "indexx_var_str");
}
