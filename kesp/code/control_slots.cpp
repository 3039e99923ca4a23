#include "kesp/code/control_slots.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kesp/low_level/allocate_lat.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/interfaces/precision_def.hpp"

namespace kesp {

namespace {

// Room grows by a fifth plus ten, so that a run of openings seldom moves the
// whole list.
int grown_size(int needed) { return static_cast<int>(std::lround(1.2 * needed)) + 10; }

template <class F>
void for_each_ele(lat_struct& lat, F&& f) {
  for (branch_struct& branch : lat.branch) {
    if (!branch.ele) continue;
    const int n_max = std::min(*branch.n_ele_max, branch.ele.ubound());
    for (int i = 0; i <= n_max; ++i) f(branch.ele[i]);
  }
}

void open_control_slots(lat_struct& lat, ele_struct& ele, int k, int p) {
  const int c = lat.n_control_max;
  if (c + k > lat.control.size()) reallocate_control(lat, grown_size(c + k));
  lat.n_control_max = c + k;
  const lat_ele_loc_struct here{ele.ix_ele, ele.ix_branch};

  if (ele.ix_first_slave <= 0) {
    ele.ix_first_slave = c + 1;
    for (int i = c + 1; i <= c + k; ++i) lat.control(i).lord = here;
    return;
  }

  for (int i = c; i >= p; --i) lat.control(i + k) = std::move(lat.control(i));
  for (int i = p; i < p + k; ++i) {
    control_struct& slot = lat.control(i);
    slot.lord = here;
    slot.slave = lat_ele_loc_struct{-1, 0};
    slot.attribute.clear();
    slot.ix_attrib = 0;
  }
  // Slots opened behind the last control moved nothing: nobody to renumber.
  if (p > c) return;

  for (int& ic : lat.ic.v) {
    if (ic >= p) ic += k;
  }
  const int own_first = ele.ix_first_slave;
  for_each_ele(lat, [&](ele_struct& e) {
    if (e.ix_first_slave > own_first) e.ix_first_slave += k;
  });
}

void open_ic_slots(lat_struct& lat, ele_struct& ele, int k, int p) {
  const int m = lat.n_ic_max;
  lat.n_ic_max = m + k;
  if (m + k > lat.ic.size()) {
    const int n = grown_size(m + k);
    reallocate_control(lat, n);
    // The control list may already be long enough for the call above to
    // leave `ic` alone.
    if (lat.ic.size() < n) lat.ic.v.resize(static_cast<std::size_t>(n), 0);
  }

  if (ele.ic_first_lord <= 0) {
    ele.ic_first_lord = m + 1;
    return;
  }

  // Slots opened behind the last entry move nothing and renumber nobody.
  if (p > m) return;
  for (int i = m; i >= p; --i) lat.ic(i + k) = lat.ic(i);
  for (int i = p; i < p + k; ++i) lat.ic(i) = 0;

  const int own_first = ele.ic_first_lord;
  for_each_ele(lat, [&](ele_struct& e) {
    if (e.ic_first_lord > own_first) e.ic_first_lord += k;
  });
}

bool count_negative(int a, int b, std::string_view what, const ele_struct& ele) {
  if (a >= 0 && b >= 0) return false;
  sim_utils::out_io(sim_utils::s_fatal, "add_lattice_control_structs",
                    std::string("Number of ") + std::string(what) + " to add is negative! " + ele.name);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return true;
}

}  // namespace

void add_lattice_control_structs(ele_struct& ele, int n_add_slave, int n_add_lord, int n_add_slave_overlap,
                                 int n_add_lord_overlap, bool add_at_end) {
  lat_struct* lat = ele.branch ? ele.branch->lat : nullptr;
  if (!lat) {
    sim_utils::out_io(sim_utils::s_fatal, "add_lattice_control_structs",
                      "ELEMENT IS NOT PART OF A LATTICE: " + ele.name);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  count_negative(n_add_slave, n_add_slave_overlap, "slaves", ele);
  if (n_add_slave_overlap > 0) {
    const int p = add_at_end ? ele.ix_first_slave + ele.n_slave + ele.n_slave_overlap
                             : ele.ix_first_slave + ele.n_slave;
    open_control_slots(*lat, ele, n_add_slave_overlap, p);
    ele.n_slave_overlap += n_add_slave_overlap;
  }
  if (n_add_slave > 0) {
    const int p = add_at_end ? ele.ix_first_slave + ele.n_slave : ele.ix_first_slave;
    open_control_slots(*lat, ele, n_add_slave, p);
    ele.n_slave += n_add_slave;
  }

  count_negative(n_add_lord, n_add_lord_overlap, "lords", ele);
  if (n_add_lord_overlap > 0) {
    open_ic_slots(*lat, ele, n_add_lord_overlap, ele.ic_first_lord + ele.n_lord + ele.n_lord_overlap);
    ele.n_lord_overlap += n_add_lord_overlap;
  }
  if (n_add_lord > 0) {
    open_ic_slots(*lat, ele, n_add_lord, ele.ic_first_lord + ele.n_lord);
    ele.n_lord += n_add_lord;
  }
}

void check_controller_controls(const sim_utils::bounded_array<control_struct>& contrl, std::string_view name,
                               bool& err) {
  err = true;
  // Only controls of one slave can clash: sorted by slave, each is compared
  // with the others of its slave alone (an overlay over every element of a
  // ring would otherwise compare every pair).
  const int lo = contrl.lbound();
  const int hi = contrl.ubound();
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(std::max(hi - lo + 1, 0)));
  for (int i = lo; i <= hi; ++i) order.push_back(i);
  const auto slave_less = [&](int i, int j) {
    const lat_ele_loc_struct& a = contrl(i).slave;
    const lat_ele_loc_struct& b = contrl(j).slave;
    return a.ix_branch != b.ix_branch ? a.ix_branch < b.ix_branch : a.ix_ele < b.ix_ele;
  };
  std::sort(order.begin(), order.end(), slave_less);
  for (std::size_t m = 0; m < order.size(); ++m) {
    for (std::size_t n = m + 1; n < order.size() && !slave_less(order[m], order[n]); ++n) {
      const control_struct& a = contrl(order[m]);
      const control_struct& b = contrl(order[n]);
      if (a.ix_attrib == b.ix_attrib || a.attribute == b.attribute) {
        sim_utils::out_io(sim_utils::s_error, "check_controller_controls",
                          "DUPLICATE SLAVE CONTROL FOR LORD: " + std::string(name));
        return;
      }
    }
  }
  err = false;
}

}  // namespace kesp
