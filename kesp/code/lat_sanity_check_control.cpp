// Checks of the lattice sanity check on lords, slaves and the control and
// control-index tables that link them. Every index read from those tables is
// tested before it is followed.

#include <algorithm>
#include <cmath>

#include "kesp/code/lat_geometry.hpp"
#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/equality_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"

namespace kesp::sanity_detail {

using sim_utils::out_io_nums;

namespace {

// Which slave statuses each lord status may control, by (lord, slave).
constexpr std::array<std::array<bool, 13>, 13> make_good_control() {
  std::array<std::array<bool, 13>, 13> t{};
  for (int lord : {group_lord, overlay_lord}) {
    t[lord][minor_slave] = t[lord][super_slave] = t[lord][multipass_slave] = true;
  }
  t[girder_lord][minor_slave] = t[girder_lord][multipass_slave] = true;
  t[super_lord][super_slave] = true;
  t[multipass_lord][multipass_slave] = true;
  return t;
}

constexpr auto good_control_table = make_good_control();

// An unknown status is never allowed.
bool good_control(int lord_status, int slave_status) {
  if (lord_status < 1 || lord_status > 12 || slave_status < 1 || slave_status > 12) return false;
  return good_control_table[static_cast<std::size_t>(lord_status)][static_cast<std::size_t>(slave_status)];
}

// Status name for the messages; an unknown status shows its number.
std::string status_text(int status) {
  return fixed(status >= 1 && status <= 12 ? std::string(control_name[static_cast<std::size_t>(status)])
                                           : std::to_string(status),
               20);
}

std::string name_of(const ele_struct& e) { return std::string(trimmed(e.name)); }

// prefix + name + "  (\i0\)".
std::string indexed(std::string_view prefix, const ele_struct& e) {
  return std::string(prefix) + name_of(e) + "  (\\i0\\)";
}

// The i-th slave's location through a valid control slot, pointing at an
// existing element.
bool slave_loc(const lat_struct& lat, const ele_struct& lord, int i, lat_ele_loc_struct& loc) {
  const entry_range slots = entries_of(lord.ix_first_slave, lord.n_slave, lord.n_slave_overlap);
  if (i < 1 || i > slots.size()) return false;
  const long long cc = slots.at(i);
  if (!control_in_range(lat, cc)) return false;
  loc = lat.control(static_cast<int>(cc)).slave;
  return ele_at(lat, loc.ix_branch, loc.ix_ele) != nullptr;
}

const ele_struct& at(const lat_struct& lat, const lat_ele_loc_struct& loc) {
  return *ele_at(lat, loc.ix_branch, loc.ix_ele);
}

void check_multipass_lord(const ele_check& c) {
  const ele_struct& ele = c.ele;
  const std::string lord_name = fixed(ele.name, 40);

  for (int i = 1; i <= ele.n_slave; ++i) {
    const ele_struct* slave = slave_of(c.lat, ele, i);
    if (!slave) continue;
    const bool lord_walls = static_cast<bool>(ele.wall3d);
    const bool slave_walls = static_cast<bool>(slave->wall3d);
    const char* text = nullptr;
    if (slave_walls && !lord_walls) {
      text = "THE SLAVE HAS A %WALL3D BUT THE LORD DOES NOT.";
    } else if (slave_walls && lord_walls && (slave->wall3d.get() != ele.wall3d.get() || ele.wall3d->empty())) {
      text = "THE %WALL3D OF BOTH DO NOT POINT TO THE SAME MEMORY LOCATION.";
    } else if (lord_walls && !slave_walls) {
      text = "THE LORD HAS A %WALL3D BUT THE SLAVE DOES NOT.";
    }
    if (text) fail(c, {"MULTIPASS_LORD: " + lord_name, "HAS A SLAVE:" + fixed(slave->name, 40), text});
  }

  const auto& v = ele.value;
  const bool no_ref = v[p0c] == 0 && v[e_tot] == 0 && v[n_ref_pass] == 0;
  if (ele.key == sbend && no_ref) {
    fail(c, {"BEND: " + lord_name, "WHICH IS A: MULTIPASS_LORD",
                      "DOES NOT HAVE A REFERENCE ENERGY OR N_REF_PASS DEFINED"});
  }
  if (v[n_ref_pass] != 0 && v[n_ref_pass] != 1) {
    fail(c, {"MULTIPASS_LORD: " + lord_name, "HAS N_REF_PASS THAT IS NOT 0 NOR 1: \\f10.6\\ "},
         out_io_nums{.r_array = std::vector<double>{v[n_ref_pass]}});
  }
  static constexpr int field_keys[] = {sbend,    quadrupole, sextupole, elseparator, sol_quad,     kicker,
                                       octupole, solenoid,   hkicker,   vkicker,     bend_sol_quad};
  if (!ele.field_master && no_ref && std::find(std::begin(field_keys), std::end(field_keys), ele.key) !=
                                         std::end(field_keys)) {
    fail(c, {"FOR MULTIPASS LORD: " + lord_name,
                      "N_REF_PASS, E_TOT, AND P0C ARE ALL ZERO AND FIELD_MASTER = FALSE!"});
  }
}

void check_multipass_slave(const ele_check& c) {
  const ele_struct& ele = c.ele;
  const int j = ele.ic_first_lord;
  if (!ic_in_range(c.lat, j)) return;
  const int k = c.lat.ic(j);
  if (!control_in_range(c.lat, k)) return;
  const lat_ele_loc_struct& loc = c.lat.control(k).lord;
  const ele_struct* lord = ele_at(c.lat, loc.ix_branch, loc.ix_ele);
  if (!lord || lord->lord_status == multipass_lord) return;
  fail(c, {"FOR MULTIPASS SLAVE: " + fixed(ele.name, 40),
                    "FIRST LORD IS NOT A MULTIPASS_LORD! IT IS: " + fixed(lord->name, 40)});
}

void check_super_slave(const ele_check& c) {
  const ele_struct& ele = c.ele;
  const std::string label = indexed("SUPER_SLAVE: ", ele);
  const auto report = [&](const char* text) { fail(c, {label, text}, ints({c.ie})); };
  if (ele.n_lord == 0) report("HAS ZERO LORDS!");
  if (ele.wall3d) report("HAS ASSOCIATED %WALL3D COMPONENT.");
  if (ele.cartesian_map.allocated) report("HAS ASSOCIATED %CARTESIAN_MAP COMPONENT.");
  if (ele.cylindrical_map.allocated) report("HAS ASSOCIATED %CYLINDRICAL_MAP COMPONENT.");
  if (ele.grid_field.allocated) report("HAS ASSOCIATED %GRID_FIELD COMPONENT.");
  if (ele.taylor_field.allocated) report("HAS ASSOCIATED %TAYLOR_FIELD COMPONENT.");
  if (ele.wake) report("HAS ASSOCIATED %WAKE COMPONENT.");
}

// Consecutive slaves of a super lord: no repeats, valid indices and nothing
// of length in between.
void check_super_slave_order(const ele_check& c) {
  const ele_struct& lord = c.ele;
  const lat_struct& lat = c.lat;
  const std::string for_lord = "FOR SUPER_LORD: " + name_of(lord) + "  (\\i0\\)";
  // Pairs of slots the table holds; the others are told with the slot checks.
  const entry_range slots = controls_in(lat, entries_of(lord.ix_first_slave, lord.n_slave, 0));
  for (long long cc = slots.lo + 1; cc <= slots.hi; ++cc) {
    const control_struct& before = lat.control(static_cast<int>(cc - 1));
    const control_struct& here = lat.control(static_cast<int>(cc));
    const int p = before.slave.ix_ele;
    const int q = here.slave.ix_ele;
    const int b = here.slave.ix_branch;
    // A slave branch outside the lattice is reported with the slot checks.
    if (b < 0 || b >= n_branch(lat)) continue;
    const branch_struct& branch = lat.branch[static_cast<std::size_t>(b)];
    const int n_track = track_end(branch);
    const bool p_ok = p >= 1 && p <= n_track;
    const bool q_ok = q >= 1 && q <= n_track;
    if (p == q && p_ok) {
      fail(c, {"DUPLICATE SUPER_SLAVES: ", name_of(branch.ele[p]) + "  (\\i0\\)", for_lord},
           ints({p, c.ie}));
    } else if (!p_ok || !q_ok) {
      fail(c, {"SUPER LORD INDEX CORRUPTION! \\i0\\, \\i0\\ ", for_lord}, ints({p, q, c.ie}));
    } else {
      for (int j = p == n_track ? 1 : p + 1; j != q; j = j == n_track ? 1 : j + 1) {
        if (branch.ele[j].value[l] == 0) continue;
        fail(c.err_flag,
             {"CONSECUTIVE SUPER_SLAVES: " + name_of(branch.ele[p]) + ", " + fixed(branch.ele[q].name, 40),
              "OF SUPER_LORD: " + name_of(lord) + "  (\\i0\\)",
              "HAS AN ELEMENT IN BETWEEN WITH NON-ZERO LENGTH:" + name_of(branch.ele[j])},
             ints({c.ie}));
      }
    }
  }
}

void check_super_lord_length(const ele_check& c) {
  const ele_struct& lord = c.ele;
  lat_ele_loc_struct loc1;
  lat_ele_loc_struct loc2;
  if (lord.n_slave < 1 || !slave_loc(c.lat, lord, 1, loc1) || !slave_loc(c.lat, lord, lord.n_slave, loc2)) return;
  const double s1 = at(c.lat, loc1).s_start;
  const double s2 = at(c.lat, loc2).s;
  const branch_struct& branch = c.lat.branch[static_cast<std::size_t>(loc1.ix_branch)];
  const double lb = branch.param ? branch.param->total_length : 0;
  double sum = 0;
  double tol = 0;
  if (s2 >= s1) {
    sum = s2 - s1;
    tol = 1e-14 * std::max(std::abs(s1), std::abs(s2));
  } else {
    // The slaves wrap past the end of the ring.
    sum = s2 + (lb - s1);
    tol = 1e-14 * std::max({std::abs(s1), std::abs(s2), lb});
  }
  tol += kesp_com.significant_length;
  const double lord_len = lord.value[l] + lord.value[lord_pad1] + lord.value[lord_pad2];
  if (std::abs(lord_len - sum) > tol) {
    fail(c.err_flag,
         {indexed("SUPER_LORD: ", lord), "HAS LENGTH (+ POSSIBLE PADDING) OF: \\f15.10\\ ",
          "WHICH IS NOT EQUAL TO THE SUM OF THE SLAVE LENGTHS \\f15.10\\."},
         out_io_nums{.r_array = std::vector<double>{lord_len, sum}, .i_array = std::vector<int>{c.ie}});
  }
}

// The slave of a multipass lord in the tracking part: the slave itself, or
// the first slave of a super lord.
bool multipass_pass_loc(const lat_struct& lat, const ele_struct& lord, int i, lat_ele_loc_struct& loc) {
  if (!slave_loc(lat, lord, i, loc)) return false;
  const ele_struct& s = at(lat, loc);
  if (s.lord_status != super_lord) return true;
  return slave_loc(lat, s, 1, loc);
}

void check_multipass_order(const ele_check& c) {
  const ele_struct& lord = c.ele;
  for (int i = 2; i <= lord.n_slave; ++i) {
    lat_ele_loc_struct a;
    lat_ele_loc_struct b;
    if (!multipass_pass_loc(c.lat, lord, i - 1, a) || !multipass_pass_loc(c.lat, lord, i, b)) continue;
    if (b.ix_branch < a.ix_branch || (b.ix_branch == a.ix_branch && b.ix_ele <= a.ix_ele)) {
      fail(c.err_flag,
           {"SLAVES OF A MULTIPASS_LORD: " + name_of(at(c.lat, a)) + "  (\\i0\\)",
            "                          : " + name_of(at(c.lat, b)) + "  (\\i0\\)",
            indexed("FOR MULTIPASS_LORD: ", lord), "ARE OUT OF ORDER IN THE LORD LIST"},
           ints({a.ix_ele, b.ix_ele, c.ie}));
    }
  }
}

// The lord's control slots, from the lord's side and back from each slave.
void check_lord_slots(const ele_check& c) {
  const ele_struct& lord = c.ele;
  const lat_struct& lat = c.lat;
  const int first = lord.ix_first_slave;
  const entry_range all = entries_of(first, lord.n_slave, lord.n_slave_overlap);
  if (all.empty()) return;
  const std::string label = indexed("LORD: ", lord);
  const lat_ele_loc_struct self{c.ie, c.ib};

  const auto out_of_bounds = [&] {
    fail(c, {label, "HAS IX_SLAVE INDEX OUT OF BOUNDS: \\3i5\\ "},
         ints({c.ie, first, lord.n_slave, lord.n_slave_overlap}));
  };
  // More slots than the table has cannot all be in it: told once, not slot by slot.
  if (all.size() > lat.n_control_max) out_of_bounds();
  for (long long cc = all.lo; cc <= all.hi && all.size() <= lat.n_control_max; ++cc) {
    if (!control_in_range(lat, cc)) {
      out_of_bounds();
      continue;
    }
    const control_struct& ctl = lat.control(static_cast<int>(cc));
    if (!(ctl.lord == self)) {
      fail(c, {label, "HAS A %LORD%IX_ELE POINTER MISMATCH: \\i0\\ ", "AT: \\i0\\ "},
           ints({c.ie, ctl.lord.ix_ele, static_cast<int>(cc)}));
    }
    const int s = ctl.slave.ix_ele;
    const int sb = ctl.slave.ix_branch;
    // A slave branch outside the lattice leaves no element index in range.
    if (sb < 0 || sb >= n_branch(lat) || s < 1 || s > ele_end(lat.branch[static_cast<std::size_t>(sb)])) {
      fail(c, {label, "HAS A SLAVE INDEX OUT OF RANGE: \\i0\\ ", "AT: \\i0\\ "},
           ints({c.ie, s, static_cast<int>(cc)}));
      continue;
    }
    const ele_struct& slave = lat.branch[static_cast<std::size_t>(sb)].ele[s];

    if (cc < all.at(1) + lord.n_slave && !good_control(lord.lord_status, slave.slave_status) && ctl.ix_attrib != l) {
      fail(c.err_flag,
           {label, "WITH LORD_STATUS: " + status_text(lord.lord_status), indexed("HAS A SLAVE: ", slave),
            "WITH SLAVE_STATUS: " + status_text(slave.slave_status)},
           ints({c.ie, s}));
    }

    if (lord.lord_status == group_lord || lord.lord_status == girder_lord) continue;
    const std::string has_slave = indexed("HAS A SLAVE: ", slave);
    // The slave's entries in order up to the first bad one: a slot outside
    // the table comes first or last.
    const entry_range lords = entries_of(slave.ic_first_lord, slave.n_lord, slave.n_lord_overlap);
    const entry_range held_lords = ics_in(lat, lords);
    const auto bad_ic = [&] { fail(c, {label, has_slave, "AND THE SLAVE HAS A BAD IC POINTER. "}, ints({c.ie, s})); };
    bool bad = !lords.empty() && held_lords.lo != lords.lo;
    if (bad) bad_ic();
    for (long long j = held_lords.lo; j <= held_lords.hi && !bad; ++j) {
      bad = !control_in_range(lat, lat.ic(static_cast<int>(j)));
      if (bad) fail(c, {label, has_slave, "AND THE SLAVE HAS A BAD CONTROL POINTER. "}, ints({c.ie, s}));
    }
    if (!bad && held_lords.hi != lords.hi) bad_ic();
    bool found = false;
    for (long long j = held_lords.lo; j <= held_lords.hi && !found; ++j) {
      const int k = lat.ic(static_cast<int>(j));
      found = control_in_range(lat, k) && lat.control(k).lord == self;
    }
    if (!found) {
      fail(c, {label, has_slave, "AND THE SLAVE HAS NO CONTROL STRUCT POINTING TO THE LORD. "},
           ints({c.ie, s}));
    }
  }

  const entry_range overlaps = controls_in(lat, {all.lo + lord.n_slave, all.hi});
  for (long long c2 = overlaps.lo; c2 <= overlaps.hi; ++c2) {
    const lat_ele_loc_struct& loc2 = lat.control(static_cast<int>(c2)).slave;
    for (long long c1 = overlaps.lo; c1 < c2; ++c1) {
      if (!eq_lat_ele_loc(lat.control(static_cast<int>(c1)).slave, loc2)) continue;
      // An index out of range was reported above.
      const ele_struct* dup = pointer_to_ele2(lat, loc2);
      if (!dup) continue;
      fail(c, {label, "HAS MULTIPLE FIELD OVERLAP POINTERS TO SLAVE: " + name_of(*dup) + "  (\\i0\\)"},
           ints({c.ie, loc2.ix_ele}));
    }
  }
}

// The element's entries in the control-index table, as a slave.
void check_slave_entries(const ele_check& c) {
  const ele_struct& ele = c.ele;
  const lat_struct& lat = c.lat;
  const int first = ele.ic_first_lord;
  const entry_range lords = entries_of(first, ele.n_lord, ele.n_lord_overlap);
  if (lords.empty()) return;
  const std::string label = indexed("SLAVE: ", ele);
  const std::string label1 = "SLAVE: " + name_of(ele) + " " + c.loc;
  const std::string label2 = "SLAVE: " + name_of(ele) + "  " + c.loc;
  bool girder_met = false;

  const auto out_of_bounds = [&] {
    fail(c, {label, "HAS IC_LORD INDEX OUT OF BOUNDS: \\3i5\\ "},
         ints({c.ie, first, ele.n_lord, ele.n_lord_overlap}));
  };
  // More entries than the table has cannot all be in it: told once.
  if (lords.size() > lat.n_ic_max) {
    out_of_bounds();
    return;
  }
  for (long long jj = lords.lo; jj <= lords.hi; ++jj) {
    if (!ic_in_range(lat, jj)) {
      out_of_bounds();
      continue;
    }
    const int j = static_cast<int>(jj);
    const int k = lat.ic(j);
    if (!control_in_range(lat, k)) {
      fail(c, {label, "HAS IC INDEX OUT OF BOUNDS: \\2i5\\ "}, ints({c.ie, j, k}));
      continue;
    }
    const control_struct& ctl = lat.control(k);
    const bool ordinary = j < lords.lo + ele.n_lord;
    const int b = ctl.lord.ix_branch;
    if (b < 0 || b >= n_branch(lat) || (b != 0 && ordinary)) {
      fail(c, {label1, "HAS A LORD BRANCH OUT OF RANGE: \\3i7\\ "}, ints({j, k, b}));
      continue;
    }
    if (ctl.slave.ix_ele != c.ie) {
      fail(c, {label2, "HAS A %IX_SLAVE POINTER MISMATCH: \\i0\\ ", "AT: \\2i7\\ "},
           ints({ctl.slave.ix_ele, j, k}));
    }
    const int m = ctl.lord.ix_ele;
    if (m < 1 || m > ele_end(lat.branch[static_cast<std::size_t>(b)])) {
      fail(c, {label1, "HAS A LORD INDEX OUT OF RANGE: \\3i7\\ "}, ints({j, k, m}));
      continue;
    }
    const ele_struct& lord = lat.branch[static_cast<std::size_t>(b)].ele[m];

    if (ordinary && !good_control(lord.lord_status, ele.slave_status)) {
      fail(c.err_flag,
           {label2, "WITH SLAVE_STATUS: " + status_text(ele.slave_status), indexed("HAS A LORD: ", lord),
            "WITH LORD_STATUS: " + status_text(lord.lord_status)},
           ints({m}));
    }

    if (lord.lord_status != girder_lord) continue;
    if (!girder_met) {
      girder_met = true;
      continue;
    }
    // A second girder is allowed only where the program places the element
    // itself. The hook is handed the element as the library hands it out.
    const floor_position_struct floor0;
    floor_position_struct floor = floor0;
    bool finished = false;
    kesp_hooks.ele_geometry_hook(floor0, const_cast<ele_struct&>(ele), floor, finished, 1.0);
    if (!finished) fail(c, {label2, "HAS MORE THAN ONE GIRDER_LORD."});
  }
}

}  // namespace

void check_lords_and_slaves(const ele_check& c) {
  const ele_struct& ele = c.ele;
  const int n_track = track_end(c.branch);

  if (ele.lord_status == super_lord && ele.value[l] != 0 && (ele.key == multipole || ele.key == ab_multipole)) {
    fail(c, {"SUPER_LORD: " + fixed(ele.name, 40), "IS A MULTIPOLE OR AB_MULTIPOLE AND HAS FINITE LENGTH.",
                      "THIS IS NOT ALLOWED FOR A SUPER_LORD."});
  }
  if (ele.lord_status == multipass_lord) check_multipass_lord(c);
  if (ele.slave_status == multipass_slave && ele.n_lord >= 1) check_multipass_slave(c);

  if (ele.key == null_ele && c.ie > n_track) return;
  if (c.ie > n_track && ele.slave_status == super_slave) {
    fail(c, {indexed("SUPER_SLAVE: ", ele), "IS *NOT* IN THE TRACKING PART OF LATTICE LIST"}, ints({c.ie}));
  }
  if (c.ie <= n_track && ele.lord_status >= group_lord && ele.lord_status <= multipass_lord) {
    fail(c.err_flag,
         {indexed("ELEMENT: ", ele), "WITH LORD_STATUS: " + status_text(ele.lord_status),
          "IS IN THE TRACKING PART OF LATTICE LIST"},
         ints({c.ie}));
  }

  switch (ele.lord_status) {
    case group_lord:
    case super_lord:
    case overlay_lord:
    case girder_lord:
    case multipass_lord:
    case not_a_lord:
      break;
    default:
      fail(c, {indexed("ELEMENT: ", ele), "HAS UNKNOWN LORD_STATUS INDEX: \\i0\\ "},
           ints({c.ie, ele.lord_status}));
  }

  switch (ele.slave_status) {
    case minor_slave:
    case free_k:
    case multipass_slave:
      break;
    case super_slave:
      check_super_slave(c);
      break;
    default:
      fail(c, {indexed("ELEMENT: ", ele), "HAS UNKNOWN SLAVE_STATUS INDEX: \\i0\\ "},
           ints({c.ie, ele.slave_status}));
  }

  if (ele.lord_status == super_lord) {
    check_super_slave_order(c);
    check_super_lord_length(c);
  }
  if (ele.lord_status == multipass_lord) check_multipass_order(c);
  check_lord_slots(c);
  check_slave_entries(c);
}

}  // namespace kesp::sanity_detail
