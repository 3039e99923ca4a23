#include "kesp/code/lat_ele_locator.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string>
#include <vector>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

using namespace sim_utils;

namespace {

constexpr std::string_view r_name = "lat_ele_locator";
constexpr std::string_view r1_name = "lat_ele1_locator";

// Names in messages stand in a 60-character field; longer ones are shown
// whole rather than cut.
std::string pad60(std::string_view s) {
  std::string t(s);
  if (t.size() < 60) t.resize(60, ' ');
  return t;
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

bool has_wild(std::string_view s) { return s.find_first_of("*%") != std::string_view::npos; }

// Free-format read of one integer: the first word after leading blanks must
// be an optional sign and digits that fit an int.
bool read_int(std::string_view s, int& out) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return false;
  s.remove_prefix(b);
  s = s.substr(0, s.find(' '));
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  int v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  out = v;
  return true;
}

bool key_matches(const ele_struct& ele, int key) {
  return key == 0 || ele.key == key || (ele.key == sbend && ele.sub_key == key);
}

// One element of a branch in the order of the line as written; a piece of a
// split element follows its lord there but is no copy of any name.
struct written_ele {
  ele_ref_struct ref;
  bool piece = false;
};

// The elements of branch `ib` in the order of the line as written: a super
// lord stands where its first piece lies, ahead of its pieces, and only the
// other lords follow the line. A split thus leaves the count of a name along
// the line as it was.
std::vector<written_ele> as_written_order(lat_struct& lat, int ib) {
  branch_struct& branch = lat.branch[static_cast<std::size_t>(ib)];
  const int n_max = std::min(*branch.n_ele_max, branch.ele.ubound());
  std::vector<written_ele> order;
  order.reserve(static_cast<std::size_t>(n_max + 1));
  auto add = [&](ele_struct& ele, lat_ele_loc_struct loc, bool piece) {
    written_ele w;
    w.ref.ele = &ele;
    w.ref.loc = loc;
    w.piece = piece;
    order.push_back(w);
  };
  const int n_track = std::min(*branch.n_ele_track, n_max);
  for (int ie = 0; ie <= n_track; ++ie) {
    ele_struct& ele = branch.ele[ie];
    const bool piece = ele.slave_status == super_slave;
    if (piece) {
      for (int j = 1; j <= ele.n_lord; ++j) {
        ele_struct* lord = pointer_to_lord(ele, j);
        if (lord != nullptr && lord->lord_status == super_lord && pointer_to_slave(*lord, 1) == &ele)
          add(*lord, {lord->ix_ele, lord->ix_branch}, false);
      }
    }
    add(ele, {ie, ib}, piece);
  }
  for (int ie = n_track + 1; ie <= n_max; ++ie) {
    ele_struct& ele = branch.ele[ie];
    if (ele.lord_status == super_lord && ele.n_slave > 0) continue;
    add(ele, {ie, ib}, false);
  }
  return order;
}

// Locates one item of the form [key::][branch>>]element[##N] into `found`.
// False on an error (reported, except a rank that is no integer); a branch
// that does not exist gives no hits and no error. `ele_part` receives what is
// left of the item for the messages. With `clip_above_max` an index past the
// last element of a single branch is taken as the last element. With
// `rank_fault`, a rank below 1 or past the copies of a name found is an
// error, described there and not reported.
bool lat_ele1_locator(std::string_view item, lat_struct& lat, std::vector<ele_ref_struct>& found,
                      bool clip_above_max, int default_branch, std::string& ele_part, std::string* rank_fault) {
  std::string_view rest = item;

  int key = 0;
  if (const std::size_t ix = rest.find("::"); ix != std::string_view::npos) {
    const std::string_view key_text = rest.substr(0, ix);
    if (key_text != "*") {
      key = key_name_to_key_index(key_text, true);
      if (key < 1) {
        out_io(s_error, r1_name, "BAD ELEMENT KEY: " + std::string(key_text));
        return false;
      }
    }
    rest.remove_prefix(ix + 2);
  }

  int rank = 0;
  if (const std::size_t ix = rest.find("##"); ix != std::string_view::npos) {
    const std::string_view rank_text = rest.substr(ix + 2);
    if (!is_integer(rank_text) || !read_int(rank_text, rank)) return false;
    rest = rest.substr(0, ix);
    if (rank_fault && rank < 1) {
      *rank_fault = "ELEMENT RANK MUST BE 1 OR MORE: " + std::string(item);
      return false;
    }
  }
  int n_copies = 0;

  const int n_branch = static_cast<int>(lat.branch.size());
  if (default_branch < -1 || default_branch > n_branch - 1) {
    out_io(s_error, r1_name, "BRANCH INDEX OUT OF RANGE: \\i0\\ ", default_branch);
    return false;
  }
  if (n_branch == 0) return true;

  // Branch selection: one branch (ix_branch >= 0), every branch (-1) or the
  // branches whose names match a wildcard pattern.
  int ix_branch = default_branch;
  std::string_view branch_pattern;
  if (const std::size_t ix = rest.find(">>"); ix != std::string_view::npos) {
    const std::string_view branch_text = rest.substr(0, ix);
    rest.remove_prefix(ix + 2);
    if (has_wild(branch_text)) {
      branch_pattern = branch_text;
      ix_branch = -1;
    } else {
      const branch_struct* branch = pointer_to_branch_given_name(branch_text, lat);
      if (!branch) {
        ele_part = std::string(rest);
        return true;
      }
      ix_branch = branch->ix_branch;
    }
  }
  ele_part = std::string(rest);

  int ix_ele = -1;
  const bool by_index = is_integer(rest);
  if (by_index) {
    if (!read_int(rest, ix_ele)) {
      out_io(s_error, r1_name, "BAD ELEMENT LOCATION INDEX: " + pad60(ele_part));
      return false;
    }
    if (branch_pattern.empty()) {
      if (ix_branch == -1) ix_branch = 0;
      const int n_max = *lat.branch[static_cast<std::size_t>(ix_branch)].n_ele_max;
      if (clip_above_max && ix_ele > n_max) ix_ele = n_max;
      if (ix_ele < 0 || ix_ele > n_max) {
        out_io(s_error, r1_name, "ELEMENT LOCATION INDEX OUT OF RANGE: " + pad60(ele_part));
        return false;
      }
    }
  }
  const bool wild_name = !by_index && has_wild(rest);

  const int ib_first = ix_branch == -1 ? 0 : ix_branch;
  const int ib_last = ix_branch == -1 ? n_branch - 1 : ix_branch;
  for (int ib = ib_first; ib <= ib_last; ++ib) {
    branch_struct& branch = lat.branch[static_cast<std::size_t>(ib)];
    if (!branch_pattern.empty() && !match_wild(branch.name, branch_pattern)) continue;
    if (!branch.ele) continue;
    int n_match = 0;
    auto consider = [&](ele_struct& ele, lat_ele_loc_struct loc, bool piece) {
      if (!key_matches(ele, key)) return;
      if (by_index) {
        if (loc.ix_ele != ix_ele || loc.ix_branch != ib) return;
      } else if (wild_name) {
        if (!match_wild(ele.name, rest)) return;
      } else if (ele.name != rest) {
        return;
      }
      if (rank > 0) {
        if (piece || ++n_match != rank) return;
      }
      ele_ref_struct hit;
      hit.ele = &ele;
      hit.loc = loc;
      found.push_back(hit);
    };
    if (by_index) {
      const int n_max = std::min(*branch.n_ele_max, branch.ele.ubound());
      for (int ie = 0; ie <= n_max; ++ie) consider(branch.ele[ie], {ie, ib}, false);
    } else {
      for (const written_ele& e : as_written_order(lat, ib)) consider(*e.ref.ele, e.ref.loc, e.piece);
    }
    n_copies = std::max(n_copies, n_match);
  }
  if (rank_fault && rank > n_copies && n_copies > 0) {
    *rank_fault = "NO ELEMENT " + std::string(item) + ": NO BRANCH HOLDS MORE THAN " + std::to_string(n_copies) +
                  " MATCHING " + std::string(rest);
    return false;
  }
  return true;
}

// Where a range bound lies in the line: a split element's lord stands for its
// pieces, from its upstream or downstream one, as the range runs.
lat_ele_loc_struct line_end_of(const ele_ref_struct& bound, bool upstream) {
  const ele_struct& ele = *bound.ele;
  if (ele.lord_status != super_lord || ele.n_slave < 1) return bound.loc;
  const ele_struct* piece = pointer_to_slave(ele, upstream ? 1 : ele.n_slave);
  return piece ? lat_ele_loc_struct{piece->ix_ele, piece->ix_branch} : bound.loc;
}

// Makes room for `n` hits, growing geometrically so that a long list does
// not copy its hits over and over.
void reserve_hits(sim_utils::bounded_array<ele_ref_struct>& hits, int n) {
  if (hits.allocated && hits.size() >= n) return;
  re_allocate_eles(hits, std::max(n, 2 * hits.size()), true);
}

void append_hit(sim_utils::bounded_array<ele_ref_struct>& hits, int& n_found, const ele_ref_struct& hit) {
  reserve_hits(hits, n_found + 1);
  ++n_found;
  hits(n_found).ele = hit.ele;
  hits(n_found).loc = hit.loc;
}

void locate(std::string_view list, lat_struct& lat, sim_utils::bounded_array<ele_ref_struct>& hits, int& n_found,
            bool* err, bool above_max_is_error, int default_branch, std::string* rank_fault) {
  bool err_local = true;
  bool& error = err ? *err : err_local;
  error = true;
  n_found = 0;

  std::string rest = upcase(list);
  std::string word, delim, ele_part, elem, delim2;
  int ix_word = 0;
  bool delim_found = false;
  std::vector<ele_ref_struct> scratch;

  int range_state = 0;  // bounds read (0, 1, 2); 4 once the step is read
  int step = 1;
  int range_key = 0;
  ele_ref_struct range_start, range_end;

  while (true) {
    word_read(rest, ":, ", word, ix_word, delim, delim_found, rest);
    std::string item = word;
    std::string sep = delim;

    // key::element, or key::a:b (a range of that key only).
    if (sep == ":" && !rest.empty() && rest.front() == ':') {
      const std::string after = rest.substr(1);
      word_read(after, ", ", elem, ix_word, delim2, delim_found, rest);
      const std::size_t ix_colon = elem.find(':');
      if (ix_colon == std::string::npos) {
        item = word + "::" + elem;
        sep = delim2;
      } else {
        const int key = key_name_to_key_index(word, true);
        if (key < 0) {
          out_io(s_error, r_name, "ERROR: BAD ELEMENT TYPE: " + word);
          return;
        }
        range_key = key;
        item = elem.substr(0, ix_colon);
        sep = ":";
        rest = elem.substr(ix_colon + 1) + (delim2.empty() ? std::string(" ") : delim2) + rest;
      }
    }

    if (is_blank(item)) {
      if (range_state == 1) {
        out_io(s_error, r_name, "MISSING ELEMENT AFTER \":\" IN: " + std::string(list));
        return;
      }
      // "a:b:" promises a step that never comes.
      if (range_state == 2) {
        out_io(s_error, r_name, "ERROR: BAD STEP: " + std::string(list));
        return;
      }
      error = false;
      return;
    }

    if (range_state == 2) {
      // A step of 0 would never reach the range end.
      if (!read_int(item, step) || step == 0) {
        out_io(s_error, r_name, "ERROR: BAD STEP: " + std::string(list));
        return;
      }
      range_state = 4;
    } else {
      scratch.clear();
      const bool clip = range_state == 1 && !above_max_is_error;
      if (!lat_ele1_locator(item, lat, scratch, clip, default_branch, ele_part, rank_fault)) return;

      if (sep != ":" && range_state == 0) {
        for (const ele_ref_struct& hit : scratch) append_hit(hits, n_found, hit);
        continue;
      }
      if (scratch.size() != 1) {
        out_io(s_error, r_name,
               {"MULTIPLE ELEMENTS ASSOCIATED WITH: " + pad60(ele_part),
                "THIS IS NOT PERMITTED IN A RANGE CONSTRUCT: " + std::string(list)});
        return;
      }
      (range_state == 0 ? range_start : range_end) = scratch.front();
      ++range_state;
    }

    if (sep == ":") {
      if (range_state >= 3) {
        out_io(s_error, r_name, "TOO MANY \":\" IN RANGE CONSTRUCT: " + std::string(list));
        return;
      }
      continue;
    }

    if (range_state >= 2) {
      const lat_ele_loc_struct from = line_end_of(range_start, step > 0);
      const lat_ele_loc_struct to = line_end_of(range_end, step < 0);
      if (from.ix_branch != to.ix_branch) {
        out_io(s_error, r_name, "ERROR: ELEMENTS NOT OF THE SAME BRANCH IN RANGE: " + std::string(list));
        return;
      }
      branch_struct& branch = lat.branch[static_cast<std::size_t>(from.ix_branch)];
      const long long ix0 = from.ix_ele;
      const long long count = (to.ix_ele - ix0 + step) / step;
      for (long long k = 0; k < count; ++k) {
        const int ie = static_cast<int>(ix0 + k * step);
        ele_struct& ele = branch.ele[ie];
        if (range_key > 0 && ele.key != range_key && ele.sub_key != range_key) continue;
        ele_ref_struct hit;
        hit.ele = &ele;
        hit.loc = lat_ele_loc_struct{ie, from.ix_branch};
        append_hit(hits, n_found, hit);
      }
      range_state = 0;
      step = 1;
      range_key = 0;
    }
  }
}

}  // namespace

void lat_ele_locator(std::string_view list, lat_struct& lat, sim_utils::bounded_array<ele_ref_struct>& hits,
                     int& n_found, bool* err, bool above_max_is_error, int default_branch,
                     std::string* rank_fault) {
  if (rank_fault) rank_fault->clear();
  locate(list, lat, hits, n_found, err, above_max_is_error, default_branch, rank_fault);
}

ele_struct* pointer_to_ele3(lat_struct& lat, std::string_view ele_name) {
  sim_utils::bounded_array<ele_ref_struct> hits;
  int n_found = 0;
  bool err = false;
  lat_ele_locator(ele_name, lat, hits, n_found, &err);
  return n_found > 0 ? hits(1).ele : nullptr;
}

}  // namespace kesp
