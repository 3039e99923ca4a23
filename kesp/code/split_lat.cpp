#include "kesp/code/split_lat.hpp"

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/control_slots.hpp"
#include "kesp/code/element_slice.hpp"
#include "kesp/code/insert_remove.hpp"
#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/superimpose_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

std::string padded(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Whether super lord `lord` covers `piece` of a branch whose element 0 ends at s0.
bool lord_covers(const ele_struct& lord, const ele_struct& piece, double s0) {
  const double sl = kesp_com.significant_length;
  const double a = lord.s_start + sl;
  const double b = piece.s_start - sl;
  if (a >= s0) return !(a > piece.s || b > lord.s);
  return !(a > piece.s && lord.s < b);
}

struct lord_of_element {
  int ix_lord;
  int ix_attrib;
};

}  // namespace

void split_lat(lat_struct& lat, double s_split, int ix_branch, int& ix_split, bool& split_done, bool add_suffix,
               bool check_sanity, bool save_null_drift, bool* err_flag, bool choose_max, int ix_insert) {
  if (err_flag) *err_flag = true;

  const double sl = kesp_com.significant_length;
  branch_struct& branch = lat.branch[ux(ix_branch)];
  auto ele = [&](int i) -> ele_struct& { return branch.ele[i]; };
  const int n_track = *branch.n_ele_track;

  if (s_split < ele(0).s - sl || s_split > ele(n_track).s + sl) {
    sim_utils::out_io(sim_utils::s_fatal, "split_lat", "POSITION OF SPLIT NOT WITHIN LAT: \\es12.3\\ ", s_split);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  const int start = split_search_start(n_track, choose_max, ix_insert);
  const split_site site = locate_split(
      s_split, start, n_track, [&](int i) { return ele(i).s; }, [&](int i) { return ele(i).s_start; });
  const int ix_cut = site.ix_cut;

  if (ix_cut < 0) {
    ix_split = site.ix_end < 0 ? start : site.ix_end;
    split_done = false;
    if (err_flag) *err_flag = false;
    return;
  }

  ix_split = ix_cut;
  split_done = true;

  if (ele(ix_split).key == custom || is_whole_map_kind(ele(ix_split).key)) {
    sim_utils::out_io(sim_utils::s_fatal, "split_lat",
                      "I DON'T KNOW HOW TO SPLIT THIS ELEMENT:" + padded(ele(ix_split).name, 40));
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  ele_struct whole;
  ele_equal_ele(whole, ele(ix_split));
  const bool uncut_drift = whole.key == drift && whole.value[ux(kesp::drift_id)] == 0;
  if (uncut_drift && save_null_drift) save_null_drift_record(lat, ix_branch, ix_split);

  insert_element(lat, whole, ix_split, ix_branch);
  finish_element_cut(lat, ix_branch, ix_split, ix_split + 1, whole, s_split, add_suffix);
  deallocate_ele_pointers(whole);

  if (check_sanity) {
    bool err = false;
    lat_sanity_check(lat, err);
    if (err_flag) *err_flag = err;
  } else if (err_flag) {
    *err_flag = false;
  }
}

void finish_element_cut(lat_struct& lat, int ix_branch, int ix1, int ix2, const ele_struct& whole, double s_split,
                        bool add_suffix) {
  branch_struct& branch = lat.branch[ux(ix_branch)];
  auto ele = [&](int i) -> ele_struct& { return branch.ele[i]; };
  const double len2 = whole.s - s_split;
  const double len_tot = whole.value[ux(l)];
  const int id_slot = kesp::drift_id;
  const bool uncut_drift = whole.key == drift && whole.value[ux(id_slot)] == 0;
  // The element's own slaves stay with the second piece (or its new lord).
  ele(ix1).ix_first_slave = 0;
  ele(ix1).n_slave = 0;
  ele(ix1).n_slave_overlap = 0;

  if (add_suffix) {
    ele(ix1).name = name_with_counter(whole.name, "#", 1);
    ele(ix2).name = name_with_counter(whole.name, "#", 2);
  }

  if (uncut_drift) {
    ele(ix1).value[ux(id_slot)] = s_split;
    ele(ix2).value[ux(id_slot)] = s_split;
  }

  // Slaves get their values back from their lords below.
  deallocate_ele_pointers(ele(ix1), false, false, false);
  deallocate_ele_pointers(ele(ix2), false, false, false);

  ele(ix1).value[ux(l)] = len_tot - len2;
  ele(ix1).s = s_split;
  ele(ix2).value[ux(l)] = len2;
  ele(ix2).s_start = s_split;

  bool control_marked = false;
  int ix_new_lord = -1;

  if (whole.key == drift && whole.n_lord == 0) {
    // Two free drift pieces.
  } else if (whole.slave_status == super_slave) {
    if (whole.n_lord > 0) {
      std::vector<lord_of_element> lords;
      for (int j = 1; j <= ele(ix2).n_lord; ++j) {
        control_struct* ctl = nullptr;
        const ele_struct* lord = pointer_to_lord(ele(ix2), j, &ctl);
        if (!lord || !ctl) continue;
        lords.push_back({lord->ix_ele, ctl->ix_attrib});
      }

      const double s0 = ele(0).s;
      ele(ix1).ic_first_lord = 0;
      ele(ix1).n_lord = 0;
      ele(ix1).n_lord_overlap = 0;

      for (const lord_of_element& lo : lords) {
        const bool is_super = lat.ele[ux(lo.ix_lord)].lord_status == super_lord;
        if (!is_super || lord_covers(lat.ele[ux(lo.ix_lord)], ele(ix1), s0)) {
          add_lattice_control_structs(lat.ele[ux(lo.ix_lord)], 1);
          const ele_struct& lord = lat.ele[ux(lo.ix_lord)];
          const int c = lord.ix_first_slave + lord.n_slave - 1;
          lat.control(c).slave = {ix1, ix_branch};
          lat.control(c).ix_attrib = lo.ix_attrib;
          if (lat.n_ic_max + 1 > lat.ic.size()) grow_control_lists(lat, 0, lat.n_ic_max + 100);
          ++lat.n_ic_max;
          lat.ic(lat.n_ic_max) = c;
          if (ele(ix1).n_lord == 0) ele(ix1).ic_first_lord = lat.n_ic_max;
          ++ele(ix1).n_lord;
          if (is_super) order_super_lord_slaves(lat, lo.ix_lord);
        } else {
          lat.ele[ux(lo.ix_lord)].value[ux(lord_pad1)] -= ele(ix1).value[ux(l)];
        }
      }

      // The slots opened above may have moved the second piece's controls.
      for (int j = 1; j <= ele(ix2).n_lord; ++j) {
        control_struct* ctl = nullptr;
        ele_struct* lord = pointer_to_lord(ele(ix2), j, &ctl);
        if (!lord || !ctl || lord->lord_status != super_lord) continue;
        if (lord_covers(*lord, ele(ix2), s0)) continue;
        ctl->attribute = "REMOVE";
        control_marked = true;
        lord->value[ux(lord_pad2)] -= ele(ix2).value[ux(l)];
      }

      // A piece that no lord covers is an element of its own.
      if (ele(ix1).n_lord == 0) ele(ix1).slave_status = free_k;
    }
  } else {
    new_control(lat, ix_new_lord);
    ele_struct& lord = lat.ele[ux(ix_new_lord)];
    ele_equal_ele(lord, whole);
    lord.lord_status = super_lord;
    lord.value[ux(l)] = len_tot;

    const int c0 = lat.n_control_max;
    const int f = whole.n_slave_overlap;
    if (c0 + f + 2 > lat.control.size()) grow_control_lists(lat, c0 + f + 100, 0);

    ele_struct& new_lord = lat.ele[ux(ix_new_lord)];
    new_lord.n_slave = 2;
    new_lord.ix_first_slave = c0 + 1;
    new_lord.n_slave_overlap = f;
    lat.control(c0 + 1) = control_struct{};
    lat.control(c0 + 1).lord = {ix_new_lord, 0};
    lat.control(c0 + 1).slave = {ix1, ix_branch};
    lat.control(c0 + 2) = control_struct{};
    lat.control(c0 + 2).lord = {ix_new_lord, 0};
    lat.control(c0 + 2).slave = {ix2, ix_branch};
    for (int i = 1; i <= f; ++i) {
      const int c_old = whole.ix_first_slave + whole.n_slave + i - 1;
      const int c_new = c0 + 2 + i;
      lat.control(c_new) = lat.control(c_old);
      lat.control(c_new).lord = {ix_new_lord, 0};
      lat.control(c_old).ix_attrib = ix_attrib_remove;
      control_marked = true;
      // The overlap slave follows its control to the new lord.
      for (int k = 1; k <= lat.n_ic_max; ++k) {
        if (lat.ic(k) == c_old) lat.ic(k) = c_new;
      }
    }
    lat.n_control_max = c0 + f + 2;

    for (ele_struct* piece : {&ele(ix1), &ele(ix2)}) {
      piece->ix_first_slave = 0;
      piece->n_slave = 0;
      piece->n_slave_overlap = 0;
    }

    // The element's lords now control the new lord in its place.
    for (int k = 1; k <= new_lord.n_lord + new_lord.n_lord_overlap; ++k) {
      lat.control(lat.ic(new_lord.ic_first_lord + k - 1)).slave = {ix_new_lord, 0};
    }

    if (lat.n_ic_max + 2 > lat.ic.size()) grow_control_lists(lat, 0, lat.n_ic_max + 100);
    int slot = lat.n_ic_max;
    for (ele_struct* piece : {&ele(ix1), &ele(ix2)}) {
      ++slot;
      piece->ic_first_lord = slot;
      piece->slave_status = super_slave;
      piece->n_lord = 1;
      piece->n_lord_overlap = 0;
      lat.ic(slot) = c0 + (piece == &ele(ix1) ? 1 : 2);
    }
    lat.n_ic_max = slot;
  }

  if (control_marked) remove_eles_from_lat(lat, false);

  int ix_a = ix1;
  int ix_b = ix2;
  if (ele(ix1).key == patch) {
    ele_struct* lord = pointer_to_lord(ele(ix1), 1);
    ele_struct* first = lord ? pointer_to_slave(*lord, 1) : nullptr;
    if (lord && first) {
      mat3_t w{};
      floor_angles_to_w_mat(lord->value[ux(x_pitch)], lord->value[ux(y_pitch)], lord->value[ux(tilt)], &w);
      const double ds = lord->value[ux(l)] - first->value[ux(l)];
      first->value[ux(x_offset)] = lord->value[ux(x_offset)] - ds * w[0][2];
      first->value[ux(y_offset)] = lord->value[ux(y_offset)] - ds * w[1][2];
      first->value[ux(z_offset)] = lord->value[ux(z_offset)] - ds * w[2][2];
      for (int slot : {t_offset, e_tot_offset, e_tot_set, p0c_set}) {
        first->value[ux(slot)] = lord->value[ux(slot)];
      }
      for (int j = 2; j <= lord->n_slave; ++j) {
        ele_struct* stretch = pointer_to_slave(*lord, j);
        if (!stretch) continue;
        for (int slot : {tilt, x_pitch, y_pitch, x_offset, y_offset, t_offset, e_tot_offset,
                         e_tot_set, p0c_set}) {
          stretch->value[ux(slot)] = 0;
        }
        stretch->value[ux(z_offset)] = stretch->value[ux(l)];
      }
      const ele_struct* last = pointer_to_slave(*lord, lord->n_slave);
      ix_a = first->ix_ele;
      ix_b = last ? last->ix_ele : ix2;
    }
  }

  for (int i : {ix_a, ix_b}) {
    ele(i).bookkeeping_state.attributes = stale_status;
    ele(i).bookkeeping_state.floor_position = stale_status;
  }

  if (ix_new_lord > 0) {
    lat.ele[ux(ix_new_lord)].bookkeeping_state.control = stale_status;
    control_bookkeeper(lat, &lat.ele[ux(ix_new_lord)]);
  } else {
    control_bookkeeper(lat, &ele(ix_a));
    control_bookkeeper(lat, &ele(ix_b));
  }

}

}  // namespace kesp
