// The single wall of a branch, gathered from the walls of its elements.

#include <algorithm>
#include <string>
#include <vector>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/wall3d.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/parsing/parser_walls.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/bracket_index.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

using sim_utils::out_io;
using sim_utils::out_io_nums;

namespace {

struct wall_entry {
  const wall3d_section_struct* sec = nullptr;
  const ele_struct* ele = nullptr;
  double s = 0;
  bool inserted = false;  // placed by the insertion in progress
};

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void stop_if_asked() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

// The list being built for one branch, entries numbered from 1.
struct concat_state {
  std::vector<wall_entry> list;
  double s_begin = 0;
  double s_end = 0;
  bool closed_geometry = false;

  int count() const { return static_cast<int>(list.size()); }
  wall_entry& at(int i) { return list[static_cast<std::size_t>(i - 1)]; }
  // Number of entries at or before s.
  int bracket(double s) const {
    const auto pos = [this](int i) { return list[static_cast<std::size_t>(i - 1)].s; };
    return std::max(sim_utils::bracket_index_of(pos, 1, count(), s), 0);
  }
};

void overlap_error(const wall_entry& e1, double s1, const wall_entry& e2, double s2) {
  out_io(sim_utils::s_error, "create_concatenated_wall3d",
         {"WALLS OVERLAP LONGITUDINALLY BETWEEN",
          "ELEMENT: " + trim_right(e1.ele->name) + " (\\i0\\) Section S = \\f14.6\\ ",
          "AND ELEMENT: " + trim_right(e2.ele->name) + " (\\i0\\) Section S = \\f14.6\\ "},
         out_io_nums{.r_array = std::vector<double>{s1, s2}, .i_array = std::vector<int>{e1.ele->ix_ele, e2.ele->ix_ele}});
  stop_if_asked();
}

double anchor_s(const ele_struct& ele, const wall3d_struct& wall) {
  switch (wall.ele_anchor_pt) {
    case anchor_beginning: return ele.s_start;
    case anchor_center: return ele.s_start + ele.value[l] / 2;
    case anchor_end: return ele.s;
    default: return 0;
  }
}

std::vector<wall_entry> wall_entries(const ele_struct& ele) {
  const wall3d_struct& wall = ele.wall3d->front();
  const double s0 = anchor_s(ele, wall);
  std::vector<wall_entry> out;
  out.reserve(static_cast<std::size_t>(wall.section.size()));
  for (const wall3d_section_struct& sec : wall.section.v) out.push_back({&sec, &ele, s0 + sec.s, true});
  return out;
}

// Sections of a wall just inserted that fall outside a closed branch go
// round to the other end.
void wrap_inserted(concat_state& st) {
  if (!st.closed_geometry) return;
  const double length = st.s_end - st.s_begin;
  int last_before = 0;
  for (int i = 1; i <= st.count(); ++i)
    if (st.at(i).inserted && st.at(i).s < st.s_begin) last_before = i;
  if (last_before > 0) {
    for (int i = 1; i <= last_before; ++i) st.at(i).s += length;
    std::rotate(st.list.begin(), st.list.begin() + last_before, st.list.end());
  }
  int first_after = 0;
  for (int i = 1; i <= st.count(); ++i) {
    if (st.at(i).inserted && st.at(i).s > st.s_end) {
      first_after = i;
      break;
    }
  }
  if (first_after > 0) {
    for (int i = first_after; i <= st.count(); ++i) st.at(i).s -= length;
    std::rotate(st.list.begin(), st.list.begin() + (first_after - 1), st.list.end());
  }
}

bool add_in_ele_wall_sections(concat_state& st, const ele_struct& ele) {
  std::vector<wall_entry> new_entries = wall_entries(ele);
  const int ns = static_cast<int>(new_entries.size());
  if (ns == 0) return true;
  for (wall_entry& e : st.list) e.inserted = false;
  const double sig = kesp_com.significant_length;

  const double key = new_entries.front().s + (ns > 1 ? sig / 10 : 0);
  const int i = st.bracket(key);
  // Between two sections of one wall: inside that wall's span.
  if (i >= 2 && i < st.count() && st.at(i - 1).ele == st.at(i + 1).ele) {
    overlap_error(new_entries.front(), key, st.at(i + 1), st.at(i + 1).s);
    return false;
  }
  st.list.insert(st.list.begin() + i, new_entries.begin(), new_entries.end());

  const int last = i + ns;
  if (last < st.count() && st.at(last + 1).s < st.at(last).s) {
    if (st.at(last).s - st.at(last + 1).s < sig) {
      std::swap(st.at(last).s, st.at(last + 1).s);
    } else {
      overlap_error(st.at(last), st.at(last).s, st.at(last + 1), st.at(last + 1).s);
      return false;
    }
  }
  wrap_inserted(st);
  return true;
}

void superimpose_this_wall(concat_state& st, const ele_struct& ele) {
  std::vector<wall_entry> new_entries = wall_entries(ele);
  const int ns = static_cast<int>(new_entries.size());
  if (ns == 0) return;
  for (wall_entry& e : st.list) e.inserted = false;
  const double eps = ns > 1 ? kesp_com.significant_length / 10 : 0;

  int i1 = st.bracket(new_entries.front().s + eps);
  int i2 = st.bracket(new_entries.back().s - eps);
  if (i2 < i1) std::swap(i1, i2);
  st.list.erase(st.list.begin() + i1, st.list.begin() + i2);
  st.list.insert(st.list.begin() + i1, new_entries.begin(), new_entries.end());
  wrap_inserted(st);
}

bool takes_part(const ele_struct& ele) {
  if (!ele.wall3d || ele.wall3d->empty()) return false;
  if (ele.key == capillary || ele.key == diffraction_plate || ele.key == mask) return false;
  return ele.lord_status != multipass_lord;
}

bool concatenate_branch(branch_struct& br, int ix_branch) {
  std::vector<const ele_struct*> walled;
  int n_sections = 0;
  if (br.ele.ubound() >= 0) {
    for (const ele_struct* e = next_in_branch(br.ele[0], ix_branch); e != nullptr;
         e = next_in_branch(*e, ix_branch)) {
      if (!takes_part(*e)) continue;
      walled.push_back(e);
      n_sections += e->wall3d->front().section.size();
    }
  }
  if (n_sections == 0) {
    unlink_wall3d(br.wall3d);
    return true;
  }

  concat_state st;
  st.list.reserve(static_cast<std::size_t>(n_sections));
  st.s_begin = br.ele[0].s;
  st.s_end = br.ele[*br.n_ele_track].s;
  st.closed_geometry = br.param != nullptr && br.param->geometry == closed;

  for (const ele_struct* e : walled)
    if (!e->wall3d->front().superimpose && !add_in_ele_wall_sections(st, *e)) return false;
  for (const ele_struct* e : walled)
    if (e->wall3d->front().superimpose) superimpose_this_wall(st, *e);

  const double sig = kesp_com.significant_length;
  for (int i = 1; i < st.count(); ++i) {
    wall_entry& a = st.at(i);
    wall_entry& b = st.at(i + 1);
    if (a.s <= b.s) continue;
    if (a.s - b.s < sig) {
      std::swap(a.s, b.s);
      continue;
    }
    out_io(sim_utils::s_error, "create_concatenated_wall3d",
           {"WALL SECTIONS LONGITUDINALLY OUT-OF-ORDER",
            "SECTION AT: \\es20.8\\ FROM ELEMENT: " + trim_right(a.ele->name) + " (\\i0\\)",
            "NEXT SECTION AT: \\es20.8\\ FROM ELEMENT: " + trim_right(b.ele->name) + " (\\i0\\)"},
           out_io_nums{.r_array = std::vector<double>{a.s, b.s}, .i_array = std::vector<int>{a.ele->ix_ele, b.ele->ix_ele}});
    stop_if_asked();
    return false;
  }

  if (!br.wall3d) br.wall3d.reset(new wall3d_list(1));
  wall3d_struct& wall = br.wall3d->front();
  re_allocate_wall3d_section_array(wall.section, st.count());
  for (int i = 1; i <= st.count(); ++i) {
    const wall_entry& e = st.at(i);
    wall3d_section_struct& sec = wall.section.v[static_cast<std::size_t>(i - 1)];
    sec = *e.sec;
    sec.s = e.s;
    sec.ix_ele = e.ele->ix_ele;
    sec.ix_branch = e.ele->ix_branch;
  }
  mark_patch_regions(br);
  return true;
}

}  // namespace

void mark_patch_regions(branch_struct& br) {
  if (!br.wall3d || br.ele.ubound() < 0) return;
  const int n_track = *br.n_ele_track;
  for (wall3d_struct& wall : *br.wall3d) {
    const int n = wall.section.size();
    const auto S = [&wall](int j) { return wall.section.v[static_cast<std::size_t>(j - 1)].s; };
    for (wall3d_section_struct& sec : wall.section.v) sec.patch_in_span = false;

    for (int j = 1; j <= n; ++j) {
      if (j == 1 && wall.section.v[0].type == wall_start) continue;
      const int p = j == 1 ? n : j - 1;
      bool off = false;
      const int e1 = std::clamp(element_at_s_branch(br, S(p), false, &off), 0, n_track);
      const int e2 = std::min(element_at_s_branch(br, S(j), true, &off), n_track);

      const ele_struct* ele = &br.ele[e1];
      // The walk wraps at the branch end, so it reaches e2 within one turn.
      for (int steps = 0; steps <= n_track + 1 && ele != nullptr; ++steps) {
        if (ele->key == patch) {
          const double a = std::min(ele->s_start, ele->s);
          const double b = std::max(ele->s_start, ele->s);
          const int ix = ele->ix_ele;
          const bool inside = j >= 2 ? (S(j - 1) < b && a < S(j))
                                     : ((ix < e2 || S(n) < b) && (ix > e1 || a < S(1)));
          if (inside) {
            wall.section.v[static_cast<std::size_t>(j - 1)].patch_in_span = true;
            break;
          }
        }
        ele = pointer_to_next_ele(*ele);
        if (ele == nullptr || ele->ix_ele == e2) break;
      }
    }
  }
}

void create_concatenated_wall3d(lat_struct& lat, bool& err_flag) {
  err_flag = false;
  for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
    if (!concatenate_branch(lat.branch[ib], static_cast<int>(ib))) {
      err_flag = true;
      return;
    }
  }
}

}  // namespace kesp
