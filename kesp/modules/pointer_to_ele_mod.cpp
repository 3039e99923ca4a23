#include "kesp/modules/pointer_to_ele_mod.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "sim_utils/io/output_mod.hpp"

namespace kesp {

namespace {

inline const ele_struct& ele_at(const branch_struct& branch, int i) { return branch.ele[i]; }

int round_index(double x) { return static_cast<int>(std::lround(x)); }

branch_struct* branch_at(const lat_struct& lat, int ix_branch) {
  if (ix_branch < 0 || ix_branch >= static_cast<int>(lat.branch.size())) return nullptr;
  // The branch records belong to the lattice the caller navigates; handing
  // them out for change is what the element references already allow.
  return const_cast<branch_struct*>(&lat.branch[static_cast<std::size_t>(ix_branch)]);
}

}  // namespace

void check_if_s_in_bounds(const branch_struct& branch, double s, bool& err, double* s_bounded, bool report) {
  const double s_first = ele_at(branch, 0).s;
  const double s_last = ele_at(branch, *branch.n_ele_track).s;
  const double tol = kesp_com.significant_length;

  double bounded = s;
  double edge = 0;
  err = false;
  if (s > s_last + tol) {
    err = true;
    edge = s_last;
  } else if (branch.param->geometry == closed) {
    const double lower = 2 * s_first - s_last;
    if (s < lower - tol) {
      err = true;
      edge = lower;
    }
    if (s < s_first) bounded = s - s_first + s_last;
  } else if (s < s_first - tol) {
    err = true;
    edge = s_first;
  }

  if (err && report) {
    sim_utils::out_io(sim_utils::s_fatal, "check_if_s_in_bounds",
                      {"S-POSITION \\es20.12\\ PAST EDGE OF LATTICE. ", "PAST LATTICE EDGE AT: \\es20.12\\ "},
                      sim_utils::out_io_nums{.r_array = std::vector<double>{s, edge}});
  }
  if (s_bounded) *s_bounded = bounded;
}

int element_at_s_branch(const branch_struct& branch, double s, bool prefer_downstream, bool* err, double* s_used,
                        coord_struct* position) {
  const int n = *branch.n_ele_track;
  bool err_here = false;
  double sb = s;
  check_if_s_in_bounds(branch, s, err_here, &sb);
  if (err) *err = err_here;
  if (err_here) return s > ele_at(branch, n).s ? n + 1 : 0;

  if (!prefer_downstream && s == ele_at(branch, 0).s) {
    if (s_used) *s_used = s;
    if (position) {
      position->s = s;
      position->ix_ele = 0;
      position->location = downstream_end;
    }
    return 0;
  }

  int lo = 0;
  int hi = n;
  while (hi > lo + 1) {
    const int mid = (lo + hi) / 2;
    const double s_mid = ele_at(branch, mid).s;
    if (prefer_downstream ? s_mid <= sb : s_mid < sb) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  int ix = hi;

  // Elements of negative length can make an element other than the
  // bisection's candidate hold s; look a little way past it.
  if (!prefer_downstream) {
    if (ix > 0 && sb == ele_at(branch, ix).s_start) --ix;
    for (int m = ix - 1; m >= 0; --m) {
      const ele_struct& e = ele_at(branch, m);
      if (e.s > sb) ix = m;
      if (e.s_start < sb - 2) break;
    }
  } else {
    for (int m = ix + 1; m <= n; ++m) {
      const ele_struct& e = ele_at(branch, m);
      if (sb >= e.s_start) ix = m;
      if (e.s_start > sb + 2) break;
    }
  }

  if (s_used) *s_used = sb;
  if (position) {
    const ele_struct& e = ele_at(branch, ix);
    position->s = s;
    position->ix_ele = ix;
    if (e.value[l] == 0) {
      position->location = prefer_downstream ? downstream_end : upstream_end;
    } else if (sb == e.s) {
      position->location = downstream_end;
    } else if (sb == e.s_start) {
      position->location = upstream_end;
    } else {
      position->location = inside;
    }
  }
  return ix;
}

int element_at_s_lat(const lat_struct& lat, double s, bool prefer_downstream, int ix_branch, bool* err,
                     double* s_used, coord_struct* position) {
  return element_at_s_branch(lat.branch[static_cast<std::size_t>(ix_branch)], s, prefer_downstream, err, s_used,
                             position);
}

ele_struct* pointer_to_element_at_s(const branch_struct& branch, double s, bool prefer_downstream, bool* err,
                                    double* s_used, coord_struct* position) {
  bool err_here = false;
  const int ix = element_at_s_branch(branch, s, prefer_downstream, &err_here, s_used, position);
  if (err) *err = err_here;
  if (err_here) return nullptr;
  return &branch.ele[ix];
}

ele_struct* pointer_to_ele1(const lat_struct& lat, int ix_ele, int ix_branch) {
  branch_struct* branch = branch_at(lat, ix_branch);
  if (!branch || !branch->ele) return nullptr;
  if (ix_ele < 0 || ix_ele > *branch->n_ele_max || ix_ele > branch->ele.ubound()) return nullptr;
  return &branch->ele[ix_ele];
}

ele_struct* pointer_to_ele2(const lat_struct& lat, const lat_ele_loc_struct& loc) {
  return pointer_to_ele1(lat, loc.ix_ele, loc.ix_branch);
}

ele_struct* pointer_to_next_ele(const ele_struct& ele, int offset, bool skip_element_0, bool follow_forks) {
  const branch_struct* branch = ele.branch;
  if (!branch || ele.ix_ele < 0 || ele.ix_ele > *branch->n_ele_max) return nullptr;
  if (offset == 0) return &branch->ele[ele.ix_ele];

  const lat_struct& lat = *branch->lat;
  int ix = ele.ix_ele;
  if (ele.ix_ele > *branch->n_ele_track) {
    if (ele.lord_status != super_lord || ele.n_slave < 1) return nullptr;
    const int ic = offset > 0 ? ele.ix_first_slave + ele.n_slave - 1 : ele.ix_first_slave;
    const lat_ele_loc_struct& loc = lat.control(ic).slave;
    branch = branch_at(lat, loc.ix_branch);
    if (!branch) return nullptr;
    ix = loc.ix_ele;
  }

  const auto is_fork = [](const ele_struct& e) { return e.key == fork_k || e.key == photon_fork; };
  for (int step = 0; step < std::abs(offset); ++step) {
    const ele_struct& cur = branch->ele[ix];
    if (follow_forks && is_fork(cur) && (offset > 0 || round_index(cur.value[direction]) == -1)) {
      branch = branch_at(lat, round_index(cur.value[ix_to_branch]));
      ix = round_index(cur.value[ix_to_element]);
      // A fork to nowhere ends the walk rather than reading outside the lattice.
      if (!branch || ix < 0 || ix > *branch->n_ele_max) return nullptr;
    } else {
      ix += offset > 0 ? 1 : -1;
    }
    if (offset > 0) {
      if (ix == *branch->n_ele_track + 1) ix = skip_element_0 ? 1 : 0;
    } else {
      if ((skip_element_0 && ix == 0) || ix == -1) ix = *branch->n_ele_track;
    }
  }
  return &branch->ele[ix];
}

lat_ele_loc_struct ele_to_lat_loc(const ele_struct& ele) { return {ele.ix_ele, ele.ix_branch}; }

std::string ele_loc_to_string(const ele_struct& ele, bool always_show_branch) {
  if (ele.ix_branch != 0 || always_show_branch) {
    return std::to_string(ele.ix_branch) + ">>" + std::to_string(ele.ix_ele);
  }
  return std::to_string(ele.ix_ele);
}

int key_name_to_key_index(std::string_view key_str, bool allow_abbreviation) {
  std::string_view trimmed = key_str;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
  if (trimmed == "*") return 0;
  if (trimmed.find_first_not_of(" \t") == std::string_view::npos) return -1;

  const auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  std::string name;
  for (std::size_t i = 0; i < key_str.size() && i < 16; ++i) name += upper(key_str[i]);
  const std::size_t first = name.find_first_not_of(" \t");
  name.erase(0, first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  const std::size_t word_len = std::min(name.find_first_of(" \t"), name.size());

  const auto key_upper = [&](int key, std::size_t len) {
    std::string k;
    const std::string_view kn = key_name[static_cast<std::size_t>(key)];
    for (std::size_t i = 0; i < kn.size() && i < len; ++i) k += upper(kn[i]);
    return k;
  };

  if (allow_abbreviation && (word_len > 2 || name.starts_with("RF"))) {
    const std::string_view abbrev(name.data(), word_len);
    int found = -1;
    int n_match = 0;
    for (int key = 1; key <= n_key; ++key) {
      if (key_upper(key, std::string::npos).starts_with(abbrev)) {
        ++n_match;
        found = key;
      }
    }
    return n_match == 1 ? found : -1;
  }

  for (int key = 1; key <= n_key; ++key) {
    if (key_upper(key, 16) == name) return key;
  }
  return -1;
}

bool rf_is_on(const branch_struct& branch) {
  for (int i = 1; i <= *branch.n_ele_track; ++i) {
    const ele_struct& e = branch.ele[i];
    if (e.key == rfcavity && e.is_on && e.value[voltage] != 0) return true;
  }
  return false;
}

}  // namespace kesp
