#include "sim_utils/math/indexx_mod.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>

#include "numerical/nrutil.hpp"

namespace sim_utils {

namespace {

// -1, 0 or 1 as a is below, equal to or above b, the shorter padded with
// blanks.
int compare_names(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  const bool a_longer = a.size() > b.size();
  const std::string_view rest = a_longer ? a.substr(n) : b.substr(n);
  for (const char c : rest) {
    const auto cr = static_cast<unsigned char>(c);
    if (cr == ' ') continue;
    const int sign = cr < ' ' ? -1 : 1;  // sign of (rest - blanks)
    return a_longer ? sign : -sign;
  }
  return 0;
}

// The fixed-length element: cut to len, held without trailing blanks.
std::string fixed_text(std::string_view name, std::size_t len) {
  std::string_view s = name.substr(0, std::min(name.size(), len));
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// The search shared by the three members. The table gives name_at(slot),
// index(pos) (a reference), store(slot, name) and make_room(n_max, empty),
// which makes slot n_max + 1 (or slot n_min of an empty table) available.
template <class Table>
void find_in(std::string_view name, Table& t, int n_min, int& n_max, int& ix_found, int* pos_found,
             bool add_name, int* n_equal, bool* was_added) {
  if (was_added) *was_added = false;

  if (n_max < n_min) {
    if (pos_found) *pos_found = n_min;
    ix_found = n_min - 1;
    if (add_name) {
      t.make_room(n_max, true);
      t.store(n_min, name);
      t.index(n_min) = n_min;
      n_max = n_min;
      ix_found = n_min;
      if (n_equal) *n_equal = 1;
      if (was_added) *was_added = true;
    } else if (n_equal) {
      *n_equal = 0;
    }
    return;
  }

  int lo = n_min;
  int hi = n_max;
  int p = (lo + hi) / 2;
  bool found = false;
  int c = 0;
  while (true) {
    c = compare_names(t.name_at(t.index(p)), name);
    if (c == 0) {
      found = true;
      break;
    }
    if (c < 0) {
      lo = p + 1;
    } else {
      hi = p - 1;
    }
    if (lo > hi) break;
    p = (lo + hi) / 2;
  }

  int pos = 0;
  if (found) {
    while (p > n_min && compare_names(t.name_at(t.index(p - 1)), t.name_at(t.index(p))) == 0) --p;
    pos = p;
    ix_found = t.index(p);
  } else {
    pos = c < 0 ? p + 1 : p;
    ix_found = n_min - 1;
  }
  if (pos_found) *pos_found = pos;

  if (!found && add_name) {
    if (was_added) *was_added = true;
    t.make_room(n_max, false);
    for (int k = n_max; k >= pos; --k) t.index(k + 1) = t.index(k);
    t.index(pos) = n_max + 1;
    t.store(n_max + 1, name);
    ix_found = n_max + 1;
    ++n_max;
    if (n_equal) *n_equal = 1;
    return;
  }

  if (n_equal) {
    int n = 0;
    if (ix_found != n_min - 1) {
      for (int k = pos; k <= n_max && compare_names(t.name_at(t.index(k)), name) == 0; ++k) ++n;
    }
    *n_equal = n;
  }
}

struct record_table {
  str_indexx_struct& s;

  std::string_view name_at(int slot) const { return s.names(slot).str; }
  int& index(int pos) { return s.sort_index(pos); }
  void store(int slot, std::string_view name) { s.names(slot).str = std::string(name); }
  void make_room(int n_max, bool empty) {
    int ub = 0;
    if (empty) {
      ub = s.n_min + 10;
    } else if (!s.names.allocated || !s.sort_index.allocated || n_max >= s.names.ubound() ||
               n_max >= s.sort_index.ubound()) {
      ub = std::max(2 * n_max - s.n_min, n_max + 1);
    } else {
      return;
    }
    re_allocate2_var_string(s.names, s.n_min, ub, true);
    re_allocate2_integer(s.sort_index, s.n_min, ub, true);
  }
};

struct array_table {
  string_array& names;
  numerical::ivec sort_index;
  int first;

  std::string_view name_at(int slot) const { return names.v[static_cast<std::size_t>(slot - first)]; }
  int& index(int pos) { return sort_index(pos - first + 1); }
  void store(int slot, std::string_view name) {
    names.v[static_cast<std::size_t>(slot - first)] = fixed_text(name, names.len);
  }
  void make_room(int, bool) {}  // the caller's duty
};

constexpr int nn = 15;      // segments of at most nn + 1 entries are sorted by insertion
constexpr int nstack = 50;  // 25 pending segments

template <class Names>
void sort_names(const Names& names, numerical::ivec index, std::string_view tag) {
  const int n = numerical::assert_eq2(static_cast<int>(names.size()), index.size(), tag);
  const auto name_of = [&](int slot) -> std::string_view {
    if constexpr (std::is_same_v<typename Names::value_type, var_str_struct>) {
      return names[static_cast<std::size_t>(slot - 1)].str;
    } else {
      return names[static_cast<std::size_t>(slot - 1)];
    }
  };
  const auto less = [&](int slot_a, int slot_b) { return compare_names(name_of(slot_a), name_of(slot_b)) < 0; };

  for (int i = 1; i <= n; ++i) index(i) = i;

  std::array<int, nstack> istack{};
  int jstack = 0;
  int l = 1;
  int r = n;
  while (true) {
    if (r - l < nn) {
      for (int j = l + 1; j <= r; ++j) {
        const int indext = index(j);
        const std::string_view a = name_of(indext);
        int i = j - 1;
        for (; i >= l; --i) {
          if (compare_names(name_of(index(i)), a) <= 0) break;
          index(i + 1) = index(i);
        }
        index(i + 1) = indext;
      }
      if (jstack == 0) return;
      r = istack[static_cast<std::size_t>(jstack - 1)];
      l = istack[static_cast<std::size_t>(jstack - 2)];
      jstack -= 2;
    } else {
      const int k = (l + r) / 2;
      numerical::swap_i(index(k), index(l + 1));
      if (less(index(r), index(l))) numerical::swap_i(index(l), index(r));
      if (less(index(r), index(l + 1))) numerical::swap_i(index(l + 1), index(r));
      if (less(index(l + 1), index(l))) numerical::swap_i(index(l), index(l + 1));
      int i = l + 1;
      int j = r;
      const int indext = index(l + 1);
      const std::string_view a = name_of(indext);
      while (true) {
        do ++i; while (compare_names(name_of(index(i)), a) < 0);
        do --j; while (compare_names(name_of(index(j)), a) > 0);
        if (j < i) break;
        numerical::swap_i(index(i), index(j));
      }
      index(l + 1) = index(j);
      index(j) = indext;
      jstack += 2;
      if (jstack > nstack) numerical::nrerror("indexx: NSTACK too small");
      if (r - i + 1 >= j - l) {
        istack[static_cast<std::size_t>(jstack - 1)] = r;
        istack[static_cast<std::size_t>(jstack - 2)] = i;
        r = j - 1;
      } else {
        istack[static_cast<std::size_t>(jstack - 1)] = j - 1;
        istack[static_cast<std::size_t>(jstack - 2)] = l;
        l = i;
      }
    }
  }
}

}  // namespace

void init_str_indexx_struct(str_indexx_struct& str_indexx, int n_min) {
  str_indexx.n_min = n_min;
  str_indexx.n_max = n_min - 1;
}

void find_indexx0(std::string_view name, str_indexx_struct& str_indexx, int& ix_found, int* pos_found,
                  bool add_name, int* n_equal, bool* was_added) {
  record_table t{str_indexx};
  find_in(name, t, str_indexx.n_min, str_indexx.n_max, ix_found, pos_found, add_name, n_equal, was_added);
}

void find_indexx1(std::string_view name, string_array& names, numerical::ivec sort_index, int& n_max,
                  int& ix_found, int* pos_found, bool add_name, int* n_equal, bool* was_added) {
  array_table t{names, sort_index, 1};
  find_in(name, t, 1, n_max, ix_found, pos_found, add_name, n_equal, was_added);
}

void find_indexx2(std::string_view name, string_array& names, int n_min, numerical::ivec sort_index,
                  int& n_max, int& ix_found, int* pos_found, bool add_name, int* n_equal, bool* was_added) {
  array_table t{names, sort_index, n_min};
  find_in(name, t, n_min, n_max, ix_found, pos_found, add_name, n_equal, was_added);
}

void indexx_str(std::span<const std::string> names, numerical::ivec index) {
  sort_names(names, index, "indexx_str");
}

void indexx_var_str(std::span<const var_str_struct> names, numerical::ivec index) {
  sort_names(names, index, "indexx_var_str");
}

}  // namespace sim_utils
