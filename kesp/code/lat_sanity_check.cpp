#include "kesp/code/lat_sanity_check.hpp"

#include <algorithm>
#include <climits>
#include <span>
#include <cmath>
#include <utility>

#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

using namespace sim_utils;

namespace sanity_detail {

void fail(bool& err_flag, std::initializer_list<std::string_view> lines, const out_io_nums& nums) {
  out_io(s_fatal, routine, lines, nums);
  err_flag = true;
}

void warn(std::initializer_list<std::string_view> lines, const out_io_nums& nums) {
  out_io(s_warn, routine, lines, nums);
}

namespace {

void say_ele(int level, const ele_check& c, std::initializer_list<std::string_view> lines, const out_io_nums& nums) {
  std::vector<std::string> all(lines.begin(), lines.end());
  if (!c.ele.def_file.empty()) {
    all.push_back("ELEMENT DEFINED IN FILE: " + c.ele.def_file);
    all.push_back("AT LINE: " + std::to_string(c.ele.def_line));
  }
  out_io(level, routine, std::span<const std::string>(all), nums);
}

}  // namespace

void fail(const ele_check& c, std::initializer_list<std::string_view> lines, const out_io_nums& nums) {
  say_ele(s_fatal, c, lines, nums);
  c.err_flag = true;
}

void warn(const ele_check& c, std::initializer_list<std::string_view> lines, const out_io_nums& nums) {
  say_ele(s_warn, c, lines, nums);
}

int nint(double x) {
  const double r = std::round(x);
  if (!(r >= static_cast<double>(INT_MIN + 1) && r <= static_cast<double>(INT_MAX))) return INT_MIN;
  return static_cast<int>(r);
}

std::string_view trimmed(std::string_view s) {
  const auto n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

std::string fixed(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}

std::string ele_label(const ele_check& c) {
  return "ELEMENT: " + std::string(trimmed(c.ele.name)) + "  " + c.loc;
}

std::string padded_label(const ele_check& c) { return "ELEMENT: " + fixed(c.ele.name, 40); }

int n_branch(const lat_struct& lat) { return static_cast<int>(lat.branch.size()); }

int ele_end(const branch_struct& branch) {
  const int n = branch.ele.ubound();
  return branch.n_ele_max ? std::min(*branch.n_ele_max, n) : -1;
}

int track_end(const branch_struct& branch) {
  return branch.n_ele_track ? std::min(*branch.n_ele_track, branch.ele.ubound()) : -1;
}

const ele_struct* ele_at(const lat_struct& lat, int ib, int ix) {
  if (ib < 0 || ib >= n_branch(lat)) return nullptr;
  const branch_struct& b = lat.branch[static_cast<std::size_t>(ib)];
  if (ix < 0 || ix > b.ele.ubound()) return nullptr;
  return &b.ele[ix];
}

bool control_in_range(const lat_struct& lat, long long c) {
  return c >= 1 && c <= lat.n_control_max && c >= lat.control.lbound() && c <= lat.control.ubound();
}

bool ic_in_range(const lat_struct& lat, long long j) {
  return j >= 1 && j <= lat.n_ic_max && j >= lat.ic.lbound() && j <= lat.ic.ubound();
}

entry_range entries_of(int first, int n1, int n2) {
  if (n1 < 0 || n2 < 0) return {};
  return {first, static_cast<long long>(first) + n1 + n2 - 1};
}

namespace {

entry_range clipped(entry_range r, long long lo, long long hi) {
  return {std::max(r.lo, lo), std::min(r.hi, hi)};
}

}  // namespace

entry_range controls_in(const lat_struct& lat, entry_range r) {
  return clipped(r, std::max<long long>(1, lat.control.lbound()),
                 std::min<long long>(lat.n_control_max, lat.control.ubound()));
}

entry_range ics_in(const lat_struct& lat, entry_range r) {
  return clipped(r, std::max<long long>(1, lat.ic.lbound()), std::min<long long>(lat.n_ic_max, lat.ic.ubound()));
}

const ele_struct* slave_of(const lat_struct& lat, const ele_struct& lord, int i) {
  const entry_range slots = entries_of(lord.ix_first_slave, lord.n_slave, lord.n_slave_overlap);
  if (i < 1 || i > slots.size()) return nullptr;
  const long long ic = slots.at(i);
  if (!control_in_range(lat, ic)) return nullptr;
  const lat_ele_loc_struct& loc = lat.control(static_cast<int>(ic)).slave;
  return ele_at(lat, loc.ix_branch, loc.ix_ele);
}

}  // namespace sanity_detail

namespace {

using namespace sanity_detail;

void check_branch(const lat_struct& lat, int i, bool& err_flag) {
  const branch_struct& branch = lat.branch[static_cast<std::size_t>(i)];
  const std::string label = "BRANCH: " + fixed(branch.name, 40);
  const int ub = n_branch(lat) - 1;

  if (branch.ix_branch != i) {
    fail(err_flag, {label, "IS OUT OF ORDER IN THE BRANCH(:) ARRAY \\i0\\ "}, ints({branch.ix_branch}));
  }

  const int from_b = branch.ix_from_branch;
  if (i >= 1 && (from_b < -1 || from_b == i || from_b > ub)) {
    fail(err_flag, {label, "HAS A IX_FROM_BRANCH INDEX OUT OF RANGE: \\i0\\ "}, ints({from_b}));
  }

  if (i >= 1 && from_b >= 0 && from_b <= ub) {
    const branch_struct& from = lat.branch[static_cast<std::size_t>(from_b)];
    const int from_e = branch.ix_from_ele;
    if (from_e < -1 || from_e > track_end(from)) {
      fail(err_flag, {label, "HAS A IX_FROM_ELE INDEX OUT OF RANGE: \\i0\\ "}, ints({from_e}));
    } else if (from_e >= 0) {
      const ele_struct& fork = from.ele[from_e];
      if (fork.key != fork_k && fork.key != photon_fork) {
        fail(err_flag, {label, "HAS A FROM ELEMENT THAT IS NOT A BRANCH NOR A PHOTON_BRANCH ELEMENT: " +
                                   fixed(fork.name, 40)});
      }
    }
  }

  if (branch.lat != &lat) {
    fail(err_flag, {"BRANCH: " + std::string(trimmed(branch.name)) + "   (\\i0\\)", "HAS BAD BRANCH%LAT POINTER."},
         ints({i}));
  }
}

void check_identity(const ele_check& c) {
  const ele_struct& ele = c.ele;
  const std::string numbered = "ELEMENT: " + std::string(trimmed(ele.name)) + "   (\\i0\\)";

  if (ele.ix_ele != c.ie) {
    fail(c, {padded_label(c), "HAS BAD %IX_ELE INDEX: \\i0\\  (\\i0\\)", "SHOULD BE: \\i0\\ "},
         ints({ele.ix_ele, ele.ix_branch, c.ie}));
  }
  // Four placeholders: the label's index comes first, the branch it should
  // have last.
  if (ele.ix_branch != c.ib && ele.key != null_ele) {
    fail(c, {numbered, "HAS BAD %IX_BRANCH INDEX: \\i0\\  (\\i0\\)", "SHOULD BE: \\i0\\ "},
         ints({ele.ix_ele, ele.ix_branch, ele.ix_ele, c.ib}));
  }
  if (ele.branch != &c.branch) {
    fail(c, {numbered, "HAS BAD ELE%BRANCH POINTER."}, ints({ele.ix_ele}));
  }
}

bool unit_orientation(int o) { return o == 1 || o == -1; }

void check_orientation(const ele_check& c) {
  const ele_struct& ele = c.ele;
  const std::string name(trimmed(ele.name));
  if (!unit_orientation(ele.orientation)) {
    fail(c, {"ELEMENT: " + name + " HAS BAD ORIENTATION VALUE: \\i0\\ "}, ints({ele.orientation}));
  }

  const int n_track = track_end(c.branch);
  if (c.ie >= n_track || ele.value[l] == 0 || !unit_orientation(ele.orientation) || ele.key == patch ||
      ele.key == floor_shift) {
    return;
  }
  for (int j = c.ie + 1; j <= n_track; ++j) {
    const ele_struct& next = c.branch.ele[j];
    if (!unit_orientation(next.orientation) || next.key == patch || next.key == floor_shift) return;
    if (next.value[l] == 0) continue;
    if (ele.orientation * next.orientation != 1) {
      // Tracked as written: a plausibility warning, not a fault.
      warn(c, {"ELEMENT: " + name + " WITH ORIENTATION: \\i0\\ ",
                  "WHICH IS NOT SEPARATED BY ELEMENTS OF ANY LENGTH FROM: " + std::string(trimmed(next.name)) +
                      " WITH ORIENTATION: \\i0\\ ",
                  "HAVE CONFOUNDING ORIENTATIONS! THIS IS NOT PHYSICAL."},
                 ints({ele.orientation, next.orientation}));
    }
    return;
  }
}

void check_element(const lat_struct& lat, const branch_struct& branch, int ib, int ie, bool& err_flag,
                   key_attribs& attribs) {
  const ele_struct& ele = branch.ele[ie];
  std::string loc = "(";
  loc += ele_loc_to_string(ele);
  loc += ')';
  if (loc.size() > 16) loc.resize(16);
  const ele_check c{lat, branch, ele, ib, ie, std::move(loc), err_flag, attribs};

  check_setting_ranges(c);
  check_tracking_method(c);
  check_autoscale_phase(c);
  check_ac_kicker(c);
  check_scaled_multipoles(c);
  check_patch_energy(c);
  check_negative_length(c);
  check_e_gun(c);
  check_fringe_types(c);
  check_mask_walls(c);
  check_match_twiss(c);
  check_lcavity_length(c);
  check_true_rbend_edges(c);
  check_wakes(c);
  check_identity(c);
  check_fork_target(c);
  check_wall_sections(c);
  check_crystal_graze(c);
  check_photon_material(c);
  check_photon_surface(c);
  check_field_maps(c);
  check_match_end(c);
  check_orientation(c);
  check_lords_and_slaves(c);
}

}  // namespace

void lat_sanity_check(const lat_struct& lat, bool& err_flag) {
  // A fatal message is a fault that stops whoever asked; what can still be
  // tracked is a warning.
  err_flag = false;
  if (lat.param.geometry != open_k) {
    for (const ele_struct& ele : lat.ele) {
      if (ele.key == lcavity) {
        warn({"THERE IS A LCAVITY BUT THE GEOMETRY IS NOT SET TO OPEN!"});
        break;
      }
    }
  }
  if (lat.beam_start.direction != -1 && lat.beam_start.direction != 1) {
    fail(err_flag, {"BEAM_START DIRECTION IS NOT -1 NOR 1. IT IS: \\i0\\ "}, ints({lat.beam_start.direction}));
  }

  key_attribs attribs;

  for (int ib = 0; ib < n_branch(lat); ++ib) {
    check_branch(lat, ib, err_flag);
    const branch_struct& branch = lat.branch[static_cast<std::size_t>(ib)];
    const int n_end = ele_end(branch);
    for (int ie = 1; ie <= n_end; ++ie) check_element(lat, branch, ib, ie, err_flag, attribs);
  }

  // Stopping only now lets every fault of the lattice be printed first.
  if (err_flag && global_com.stop_on_error) err_exit();
}

}  // namespace kesp
