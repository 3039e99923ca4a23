// Expansion of a line into the elements of a branch, forks into further
// branches, and the elements forks lead to.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/parsing/parser_dependent.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_sequences.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

std::string cut40(std::string_view s) { return std::string(s.substr(0, std::min(s.size(), parser_name_len))); }

// Bisection through a sort permutation: the first slot whose name equals
// `name`, or -1. index[first..last] hold slots in ascending name order.
int bisect(std::string_view name, const std::vector<std::string>& names, const std::vector<int>& index, int first,
           int last) {
  int lo = first;
  int hi = last + 1;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const int slot = index[ux(mid)];
    if (slot < 0 || ux(slot) >= names.size()) return -1;
    if (std::string_view(names[ux(slot)]) < name)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo > last) return -1;
  const int slot = index[ux(lo)];
  return names[ux(slot)] == name ? slot : -1;
}

struct name_tables {
  const std::vector<std::string>& in_name;
  const std::vector<int>& in_indexx;
  const std::vector<std::string>& seq_name;
  const std::vector<int>& seq_indexx;

  // Sequence index from 1; 0 when not found.
  int find_seq(std::string_view name) const {
    const int n = static_cast<int>(std::min(seq_name.size(), seq_indexx.size())) - 1;
    if (n < 1) return 0;
    const int ix = bisect(name, seq_name, seq_indexx, 1, n);
    return ix < 1 ? 0 : ix;
  }
  // Definition index from 0; -1 when not found.
  int find_ele(std::string_view name) const {
    const int n = static_cast<int>(std::min(in_name.size(), in_indexx.size()));
    if (n < 1) return -1;
    return bisect(name, in_name, in_indexx, 0, n - 1);
  }
};

std::string join_tags(std::string_view t1, std::string_view t2) {
  if (!t1.empty() && !t2.empty()) return cut40(std::string(t1) + "." + std::string(t2));
  return cut40(t1.empty() ? t2 : t1);
}

int n_members(const sequence_struct& s) { return s.member.allocated ? s.member.size() : 0; }

void error_stop_if_set() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

// The element a member stands for, in the form the walk needs.
struct walk_member {
  std::string name;
  std::string tag;
  int type = 0;
  int index = 0;
  int rep_count = 1;
  bool reflect = false;
  int orientation = 1;
  const std::vector<std::string>* actual_arg = nullptr;
};

// Elements the expansion of sequence ix gives, counted without expanding and
// capped just above `limit`. A dummy argument counts as one element (the walk
// checks what it stands for); a loop counts as nothing (the walk reports it).
class expansion_counter {
 public:
  expansion_counter(const sim_utils::bounded_array<sequence_struct>& sequence, std::int64_t limit)
      : sequence_(sequence), limit_(limit), count_(static_cast<std::size_t>(sequence.ubound() + 1), unknown) {}

  std::int64_t count(int ix, int depth = 1) {
    if (ix < 1 || ix > sequence_.ubound() || depth > max_expand_levels) return 0;
    std::int64_t& c = count_[ux(ix)];
    if (c == in_progress) return 0;
    if (c != unknown) return c;
    c = in_progress;
    const sequence_struct& s = sequence_(ix);
    std::int64_t n = 0;
    for (int j = 1; j <= n_members(s) && n <= limit_; ++j) {
      const sequence_member_struct& m = s.member(j);
      std::int64_t each = 1;
      if (m.arg_index == 0 && (m.type == line_seq || m.type == replacement_line_seq)) each = count(m.index, depth + 1);
      const std::int64_t reps = std::max(m.rep_count, 0);
      n += each > 0 && reps > (limit_ + 1 - n) / each ? limit_ + 1 - n : reps * each;
    }
    c = std::min(n, limit_ + 1);
    if (c > limit_ && first_over_ == 0) first_over_ = ix;
    return c;
  }
  // The innermost sequence whose own expansion is too long.
  int first_over() const { return first_over_; }

 private:
  static constexpr std::int64_t unknown = -1;
  static constexpr std::int64_t in_progress = -2;
  const sim_utils::bounded_array<sequence_struct>& sequence_;
  std::int64_t limit_;
  std::vector<std::int64_t> count_;
  int first_over_ = 0;
};

void report_too_many_elements(const sequence_struct& s, std::int64_t limit) {
  parser_error("LINE: " + s.name + " EXPANDS TO MORE THAN " + std::to_string(limit) + " ELEMENTS", std::nullopt,
               std::nullopt, std::nullopt, &s, nullptr, true);
}

}  // namespace

std::int64_t max_expanded_elements() {
  constexpr std::int64_t sane = 10'000'000;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return sane;
  // Each element is held once while expanding and once in its branch.
  const auto per_element = static_cast<std::int64_t>(sizeof(ele_struct) + sizeof(used_ele_struct));
  return std::min(sane, static_cast<std::int64_t>(pages) / per_element * page_size);
}

void parser_expand_line(lat_struct& lat, std::string_view use_name,
                        sim_utils::bounded_array<sequence_struct>& sequence, const std::vector<std::string>& in_name,
                        const std::vector<int>& in_indexx, const std::vector<std::string>& seq_name,
                        const std::vector<int>& seq_indexx, lat_struct& in_lat, int& n_ele_use, bool no_end_marker,
                        std::vector<std::string>* expanded_names) {
  const name_tables names{in_name, in_indexx, seq_name, seq_indexx};
  n_ele_use = 0;

  // The USE statement's own place, where the lattice has one.
  sequence_struct use_at;
  use_at.file_name = bp_com.use_file;
  use_at.line_number = bp_com.use_line;
  const sequence_struct* use_place = bp_com.use_line > 0 ? &use_at : nullptr;
  const int ix_use = names.find_seq(use_name);
  if (ix_use < 1 || ix_use > sequence.ubound()) {
    parser_error("CANNOT FIND DEFINITION OF LINE IN \"USE\" STATEMENT: " + std::string(use_name), std::nullopt,
                 std::nullopt, std::nullopt, use_place, nullptr, true);
    return;
  }
  if (sequence(ix_use).type != line_seq) {
    parser_error("NAME IN \"USE\" STATEMENT IS NOT A LINE!", "NAME: " + std::string(use_name), std::nullopt,
                 std::nullopt, use_place, nullptr, true);
    return;
  }

  // Resolve every member of every sequence.
  const int n_seq = std::min(sequence.ubound(), static_cast<int>(seq_name.size()) - 1);
  for (int i = 1; i <= n_seq; ++i) {
    sequence_struct& s = sequence(i);
    for (int j = 1; j <= n_members(s); ++j) {
      sequence_member_struct& m = s.member(j);
      if (m.arg_index > 0) {
        m.type = element_seq;
        continue;
      }
      const int ix = names.find_seq(m.name);
      if (ix > 0 && ix <= sequence.ubound()) {
        m.type = sequence(ix).type;
        m.index = ix;
        if (m.type == list_seq && member_sign(i, j).reflect)
          parser_error("A REFLECTION WITH A LIST IS NOT ALLOWED IN: " + s.name, "FOR LIST: " + m.name, std::nullopt,
                       std::nullopt, &s);
        if (s.type == list_seq) parser_error("A REPLACEMENT LIST: " + s.name, "HAS A NON-ELEMENT MEMBER: " + m.name);
      } else {
        m.type = element_seq;
        m.index = names.find_ele(m.name);
      }
    }
  }

  // Refused before any memory is taken for it.
  const std::int64_t limit = max_expanded_elements();
  {
    expansion_counter counter(sequence, limit);
    if (counter.count(ix_use) > limit) {
      report_too_many_elements(sequence(counter.first_over()), limit);
      return;
    }
  }

  for (int i = 1; i <= sequence.ubound(); ++i) sequence(i).list_pos = 1;

  std::array<expand_level_struct, max_expand_levels + 1> stack{};
  auto load_count = [&](expand_level_struct& lev) {
    const sequence_struct& s = sequence(lev.ix_seq);
    lev.rep_count = (lev.ix_member >= 1 && lev.ix_member <= n_members(s)) ? s.member(lev.ix_member).rep_count : 0;
  };

  {
    expand_level_struct& top = stack[1];
    top.name = sequence(ix_use).name;
    top.ix_seq = ix_use;
    top.ix_member = 1;
    top.direction = 1;
    top.orientation = 1;
    top.multipass = sequence(ix_use).multipass;
    load_count(top);
  }
  int level = 1;
  int ix_multipass = 0;

  std::vector<used_ele_struct> used;
  used.reserve(in_lat.ele.size() + 1);
  std::set<std::pair<int, int>> undefined_said;  // (sequence, member)

  while (level > 0) {
    expand_level_struct& lev = stack[ux(level)];
    sequence_struct& s = sequence(lev.ix_seq);

    if (lev.rep_count <= 0) {
      lev.ix_member += lev.direction;
      if (lev.ix_member < 1 || lev.ix_member > n_members(s)) {
        --level;
        continue;
      }
      load_count(lev);
      continue;
    }
    --lev.rep_count;

    const sequence_member_struct& m0 = s.member(lev.ix_member);
    const sequence_member_sign_struct sign0 = member_sign(lev.ix_seq, lev.ix_member);
    walk_member m{m0.name, m0.tag, m0.type, m0.index, m0.rep_count, sign0.reflect, sign0.orientation, &m0.actual_arg};

    if (m0.arg_index != 0) {
      const int k = m0.arg_index;
      m.name = (k >= 1 && ux(k) <= s.current_arg.size()) ? s.current_arg[ux(k - 1)] : std::string();
      m.tag.clear();
      m.reflect = false;
      m.actual_arg = nullptr;
      const int ix_seq = names.find_seq(m.name);
      if (ix_seq > 0 && ix_seq <= sequence.ubound()) {
        m.type = sequence(ix_seq).type;
        m.index = ix_seq;
      } else {
        m.type = element_seq;
        m.index = names.find_ele(m.name);
        if (m.index < 0) {
          parser_error("CANNOT FIND DEFINITION FOR: " + m.name, "IN LINE: " + s.name, std::nullopt, std::nullopt, &s);
          error_stop_if_set();
          return;
        }
      }
    }

    used_ele_struct entry;
    int member_orientation = m.orientation;

    if (m.type == line_seq || m.type == replacement_line_seq) {
      // A line that holds itself, directly or through others, would never
      // end: named with the chain of lines and the statement that closes it.
      int ix_loop = 0;
      for (int j = 1; j <= level && ix_loop == 0; ++j) {
        if (stack[ux(j)].ix_seq == m.index) ix_loop = j;
      }
      if (ix_loop > 0 || level == max_expand_levels) {
        std::string chain;
        for (int j = std::max(ix_loop, 1); j <= level; ++j) {
          const std::string& n = sequence(stack[ux(j)].ix_seq).name;
          if (!n.empty() && n[0] != '#') chain += n + " -> ";
        }
        chain += m.name;
        parser_error("NESTED LINES EXCEED STACK DEPTH! SUSPECT INFINITE LOOP!",
                     ix_loop > 0 ? "LINE " + m.name + " CONTAINS ITSELF: " + chain : "LINES NESTED: " + chain,
                     "IN THE LINE/LIST: " + s.name, std::nullopt, &s);
        error_stop_if_set();
        return;  // never deeper than the stack
      }
      sequence_struct& r = sequence(m.index);
      if (m.type == replacement_line_seq) {
        const std::size_t n_act = m.actual_arg ? m.actual_arg->size() : 0;
        if (n_act != r.dummy_arg.size()) {
          parser_error("WRONG NUMBER OF ARGUMENTS FORREPLACEMENT LINE: " + m.name, "WHEN USED IN LINE: " + s.name,
                       std::nullopt, std::nullopt, &s);
          return;
        }
        // Built aside: r may be s itself.
        std::vector<std::string> args(n_act);
        for (std::size_t j = 0; j < n_act; ++j) {
          const std::string& a = (*m.actual_arg)[j];
          args[j] = a;
          for (std::size_t k = 0; k < s.dummy_arg.size(); ++k) {
            if (s.dummy_arg[k] == a) {
              args[j] = k < s.current_arg.size() ? s.current_arg[k] : std::string();
              break;
            }
          }
        }
        r.current_arg = std::move(args);
      }
      const expand_level_struct parent = lev;
      expand_level_struct& next = stack[ux(level + 1)];
      next.name = r.name;
      next.ix_seq = m.index;
      next.multipass = parent.multipass || r.multipass;
      next.tag = join_tags(parent.tag, m.tag);
      next.orientation = parent.orientation * m.orientation;
      next.direction = m.reflect ? -parent.direction : parent.direction;
      next.ix_member = next.direction == 1 ? 1 : n_members(r);
      load_count(next);
      if (r.multipass) ix_multipass = 1;
      ++level;
      continue;
    }

    if (m.type == list_seq) {
      sequence_struct& list = sequence(m.index);
      const int n = n_members(list);
      if (n == 0) continue;  // its failed member list has been reported
      if (list.list_pos < 1 || list.list_pos > n) list.list_pos = 1;
      const int jp = list.list_pos;
      const sequence_member_struct& taken = list.member(jp);
      list.list_pos = jp == n ? 1 : jp + 1;
      entry.name = taken.name;
      entry.ix_ele_in_in_lat = taken.index;
      member_orientation = member_sign(m.index, jp).orientation;
    } else if (m.type == element_seq) {
      if (!m.tag.empty()) {
        parser_error("ELEMENTS IN A LINE OR LIST ARE NOT ALLOWED TO HAVE A TAG.",
                     "FOUND ILLEGAL TAG FOR ELEMENT: " + m.name, "IN THE LINE/LIST: " + s.name, std::nullopt, &s);
      }
      entry.name = m.name;
      entry.ix_ele_in_in_lat = m.index;
    } else {
      parser_error("INTERNAL SEQUENCE ERROR!");
      continue;
    }

    // Once for each place it is written, not for each repetition or pass.
    if (entry.ix_ele_in_in_lat <= 0 && undefined_said.insert({lev.ix_seq, lev.ix_member}).second) {
      parser_error("NOT A DEFINED ELEMENT: " + m.name, "IN THE LINE/LIST: " + s.name, std::nullopt, std::nullopt,
                   &s);
    }
    entry.orientation = lev.orientation * member_orientation;
    entry.tag = join_tags(lev.tag, m.tag);
    if (lev.multipass) {
      ++ix_multipass;
      const long long mark = static_cast<long long>(multipass_mark_scale) * lev.ix_seq + ix_multipass;
      // The mark is an int: past its range marks of different elements would collide.
      if (mark > std::numeric_limits<int>::max()) {
        parser_error("TOO MANY LINES AND LISTS FOR THE MULTIPASS MARK OF: " + entry.name, "IN THE LINE/LIST: " + s.name,
                     std::nullopt, std::nullopt, &s);
        return;
      }
      entry.ix_multipass = static_cast<int>(mark);
    }
    if (static_cast<std::int64_t>(used.size()) >= limit) {
      report_too_many_elements(sequence(stack[1].ix_seq), limit);
      return;
    }
    used.push_back(std::move(entry));
  }

  n_ele_use = static_cast<int>(used.size());
  if (bp_com.error_flag) return;

  if (expanded_names) {
    expanded_names->clear();
    expanded_names->reserve(used.size());
    for (const used_ele_struct& u : used) expanded_names->push_back(u.name);
    return;
  }

  // Place the elements.
  if (lat.branch.empty()) allocate_branch_array(lat, 0);
  int ix_branch = 0;
  const int last = n_ele_use + (no_end_marker ? 0 : 1);
  if (lat.n_ele_max == 0) {
    allocate_lat_ele_array(lat, last, 0);
  } else {
    ix_branch = static_cast<int>(lat.branch.size());
    allocate_branch_array(lat, ix_branch);
    allocate_lat_ele_array(lat, last, ix_branch);
  }
  branch_struct& branch = lat.branch[ux(ix_branch)];

  // Each definition is warned of once, however often the line places it.
  std::set<int> warned;
  for (int i = 1; i <= n_ele_use; ++i) {
    const used_ele_struct& u = used[ux(i - 1)];
    ele_struct& ele = branch.ele[i];
    if (u.ix_ele_in_in_lat >= 0 && ux(u.ix_ele_in_in_lat) < in_lat.ele.size())
      ele_equal_ele(ele, in_lat.ele[ux(u.ix_ele_in_in_lat)]);
    ele.name = u.tag.empty() ? cut40(u.name) : cut40(u.tag + "." + u.name);
    ele.ix_work = u.ix_multipass;
    ele.orientation = u.orientation;
    settable_dep_var_bookkeeping(ele);
    if (warned.insert(u.ix_ele_in_in_lat).second) warn_linear_through_its_own_matrix(ele);
    if (ele.lord_status == super_lord) parser_error("SUPERPOSITION ELEMENTS CANNOT BE USED IN A LINE: " + ele.name);
  }

  ele_struct& ele0 = branch.ele[0];
  if (n_ele_use >= 1) ele0.orientation = branch.ele[1].orientation;
  ele0.ix_branch = ix_branch;

  if (!no_end_marker) {
    ele_struct& end = branch.ele[last];
    end.name = "END";
    end.key = marker;
    set_ele_defaults(end);
    int orient = 1;
    int i = last - 1;
    for (; i > 0; --i) {
      const ele_struct& e = branch.ele[i];
      if (e.key != patch && e.key != floor_shift) break;
      if (patch_flips_propagation_direction(e.value[x_pitch], e.value[y_pitch])) orient = -orient;
    }
    end.orientation = orient * branch.ele[i].orientation;
  }

  *branch.n_ele_track = last;
  *branch.n_ele_max = last;
  branch.ix_branch = ix_branch;
  branch.name = cut40(use_name);
}

void parser_add_branch(ele_struct& fork_ele, lat_struct& lat, sim_utils::bounded_array<sequence_struct>& sequence,
                       const std::vector<std::string>& in_name, const std::vector<int>& in_indexx,
                       const std::vector<std::string>& seq_name, const std::vector<int>& seq_indexx,
                       bool no_end_marker, lat_struct& in_lat, parser_lat_struct& plat, bool& created_new_branch,
                       std::string* new_branch_name) {
  // Everything of the fork is read now: growing the branches may move it.
  const std::string to_line = fork_ele.aux_name;
  const int ix_fork = fork_ele.ix_ele;
  const int ix_fork_branch = fork_ele.ix_branch;
  const bool reuse = fork_ele.value[new_branch] == 0;
  const int ix_parse = fork_ele.ix_parse;
  auto fork = [&]() -> ele_struct& { return lat.branch[ux(ix_fork_branch)].ele[ix_fork]; };

  created_new_branch = true;
  if (reuse) {
    for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
      if (lat.branch[ib].name == to_line) {
        fork().value[ix_to_branch] = static_cast<double>(ib);
        created_new_branch = false;
      }
    }
  }

  if (created_new_branch) {
    const std::size_t n_branch_before = lat.branch.size();
    int n_ele_use = 0;
    parser_expand_line(lat, to_line, sequence, in_name, in_indexx, seq_name, seq_indexx, in_lat, n_ele_use,
                       no_end_marker);
    if (lat.branch.size() > n_branch_before) {
      branch_struct& nb = lat.branch.back();
      fork().value[ix_to_branch] = static_cast<double>(nb.ix_branch);
      nb.ix_from_branch = ix_fork_branch;
      nb.ix_from_ele = ix_fork;
    }
  }

  if (new_branch_name) *new_branch_name = to_line;
  if (ix_parse >= 0 && ux(ix_parse) < plat.ele.size()) fork().aux_name = plat.ele[ux(ix_parse)].to_element;
}

void parser_identify_fork_to_element(lat_struct& lat) {
  for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
    branch_struct& branch = lat.branch[ib];
    for (int ie = 1; ie <= *branch.n_ele_max; ++ie) {
      ele_struct& fork = branch.ele[ie];
      if (fork.key != fork_k && fork.key != photon_fork) continue;

      const long ib_to = std::lround(fork.value[ix_to_branch]);
      // A fork whose branch was never made: its expansion has reported why.
      if (ib_to < 0 || static_cast<std::size_t>(ib_to) >= lat.branch.size()) continue;
      const branch_struct& to_branch = lat.branch[static_cast<std::size_t>(ib_to)];

      int ix_to = -1;
      if (fork.aux_name.empty()) {
        ix_to = std::lround(fork.value[direction]) == 1 ? 0 : *to_branch.n_ele_track;
      } else {
        for (int j = 0; j <= *to_branch.n_ele_max; ++j) {
          if (to_branch.ele[j].name != fork.aux_name) continue;
          if (ix_to >= 0) {
            parser_error("DUPLICATE TO_ELEMENT: " + fork.aux_name, "FOR FORK ELEMENT: " + fork.name);
            break;
          }
          ix_to = j;
        }
        if (ix_to < 0) {
          parser_error("TO_ELEMENT NOT FOUND: " + fork.aux_name, "FOR FORK ELEMENT: " + fork.name);
          return;
        }
      }

      fork.value[ix_to_element] = ix_to;
      const int key = to_branch.ele[ix_to].key;
      if (key != marker && key != beginning_ele && key != photon_fork && key != fork_k && key != fiducial) {
        parser_error("TO_ELEMENT: " + to_branch.ele[ix_to].name, "FOR FORK ELEMENT: " + fork.name,
                     "IS NOT A ZERO-LENGTH MARKER-LIKE ELEMENT");
      }
    }
  }
}

}  // namespace kesp
