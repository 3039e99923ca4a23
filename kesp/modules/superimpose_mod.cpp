#include "kesp/modules/superimpose_mod.hpp"

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/control_slots.hpp"
#include "kesp/code/insert_remove.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/s_calc.hpp"
#include "kesp/code/split_lat.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "numerical/indexx.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

bool key_in(int key, std::initializer_list<int> keys) {
  for (int k : keys) {
    if (k == key) return true;
  }
  return false;
}

std::string trimmed(std::string_view s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

}  // namespace

// ------------------------------------------------------------------ naming

std::string name_with_counter(std::string_view base, std::string_view separator, int n) {
  // The base gives way so that the counter always fits in 40 characters and
  // the names stay unique.
  const std::string number = std::to_string(n);
  const std::size_t room = 40 - separator.size() - number.size();
  std::string name = trimmed(base);
  if (name.size() > room) name.resize(room);
  name += separator;
  name += number;
  return name;
}

void calc_super_slave_key(const ele_struct& lord1, const ele_struct& lord2, ele_struct& slave,
                          bool create_em_field_slave) {
  const int key1 = lord1.key;
  const int key2 = lord2.key;
  constexpr int cre = kesp::constant_ref_energy;

  slave.sub_key = 0;
  auto take = [&](int key, int sub_key) {
    slave.key = key;
    slave.sub_key = sub_key;
  };
  auto em_slave = [&](double constant_ref_energy) {
    slave.key = em_field;
    slave.value[ux(cre)] = constant_ref_energy;
  };

  const std::initializer_list<int> cannot_overlap = {group, overlay, taylor, multipole, ab_multipole,
                                                     patch, match,   girder, floor_shift, fiducial};
  if (key_in(key1, cannot_overlap) || key_in(key2, cannot_overlap)) return take(-1, 0);
  if (key1 == sbend && key2 == sbend) return take(-1, 0);

  if (key1 == key2) {
    if (key_in(key1, {rfcavity, wiggler, undulator})) return em_slave(1);
    if (key1 == lcavity) return em_slave(0);
    if (key1 == em_field) {
      return em_slave(sim_utils::is_false(lord1.value[ux(cre)]) || sim_utils::is_false(lord2.value[ux(cre)]) ? 0
                                                                                                              : 1);
    }
    return take(key1, 0);
  }

  if (key1 == drift) return take(key2, lord2.sub_key);
  if (key2 == drift) return take(key1, lord1.sub_key);
  if (key1 == sbend || key2 == sbend) return take(-1, 0);
  if (key1 == pipe_k) return take(key2, lord2.sub_key);
  if (key2 == pipe_k) return take(key1, lord1.sub_key);

  if (lord1.aperture_type == elliptical || lord2.aperture_type == elliptical) slave.aperture_type = elliptical;

  const std::initializer_list<int> passive = {ecollimator, rcollimator, monitor, instrument};
  if (key_in(key1, passive)) return take(key2, lord2.sub_key);
  if (key_in(key2, passive)) return take(key1, lord1.sub_key);

  const std::initializer_list<int> kickers = {kicker, hkicker, vkicker};
  if (key_in(key1, kickers) && key_in(key2, kickers)) return take(kicker, 0);
  if (key_in(key1, kickers)) return take(key2, 0);
  if (key_in(key2, kickers)) return take(key1, lord1.sub_key);

  if (!create_em_field_slave) {
    const std::initializer_list<int> sol_quads = {quadrupole, sol_quad, solenoid};
    if (key_in(key1, sol_quads) && key_in(key2, sol_quads)) return take(sol_quad, 0);
    if ((key_in(key1, sol_quads) && key2 == bend_sol_quad) || (key_in(key2, sol_quads) && key1 == bend_sol_quad)) {
      return take(bend_sol_quad, 0);
    }
  }

  if (key1 == lcavity || key2 == lcavity) return em_slave(0);
  if (key1 == em_field) return em_slave(lord1.value[ux(cre)]);
  if (key2 == em_field) return em_slave(lord2.value[ux(cre)]);
  em_slave(1);
}

void adjust_super_slave_names(lat_struct& lat, int ix1_lord, int ix2_lord, bool first_time) {
  if (!first_time) {
    for (branch_struct& branch : lat.branch) {
      if (!branch.ele) continue;
      for (ele_struct& ele : *branch.ele) ele.work_flag = false;
    }
  }

  struct name_group {
    std::string name;
    int n = 0;
    int running = 0;
  };

  for (int ix_lord = ix1_lord; ix_lord <= ix2_lord; ++ix_lord) {
    if (ix_lord < 0 || ix_lord > lat.n_ele_max) continue;
    ele_struct& lord = lat.ele[ux(ix_lord)];
    if (lord.lord_status != super_lord || lord.work_flag) continue;
    lord.work_flag = true;

    std::vector<name_group> groups;
    for (int i = 1; i <= lord.n_slave; ++i) {
      ele_struct* slave = pointer_to_slave(lord, i);
      if (!slave || slave->work_flag) continue;
      slave->work_flag = true;

      std::string name;
      for (int j = 1; j <= slave->n_lord; ++j) {
        const ele_struct* l = pointer_to_lord(*slave, j);
        if (!l) continue;
        if (j > 1) name += '\\';
        name += trimmed(l->name);
        // A piece is where its first lord was defined, not the cut element.
        if (j == 1) {
          slave->def_file = l->def_file;
          slave->def_line = l->def_line;
        }
      }
      if (name.size() > 40) name.resize(40);
      slave->name = name;

      bool found = false;
      for (name_group& g : groups) {
        if (g.name == name) {
          ++g.n;
          found = true;
          break;
        }
      }
      if (!found) groups.push_back({name, 1, 0});
    }

    const bool forward = lord.orientation == 1;
    for (int k = 1; k <= lord.n_slave; ++k) {
      const int i = forward ? k : lord.n_slave - k + 1;
      ele_struct* slave = pointer_to_slave(lord, i);
      if (!slave) continue;
      for (name_group& g : groups) {
        if (g.name != slave->name) continue;
        if (g.name.find('\\') != std::string::npos && g.n == 1) break;
        ++g.running;
        slave->name = name_with_counter(slave->name, "#", g.running);
        break;
      }
      // A lord met here for the first time names its other slaves now.
      for (int j = 1; j <= slave->n_lord; ++j) {
        const ele_struct* l = pointer_to_lord(*slave, j);
        if (l && !l->work_flag && l->ix_branch == 0) adjust_super_slave_names(lat, l->ix_ele, l->ix_ele, true);
      }
    }
  }
}

void adjust_drift_names(lat_struct& lat, const ele_struct& drift) {
  const int id_slot = kesp::drift_id;
  if (drift.key != kesp::drift || drift.value[ux(id_slot)] == 0) return;

  // The drift itself is renamed on the way.
  const double id = drift.value[ux(id_slot)];
  const bool forward = drift.orientation == 1;
  const std::string& full = drift.name;
  const std::string base = trimmed(std::string_view(full).substr(0, full.find('#')));

  int count = 0;
  for (branch_struct& branch : lat.branch) {
    if (!branch.ele) continue;
    const int n_max = *branch.n_ele_max;
    for (int k = 1; k <= n_max; ++k) {
      ele_struct& ele = branch.ele[forward ? k : n_max - k + 1];
      if ((ele.slave_status == super_slave || ele.slave_status == multipass_slave) &&
          ele.lord_status != multipass_lord) {
        continue;
      }
      if (ele.key != kesp::drift || ele.value[ux(id_slot)] != id) continue;
      ++count;
      ele.name = name_with_counter(base, "#", count);
      if (ele.lord_status != multipass_lord) continue;
      for (int j = 1; j <= ele.n_slave; ++j) {
        ele_struct* slave = pointer_to_slave(ele, j);
        if (!slave) continue;
        slave->name = name_with_counter(ele.name, "\\", slave->orientation == 1 ? j : ele.n_slave - j + 1);
      }
    }
  }
}

void delete_underscore(std::string& name) {
  if (const std::size_t ix = name.find("#\\"); ix != std::string::npos) name.erase(ix, 1);
  if (const std::size_t ix = name.find("##"); ix != std::string::npos) name.erase(ix, 1);
}

void order_super_lord_slaves(lat_struct& lat, int ix_lord) {
  ele_struct& lord = lat.ele[ux(ix_lord)];
  if (lord.lord_status != super_lord) {
    sim_utils::out_io(sim_utils::s_fatal, "order_super_lord_slaves", "ELEMENT NOT A SUPER_LORD");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  const int n = lord.n_slave;
  if (n < 1 || lord.ix_first_slave < 1) return;
  const double sl = kesp_com.significant_length;
  const double lord_start = lord.s - lord.value[ux(l)];

  std::vector<double> key(ux(n));
  for (int i = 1; i <= n; ++i) {
    const lat_ele_loc_struct& loc = lat.control(lord.ix_first_slave + i - 1).slave;
    const ele_struct* slave = pointer_to_ele2(lat, loc);
    double k = slave ? slave->s - lord.s : 0;
    if (slave) {
      const branch_struct& branch = lat.branch[ux(loc.ix_branch)];
      const double total_length = branch.param->total_length;
      // A lord that wraps through the start of the branch: its slaves at the
      // end of the branch come first.
      if (lord_start < branch.ele[0].s - 0.5 * sl && slave->s > lord_start + total_length) k -= total_length;
    }
    key[ux(i - 1)] = k;
  }

  std::vector<int> order(ux(n));
  numerical::indexx_dp(key, order);

  const int first = lord.ix_first_slave;
  std::vector<control_struct> sorted(ux(n));
  for (int i = 0; i < n; ++i) sorted[ux(i)] = lat.control(first + order[ux(i)] - 1);
  for (int i = 0; i < n; ++i) lat.control(first + i) = std::move(sorted[ux(i)]);

  // Old control index -> new one, for the lords' entries in `ic`.
  std::vector<int> new_index(ux(n));
  for (int i = 0; i < n; ++i) new_index[ux(order[ux(i)] - 1)] = first + i;
  for (int i = 1; i <= lat.n_ic_max; ++i) {
    const int c = lat.ic(i);
    if (c >= first && c < first + n) lat.ic(i) = new_index[ux(c - first)];
  }
}

void grow_control_lists(lat_struct& lat, int n_control, int n_ic) {
  if (n_control > lat.control.size()) reallocate_control(lat, n_control);
  if (n_ic > lat.ic.size()) {
    const int old = lat.ic.size();
    sim_utils::re_allocate_integer(lat.ic, n_ic, true);
    for (int i = old + 1; i <= lat.ic.size(); ++i) lat.ic(i) = 0;
  }
}

void save_null_drift_record(lat_struct& lat, int ix_branch, int ix_ele) {
  int ix_null = 0;
  new_control(lat, ix_null);
  ele_struct& null = lat.ele[ux(ix_null)];
  ele_equal_ele(null, lat.branch[ux(ix_branch)].ele[ix_ele]);
  null.key = null_ele;
  null.sub_key = drift;
  null.value[ux(kesp::ix_branch)] = ix_branch;
  // A record, not a slave: the drift's own lords keep it as their slave.
  null.slave_status = free_k;
  null.n_lord = 0;
  null.n_lord_overlap = 0;
  null.ic_first_lord = 0;
}

// ------------------------------------------------------------ superposition

bool split_this_lat(int ix_which, branch_struct& branch, double s, int& ix_split, bool& split_done,
                    bool save_null_drift, bool create_jumbo_slave, int ix_insert) {
  lat_struct& lat = *branch.lat;
  const int ix_branch = branch.ix_branch;
  bool err = true;
  const bool upstream = ix_which == 1;
  if (!create_jumbo_slave) {
    split_lat(lat, s, ix_branch, ix_split, split_done, false, false, save_null_drift, &err, upstream, ix_insert);
    return err;
  }

  split_done = false;
  const int ix = element_at_s_lat(lat, s, upstream, ix_branch, &err);
  if (err) {
    ix_split = ix;
    return err;
  }
  if (branch.ele[ix].key == drift) {
    split_lat(lat, s, ix_branch, ix_split, split_done, false, false, save_null_drift, &err, upstream, ix_insert);
    return err;
  }
  ix_split = upstream ? ix - 1 : ix;
  return false;
}

void add_superimpose(lat_struct& lat, const ele_struct& super_ele_in, int ix_branch, bool& err_flag,
                     ele_struct** super_ele_out, bool save_null_drift, bool create_jumbo_slave, int ix_insert) {
  using sim_utils::out_io;
  constexpr const char* r_name = "add_superimpose";
  err_flag = true;

  auto stop_or_return = [] {
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  };

  branch_struct& branch = lat.branch[ux(ix_branch)];
  auto ele = [&](int i) -> ele_struct& { return branch.ele[i]; };
  auto n_track = [&] { return *branch.n_ele_track; };
  auto len = [](const ele_struct& e) { return e.value[ux(l)]; };

  const int n0 = lat.n_ele_max;

  // The caller's element may lie in the arrays that the cuts rearrange.
  ele_struct sup;
  transfer_ele(super_ele_in, sup);
  const std::string sup_name = trimmed(sup.name);
  double length = len(sup);
  if (length < 0) {
    out_io(sim_utils::s_abort, r_name,
           {"Superposition of element with negative length not allowed!", "Element: " + sup.name,
            "Length: \\es10.2\\ "},
           sim_utils::out_io_nums{.r_array = std::vector<double>{length}});
    stop_or_return();
    return;
  }

  const double sl = kesp_com.significant_length;
  double s1 = sup.s - length;
  double s2 = sup.s;
  const double lo = ele(0).s - sl;
  const double hi = ele(n_track()).s + sl;
  const bool open = branch.param->geometry == open_k;
  const std::string wrap_line = "Superimpose is being wrapped around an open lattice for: " + sup.name;
  if (s1 < lo) {
    if (open) out_io(sim_utils::s_warn, r_name, wrap_line);
    s1 += branch.param->total_length;
  }
  if (s2 > hi) {
    if (open) out_io(sim_utils::s_warn, r_name, wrap_line);
    s2 -= branch.param->total_length;
  }
  if (s1 < lo || s2 < lo || s1 > hi || s2 > hi) {
    out_io(sim_utils::s_abort, r_name,
           {"SUPERIMPOSE POSITION BEYOUND END OF LATTICE FOR ELEMENT: " + sup.name,
            "ELEMENT WANTS TO BE PLACED AT: [\\F10.1\\, \\F10.1\\] ",
            "lATTICE EXTENT:                [\\f10.1\\, \\F10.1\\]"},
           sim_utils::out_io_nums{.r_array = std::vector<double>{sup.s - length, sup.s, ele(0).s, ele(n_track()).s}});
    stop_or_return();
    return;
  }

  int ix1 = 0;
  int ix2 = 0;
  bool done1 = false;
  bool done2 = false;
  bool err = false;

  if (length == 0) {
    split_lat(lat, s1, ix_branch, ix1, done1, true, false, save_null_drift, &err, false, ix_insert);
    if (err) return;
    insert_element(lat, sup, ix1 + 1, ix_branch);
    adjust_super_slave_names(lat, lat.n_ele_track + 1, lat.n_ele_max);
    adjust_drift_names(lat, ele(ix1));
    if (super_ele_out) *super_ele_out = &ele(ix1 + 1);
    err_flag = false;
    return;
  }

  if (s2 < s1) {
    if (split_this_lat(2, branch, s2, ix2, done2, save_null_drift, create_jumbo_slave, ix_insert)) return;
    if (split_this_lat(1, branch, s1, ix1, done1, save_null_drift, create_jumbo_slave, ix_insert)) return;
  } else {
    if (split_this_lat(1, branch, s1, ix1, done1, save_null_drift, create_jumbo_slave, ix_insert)) return;
    if (split_this_lat(2, branch, s2, ix2, done2, save_null_drift, create_jumbo_slave, ix_insert)) return;
  }

  const double ten_sl = 10 * sl;
  const bool short_element = std::abs(length) < ten_sl && !create_jumbo_slave;
  if (short_element) {
    // A region of 10 significant lengths is cut, then shrunk to the element.
    int ix_split = 0;
    bool done = false;
    if (len(ele(ix1)) > ten_sl) {
      split_lat(lat, s1 - ten_sl, ix_branch, ix_split, done, false, false, save_null_drift, &err, true);
      if (err) return;
      ix1 = ix_split;
      done2 = done;
      if (done) ++ix2;
    } else if (ix1 + 1 <= n_track() && len(ele(ix1 + 1)) > ten_sl) {
      split_lat(lat, s1 + ten_sl, ix_branch, ix_split, done, false, false, save_null_drift, &err, false);
      if (err) return;
      ix2 = ix_split;
      done2 = done;
    } else {
      out_io(sim_utils::s_fatal, r_name, "CONFUSED SUPERPOSITION WITH ELEMENT OF SMALL LENGTH!");
      stop_or_return();
      return;
    }
    const double d = ten_sl - length;
    ele(ix1).value[ux(l)] += d;
    ele(ix1).s += d;
    ele(ix2).value[ux(l)] = length;
    ele(ix2).s_start = ele(ix2).s - length;
  }

  if (done1) length -= ele(ix1).s - s1;
  if (done2) length += ele(ix2).s - s2;
  sup.value[ux(l)] = length;

  if (!short_element) {
    // Zero-length elements at the edges stay outside the region. Element
    // n_ele_track before the region is the same as element 0.
    for (int guard = 0; guard <= n_track(); ++guard) {
      if (ix1 >= n_track()) ix1 = 0;
      if (len(ele(ix1 + 1)) != 0) break;
      ++ix1;
    }
    for (int guard = 0; guard <= n_track(); ++guard) {
      if (ix2 <= 0) ix2 = n_track();
      if (len(ele(ix2)) != 0) break;
      --ix2;
    }
  }

  // The region runs from ix1 + 1 to ix2, through the end of the tracking
  // part back to element 1 when it wraps.
  auto region_size = [&] {
    if (ix1 < ix2) return ix2 - ix1;
    if (ix1 == ix2) return 0;
    return n_track() - ix1 + ix2;
  };
  auto region_index = [&](int k) {
    int i = ix1 + 1 + k;
    if (i > n_track()) i -= n_track();
    return i;
  };
  auto after = [&](int i) { return i + 1 > n_track() ? 1 : i + 1; };

  for (int k = 0; k < region_size(); ++k) {
    const int i = region_index(k);
    if (ele(i).key == drift && ele(i).value[ux(drift_id)] == 0 && save_null_drift) {
      save_null_drift_record(lat, ix_branch, i);
    }
    if (ele(i).key != null_ele) continue;
    int ix_null = 0;
    new_control(lat, ix_null);
    ele_equal_ele(lat.ele[ux(ix_null)], ele(i));
    const ele_struct& moved = lat.ele[ux(ix_null)];
    for (int j = 1; j <= moved.n_lord; ++j) lat.control(lat.ic(moved.ic_first_lord + j - 1)).slave = {ix_null, 0};
    ele(i).key = -1;
    remove_eles_from_lat(lat, false);
    if (ix1 >= i) --ix1;
    if (ix2 >= i) --ix2;
    --k;
  }

  if (ix1 < ix2) {
    bool all_drifts = true;
    for (int i = ix1 + 1; i <= ix2; ++i) {
      if (ele(i).key != drift) all_drifts = false;
    }
    if (all_drifts) {
      for (int i = ix1 + 2; i <= ix2; ++i) ele(i).key = -1;
      if (ix2 > ix1 + 1) remove_eles_from_lat(lat, false);
      ele_equal_ele(ele(ix1 + 1), sup);
      ele(ix1 + 1).lord_status = not_a_lord;
      set_flags_for_changed_real_attribute(ele(ix1 + 1));
      if (done1 && ele(ix1).key == drift) adjust_drift_names(lat, ele(ix1));
      if (done2 && ix1 + 2 <= n_track() && ele(ix1 + 2).key == drift) adjust_drift_names(lat, ele(ix1 + 2));
      if (super_ele_out) *super_ele_out = &ele(ix1 + 1);
      err_flag = false;
      return;
    }

    for (int i = ix1 + 1; i <= ix2; ++i) {
      if (ele(i).slave_status != multipass_slave) continue;
      // A lord of its own takes the element's place under the multipass lord.
      int m = 0;
      new_control(lat, m);
      ele_equal_ele(lat.ele[ux(m)], ele(i));
      lat.ele[ux(m)].lord_status = super_lord;
      for (int c = 1; c <= lat.n_control_max; ++c) {
        if (lat.control(c).slave == lat_ele_loc_struct{i, ix_branch}) lat.control(c).slave = {m, 0};
      }
      add_lattice_control_structs(lat.ele[ux(m)], 1);
      const ele_struct& lord_m = lat.ele[ux(m)];
      const int c_m = lord_m.ix_first_slave + lord_m.n_slave - 1;
      lat.control(c_m).slave = {i, ix_branch};
      ele_struct& e = ele(i);
      e.slave_status = super_slave;
      e.name = name_with_counter(e.name, "#", 1);
      if (lat.n_ic_max + 1 > lat.ic.size()) grow_control_lists(lat, 0, lat.n_ic_max + 100);
      ++lat.n_ic_max;
      lat.ic(lat.n_ic_max) = c_m;
      e.ic_first_lord = lat.n_ic_max;
      e.n_lord = 1;
      e.n_lord_overlap = 0;
    }
  }

  int ix_lord = 0;
  new_control(lat, ix_lord);
  ele_equal_ele(lat.ele[ux(ix_lord)], sup);
  lat.ele[ux(ix_lord)].lord_status = super_lord;
  set_flags_for_changed_real_attribute(lat.ele[ux(ix_lord)]);

  if (create_jumbo_slave) {
    // The region grows to whole existing super lords.
    auto first_slave_ix = [&](const ele_struct& e, bool first) -> int {
      for (int j = 1; j <= e.n_lord; ++j) {
        const ele_struct* lord = pointer_to_lord(e, j);
        if (!lord || lord->lord_status != super_lord) continue;
        const ele_struct* end = pointer_to_slave(*lord, first ? 1 : lord->n_slave);
        if (end && end != &e) return end->ix_ele;
      }
      return -1;
    };
    for (int guard = 0; guard <= n_track(); ++guard) {
      const ele_struct& e = ele(after(ix1));
      if (e.slave_status != super_slave) break;
      const int f = first_slave_ix(e, true);
      if (f < 0) break;
      ix1 = f - 1;
    }
    for (int guard = 0; guard <= n_track(); ++guard) {
      const ele_struct& e = ele(ix2);
      if (e.slave_status != super_slave) break;
      const int last = first_slave_ix(e, false);
      if (last < 0) break;
      ix2 = last;
    }
  }

  std::vector<control_struct> new_controls;
  for (int k = 0; k < region_size(); ++k) {
    const int i = region_index(k);
    if (len(ele(i)) == 0) continue;

    ele_struct old_ele;
    transfer_ele(ele(i), old_ele);

    if (ele(i).slave_status == super_slave || (ele(i).key == drift && ele(i).n_lord == 0)) {
      add_lattice_control_structs(ele(i), 0, 1);
    } else {
      int k_lord = 0;
      new_control(lat, k_lord);
      ele_equal_ele(lat.ele[ux(k_lord)], ele(i));
      const int c = lat.n_control_max + 1;
      if (c > lat.control.size()) grow_control_lists(lat, lat.n_control_max + 101, 0);
      if (lat.n_ic_max + 2 > lat.ic.size()) grow_control_lists(lat, 0, lat.n_ic_max + 100);
      lat.control(c) = control_struct{};
      lat.control(c).lord = {k_lord, 0};
      lat.control(c).slave = {i, ix_branch};
      ele_struct& own_lord = lat.ele[ux(k_lord)];
      own_lord.lord_status = super_lord;
      own_lord.ix_first_slave = c;
      own_lord.n_slave = 1;
      own_lord.n_slave_overlap = 0;
      lat.n_control_max = c;
      // The element's lords (field-overlap ones too) now control its new lord.
      for (int j = 1; j <= own_lord.n_lord + own_lord.n_lord_overlap; ++j) {
        lat.control(lat.ic(own_lord.ic_first_lord + j - 1)).slave = {k_lord, 0};
      }
      set_flags_for_changed_real_attribute(own_lord);
      ele_struct& e = ele(i);
      e.n_lord = 2;
      e.n_lord_overlap = 0;
      e.ic_first_lord = lat.n_ic_max + 1;
      lat.n_ic_max += 2;
      lat.ic(e.ic_first_lord) = c;
      lat.ic(e.ic_first_lord + 1) = 0;
    }

    ele_struct& e = ele(i);
    deallocate_ele_pointers(e, false, false, false);
    e.slave_status = super_slave;
    control_struct entry;
    entry.slave = {i, ix_branch};
    entry.lord = {ix_lord, 0};
    new_controls.push_back(std::move(entry));

    if (create_jumbo_slave) {
      e.key = em_field;
    } else {
      calc_super_slave_key(old_ele, sup, e);
    }
    if (e.key < 1) {
      const auto key_text = [](int key) {
        const std::string_view name = key >= 1 && key <= n_key ? key_name[ux(key)] : "GARBAGE!";
        std::string text(name);
        text.resize(20, ' ');
        return text;
      };
      out_io(sim_utils::s_abort, r_name,
             {"I DO NOT KNOW HOW TO SUPERIMPOSE ELEMENT: \"" + sup_name + "\" OF TYPE: " + key_text(sup.key),
              "UPON: \"" + trimmed(old_ele.name) + "\" OF TYPE: " + key_text(old_ele.key)});
      stop_or_return();
      return;
    }
  }

  if (done1 && done2) {
    const int i_after = after(ix2);
    if (ele(ix1).name == ele(i_after).name) {
      const std::string base = ele(ix1).name;
      const bool forward = ele(ix1).orientation == 1;
      ele(ix1).name = name_with_counter(base, "#", forward ? 1 : 2);
      ele(i_after).name = name_with_counter(base, "#", forward ? 2 : 1);
      delete_underscore(ele(ix1).name);
      delete_underscore(ele(i_after).name);
    }
  }

  const int n_new = static_cast<int>(new_controls.size());
  if (lat.n_control_max + n_new > lat.control.size()) grow_control_lists(lat, lat.n_control_max + n_new + 500, 0);
  {
    ele_struct& lord = lat.ele[ux(ix_lord)];
    lord.ix_first_slave = lat.n_control_max + 1;
    lord.n_slave = n_new;
  }
  for (int i = 1; i <= n_new; ++i) {
    const int c = lat.n_control_max + i;
    lat.control(c) = std::move(new_controls[ux(i - 1)]);
    if (ele_struct* slave = pointer_to_ele2(lat, lat.control(c).slave)) {
      lat.ic(slave->ic_first_lord + slave->n_lord - 1) = c;
    }
  }
  lat.n_control_max += n_new;

  s_calc(lat);
  order_super_lord_slaves(lat, ix_lord);

  if (create_jumbo_slave) {
    ele_struct& lord = lat.ele[ux(ix_lord)];
    lord.s = sup.s;
    lord.s_start = sup.s - len(lord);

    int f = -1;
    for (int k = 0; k < region_size(); ++k) {
      const int i = region_index(k);
      if (len(ele(i)) == 0) continue;
      if (f < 0) f = i;
      const bool closes = i == ix2 || i == n_track() || len(ele(after(i))) == 0;
      if (!closes) continue;
      ele(f).s = ele(i).s;
      ele(f).value[ux(l)] = ele(i).s - ele(f - 1).s;
      ele(f).s_start = ele(f).s - len(ele(f));
      for (int m = f + 1; m <= i; ++m) {
        ele(m).key = -1;
        for (int j = 1; j <= ele(m).n_lord; ++j) {
          const ele_struct* lord_j = pointer_to_lord(ele(m), j);
          if (!lord_j || lord_j->lord_status != super_lord) continue;
          const ele_struct* first = pointer_to_slave(*lord_j, 1);
          if (!first || first->ix_ele <= f) continue;
          const int ix_lord_j = lord_j->ix_ele;
          add_lattice_control_structs(lat.ele[ux(ix_lord_j)], 1, 0, 0, 0, false);
          const int c = lat.ele[ux(ix_lord_j)].ix_first_slave;
          lat.control(c).lord = {ix_lord_j, 0};
          lat.control(c).slave = {f, ix_branch};
          add_lattice_control_structs(ele(f), 0, 1);
          lat.ic(ele(f).ic_first_lord + ele(f).n_lord - 1) = c;
        }
      }
      f = -1;
    }

    // Pads from the slaves that stay.
    for (int k = 0; k < region_size(); ++k) {
      const int i = region_index(k);
      if (ele(i).key == -1) continue;
      for (int j = 1; j <= ele(i).n_lord; ++j) {
        ele_struct* lord_j = pointer_to_lord(ele(i), j);
        if (!lord_j) continue;
        const ele_struct* first = nullptr;
        const ele_struct* last = nullptr;
        for (int n = 1; n <= lord_j->n_slave; ++n) {
          const ele_struct* slave = pointer_to_slave(*lord_j, n);
          if (!slave || slave->key == -1) continue;
          if (!first) first = slave;
          last = slave;
        }
        if (!first) continue;
        double pad1 = lord_j->s_start - first->s_start;
        double pad2 = last->s - lord_j->s;
        if (std::abs(pad1) < sl) pad1 = 0;
        if (std::abs(pad2) < sl) pad2 = 0;
        lord_j->value[ux(lord_pad1)] = pad1;
        lord_j->value[ux(lord_pad2)] = pad2;
      }
    }
    // The merged elements leave the branch: indices past them move down.
    int n_before_lord = 0;
    int n_before_ix2 = 0;
    for (int i = 1; i <= lat.n_ele_max; ++i) {
      if (i < ix_lord && lat.ele[ux(i)].key == -1) ++n_before_lord;
    }
    for (int i = 1; i <= ix2 && i <= n_track(); ++i) {
      if (ele(i).key == -1) ++n_before_ix2;
    }
    remove_eles_from_lat(lat, false);
    ix_lord -= n_before_lord;
    ix2 -= n_before_ix2;
  }

  adjust_super_slave_names(lat, n0 + 1, lat.n_ele_max);
  if (ix1 >= 0 && ix1 <= n_track()) adjust_drift_names(lat, ele(ix1));
  if (ix2 >= 0 && ix2 <= n_track()) adjust_drift_names(lat, ele(after(ix2)));
  control_bookkeeper(lat, &lat.ele[ux(ix_lord)]);
  if (super_ele_out) *super_ele_out = &lat.ele[ux(ix_lord)];
  err_flag = false;
}

}  // namespace kesp
