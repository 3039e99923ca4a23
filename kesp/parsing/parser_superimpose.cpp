#include "kesp/parsing/parser_superimpose.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/element_slice.hpp"
#include "kesp/code/insert_remove.hpp"
#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/s_calc.hpp"
#include "kesp/code/split_lat.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/modules/superimpose_mod.hpp"
#include "kesp/parsing/parser_dependent.hpp"
#include "kesp/parsing/parser_sequences.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

bool locate_superimpose_references(std::string_view name, lat_struct& lat,
                                   sim_utils::bounded_array<ele_ref_struct>& eles, int& n_loc, bool* err,
                                   const parser_ele_struct* pele) {
  bool err_local = false;
  bool& error = err ? *err : err_local;
  if (pele) {
    if (parser_locate_eles(name, lat, eles, n_loc, error, pele)) return true;
  } else {
    lat_ele_locator(name, lat, eles, n_loc, &error);
  }
  int n_kept = 0;
  for (int i = 1; i <= n_loc; ++i) {
    if (eles(i).ele->slave_status != super_slave) eles(++n_kept) = eles(i);
  }
  n_loc = n_kept;
  return false;
}

namespace {

using sim_utils::bounded_array;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

std::string trimmed(std::string_view s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

// Names in these messages are the 40-character fields.
std::string padded(std::string_view s) {
  std::string out(s.substr(0, std::min(s.size(), parser_name_len)));
  out.resize(parser_name_len, ' ');
  return out;
}

constexpr std::string_view ref_element_of_branch_0 = "0>>BEGINNING";

// The definition being placed: every message of its placement names its
// file and line.
const parser_ele_struct* placing = nullptr;

struct placing_scope {
  const parser_ele_struct* outer;
  explicit placing_scope(const parser_ele_struct& pele) : outer(std::exchange(placing, &pele)) {}
  ~placing_scope() { placing = outer; }
  placing_scope(const placing_scope&) = delete;
  placing_scope& operator=(const placing_scope&) = delete;
};

void super_error(std::string_view what1, std::optional<std::string_view> what2 = std::nullopt,
                 std::optional<std::string_view> what3 = std::nullopt,
                 std::optional<std::string_view> what4 = std::nullopt, const sequence_struct* seq = nullptr,
                 const parser_ele_struct* pele = nullptr, bool stop_here = false, int level = sim_utils::s_error,
                 const std::vector<double>* r_array = nullptr) {
  parser_error(what1, what2, what3, what4, seq, pele != nullptr ? pele : placing, stop_here, level, r_array);
}

// The element being placed and an untouched copy, kept between calls.
ele_struct super_ele;
ele_struct super_ele_saved;

void start_copies(const ele_struct& def) {
  init_ele(super_ele);
  init_ele(super_ele_saved);
  ele_equal_ele(super_ele, def);
  super_ele.parse_flag = false;
}

bool is_group_or_overlay(int key) { return key == group || key == overlay; }

int branch_index_of(const ele_struct& ele) {
  const branch_struct* b = pointer_to_branch_given_ele(ele);
  return b == nullptr ? -1 : b->ix_branch;
}

void group_reference_error(const parser_ele_struct& pele) {
  super_error("SUPERPOSITION USING A GROUP OR OVERLAY AS A REFERENCE ELEMENT IS ONLY ALLOWED",
               "WHEN THE GROUP OR OVERLAY CONTROLS A SINGLE ELEMENT.",
               "FOR SUPERPOSITION OF: " + padded(super_ele_saved.name), std::nullopt, nullptr, &pele);
}

// The element at the upstream end of super_ele, a super slave answered by its
// super lord; nullptr off the branch.
ele_struct* element_at_upstream_end(const branch_struct& branch) {
  bool err = false;
  check_if_s_in_bounds(branch, super_ele.s_start, err, nullptr, false);  // the placement's check says it
  if (err) return nullptr;
  ele_struct* e = pointer_to_element_at_s(branch, super_ele.s_start, true, &err);
  if (err || e == nullptr) return nullptr;
  if (e->slave_status == super_slave) e = pointer_to_lord(*e, 1);
  return e;
}

// add_superimpose inserts a zero-length element as it was given, lord status
// included: in the tracking part, and with no slaves, it is no lord.
void settle_inserted(ele_struct* out) {
  if (out != nullptr && out->lord_status == super_lord && out->n_slave == 0) out->lord_status = not_a_lord;
}

// ------------------------------------------------ zero-length placements at once
//
// Placing an element of zero length at many references inserts one or two
// elements per reference, and one at a time every later element of the
// branch would move each time. The placements that are independent of one
// another (each cuts an ordinary element or lands on a boundary, past
// everything the one before looked at) are laid out in one move of the
// branch, then made one by one exactly as add_superimpose would, so the
// lattice comes out the same. Positions are carried forward as s_calc would
// give them between two placements; should a made placement not match its
// plan, the ones left go back to the one-at-a-time path.

struct zero_length_placement {
  int ix_ref = 0;     // indices in the branch before any of these placements
  int ix_cut = -1;    // the element cut in two, or -1 and
  int ix_after = -1;  // the element the new one follows
  int ix_seen = 0;    // highest index the placement looks at
  double ref_s = 0;   // positions when its turn comes
  double ref_s_start = 0;
  double s = 0;
  double cut_s = 0;
  double l1 = 0;  // lengths of the two pieces
  double l2 = 0;
  int slot = 0;  // where the first new element lands
};

void set_ok(int& flag) {
  if (flag == stale_status) flag = ok_status;
}

bool plain_element(const ele_struct& e) {
  return e.lord_status == not_a_lord && e.n_slave == 0 && e.n_slave_overlap == 0 && e.n_lord == 0 &&
         e.n_lord_overlap == 0 && e.slave_status != super_slave && e.slave_status != multipass_slave &&
         e.ix_work == 0;
}

// Whether check_for_superimpose_problem passes silently at `s` whatever the
// placements before it did there: no multipass element in sight.
bool clear_of_multipass(const branch_struct& branch, double s, double margin) {
  const double eps = kesp_com.significant_length;
  const int n_track = *branch.n_ele_track;
  for (const auto& [at, down] : {std::pair{s + eps, true}, std::pair{s - eps, false}}) {
    bool err = false;
    // Off the branch: the placement's own check says so.
    check_if_s_in_bounds(branch, at, err, nullptr, false);
    if (err) return false;
    const ele_struct* e = pointer_to_element_at_s(branch, at, down, &err);
    if (err || e == nullptr) return false;
    // Near a boundary the element found may be the neighbour by then.
    const bool inside = at - e->s_start > margin && e->s - at > margin;
    const int k = e->ix_ele;
    for (int i = inside ? k : std::max(0, k - 1); i <= (inside ? k : std::min(n_track, k + 1)); ++i) {
      const ele_struct* x = &branch.ele[i];
      if (x->slave_status == super_slave) x = pointer_to_lord(*x, 1);
      if (x == nullptr || x->ix_work != 0) return false;
    }
  }
  return true;
}

std::vector<zero_length_placement> plan_zero_length_placements(branch_struct& branch, const parser_ele_struct& pele) {
  std::vector<zero_length_placement> plan;
  if (super_ele.value[ux(l)] != 0 || pele.create_jumbo_slave || super_ele.key == drift) return plan;
  const int n_track = *branch.n_ele_track;
  auto e = [&](int i) -> ele_struct& { return branch.ele[i]; };

  // Positions as s_calc leaves them; the stored ones must be just that.
  std::vector<double> s(ux(n_track + 1)), s0(ux(n_track + 1));
  double t = branch.ix_from_branch < 0 ? e(0).s : 0;
  for (int i = 0; i <= n_track; ++i) {
    if (e(i).key == patch && e(i).bookkeeping_state.attributes != ok_status) return plan;
    s0[ux(i)] = t;
    t += e(i).value[ux(l)];
    s[ux(i)] = t;
    if (s[ux(i)] != e(i).s || s0[ux(i)] != e(i).s_start) return plan;
  }
  int valid_to = n_track;
  double t_run = t;
  auto ensure = [&](int k) {
    for (; valid_to < k; ++valid_to) {
      s0[ux(valid_to + 1)] = t_run;
      t_run += e(valid_to + 1).value[ux(l)];
      s[ux(valid_to + 1)] = t_run;
    }
  };
  auto s_of = [&](int i) {
    ensure(i);
    return s[ux(i)];
  };
  auto s0_of = [&](int i) {
    ensure(i);
    return s0[ux(i)];
  };

  const double margin = 1e-6 + 1e-9 * std::abs(s[ux(n_track)]);
  const double s_lo = e(0).s + margin;
  const double s_hi = e(n_track).s - margin;
  int last_touched = -1;

  for (int r = 0; r <= n_track; ++r) {
    ele_struct& ref = e(r);
    if (!ref.parse_flag) continue;
    if (r <= last_touched || ref.slave_status == super_slave || is_group_or_overlay(ref.key) || ref.key == girder ||
        ref.key == null_ele || ref.ix_work != 0 || ref.n_slave != 0 || ref.lord_status != not_a_lord) {
      break;
    }
    zero_length_placement p;
    p.ix_ref = r;
    p.ref_s = s_of(r);
    p.ref_s_start = s0_of(r);

    // The position from the reference as it will stand then.
    const double saved_s = ref.s, saved_s_start = ref.s_start;
    ref.s = p.ref_s;
    ref.s_start = p.ref_s_start;
    int ix_insert = -1;
    compute_super_lord_s(ref, super_ele, pele, ix_insert);
    ref.s = saved_s;
    ref.s_start = saved_s_start;
    p.s = super_ele.s;
    if (!(p.s >= s_lo && p.s <= s_hi) || super_ele.s_start != p.s || ix_insert < 0) break;
    if (!clear_of_multipass(branch, p.s, margin)) break;

    const int start = split_search_start(n_track, false, ix_insert);
    if (start <= last_touched) break;
    const split_site site = locate_split(p.s, start, n_track, s_of, s0_of);
    if (site.lo <= last_touched) break;
    p.ix_seen = site.hi;

    if (site.ix_cut >= 0) {
      const int a = site.ix_cut;
      const ele_struct& cut = e(a);
      if (!plain_element(cut) || (cut.parse_flag && a != r)) break;
      if (cut.key == drift || cut.key == patch || cut.key == custom || is_whole_map_kind(cut.key)) break;
      p.ix_cut = a;
      p.cut_s = s_of(a);
      p.l2 = p.cut_s - p.s;
      p.l1 = cut.value[ux(l)] - p.l2;
      // The pieces and the new element change the positions after them.
      double u = s0_of(a);
      u += p.l1;
      u += super_ele.value[ux(l)];
      u += p.l2;
      s[ux(a)] = u;
      valid_to = a;
      t_run = u;
      last_touched = std::max(a, site.hi);
    } else {
      p.ix_after = site.ix_end < 0 ? start : site.ix_end;
      last_touched = std::max(p.ix_after, site.hi);
    }
    plan.push_back(p);
  }
  if (plan.size() < 2) plan.clear();
  return plan;
}

// Drops the empty slots laid out for placements `from` on.
void give_back_placements(branch_struct& branch, std::vector<zero_length_placement>& plan, std::size_t from) {
  lat_struct& lat = *branch.lat;
  const int n_max = *branch.n_ele_max;
  std::vector<int> new_index(ux(n_max + 1));
  std::vector<char> drop(ux(n_max + 1), 0);
  int n_drop = 0;
  for (std::size_t j = from; j < plan.size(); ++j) {
    const int n_new = plan[j].ix_cut >= 0 ? 2 : 1;
    for (int k = 0; k < n_new; ++k) drop[ux(plan[j].slot + k)] = 1;
    n_drop += n_new;
  }
  int j = 0;
  for (int i = 0; i <= n_max; ++i) new_index[ux(i)] = drop[ux(i)] ? -1 : j++;
  move_branch_elements(lat, branch.ix_branch, new_index, n_max - n_drop, *branch.n_ele_track - n_drop);
}

// Makes the planned placements; the references it did not get to keep their
// marks for the one-at-a-time path.
void make_zero_length_placements(branch_struct& branch, parser_ele_struct& pele,
                                 std::vector<zero_length_placement>& plan) {
  lat_struct& lat = *branch.lat;
  const int ib = branch.ix_branch;
  const int n_old = *branch.n_ele_max;
  const int n_track_old = *branch.n_ele_track;

  // One move of the branch opens every slot.
  std::vector<int> new_index(ux(n_old + 1));
  int n_new = 0;
  int n_cut = 0;
  std::size_t j = 0;
  for (int i = 0; i <= n_old; ++i) {
    for (; j < plan.size(); ++j) {
      zero_length_placement& p = plan[j];
      const int before = p.ix_cut >= 0 ? p.ix_cut : p.ix_after + 1;
      if (before != i) break;
      p.slot = i + n_new;
      n_new += p.ix_cut >= 0 ? 2 : 1;
      if (p.ix_cut >= 0) ++n_cut;
    }
    new_index[ux(i)] = i + n_new;
  }
  for (; j < plan.size(); ++j) {
    // A boundary after the last element.
    plan[j].slot = n_old + 1 + n_new;
    n_new += 1;
  }
  if (ib == 0) {
    const int need = n_old + n_new + n_cut;
    if (need > branch.ele.ubound()) allocate_lat_ele_array(lat, need, 0);
  } else if (lat.n_ele_max + n_cut > static_cast<int>(lat.ele.size()) - 1) {
    allocate_lat_ele_array(lat, lat.n_ele_max + n_cut, 0);
  }
  move_branch_elements(lat, ib, new_index, n_old + n_new, n_track_old + n_new);

  auto e = [&](int i) -> ele_struct& { return branch.ele[i]; };
  auto new_of = [&](int i) { return new_index[ux(i)]; };
  auto place_copy = [&](int slot, const ele_struct& from) {
    ele_struct local;
    ele_equal_ele(local, from);
    deallocate_ele_pointers(e(slot), true, false);
    e(slot) = std::move(local);
    ele_struct& x = e(slot);
    x.ix_ele = slot;
    x.ix_branch = ib;
    x.branch = &branch;
    set_flags_for_changed_real_attribute(x);
    return &x;
  };

  // Positions as s_calc would leave them after the placements made so far.
  int done = 0;
  double t = e(0).s;
  auto stream_to = [&](int k) {
    for (; done < k; ++done) {
      ele_struct& x = e(done + 1);
      x.s_start = t;
      t += x.value[ux(l)];
      x.s = t;
      set_ok(x.bookkeeping_state.s_position);
    }
  };

  std::vector<double> drift_ids_named;
  for (j = 0; j < plan.size(); ++j) {
    const zero_length_placement& p = plan[j];
    ele_struct& ref = e(new_of(p.ix_ref));
    stream_to(new_of(std::max(p.ix_seen, p.ix_ref)));
    const int ix_cut = p.ix_cut >= 0 ? new_of(p.ix_cut) : -1;
    bool as_planned = ref.s == p.ref_s && ref.s_start == p.ref_s_start && (ix_cut < 0 || e(ix_cut).s == p.cut_s);
    int ix_insert = -1;
    if (as_planned) {
      compute_super_lord_s(ref, super_ele, pele, ix_insert);
      as_planned = super_ele.s == p.s;
    }
    if (!as_planned) {
      give_back_placements(branch, plan, j);
      break;
    }

    ref.parse_flag = false;
    super_ele.ix_work = ref.ix_work;
    super_ele.name = trimmed(super_ele_saved.name);

    int ix_new = p.slot;
    bool lengths_kept = true;
    if (ix_cut >= 0) {
      ele_struct whole;
      ele_equal_ele(whole, e(ix_cut));
      place_copy(p.slot, whole);
      finish_element_cut(lat, ib, p.slot, ix_cut, whole, p.s, true);
      deallocate_ele_pointers(whole);
      lengths_kept = e(p.slot).value[ux(l)] == p.l1 && e(ix_cut).value[ux(l)] == p.l2;
      ix_new = p.slot + 1;
    }
    ele_struct* out = place_copy(ix_new, super_ele);
    if (ix_cut < 0) {
      const ele_struct& before = e(ix_new - 1);
      const double id = before.value[ux(drift_id)];
      if (before.key == drift && id != 0 &&
          std::find(drift_ids_named.begin(), drift_ids_named.end(), id) == drift_ids_named.end()) {
        adjust_drift_names(lat, before);
        drift_ids_named.push_back(id);
      }
    }
    settle_inserted(out);
    control_bookkeeper(lat, out);

    done = p.slot - 1;
    t = e(done).s;
    if (!lengths_kept) {
      give_back_placements(branch, plan, j + 1);
      break;
    }
  }

  if (j > 0) adjust_super_slave_names(lat, lat.n_ele_track + 1, lat.n_ele_max);
  s_calc(lat);
}

void place_zero_length_elements(branch_struct& branch, parser_ele_struct& pele) {
  std::vector<zero_length_placement> plan = plan_zero_length_placements(branch, pele);
  if (!plan.empty()) make_zero_length_placements(branch, pele, plan);
}

// Step 4 of the main parse's placement: every marked element of `branch`
// (then every lord of branch 0) is used once as a reference.
void place_at_marked_references(branch_struct& branch, parser_ele_struct& pele) {
  lat_struct& lat = *branch.lat;
  const int ib = branch.ix_branch;
  branch_struct& branch0 = lat.branch[0];

  for (bool placed = true; placed;) {
    placed = false;
    int i = 0;
    bool in_lords = false;
    while (true) {
      // Both bounds are read again: every placement inserts elements.
      if (!in_lords && i > *branch.n_ele_track) {
        in_lords = true;
        i = *branch0.n_ele_track + 1;
      }
      if (in_lords && i > *branch0.n_ele_max) break;
      branch_struct& where = in_lords ? branch0 : branch;
      const int ix = i++;
      if (!where.ele[ix].parse_flag) continue;
      where.ele[ix].parse_flag = false;
      const ele_struct& ref = where.ele[ix];

      if (ref.slave_status == super_slave) {
        super_error("SUPERIMPOSE REFERENCE ELEMENT MUST NOT BE A SUPER_SLAVE: " + padded(ref.name));
        continue;
      }
      if (is_group_or_overlay(ref.key) || ref.key == girder) continue;
      if (branch_index_of(ref) != ib) continue;

      int ix_insert = -1;
      compute_super_lord_s(ref, super_ele, pele, ix_insert);
      super_ele.ix_work = ref.ix_work;
      bool err = false;
      check_for_superimpose_problem(branch, super_ele, err, &ref, &pele);
      if (err) continue;
      super_ele.name = trimmed(super_ele_saved.name);

      ele_struct* lord = nullptr;
      add_superimpose(lat, super_ele, ib, err, &lord, true, pele.create_jumbo_slave, ix_insert);
      if (err) bp_com.error_flag = true;
      settle_inserted(lord);
      if (lord != nullptr) control_bookkeeper(lat, lord);
      s_calc(lat);
      placed = true;
    }
  }
}

}  // namespace

// ------------------------------------------------------- position and checks

void compute_super_lord_s(const ele_struct& ref_ele, ele_struct& super_ele_io, const parser_ele_struct& pele,
                          int& ix_insert) {
  const int orient = ref_ele.orientation;
  super_ele_io.orientation = orient;
  const double offset = pele.offset * orient;
  const double length = super_ele_io.value[ux(l)];
  ix_insert = -1;

  // In a reversed reference its beginning lies at its s.
  auto own_direction = [orient](int pt) {
    if (pt == not_set_pt) pt = anchor_center;
    if (orient == -1 && pt == anchor_beginning) return anchor_end;
    if (orient == -1 && pt == anchor_end) return anchor_beginning;
    return pt;
  };
  auto internal_error = [](std::string_view which) {
    super_error("ERROR IN COMPUTE_SUPER_LORD_S: CONTROL #" + std::string(which) + " INTERNAL ERROR!");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  };

  double s = offset;
  switch (own_direction(pele.ele_pt)) {
    case anchor_beginning:
      s = length + offset;
      break;
    case anchor_center:
      s = length / 2 + offset;
      break;
    case anchor_end:
      break;
    default:
      internal_error("1");
  }

  double s0 = ref_ele.s_start;
  double s1 = ref_ele.s;
  if (ref_ele.key == overlay || ref_ele.key == girder) {
    s0 = 1e10;
    s1 = 0;
    for (int i = 1; i <= ref_ele.n_slave; ++i) {
      const ele_struct* slave = pointer_to_slave(ref_ele, i);
      if (slave == nullptr) continue;
      s0 = std::min(s0, slave->s_start);
      s1 = std::max(s1, slave->s);
    }
  } else if (ref_ele.key == group) {
    super_error("SUPERPOSING: " + padded(super_ele_io.name), "UPON GROUP" + padded(ref_ele.name));
    super_ele_io.s = s;
    return;
  }

  switch (own_direction(pele.ref_pt)) {
    case anchor_beginning:
      s += s0;
      break;
    case anchor_center:
      s += (s0 + s1) / 2;
      break;
    case anchor_end:
      s += s1;
      break;
    default:
      internal_error("2");
  }

  const branch_struct* branch = pointer_to_branch_given_ele(ref_ele);
  if (branch != nullptr && branch->param->geometry == closed) {
    const double total = branch->param->total_length;
    if (s > branch->ele[*branch->n_ele_track].s) s -= total;
    if (s < 0) s += total;
    super_ele_io.s = s;
    super_ele_io.s_start = s - length;
    if (super_ele_io.s_start < 0) super_ele_io.s_start += total;
  } else {
    super_ele_io.s = s;
    super_ele_io.s_start = s - length;
  }

  // A zero-length element at the edge of a zero-length reference goes next
  // to it. A Null_Ele stands in the lord part for a drift elsewhere: its
  // index says nothing about where to insert.
  if (ref_ele.key == null_ele) return;
  if (ref_ele.value[ux(l)] == 0 && length == 0 && pele.offset == 0) {
    if (ref_ele.ix_ele == 0) ix_insert = 0;
    else if (pele.ref_pt == anchor_beginning) ix_insert = ref_ele.ix_ele - 1;
    else if (pele.ref_pt == anchor_end) ix_insert = ref_ele.ix_ele;
    return;
  }
  const ele_struct* e = &ref_ele;
  for (int level = 0; level < 2 && e->n_slave > 0; ++level) {
    const ele_struct* slave = pointer_to_slave(*e, 1);
    if (slave == nullptr) break;
    e = slave;
  }
  ix_insert = e->ix_ele;
}

namespace {

// An element of the branch that the placement would cut or overlay although
// its body is one map of the whole, which cannot be cut; nullptr when
// there is none.
const ele_struct* whole_map_in_the_way(const branch_struct& branch, const ele_struct& super_ele_in) {
  const double eps = kesp_com.significant_length;
  const double s1 = super_ele_in.s_start, s2 = super_ele_in.s;
  const bool zero_length = std::abs(super_ele_in.value[ux(l)]) < eps;
  const auto overlap = [eps](double a1, double a2, double b1, double b2) { return std::min(a2, b2) - std::max(a1, b1) > eps; };
  for (int i = 1; i <= *branch.n_ele_track; ++i) {
    const ele_struct& x = branch.ele[i];
    if (!is_whole_map_kind(x.key) || x.value[ux(l)] == 0) continue;
    bool hit = false;
    if (zero_length)
      hit = s1 > x.s_start + eps && s1 < x.s - eps;
    else if (s1 <= s2)
      hit = overlap(s1, s2, x.s_start, x.s);
    else  // round the start of the branch
      hit = overlap(s1, branch.ele[*branch.n_ele_track].s, x.s_start, x.s) ||
            overlap(branch.ele[0].s, s2, x.s_start, x.s);
    if (hit) return &x;
  }
  return nullptr;
}

}  // namespace

void check_for_superimpose_problem(const branch_struct& branch, const ele_struct& super_ele_in, bool& err_flag,
                                   const ele_struct* ref_ele, const parser_ele_struct* pele) {
  const double eps = kesp_com.significant_length;
  err_flag = true;

  // One message for a placement off the branch, which stops the parse there.
  auto off_branch = [&](const char* which, double s) {
    const std::vector<double> where{s, branch.ele[0].s, branch.ele[*branch.n_ele_track].s};
    super_error("BAD SUPERIMPOSE OF: " + padded(super_ele_in.name), std::string(which) + " ELEMENT EDGE OUT OF BOUNDS.",
                 "AT S = \\es14.6\\ IN BRANCH " + std::string(trimmed(branch.name)) +
                     ", WHICH RUNS FROM \\es14.6\\ TO \\es14.6\\ ",
                 std::nullopt, nullptr, pele, true, sim_utils::s_error, &where);
  };
  bool err = false;
  check_if_s_in_bounds(branch, super_ele_in.s_start + eps, err, nullptr, false);
  const ele_struct* ele1 = err ? nullptr : pointer_to_element_at_s(branch, super_ele_in.s_start + eps, true, &err);
  if (err || ele1 == nullptr) {
    off_branch("UPSTREAM", super_ele_in.s_start);
    return;
  }
  check_if_s_in_bounds(branch, super_ele_in.s - eps, err, nullptr, false);
  const ele_struct* ele2 = err ? nullptr : pointer_to_element_at_s(branch, super_ele_in.s - eps, false, &err);
  if (err || ele2 == nullptr) {
    off_branch("DOWNSTREAM", super_ele_in.s);
    return;
  }
  if (const ele_struct* whole = whole_map_in_the_way(branch, super_ele_in)) {
    super_error("SUPERIMPOSE OF: " + padded(super_ele_in.name),
                "FALLS ON " + std::string(trimmed(key_name[ux(whole->key)])) + " ELEMENT: " + padded(whole->name),
                "WHOSE MAP IS ONE OF THE WHOLE ELEMENT, WHICH CANNOT BE CUT.", std::nullopt, nullptr, pele);
    return;
  }
  err_flag = false;

  if (ele1->slave_status == super_slave) ele1 = pointer_to_lord(*ele1, 1);
  if (ele2->slave_status == super_slave) ele2 = pointer_to_lord(*ele2, 1);
  if (ref_ele == nullptr || ele1 == nullptr || ele2 == nullptr) return;

  const bool zero_length = std::abs(super_ele_in.value[ux(l)]) < eps;
  const bool in1 = ele1->ix_work != 0, in2 = ele2->ix_work != 0;
  if (ref_ele->ix_work != 0) {
    const bool ok = zero_length ? (in1 || in2) : (in1 && in2);
    if (!ok) {
      super_error("SUPERIMPOSE OF: " + padded(super_ele_in.name),
                   "USES MULTIPASS REFERENCE ELEMENT BUT OFFSET PLACES IT OUT OF THE MULTIPASS REGION!");
    }
  } else {
    const bool ok = zero_length ? (!in1 || !in2) : (!in1 && !in2);
    if (!ok) {
      super_error("SUPERIMPOSE OF: " + padded(super_ele_in.name),
                   "USES NON-MULTIPASS REFERENCE ELEMENT BUT OFFSET PLACES IT IN A MULTIPASS REGION!");
    }
  }
}

// ------------------------------------------------------- during the main parse

void parser_add_superimpose(branch_struct& branch, const ele_struct& super_ele_in, parser_ele_struct& pele,
                            lat_struct& in_lat, parser_lat_struct& plat) {
  if (!bp_com.do_superimpose) return;
  const placing_scope scope(pele);
  lat_struct& lat = *branch.lat;

  start_copies(super_ele_in);
  settable_dep_var_bookkeeping(super_ele);
  ele_equal_ele(super_ele_saved, super_ele);
  if (is_blank(pele.ref_name)) pele.ref_name = std::string(ref_element_of_branch_0);
  pele.ix_ref_multipass = 0;

  bounded_array<ele_ref_struct> eles;
  int n_loc = 0;
  bool err = false;
  locate_superimpose_references(pele.ref_name, lat, eles, n_loc, &err);
  if (err) {
    super_error("MALFORMED SUPERIMPOSE REFERENCE ELEMENT NAME: " + padded(pele.ref_name),
                 "FOR SUPERPOSITION OF: " + padded(super_ele_saved.name), std::nullopt, std::nullopt, nullptr,
                 &pele);
    return;
  }

  if (n_loc == 0) {
    // Defined but not in the lattice: only a group or overlay of one element
    // leads somewhere.
    bounded_array<ele_ref_struct> defs;
    int n_def = 0;
    lat_ele_locator(pele.ref_name, in_lat, defs, n_def, &err);
    if (err) {
      super_error("MALFORMED SUPERIMPOSE REFERENCE NAME: " + padded(pele.ref_name));
      return;
    }
    if (n_def == 0) return;
    pele.ref_found = true;
    if (n_def > 1) {
      super_error("CONFUSED SUPERPOSITION. PLEASE CONTACT A KESP MAINTAINER.");
      return;
    }
    const ele_struct& def = *defs(1).ele;
    if (!is_group_or_overlay(def.key)) return;
    if (def.ix_parse < 0 || ux(def.ix_parse) >= plat.ele.size()) return;
    const std::vector<parser_controller_struct>& control = plat.ele[ux(def.ix_parse)].control;
    if (control.empty()) return;
    for (const parser_controller_struct& c : control) {
      if (c.name != control.front().name) {
        group_reference_error(pele);
        return;
      }
    }
    locate_superimpose_references(control.front().name, lat, eles, n_loc, &err);
    if (err) {
      super_error("MALFORMED OVERLAY OR GROUP SLAVE NAME: " + padded(control.front().name));
      return;
    }
  }

  if (n_loc > 0) pele.ref_found = true;

  if (n_loc == 1) {
    // A reference outside a multipass region whose placement starts inside
    // one is taken relative to the multipass element there, in every pass.
    const ele_struct& ref = *eles(1).ele;
    if (ref.ix_work == 0 && branch_index_of(ref) == branch.ix_branch) {
      int ix_insert = -1;
      compute_super_lord_s(ref, super_ele, pele, ix_insert);
      const ele_struct* m = element_at_upstream_end(branch);
      if (m != nullptr && m->ix_work != 0) {
        pele.ref_name = trimmed(m->name);
        pele.ix_ref_multipass = m->ix_work;
        pele.ref_pt = anchor_end;
        pele.ele_pt = anchor_end;
        pele.offset = super_ele.s - m->s;
        locate_superimpose_references(pele.ref_name, lat, eles, n_loc, &err);
        int n_kept = 0;
        for (int i = 1; i <= n_loc; ++i) {
          if (eles(i).ele->ix_work != pele.ix_ref_multipass) continue;
          eles(++n_kept) = eles(i);
        }
        n_loc = n_kept;
      }
    }
  }

  for (branch_struct* b : {&branch, &lat.branch[0]}) {
    for (int i = 0; i <= *b->n_ele_max; ++i) b->ele[i].parse_flag = false;
  }
  for (int i = 1; i <= n_loc; ++i) eles(i).ele->parse_flag = true;

  place_zero_length_elements(branch, pele);
  place_at_marked_references(branch, pele);
}

// ------------------------------------------------------- on a parsed lattice

namespace {

struct parser2_placement {
  lat_struct& lat;
  parser_ele_struct& pele;
  int ix_branch = -1;  // branch of the current reference
};

branch_struct* branch_of(lat_struct& lat, int ib) {
  return ib >= 0 && ux(ib) < lat.branch.size() ? &lat.branch[ux(ib)] : nullptr;
}

void plain_placement(parser2_placement& p, const ele_struct& ref, const parser_ele_struct& pc) {
  branch_struct* branch = branch_of(p.lat, p.ix_branch);
  if (branch == nullptr) return;
  int ix_insert = -1;
  compute_super_lord_s(ref, super_ele, pc, ix_insert);
  super_ele.ix_work = ref.ix_work;
  bool err = false;
  check_for_superimpose_problem(*branch, super_ele, err, &ref, &p.pele);
  if (err) return;
  super_ele.name = super_ele_saved.name;
  ele_struct* out = nullptr;
  add_superimpose(p.lat, super_ele, branch->ix_branch, err, &out, true, pc.create_jumbo_slave, ix_insert);
  if (err) bp_com.error_flag = true;
  settle_inserted(out);
  if (out != nullptr) control_bookkeeper(p.lat, out);
  s_calc(p.lat);
}

// One copy in every pass, tied under a new multipass lord.
void multipass_placement(parser2_placement& p, ele_struct& lord_in, const parser_ele_struct& pc, int visit) {
  lat_struct& lat = p.lat;
  const int n_pass = lord_in.n_slave;
  lord_in.ix_work = -1;  // found again after each placement shifts the lords

  for (int i = 1; i <= n_pass; ++i) {
    ele_struct* lord = nullptr;
    for (int j = lat.n_ele_track + 1; j <= lat.n_ele_max; ++j) {
      if (lat.ele[ux(j)].ix_work == -1) {
        lord = &lat.ele[ux(j)];
        break;
      }
    }
    if (lord == nullptr) break;
    if (i == n_pass) lord->ix_work = 0;
    const ele_struct* slave = pointer_to_slave(*lord, i);
    if (slave == nullptr) continue;
    const branch_struct* branch = pointer_to_branch_given_ele(*slave);
    if (branch == nullptr) continue;
    const int ib = branch->ix_branch;
    int ix_insert = -1;
    compute_super_lord_s(*slave, super_ele, pc, ix_insert);
    bool err = false;
    ele_struct* out = nullptr;
    add_superimpose(lat, super_ele, ib, err, &out, false, pc.create_jumbo_slave, ix_insert);
    if (err) bp_com.error_flag = true;
    settle_inserted(out);
    if (out != nullptr) out->ix_work = visit;
  }

  std::vector<lat_ele_loc_struct> pass;
  for (branch_struct& b : lat.branch) {
    for (int j = 1; j <= *b.n_ele_max; ++j) {
      if (b.ele[j].ix_work == visit) pass.push_back({j, b.ix_branch});
    }
  }
  if (pass.empty()) {
    s_calc(lat);
    return;
  }

  // A super lord over a single piece that nothing else controls gives way to
  // that piece.
  auto lone_piece = [&](const lat_ele_loc_struct& loc) -> ele_struct* {
    const ele_struct* e = pointer_to_ele(lat, loc);
    if (e == nullptr || e->lord_status != super_lord || e->n_slave != 1) return nullptr;
    ele_struct* slave = pointer_to_slave(*e, 1);
    return slave != nullptr && slave->n_lord == 1 ? slave : nullptr;
  };
  if (lone_piece(pass.front()) != nullptr) {
    bool any_removed = false;
    for (lat_ele_loc_struct& loc : pass) {
      ele_struct* slave = lone_piece(loc);
      if (slave == nullptr) continue;
      pointer_to_ele(lat, loc)->key = -1;
      slave->name = super_ele_saved.name;
      loc = {slave->ix_ele, slave->ix_branch};
      any_removed = true;
    }
    if (any_removed) {
      for (lat_ele_loc_struct& loc : pass) {
        const branch_struct& b = lat.branch[ux(loc.ix_branch)];
        int n_gone = 0;
        for (int j = 1; j <= loc.ix_ele; ++j) {
          if (b.ele[j].key == -1) ++n_gone;
        }
        loc.ix_ele -= n_gone;
      }
      remove_eles_from_lat(lat, false);
    }
  }

  add_this_multipass(lat, pass, &super_ele_saved);
  s_calc(lat);
}

void do2_this_superimpose(parser2_placement& p, lat_ele_loc_struct at, int visit) {
  lat_struct& lat = p.lat;
  ele_struct* r = pointer_to_ele(lat, at);
  if (r == nullptr || !r->parse_flag) return;
  r->parse_flag = false;

  if (r->slave_status == super_slave) {
    super_error("SUPERIMPOSE REFERENCE ELEMENT MUST NOT BE A SUPER_SLAVE: " + padded(r->name));
    return;
  }

  if (is_group_or_overlay(r->key)) {
    ele_struct* first = r->n_slave > 0 ? pointer_to_slave(*r, 1) : nullptr;
    if (first == nullptr) return;
    for (int i = 2; i <= r->n_slave; ++i) {
      const ele_struct* s = pointer_to_slave(*r, i);
      if (s == nullptr || s->ix_ele != first->ix_ele || s->ix_branch != first->ix_branch) {
        group_reference_error(p.pele);
        return;
      }
    }
    r = first;
  }

  parser_ele_struct pc = p.pele;

  if (pointer_to_multipass_lord(*r) == nullptr) {
    const branch_struct* branch = pointer_to_branch_given_ele(*r);
    if (branch == nullptr) return;
    p.ix_branch = branch->ix_branch;
    int ix_insert = -1;
    compute_super_lord_s(*r, super_ele, pc, ix_insert);
    ele_struct* m = element_at_upstream_end(*branch);
    if (m != nullptr && m->slave_status == multipass_slave) {
      pc.ref_pt = anchor_end;
      pc.ele_pt = anchor_end;
      r = m;
      pc.offset = super_ele.s - r->s;
    }
  }

  if (r->slave_status == multipass_slave) {
    r = pointer_to_multipass_lord(*r);
    if (r == nullptr) return;
  }

  if (r->key == girder || r->slave_status == super_slave) return;

  if (r->lord_status == multipass_lord) multipass_placement(p, *r, pc, visit);
  else plain_placement(p, *r, pc);
}

}  // namespace

void parser2_add_superimpose(lat_struct& lat, ele_struct& super_ele_in, parser_ele_struct& pele,
                             lat_struct* in_lat) {
  if (!bp_com.do_superimpose) return;
  const placing_scope scope(pele);

  settable_dep_var_bookkeeping(super_ele_in);
  start_copies(super_ele_in);
  ele_equal_ele(super_ele_saved, super_ele);
  if (is_blank(pele.ref_name)) pele.ref_name = std::string(ref_element_of_branch_0);

  bounded_array<ele_ref_struct> eles;
  int n_loc = 0;
  bool err = false;
  if (locate_superimpose_references(pele.ref_name, lat, eles, n_loc, &err, &pele)) return;
  if (err) {
    super_error("MALFORMED SUPERIMPOSE REFERENCE ELEMENT NAME: " + padded(pele.ref_name),
                 "FOR SUPERPOSITION OF: " + padded(super_ele_saved.name), std::nullopt, std::nullopt, nullptr,
                 &pele);
    return;
  }

  if (n_loc == 0) {
    int n_def = 0;
    if (in_lat != nullptr) {
      bounded_array<ele_ref_struct> defs;
      lat_ele_locator(pele.ref_name, *in_lat, defs, n_def, &err);
      if (err) {
        super_error("MALFORMED SUPERIMPOSE REFERENCE NAME: " + padded(pele.ref_name));
        return;
      }
    }
    if (n_def == 0) {
      super_error("NO MATCH FOR REFERENCE ELEMENT: " + padded(pele.ref_name),
                   "FOR SUPERPOSITION OF: " + padded(super_ele_saved.name), std::nullopt, std::nullopt, nullptr,
                   &pele);
    }
    return;
  }

  for (branch_struct& b : lat.branch) {
    if (!b.ele) continue;
    for (ele_struct& e : *b.ele) {
      e.parse_flag = false;
      e.ix_work = 0;
    }
  }
  for (int i = 1; i <= n_loc; ++i) eles(i).ele->parse_flag = true;

  parser2_placement p{lat, pele};
  int visit = 0;
  for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
    for (int i = 0; i <= *lat.branch[ib].n_ele_max; ++i) {
      do2_this_superimpose(p, {i, static_cast<int>(ib)}, ++visit);
    }
  }
}

void parser_release_superimpose_copies() {
  deallocate_ele_pointers(super_ele);
  deallocate_ele_pointers(super_ele_saved);
}

}  // namespace kesp
