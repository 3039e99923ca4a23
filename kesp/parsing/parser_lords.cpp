#include "kesp/parsing/parser_lords.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/create_lords.hpp"
#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/expression_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/parsing/parser_lists.hpp"
#include "kesp/parsing/parser_values.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

std::string trimmed(std::string_view s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

std::string padded(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}

std::string cut40(std::string s) {
  if (s.size() > parser_name_len) s.resize(parser_name_len);
  return s;
}

// One entry of a slave list as read, before it is stored.
struct list_entry {
  std::string name;
  std::string attrib;
  std::string expr = "1";
  int knot_row = 0;  // row of the knot table, 0 when the entry gave none
};

}  // namespace

// ------------------------------------------------------------------ reading

void get_overlay_group_names(ele_struct& ele, lat_struct& lat, parser_ele_struct& pele, char& delim,
                             bool& delim_found, bool is_control_var_list, bool& err_flag) {
  err_flag = true;
  const bool is_girder = ele.lord_status == girder_lord;
  const std::string status_name =
      ele.lord_status >= 1 && ele.lord_status < static_cast<int>(control_name.size())
          ? std::string(control_name[ux(ele.lord_status)])
          : std::string();

  std::string word;
  int ix_word = 0;
  get_next_word(word, ix_word, "{,}", delim, delim_found);
  if (delim != '{' || ix_word != 0) {
    parser_error("BAD SYNTAX FOR " + trimmed(sim_utils::upcase(status_name)), "EXPECTING A \"{\" AFTER \"=\")",
                 "FOR ELEMENT: " + ele.name);
  }

  std::vector<list_entry> entries;
  entries.reserve(40);
  // Knot table: one row per entry that gave knots, every row n_knot long.
  std::vector<std::vector<double>> knot_rows;
  int n_knot = -1;
  bool have_knots = false;
  bool list_closed = false;
  bool first_read = true;

  for (;;) {
    get_next_word(word, ix_word, "{,}/:", delim, delim_found);
    if (first_read && delim == '}' && ix_word == 0) {
      list_closed = true;
      break;
    }
    first_read = false;

    list_entry entry;
    const std::size_t ib = word.find('[');
    if (ib != std::string::npos && ib > 0) {
      const std::size_t ie = word.find(']');
      if (ie == std::string::npos || ie < ib + 2) {
        parser_error("BAD ATTRIBUTE SYNTAX: " + word, "FOR: " + ele.name);
        entry.name = word.substr(0, ib);
      } else {
        entry.attrib = cut40(word.substr(ib + 1, ie - ib - 1));
        entry.name = word.substr(0, ib) + word.substr(ie + 1);
      }
    } else {
      entry.name = word;
    }
    entry.name = cut40(entry.name);
    if (entry.name.empty()) parser_error("SLAVE ELEMENT NAME MISSING WHEN PARSING LORD: " + ele.name);

    const bool controller_part = delim == '/' || (delim == ':' && !is_girder);
    if (is_girder && delim == ':') {
      pele.is_range = true;
      entries.push_back(std::move(entry));
      continue;
    }

    if (controller_part) {
      if (is_control_var_list || is_girder) {
        parser_error("BAD VAR = {...} CONSTRUCT.", "FOR: " + ele.name);
        return;
      }
      const std::string_view rest = bp_com.parse_line;
      const auto i0 = rest.find_first_not_of(" \t");
      const bool knots = i0 != std::string_view::npos && rest[i0] == '{';
      if (knots) {
        if (!have_knots && !entries.empty()) {
          parser_error("MIXING FUNCTIONS WITH SPLINES NOT ALLOWED.", "FOR ELEMENT: " + ele.name);
          return;
        }
        sim_utils::bounded_array<double> table;
        int n_found = 0;
        if (!parse_real_list2(lat, "ERROR PARSING Y KNOT POINTS FOR: " + ele.name, table, n_found, 10, '{', ',', '}',
                              real_garbage)) {
          return;
        }
        if (have_knots && n_found != n_knot) {
          parser_error("NUMBER OF KNOT POINTS FOR SLAVE: " + entry.name, "NOT THE SAME AS PREVIOUS KNOT ARRAYS.",
                       "FOR ELEMENT: " + ele.name);
          return;
        }
        have_knots = true;
        n_knot = n_found;
        knot_rows.emplace_back(table.v.begin(), table.v.begin() + n_found);
        entry.knot_row = static_cast<int>(knot_rows.size());
        if (!expect_one_of("},", false, ele, delim, delim_found)) return;
      } else {
        if (have_knots) {
          parser_error("MIXING FUNCTIONS WITH SPLINES NOT ALLOWED.", "FOR ELEMENT: " + ele.name);
          return;
        }
        double unused = 0;
        bool err = false;
        std::string text;
        parse_evaluate_value(ele.name, unused, lat, delim, delim_found, err, ",}", &text);
        if (err) {
          parser_error("BAD EXPRESSION: " + word, "FOR ELEMENT: " + ele.name);
          return;
        }
        entry.expr = text;
      }
    }

    entries.push_back(std::move(entry));
    if (delim == '}') {
      list_closed = true;
      break;
    }
    if (delim == ',') continue;
    parser_error("BAD " + padded(status_name, 20) + "SP" "EC: " + word, "FOR: " + ele.name);
    break;
  }

  if (list_closed) {
    get_next_word(word, ix_word, ",=:", delim, delim_found);
  }

  if (is_control_var_list) {
    if (!ele.control) ele.control = std::make_unique<controller_struct>();
    auto& var = ele.control->var;
    var.lb = 1;
    var.allocated = true;
    var.v.clear();
    for (const list_entry& e : entries) var.v.push_back(controller_var1_struct{e.name, 0, 0});
    err_flag = false;
    return;
  }

  if (!is_girder) {
    ele.control = std::make_unique<controller_struct>();
    ele.control->interpolation = have_knots ? spline : expression;
  }
  pele.control.clear();
  pele.control.reserve(entries.size());
  int row = 0;
  for (const list_entry& e : entries) {
    parser_controller_struct c;
    c.name = e.name;
    c.attrib_name = e.attrib;
    if (have_knots) {
      if (e.knot_row > 0) row = e.knot_row;
      if (row > 0) c.y_knot = knot_rows[ux(row - 1)];
    } else if (!is_girder) {
      expression_stack_t stack;
      bool err = false;
      std::string err_str;
      expression_string_to_stack(e.expr, stack, c.n_stk, err, err_str);
      if (err) {
        parser_error(err_str, "FOR ELEMENT: " + ele.name, "EXPRESSION: " + trimmed(e.expr));
      } else {
        c.stack = std::move(stack.v);
      }
    }
    pele.control.push_back(std::move(c));
  }
  err_flag = false;
}

// ---------------------------------------------------------- overlay, group

namespace {

// The slaves one entry names; `refused` when its rank was (and reported).
struct hit_list : std::vector<lat_ele_loc_struct> {
  bool refused = false;
};

// In the definitions `pele` is null: a rank there counts no line.
hit_list locate(std::string_view name, lat_struct& lat, const parser_ele_struct* pele = nullptr) {
  sim_utils::bounded_array<ele_ref_struct> hits;
  int n = 0;
  bool err = false;
  hit_list out;
  if (pele) {
    out.refused = parser_locate_eles(name, lat, hits, n, err, pele);
  } else {
    lat_ele_locator(name, lat, hits, n, &err);
  }
  out.reserve(ux(std::max(n, 0)));
  for (int i = 1; i <= n; ++i) out.push_back(hits(i).loc);
  return out;
}

// One overlay or group lord over the k-th match of every entry (k = 0: all
// matches). False when the lord could not be made.
bool make_this_overlay_group_lord(const ele_struct& def, const parser_ele_struct& pele,
                                  const std::vector<hit_list>& hits, int k, lat_struct& lat) {
  int ix_lord = 0;
  new_control(lat, ix_lord);
  init_ele(lat.ele[ux(ix_lord)], std::nullopt, std::nullopt, ix_lord, &lat.branch[0]);
  ele_equal_ele(lat.ele[ux(ix_lord)], def);

  sim_utils::bounded_array<control_struct> contrl;
  contrl.allocated = true;
  for (std::size_t j = 0; j < pele.control.size(); ++j) {
    const parser_controller_struct& pc = pele.control[j];
    const hit_list& h = hits[j];
    const std::size_t m0 = k == 0 ? 0 : ux(k - 1);
    const std::size_t m1 = k == 0 ? h.size() : ux(k);
    for (std::size_t m = m0; m < m1 && m < h.size(); ++m) {
      control_struct c;
      if (!pc.y_knot.empty()) {
        c.y_knot.allocated = true;
        c.y_knot.v = pc.y_knot;
      } else {
        c.stack.allocated = true;
        const std::size_t n = std::min(pc.stack.size(), ux(std::max(pc.n_stk, 0)));
        c.stack.v.assign(pc.stack.begin(), pc.stack.begin() + static_cast<std::ptrdiff_t>(n));
      }
      c.slave = h[m];
      c.lord = {-1, 0};
      c.attribute = sim_utils::trim_trailing(pc.attrib_name).empty() ? pele.default_attrib : pc.attrib_name;
      const ele_struct& slave = *pointer_to_ele(lat, c.slave);
      c.ix_attrib = attribute_index1(slave, c.attribute);
      if (c.ix_attrib < 1 && def.key == group) {
        const int ix = attribute_index1(lat.ele[ux(ix_lord)], c.attribute);
        if (ix > num_ele_attrib) c.ix_attrib = ix;
      }
      if (c.ix_attrib < 1) {
        parser_error("IN OVERLAY OR GROUP ELEMENT: " + def.name, "ATTRIBUTE: " + c.attribute,
                     "IS NOT A VALID ATTRIBUTE OF: " + slave.name, std::nullopt, nullptr, &pele);
        return false;
      }
      contrl.v.push_back(std::move(c));
    }
  }

  if (contrl.size() == 0) {
    --lat.n_ele_max;
    return false;
  }

  ele_struct& lord = lat.ele[ux(ix_lord)];
  bool err = false;
  if (def.key == overlay) {
    create_overlay(lord, contrl, err);
  } else {
    create_group(lord, contrl, err);
  }
  if (err) {
    parser_error("MALFORMED OVERLAY OR GROUP: " + def.name,
                 "IS TRYING TO CONTROL AN ATTRIBUTE THAT IS NOT FREE TO VARY!", std::nullopt, std::nullopt, nullptr,
                 &pele);
    return false;
  }
  lord.value[gang] = def.value[gang];
  control_bookkeeper(lat, &lord);
  return true;
}

void add_overlay_group(lat_struct& in_lat, const ele_struct& def, const parser_ele_struct& pele, lat_struct& lat) {
  std::vector<hit_list> hits;
  hits.reserve(pele.control.size());
  std::size_t n_total = 0;
  std::string missing;
  for (const parser_controller_struct& pc : pele.control) {
    hits.push_back(locate(pc.name, lat, &pele));
    if (hits.back().refused) return;
    const std::size_t n = hits.back().size();
    bool refuse = false;
    if (n == 0) {
      missing = pc.name;
      refuse = n_total > 0 || locate(pc.name, in_lat).empty();
    } else {
      refuse = !missing.empty();
    }
    if (refuse) {
      parser_error("CANNOT FIND SLAVE FOR: " + def.name, "CANNOT FIND: " + missing, std::nullopt, std::nullopt,
                   nullptr, &pele);
      return;
    }
    n_total += n;
  }
  if (n_total == 0) return;

  if (def.value[gang] != 0) {
    make_this_overlay_group_lord(def, pele, hits, 0, lat);
    return;
  }

  const std::size_t n_first = hits[0].size();
  for (std::size_t j = 1; j < hits.size(); ++j) {
    if (hits[j].size() == n_first) continue;
    const std::vector<int> counts = {static_cast<int>(n_first), static_cast<int>(hits[j].size())};
    parser_error("IN OVERLAY OR GROUP ELEMENT: " + def.name,
                 "WITH GANG = FALSE NEED ALL SLAVES WITH A GIVEN NAME TO HAVE THE SAME NUMBER OF",
                 "ELEMENTS IN THE LATTICE. BUT " + trimmed(pele.control[0].name) + " HAS \\i0\\ ELEMENTS",
                 "WHILE " + trimmed(pele.control[j].name) + " HAS \\i0\\ ELEMENTS", nullptr, &pele, false,
                 sim_utils::s_error, nullptr, &counts);
    return;
  }
  for (std::size_t k = 1; k <= n_first; ++k) {
    if (!make_this_overlay_group_lord(def, pele, hits, static_cast<int>(k), lat)) return;
  }
}

// ------------------------------------------------------------------ girders

// The search for runs of one girder definition in one branch.
class girder_search {
 public:
  girder_search(const ele_struct& def, const parser_ele_struct& pele, lat_struct& lat)
      : def_(def), pele_(pele), lat_(lat) {}

  // False when the whole pass must end (a girder could not be built).
  bool run() {
    const int n_names = static_cast<int>(pele_.control.size());
    if (pele_.is_range && n_names != 2) {
      parser_error("GIRDER HAS BAD \"ELE_START:ELE_END\" RANGE CONSTRUCT. " + def_.name, std::nullopt,
                   std::nullopt, std::nullopt, nullptr, &pele_);
      return true;
    }
    if (n_names == 0) {
      parser_error("GIRDER DOES NOT HAVE ANY ELEMENTS TO SUPPORT: " + def_.name, std::nullopt, std::nullopt,
                   std::nullopt, nullptr, &pele_);
      return true;
    }

    bool found = false;
    for (std::size_t ib = 0; ib < lat_.branch.size(); ++ib) {
      const int n_track = *lat_.branch[ib].n_ele_track;
      int last_made = -1;
      for (int s = 1; s <= n_track; ++s) {
        if (!try_start(static_cast<int>(ib), s, n_track, last_made)) continue;

        if (listed_drift_ && skipped_drift_ && !pele_.is_range) continue;
        if (collected_.size() == 0) {
          parser_error("LIST OF GIRDER SLAVES IN LATTICE FILE DOES NOT INCLUDE A NON-DRIFT ELEMENT: " + def_.name,
                       std::nullopt, std::nullopt, std::nullopt, nullptr, &pele_, false, sim_utils::s_warn);
          return true;
        }
        int ix_girder = 0;
        new_control(lat_, ix_girder);
        init_ele(lat_.ele[ux(ix_girder)], std::nullopt, std::nullopt, ix_girder, &lat_.branch[0]);
        bool err = false;
        create_girder(lat_, ix_girder, collected_, def_, err);
        if (err) {
          parser_error("ERROR CONSTRUCTING GIRDER", std::nullopt, std::nullopt, std::nullopt, nullptr, &pele_);
          --lat_.n_ele_max;
          return false;
        }
        last_made = collected_(1).slave.ix_ele;
        found = true;
      }
    }
    if (!found) {
      parser_error("FAILED TO FIND REGION IN LATTICE FOR CREATING GIRDER: " + def_.name, std::nullopt,
                   std::nullopt, std::nullopt, nullptr, &pele_, false, sim_utils::s_warn);
    }
    return true;
  }

 private:
  // True when every name was matched from start position s.
  bool try_start(int ib, int s, int n_track, int last_made) {
    ix_name_ = 1;
    next_ = s;
    travelled_ = 0;
    n_track_ = n_track;
    collected_.v.clear();
    collected_.allocated = true;
    span_end_ = -1;
    listed_drift_ = false;
    skipped_drift_ = false;
    const int n_names = static_cast<int>(pele_.control.size());
    branch_struct& branch = lat_.branch[ux(ib)];

    for (;;) {
      if (collected_.size() > 0 && collected_(1).slave.ix_ele == last_made) return false;
      if (ix_name_ > n_names) return true;
      // Once round the branch without completing the list: no run starts here.
      if (travelled_ >= n_track) return false;
      if (next_ > n_track) next_ -= n_track;
      ele_struct& ele = branch.ele[next_];
      if (girder_match_slave_element(ele, ele)) continue;
      if (ele.slave_status == super_slave && span_end_ != -1) {
        pass_over();
        continue;
      }
      if ((ele.key == drift || ele.key == marker) && ix_name_ > 1) {
        if (ele.key == drift) skipped_drift_ = true;
        pass_over();
        continue;
      }
      return false;
    }
  }

  void advance(int n = 1) {
    next_ += n;
    travelled_ += n;
  }

  void pass_over() {
    if (next_ == span_end_) span_end_ = -1;
    advance();
  }

  // The further of two span ends, measured downstream from the position
  // before the next one (ends below it lie past the wrap).
  int further(int a, int b) const {
    if (a == -1) return b;
    if (b == -1) return a;
    const int c = next_ - 1;
    if (a < c) return b >= c ? std::min(a, b) : std::max(a, b);
    return (a == c || b <= c) ? std::min(a, b) : std::max(a, b);
  }

  void collect(const ele_struct& ele) {
    const lat_ele_loc_struct loc{ele.ix_ele, ele.ix_branch};
    for (const control_struct& c : collected_.v) {
      if (c.slave == loc) return;
    }
    control_struct c;
    c.slave = loc;
    collected_.v.push_back(std::move(c));
  }

  static int last_slave_index(const ele_struct& lord) {
    const ele_struct* last = pointer_to_slave(lord, lord.n_slave);
    return last ? last->ix_ele : -1;
  }

  // Whether `ele` (reached through `ele0`) is taken for the current name.
  bool girder_match_slave_element(const ele_struct& ele, const ele_struct& ele0) {
    const std::string& name = pele_.control[ux(ix_name_ - 1)].name;
    if (sim_utils::match_wild(ele.name, name)) {
      ++ix_name_;
      if (ele.key == drift) {
        listed_drift_ = true;
      } else {
        collect(ele);
      }
    } else if (pele_.is_range && ix_name_ == 2 &&
               (ele.slave_status == minor_slave || ele.slave_status == free_k)) {
      if (ele.key != drift) collect(ele);
    } else {
      bool taken = false;
      for (int i = 1; i <= ele.n_lord; ++i) {
        const ele_struct* lord = pointer_to_lord(ele, i);
        if (!lord) continue;
        if (lord->lord_status != super_lord && lord->lord_status != multipass_lord &&
            lord->lord_status != girder_lord) {
          continue;
        }
        taken = girder_match_slave_element(*lord, ele);
        if (taken) break;
      }
      return taken;
    }

    if (ele.lord_status == super_lord) span_end_ = further(span_end_, last_slave_index(ele));
    if (ele0.lord_status == super_lord) span_end_ = further(span_end_, last_slave_index(ele0));
    if (span_end_ == -1 || pele_.is_range) advance();
    if (ele.key == girder) {
      span_end_ = -1;
      ele_struct* e1 = nullptr;
      ele_struct* e2 = nullptr;
      find_element_ends(ele, e1, e2);
      if (e2) {
        int to = e2->ix_ele + 1;
        int step = to - next_;
        if (step <= 0) step += n_track_;
        advance(step);
        next_ = to;
      }
    }
    return true;
  }

  const ele_struct& def_;
  const parser_ele_struct& pele_;
  lat_struct& lat_;
  sim_utils::bounded_array<control_struct> collected_;
  int ix_name_ = 1;
  int next_ = 1;
  int travelled_ = 0;
  int n_track_ = 0;
  int span_end_ = -1;
  bool listed_drift_ = false;
  bool skipped_drift_ = false;
};

}  // namespace

void parser_add_lord(lat_struct& in_lat, int n_ele_max, parser_lat_struct& plat, lat_struct& lat) {
  if (lat.branch.empty()) return;
  for (int i = 1; i <= n_ele_max && i < static_cast<int>(in_lat.ele.size()); ++i) {
    const ele_struct& def = in_lat.ele[ux(i)];
    if (def.key != overlay && def.key != group && def.key != girder) continue;
    if (def.ix_parse < 0 || ux(def.ix_parse) >= plat.ele.size()) continue;
    const parser_ele_struct& pele = plat.ele[ux(def.ix_parse)];
    if (def.key == girder) {
      girder_search search(def, pele, lat);
      if (!search.run()) return;
    } else {
      add_overlay_group(in_lat, def, pele, lat);
    }
  }
}

}  // namespace kesp
