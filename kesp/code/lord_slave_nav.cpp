#include "kesp/code/lord_slave_nav.hpp"

#include <cmath>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/stream_ele_end.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/interfaces/precision_def.hpp"

namespace kesp {

namespace {

lat_struct* lat_of(const ele_struct& ele) { return ele.branch ? ele.branch->lat : nullptr; }

// Navigation hands out the lattice's own records, which the caller may
// change; an element that answers with itself does the same.
ele_struct* as_mutable(const ele_struct& ele) { return const_cast<ele_struct*>(&ele); }

bool in_tracking_part(const ele_struct& e) {
  return e.branch && e.ix_ele >= 0 && e.ix_ele <= *e.branch->n_ele_track;
}

// Smallest and largest (branch, element) pairs of the tracking-part
// elements below `lord`.
void slave_extent(const ele_struct& lord, int ix_multipass, int& b_min, int& e_min, int& b_max, int& e_max) {
  int first = 1;
  int last = lord.n_slave;
  if (lord.lord_status == multipass_lord) {
    if (ix_multipass < 1 || ix_multipass > lord.n_slave) return;
    first = last = ix_multipass;
  }
  for (int i = first; i <= last; ++i) {
    const ele_struct* slave = pointer_to_slave(lord, i);
    if (!slave) continue;
    if (in_tracking_part(*slave)) {
      const int b = slave->ix_branch;
      const int e = slave->ix_ele;
      if (b < b_min || (b == b_min && e < e_min)) {
        b_min = b;
        e_min = e;
      }
      if (b > b_max || (b == b_max && e > e_max)) {
        b_max = b;
        e_max = e;
      }
    }
    if (slave->n_slave > 0) slave_extent(*slave, ix_multipass, b_min, e_min, b_max, e_max);
  }
}

bool branch_test(const ele_struct& lord, int ix_branch) {
  for (int i = 1; i <= lord.n_slave; ++i) {
    const ele_struct* slave = pointer_to_slave(lord, i);
    if (!slave) continue;
    if (in_tracking_part(*slave)) {
      if (slave->ix_branch == ix_branch) return true;
    } else if (branch_test(*slave, ix_branch)) {
      return true;
    }
  }
  return false;
}

bool no_field_key(int key) { return key == group || key == overlay || key == null_ele || key == girder; }

ele_struct* visit_field_ele(const ele_struct& x, int ix_field, int& count, double offset, double& dz) {
  if (no_field_key(x.key)) return nullptr;
  if (x.field_calc != refer_to_lords) {
    if (++count != ix_field) return nullptr;
    dz = offset;
    return as_mutable(x);
  }
  for (int j = 1; j <= x.n_lord; ++j) {
    const ele_struct* lord = pointer_to_lord(x, j);
    if (!lord || lord->key == group || lord->key == overlay || lord->key == girder) continue;
    if (ele_struct* found = visit_field_ele(*lord, ix_field, count, offset + (x.s_start - lord->s_start), dz)) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace

ele_struct* pointer_to_slave(const ele_struct& lord, int ix_slave, control_struct** control, bool field_overlap_ptr) {
  if (control) *control = nullptr;
  const int i = field_overlap_ptr ? ix_slave + lord.n_slave : ix_slave;
  if (i > lord.n_slave + lord.n_slave_overlap || ix_slave <= 0) return nullptr;
  lat_struct* lat = lat_of(lord);
  if (!lat) return nullptr;
  const int ic = lord.ix_first_slave + i - 1;
  if (ic < 1 || ic > lat->control.size()) return nullptr;
  control_struct& c = lat->control(ic);
  if (control) *control = &c;
  return pointer_to_ele2(*lat, c.slave);
}

ele_struct* pointer_to_lord(const ele_struct& slave, int ix_lord, control_struct** control, int* ix_slave_back,
                            bool field_overlap_ptr) {
  if (control) *control = nullptr;
  if (ix_slave_back) *ix_slave_back = -1;
  const int i = field_overlap_ptr ? ix_lord + slave.n_lord : ix_lord;
  if (i > slave.n_lord + slave.n_lord_overlap || ix_lord <= 0) return nullptr;

  if (slave.slave_status == slice_slave) {
    const ele_struct* cut_from = slave.lord;
    if (!cut_from || cut_from->slave_status != super_slave) return const_cast<ele_struct*>(cut_from);
    const lat_struct* lat = lat_of(*cut_from);
    if (!lat) return nullptr;
    const int ix_ic = slave.ic_first_lord + i - 1;
    if (ix_ic < 1 || ix_ic > lat->ic.size()) return nullptr;
    const int ic = lat->ic(ix_ic);
    if (ic < 1 || ic > lat->control.size()) return nullptr;
    return pointer_to_ele2(*lat, lat->control(ic).lord);
  }

  lat_struct* lat = lat_of(slave);
  if (!lat) return nullptr;
  const int ix_ic = slave.ic_first_lord + i - 1;
  if (ix_ic < 1 || ix_ic > lat->ic.size()) return nullptr;
  const int ic = lat->ic(ix_ic);
  if (ic < 1 || ic > lat->control.size()) return nullptr;
  control_struct& c = lat->control(ic);
  if (control) *control = &c;
  ele_struct* lord = pointer_to_ele2(*lat, c.lord);
  if (!lord || !ix_slave_back) return lord;

  for (int j = 1; j <= lord->n_slave; ++j) {
    if (pointer_to_slave(*lord, j) == &slave) {
      *ix_slave_back = j;
      return lord;
    }
  }
  sim_utils::out_io(sim_utils::s_fatal, "pointer_to_lord", "CANNOT FIND SLAVE INDEX FOR LORD!");
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return lord;
}

ele_struct* pointer_to_multipass_lord(const ele_struct& ele, int* ix_pass, ele_struct** super_lord_out) {
  if (ele.lord_status == multipass_lord) {
    if (ix_pass) *ix_pass = 0;
    if (super_lord_out) *super_lord_out = nullptr;
    return as_mutable(ele);
  }
  if (ix_pass) *ix_pass = -1;
  if (super_lord_out) *super_lord_out = nullptr;

  if (ele.slave_status == multipass_slave) {
    int ix = -1;
    ele_struct* lord = pointer_to_lord(ele, 1, nullptr, &ix);
    if (ix_pass) *ix_pass = ix;
    if (super_lord_out && ele.lord_status == super_lord) *super_lord_out = as_mutable(ele);
    return lord;
  }

  ele_struct* sup = nullptr;
  if (ele.slave_status == super_slave) {
    sup = pointer_to_lord(ele, 1);
  } else if (ele.lord_status == super_lord) {
    sup = as_mutable(ele);
  }
  if (!sup) return nullptr;
  if (super_lord_out) *super_lord_out = sup;
  if (sup->slave_status != multipass_slave) return nullptr;
  int ix = -1;
  ele_struct* lord = pointer_to_lord(*sup, 1, nullptr, &ix);
  if (ix_pass) *ix_pass = ix;
  return lord;
}

void multipass_chain(const ele_struct& ele, int& ix_pass, int& n_links, sim_utils::bounded_array<ele_ref_struct>* chain_ele) {
  ix_pass = -1;
  n_links = 0;
  const auto same = [&](const ele_struct* e) {
    return e && e->ix_ele == ele.ix_ele && e->ix_branch == ele.ix_branch;
  };
  const auto fill = [&](int i, ele_struct* e) {
    if (chain_ele) {
      (*chain_ele)(i).ele = e;
      if (e) (*chain_ele)(i).loc = ele_to_lat_loc(*e);
    }
    if (same(e)) ix_pass = i;
  };

  if (ele.slave_status == multipass_slave) {
    const ele_struct* m = pointer_to_lord(ele, 1);
    if (!m) return;
    if (chain_ele) re_allocate_eles(*chain_ele, m->n_slave, true);
    n_links = m->n_slave;
    for (int i = 1; i <= n_links; ++i) fill(i, pointer_to_slave(*m, i));
    return;
  }

  if (ele.slave_status == super_slave) {
    const ele_struct* s = pointer_to_lord(ele, 1);
    if (!s || s->slave_status != multipass_slave) return;
    int k = 0;
    for (int j = 1; j <= s->n_slave; ++j) {
      if (same(pointer_to_slave(*s, j))) {
        k = j;
        break;
      }
    }
    const ele_struct* m = pointer_to_lord(*s, 1);
    if (!m) return;
    if (chain_ele) re_allocate_eles(*chain_ele, m->n_slave, true);
    n_links = m->n_slave;
    for (int i = 1; i <= n_links; ++i) {
      const ele_struct* pass_lord = pointer_to_slave(*m, i);
      fill(i, pass_lord ? pointer_to_slave(*pass_lord, k) : nullptr);
    }
  }
}

bool on_a_girder(const ele_struct& ele) {
  for (int i = 1; i <= ele.n_lord; ++i) {
    const ele_struct* lord = pointer_to_lord(ele, i);
    if (lord && lord->key == girder) return true;
  }
  return false;
}

void find_element_ends(const ele_struct& ele, ele_struct*& ele1, ele_struct*& ele2, int ix_multipass) {
  ele1 = nullptr;
  ele2 = nullptr;

  if (ele.n_slave == 0) {
    if (!in_tracking_part(ele)) return;
    if (ele.ix_ele == 0) {
      ele1 = ele2 = as_mutable(ele);
    } else {
      ele1 = pointer_to_next_ele(ele, -1);
      ele2 = as_mutable(ele);
    }
    return;
  }

  if (ele.lord_status == super_lord || ele.lord_status == multipass_lord || ele.key == girder) {
    // Down through the first (or last) slave of each level; a multipass lord
    // on the way is followed through the asked pass.
    const auto descend = [&](bool first) -> const ele_struct* {
      const ele_struct* e = &ele;
      while (e && e->n_slave > 0) {
        int ix = first ? 1 : e->n_slave;
        if (e->lord_status == multipass_lord) {
          if (ix_multipass < 1 || ix_multipass > e->n_slave) return nullptr;
          ix = ix_multipass;
        }
        e = pointer_to_slave(*e, ix);
      }
      return e;
    };
    const ele_struct* bottom1 = descend(true);
    const ele_struct* bottom2 = bottom1 ? descend(false) : nullptr;
    // A pass that does not exist gives no ends at all, never a lord.
    if (!bottom1 || !bottom2) return;
    ele1 = pointer_to_next_ele(*bottom1, -1);
    ele2 = as_mutable(*bottom2);
    return;
  }

  int b_min = 100000, e_min = 1000000, b_max = -1, e_max = 0;
  slave_extent(ele, ix_multipass, b_min, e_min, b_max, e_max);
  const lat_struct* lat = lat_of(ele);
  if (!lat) return;
  ele1 = pointer_to_ele1(*lat, e_min - 1, b_min);
  ele2 = pointer_to_ele1(*lat, e_max, b_max);
}

bool lord_edge_aligned(const ele_struct& slave, int slave_edge, const ele_struct& lord) {
  const int edge = stream_ele_end(slave_edge, slave.orientation);
  if (edge == upstream_end) {
    double p = lord.s_start;
    if (slave.branch && p < slave.branch->ele[0].s) p += slave.branch->param->total_length;
    return std::abs(slave.s_start - p) < kesp_com.significant_length;
  }
  if (edge == downstream_end) return std::abs(slave.s - lord.s) < kesp_com.significant_length;
  return false;
}

ele_struct* next_in_branch(const ele_struct& ele, int ix_branch) {
  const branch_struct* b = ele.branch;
  if (!b || ele.ix_ele < 0) return nullptr;
  const lat_struct* lat = b->lat;

  const branch_struct* walk = b;
  int start = 0;
  if (ele.ix_ele < *b->n_ele_track) return &b->ele[ele.ix_ele + 1];
  if (ele.ix_ele == *b->n_ele_track) {
    if (!lat || lat->branch.empty()) return nullptr;
    walk = &lat->branch[0];
    if (*walk->n_ele_track + 1 > *walk->n_ele_max) return nullptr;
    start = *walk->n_ele_track + 1;
  } else {
    if (ele.ix_ele >= *b->n_ele_max) return nullptr;
    start = ele.ix_ele + 1;
  }

  for (int i = start; i <= *walk->n_ele_max; ++i) {
    ele_struct& e = walk->ele[i];
    if (branch_test(e, ix_branch)) return &e;
  }
  return nullptr;
}

ele_struct* pointer_to_field_ele(const ele_struct& ele, int ix_field, double* dz_offset) {
  if (ix_field <= 0) return nullptr;
  int count = 0;
  double dz = 0;
  ele_struct* found = visit_field_ele(ele, ix_field, count, 0, dz);
  if (dz_offset) *dz_offset = found ? dz : 0;
  return found;
}

int field_calc_of(const ele_struct& ele) {
  if (ele.field_calc != refer_to_lords) return ele.field_calc;
  const ele_struct* f = pointer_to_field_ele(ele, 1);
  return f != nullptr ? f->field_calc : ele.field_calc;
}

int num_field_eles(const ele_struct& ele) {
  int n = 0;
  while (pointer_to_field_ele(ele, n + 1)) ++n;
  return n;
}

void set_lords_status_stale(ele_struct& ele, int status_group, bool control_bookkeep, bool mark_self) {
  if (mark_self) set_ele_status_stale(ele, status_group, false);
  if (control_bookkeep &&
      !(ele.bookkeeping_state.attributes == ok_status && ele.bookkeeping_state.control == ok_status)) {
    if (lat_struct* lat = lat_of(ele)) control_bookkeeper(*lat, &ele);
  }
  for (int i = 1; i <= ele.n_lord; ++i) {
    if (ele_struct* lord = pointer_to_lord(ele, i)) set_lords_status_stale(*lord, status_group, control_bookkeep, true);
  }
}

}  // namespace kesp
