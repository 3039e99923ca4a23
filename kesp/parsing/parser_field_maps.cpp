// Field-map blocks of element definitions, and the attribute values that
// hand over to them (field maps inline, from binary files or from another
// element; long-range wake splines; AC-kicker curves; REF_ORBIT;
// FIELD_OVERLAPS).

#include "kesp/parsing/parser_field_maps.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/binary_field_maps.hpp"
#include "kesp/code/create_lords.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/parser_lists.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_strings_wakes.hpp"
#include "kesp/parsing/parser_values.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/spline_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// Where the block's text is read: file name and line.
std::string source_tag() { return bp_com.line2_location.substr(0, parser_file_name_len); }

void next_word(std::string& word, std::string_view delims, char& delim, bool& delim_found, bool call_check = false) {
  int ix = 0;
  get_next_word(word, ix, delims, delim, delim_found, true, call_check);
}

// Code of a name in a name table (whole names, any case); 0 when absent.
template <std::size_t N>
int table_code(const std::array<std::string_view, N>& table, std::string_view word) {
  const std::string w = upcase(trim_trailing(word));
  for (std::size_t i = 1; i < N; ++i)
    if (upcase(table[i]) == w) return static_cast<int>(i);
  return 0;
}

// `list` afresh, allocated with n default entries.
template <class T>
void renew(sim_utils::bounded_array<T>& list, int n) {
  list = {};
  list.allocated = true;
  list.v.resize(static_cast<std::size_t>(n));
}

// A real literal (integer forms and D exponents included).
bool literal_value(std::string_view word, double& value) {
  if (word.empty() || !is_real(word)) return false;
  std::string s(word);
  for (char& c : s)
    if (c == 'd' || c == 'D') c = 'E';
  char* end = nullptr;
  value = std::strtod(s.c_str(), &end);
  return end != s.c_str();
}

// MASTER_PARAMETER's value word: NONE, or an attribute of the element
// stored in its value array. False for anything else.
bool master_parameter_slot(const ele_struct& ele, std::string_view word, int& slot) {
  if (word == "NONE") {
    slot = 0;
    return true;
  }
  const int ix = attribute_index1(ele, word);
  if (ix < 1 || ix > num_ele_attrib) return false;
  slot = ix;
  return true;
}

// "BAD NAME FOR ..." of the Cartesian, cylindrical and Taylor blocks.
bool read_master_parameter(const ele_struct& ele, int& slot, char& delim, bool& delim_found) {
  std::string word;
  next_word(word, ",}", delim, delim_found);
  if (master_parameter_slot(ele, word, slot)) return true;
  parser_error("BAD NAME FOR \"MASTER_PARAMETER = <NAME>\" CONSTRUCT", "FOUND IN ELEMENT: " + ele.name);
  return false;
}

// The data of two shared lists, the part that sharing must keep. This one
// serves the term lists (Cartesian and cylindrical).
template <class Rec>
bool same_data(const Rec& a, const Rec& b) {
  return a.term.lb == b.term.lb && a.term.v == b.term.v;
}
bool same_data(const grid_field_pt_struct& a, const grid_field_pt_struct& b) {
  return a.pt.lb == b.pt.lb && a.pt.ub == b.pt.ub && a.pt.v == b.pt.v;
}
bool same_data(const taylor_field_plane_struct& a, const taylor_field_plane_struct& b) {
  if (a.plane.lb != b.plane.lb || a.plane.size() != b.plane.size()) return false;
  for (std::size_t i = 0; i < a.plane.v.size(); ++i)
    for (std::size_t j = 0; j < 3; ++j)
      if (a.plane.v[i].field[j].term.v != b.plane.v[i].field[j].term.v) return false;
  return true;
}

auto& map_list(ele_struct& ele, const cartesian_map_struct*) { return ele.cartesian_map; }
auto& map_list(ele_struct& ele, const cylindrical_map_struct*) { return ele.cylindrical_map; }
auto& map_list(ele_struct& ele, const grid_field_struct*) { return ele.grid_field; }
auto& map_list(ele_struct& ele, const taylor_field_struct*) { return ele.taylor_field; }

// An earlier element's map of this kind from the same place of the same file
// takes the place of this map's own list. Equal tags alone do not make equal
// maps (two definitions on one line share a tag), so the data must agree too.
// The walk is the one of find_matching_fieldmap: branches before this
// element's, then its own branch up to it; within an element, its maps in
// order.
template <class Map>
void share_with_earlier_map(Map& map, ele_struct& ele) {
  if (!map.ptr || !ele.branch || !ele.branch->lat) return;
  const std::string_view tag = trim_trailing(map.ptr->file);
  lat_struct& lat = *ele.branch->lat;
  const int ib_ele = ele.branch->ix_branch;
  for (int ib = 0; ib <= ib_ele && ib < static_cast<int>(lat.branch.size()); ++ib) {
    branch_struct& branch = lat.branch[static_cast<std::size_t>(ib)];
    if (!branch.ele) continue;
    const int n_max = branch.n_ele_max ? std::min(*branch.n_ele_max, branch.ele.ubound()) : branch.ele.ubound();
    for (int ie = 1; ie <= n_max; ++ie) {
      ele_struct& e = branch.ele[ie];
      if (ib == ib_ele && (&e == &ele || ie == ele.ix_ele)) return;
      auto& list = map_list(e, &map);
      if (!list.allocated) continue;
      for (auto& found : list.v) {
        if (!found.ptr || found.ptr.get() == map.ptr.get() || trim_trailing(found.ptr->file) != tag ||
            !same_data(*found.ptr, *map.ptr))
          continue;
        if (map.ptr.counted() && --map.ptr->n_link == 0) delete map.ptr.get();
        ++found.ptr->n_link;
        map.ptr.reset(found.ptr.get());
        return;
      }
    }
  }
}

// R0 = (x, y, z) of the Cartesian, cylindrical and Taylor blocks.
bool read_r0(std::array<double, 3>& r0, bool exact, const ele_struct& ele, lat_struct& lat, char& delim,
             bool& delim_found) {
  if (!parse_real_list(lat, ele.name + " GRID_FIELD", r0, exact)) return false;
  return expect_one_of(",}", false, ele, delim, delim_found);
}

// ELE_ANCHOR_PT or FIELD_TYPE (`component`) of the Cartesian and Taylor blocks.
template <class Map>
bool read_anchor_or_field_type(Map& map, const std::string& component, const ele_struct& ele, char& delim,
                               bool& delim_found) {
  std::string word;
  next_word(word, ",}", delim, delim_found);
  const bool anchor = component == "ELE_ANCHOR_PT";
  const int code = anchor ? table_code(anchor_pt_name, word) : table_code(em_field_type_name, word);
  if (code == 0) {
    parser_error("UNKNKOWN " + component + " VALUE:" + word, "IN ELEMENT: " + ele.name);
    return false;
  }
  (anchor ? map.ele_anchor_pt : map.field_type) = code;
  return true;
}

// A logical value word of the grid and Taylor blocks; false when refused.
bool read_logical_word(bool& value, std::string& word, char& delim, bool& delim_found) {
  next_word(word, ":,=()", delim, delim_found);
  int iostat = -1;
  const bool v = evaluate_logical(word, iostat);
  if (iostat != 0 || word.empty()) return false;
  value = v;
  return true;
}

// ------------------------------------------------------------ Cartesian

bool read_cartesian_term(cartesian_map_struct& ct_map, const ele_struct& ele, lat_struct& lat, char& delim,
                         bool& delim_found) {
  cartesian_map_term_struct& rec = *ct_map.ptr;
  if (!rec.term.allocated || rec.term.v.empty()) {
    rec.term = {};
    rec.term.allocated = true;
    rec.file = source_tag();
  }
  rec.term.v.emplace_back();
  cartesian_map_term1_struct& tm = rec.term.v.back();

  if (!expect_this("{", false, false, "AFTER \"TERM =\" IN CARTESIAN_MAP DEFINITION", ele, delim, delim_found))
    return false;
  const std::string context = ele.name + " CARTESIAN_MAP TERM";
  for (double* v : {&tm.coef, &tm.kx, &tm.ky, &tm.kz, &tm.x0, &tm.y0, &tm.phi_z}) {
    bool err = true;
    parse_evaluate_value(context, *v, lat, delim, delim_found, err, ",");
    if (err) return false;
  }
  bool err = true;
  const std::span<const std::string_view> families(cartesian_map_family_name.data() + 1,
                                                   cartesian_map_family_name.size() - 1);
  get_switch("FAMILY", families, tm.family, err, ele, delim, delim_found);
  if (err) return false;
  if (!expect_this("}", true, false, "AFTER \"FAMILY\" SWITCH", ele, delim, delim_found)) return false;
  if (!expect_one_of(",}", false, ele, delim, delim_found)) return false;

  const double kx2 = tm.kx * tm.kx, ky2 = tm.ky * tm.ky, kz2 = tm.kz * tm.kz;
  const double tol = 1e-5 * (kx2 + ky2 + kz2);
  if (std::abs(ky2 - kx2 - kz2) < tol) {
    tm.form = hyper_y;
  } else if (std::abs(kx2 + ky2 - kz2) < tol) {
    tm.form = hyper_xy;
  } else if (std::abs(kx2 - ky2 - kz2) < tol) {
    tm.form = hyper_x;
  } else {
    parser_error("CARTESIAN_MAP TERM DOES NOT HAVE CONSISTANT Kx, Ky, and Kz", "FOR ELEMENT: " + ele.name);
    return false;
  }
  return true;
}

// ---------------------------------------------------------- cylindrical

bool read_cylindrical_coefs(cylindrical_map_struct& cl_map, const std::string& component, const ele_struct& ele,
                            bool& first_list, char& delim, bool& delim_found) {
  cylindrical_map_term_struct& rec = *cl_map.ptr;
  if (first_list) {
    rec.file = source_tag();
    first_list = false;
  }
  std::string word;
  next_word(word, ",({", delim, delim_found);
  if (!word.empty() || delim != '(') {
    parser_error("NO \"(\" FOUND AFTER \"" + component + " =\" ", "IN ELEMENT: " + ele.name);
    return false;
  }

  std::vector<double> values;
  values.reserve(1024);
  for (;;) {
    next_word(word, "{},()", delim, delim_found);
    double v = 0;
    if (!literal_value(word, v) || !delim_found || (delim != ',' && delim != ')')) {
      parser_error("ERROR PARSING CYLINDRICAL_MAP ARRAY: " + component, "IN ELEMENT: " + ele.name);
      return false;
    }
    if (static_cast<int>(values.size()) == max_cylindrical_map_values) {
      parser_error("ARRAY SIZE MISMATCH FOR: " + component, "IN CYLINDRICAL_MAP DEFINITION IN ELEMENT: " + ele.name);
      return false;
    }
    values.push_back(v);
    if (delim == ')') break;
  }

  const int n = static_cast<int>(values.size());
  if (rec.term.allocated && !rec.term.v.empty()) {
    if (rec.term.size() != n) {
      parser_error("ARRAY SIZE MISMATCH FOR: " + component, "IN CYLINDRICAL_MAP DEFINITION IN ELEMENT: " + ele.name);
      return false;
    }
  } else {
    renew(rec.term, n);
  }

  const bool imag = component.ends_with("IM");
  const bool e_part = component[0] == 'E';
  auto part = [&](cylindrical_map_term1_struct& t) -> double {
    const std::complex<double>& c = e_part ? t.e_coef : t.b_coef;
    return imag ? c.imag() : c.real();
  };
  for (auto& t : rec.term.v) {
    if (part(t) != 0) {
      parser_error("DUPLICATE ARRAY FOR: " + component, "IN CYLINDRICAL_MAP IN ELEMENT: " + ele.name);
      return false;
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::complex<double>& c = e_part ? rec.term.v[i].e_coef : rec.term.v[i].b_coef;
    if (imag)
      c.imag(c.imag() + values[i]);
    else
      c.real(c.real() + values[i]);
  }

  next_word(word, "{}=,()", delim, delim_found);
  if (!word.empty() || !delim_found || (delim != ',' && delim != '}')) {
    parser_error("BAD " + component + " = (...) CONSTRUCT",
                 "FOUND IN CYLINDRICAL_MAP DEFINITION IN ELEMENT: " + ele.name);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- grid

struct grid_pt_work {
  std::array<int, 3> ix{1, 1, 1};
  std::array<std::complex<double>, 6> field{};
};

bool read_grid_point(grid_field_struct& g_field, std::vector<grid_pt_work>& pts, const ele_struct& ele,
                     lat_struct& lat, char& delim, bool& delim_found) {
  const std::string where = "FOUND IN GRID_FIELD DEFINITION FOR ELEMENT: " + ele.name;
  if (pts.empty()) g_field.ptr->file = source_tag();
  if (pts.capacity() == 0) pts.reserve(1024);
  pts.emplace_back();
  grid_pt_work& pt = pts.back();

  if (delim_found) bp_com.parse_line = std::string(1, delim) + bp_com.parse_line;
  if (!parse_integer_list(ele.name + " GRID_FIELD PT", lat, pt.ix, false)) return false;

  std::string word, word2;
  char d2 = ' ';
  bool found2 = false;
  next_word(word, "{}=,()", delim, delim_found);
  next_word(word2, "{}=,()", d2, found2);
  const bool eq_ok = word.empty() && delim_found && delim == '=';
  delim = d2;
  delim_found = found2;
  if (!eq_ok || !word2.empty() || !delim_found || delim != '(') {
    parser_error("BAD GRID_FIELD PT CONSTRUCT, NO  = \"(\" ", where);
    return false;
  }

  int n_comp = 0;
  for (;;) {
    next_word(word, ",()", delim, delim_found);
    std::complex<double> value;
    double re = 0, im = 0;
    if (literal_value(word, re)) {
      value = {re, 0};
    } else if (word.empty() && delim_found && delim == '(') {
      std::string w1, w2;
      char d1 = ' ';
      bool f1 = false;
      next_word(w1, ",", d1, f1);
      next_word(w2, ")", delim, delim_found);
      if (!literal_value(w1, re) || !f1 || d1 != ',' || !literal_value(w2, im) || !delim_found || delim != ')') {
        parser_error("BAD COMPLEX COMPONENT CONSTRUCT", where);
        return false;
      }
      value = {re, im};
      next_word(word, ",)", delim, delim_found);
    } else {
      // A name or an empty place would silently read as zero.
      parser_error("BAD GRID_FIELD PT COMPONENT: " + word, where);
      return false;
    }
    ++n_comp;
    if (n_comp <= 6) pt.field[static_cast<std::size_t>(n_comp - 1)] = value;
    if (!delim_found || (delim != ',' && delim != ')')) {
      parser_error("BAD GRID_FIELD PT CONSTRUCT, NO \",\" BETWEEN FIELD COMPONENTS", where);
      return false;
    }
    if (delim == ')') break;
  }

  if (n_comp == 3 && g_field.field_type == mixed) {
    parser_error("FIELD_GRID WITH FIELD_TYPE = MIXED IN ELEMENT: " + ele.name, "DOES NOT SPECIFY BOTH E AND B FIELDS.");
    return false;
  }
  if (n_comp == 6 && g_field.field_type != mixed) {
    parser_error("FIELD_GRID WITH FIELD_TYPE = ELECTRIC OR MAGNETIC IN ELEMENT: " + ele.name,
                 "CANNOT SPECIFY BOTH E AND B FIELDS.");
    return false;
  }
  if (n_comp != 3 && n_comp != 6) {
    parser_error("FIELD_GRID IN ELEMENT: " + ele.name,
                 "DOES NOT HAVE THE CORRECT NUMBER OF FIELD COMPOENTS IN PT = (...) CONSTRUCT");
    return false;
  }
  return expect_one_of(",}", false, ele, delim, delim_found);
}

bool build_grid_points(grid_field_struct& g_field, const std::vector<grid_pt_work>& pts, const ele_struct& ele) {
  const std::string where = "FOUND IN GRID_FIELD DEFINITION FOR ELEMENT: " + ele.name;
  const int geom = g_field.geometry;
  const int dim = geom >= 1 && geom < static_cast<int>(grid_field_dimension.size())
                      ? grid_field_dimension[static_cast<std::size_t>(geom)]
                      : 0;
  if (dim != 2 && dim != 3) {
    parser_error("BAD GRID_FIELD DIMENSION", where);
    return false;
  }
  grid_field_pt_struct& rec = *g_field.ptr;
  rec.pt = {};
  if (pts.empty()) return true;

  std::array<int, 3> lo = pts[0].ix, hi = pts[0].ix;
  for (const auto& p : pts)
    for (std::size_t d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], p.ix[d]);
      hi[d] = std::max(hi[d], p.ix[d]);
    }
  long long n_cells = 1;
  for (std::size_t d = 0; d < 3; ++d) {
    n_cells *= static_cast<long long>(hi[d]) - lo[d] + 1;
    if (n_cells > max_grid_field_cells) {
      parser_error("GRID_FIELD ARRAY HAS MORE THAN 100000000 POINTS", where);
      return false;
    }
  }
  rec.pt.resize(lo, hi);

  if (static_cast<long long>(pts.size()) != n_cells) {
    out_io(s_warn, bp_com.parser_name,
           {"Note: Number of grid_field points (\\i0\\) in the file not equal to grid_field array size "
            "(\\i0\\:\\i0\\, \\i0\\:\\i0\\, \\i0\\:\\i0\\).",
            "for element: " + ele.name},
           out_io_nums{.i_array = std::vector<int>{static_cast<int>(pts.size()), lo[0], hi[0], lo[1], hi[1], lo[2],
                                                   hi[2]}});
  }

  const bool magnetic_only = g_field.field_type == magnetic;
  for (const auto& p : pts) {
    grid_field_pt1_struct& cell = rec.pt(p.ix[0], p.ix[1], p.ix[2]);
    cell = {};
    for (std::size_t i = 0; i < 3; ++i) {
      if (magnetic_only) {
        cell.b[i] = p.field[i];
      } else {
        cell.e[i] = p.field[i];
        cell.b[i] = p.field[i + 3];
      }
    }
  }
  return true;
}

// -------------------------------------------------------------- Taylor

bool read_taylor_plane(taylor_field_struct& t_field, const ele_struct& ele, lat_struct& lat, char& delim,
                       bool& delim_found) {
  taylor_field_plane_struct& rec = *t_field.ptr;
  if (!expect_this("(", true, false, "AFTER \"PLANE\" IN TAYLOR_FIELD DEFINITION", ele, delim, delim_found))
    return false;
  std::string word;
  int ix_word = 0;
  int ix_plane = 0;
  bool err = true;
  parser_get_integer(ix_plane, word, ix_word, delim, delim_found, err, "BAD PLANE INDEX IN TAYLOR_FIELD",
                     "FOR ELEMENT: " + ele.name);
  if (err) return false;
  if (!expect_this(")={", true, false, "AFTER \"PLANE(IX\" IN TAYLOR_FIELD DEFINITION", ele, delim, delim_found))
    return false;

  if (rec.plane.allocated && !rec.plane.v.empty()) {
    if (ix_plane != rec.plane.ubound() + 1) {
      parser_error("PLANE INDEX OUT OF ORDER IN TAYLOR_FIELD DEFININITION", "FOR ELEMENT: " + ele.name);
      return false;
    }
    rec.plane.v.emplace_back();
  } else {
    rec.file = source_tag();
    rec.plane = {};
    rec.plane.allocated = true;
    rec.plane.lb = ix_plane;
    rec.plane.v.emplace_back();
  }
  taylor_field_plane1_struct& plane = rec.plane.v.back();

  const std::string context = "FOR PLANE TAYLOR TERM IN TAYLOR_FIELD DEFINITION";
  for (;;) {
    if (!expect_this("{", false, false, context, ele, delim, delim_found)) return false;
    next_word(word, ":{}=,()", delim, delim_found);
    if (!expect_this(":", true, false, context, ele, delim, delim_found)) return false;
    int i_field = 0;
    if (word == "BX") i_field = 1;
    else if (word == "BY") i_field = 2;
    else if (word == "BZ") i_field = 3;
    else {
      parser_error("BAD \"OUT\" COMPONENT: " + word, "IN TERM FOR TAYLOR_FIELD IN ELEMENT: " + ele.name);
      return false;
    }
    double coef = 0;
    parse_evaluate_value(ele.name, coef, lat, delim, delim_found, err, ",|");
    if (err) return false;

    std::array<int, 2> expn{0, 0};
    if (delim == '|') {
      std::string& line = bp_com.parse_line;
      const std::size_t close = line.find('}');
      const bool constant = close != std::string::npos && trim_trailing(line.substr(0, close)).empty();
      if (constant) {
        line.erase(0, close + 1);
        delim = '}';
        delim_found = true;
      } else {
        for (int n_word = 0; n_word < 100 && delim != '}'; ++n_word) {
          int v = 0;
          parser_get_integer(v, word, ix_word, delim, delim_found, err, "BAD EXPONENT", "FOR ELEMENT: " + ele.name);
          if (err) return false;
          if (!expect_one_of("} ", true, ele, delim, delim_found)) return false;
          for (const char c : trim_trailing(word)) {
            if (c != '1' && c != '2') {
              parser_error("BAD EXPONENT VALUE FOR TAYLOR ELEMENT IN TAYLOR_FIELD DEPFINITION IN: " + ele.name);
              return false;
            }
            ++expn[c == '1' ? 0 : 1];
          }
        }
      }
    } else {
      parser_get_integer(expn[0], word, ix_word, delim, delim_found, err, "BAD EXPONENT", "FOR ELEMENT: " + ele.name);
      if (err) return false;
      if (!delim_found || delim != ' ') {
        parser_error("BAD DELIMITOR", "FOR ELEMENT: " + ele.name);
        return false;
      }
      parser_get_integer(expn[1], word, ix_word, delim, delim_found, err, "BAD EXPONENT", "FOR ELEMENT: " + ele.name);
      if (err) return false;
      if (!expect_one_of("}", true, ele, delim, delim_found)) return false;
    }
    add_em_taylor_term(plane.field[static_cast<std::size_t>(i_field - 1)], coef, expn);

    if (!expect_one_of("},", false, ele, delim, delim_found)) return false;
    if (delim == '}') break;
  }
  return expect_one_of("},", false, ele, delim, delim_found);
}

// ------------------------------------------------- attribute-value helpers

// The rest of a value after its list: nothing, then "," or the end.
bool value_ends_here(const ele_struct& ele, char& delim, bool& delim_found) {
  return expect_one_of(", ", false, ele, delim, delim_found);
}

// A table of the AC kicker (`columns` numbers a row) that ends the value. The
// element gets its AC kicker record only once the table is read whole.
bool read_ac_kicker_table(attribute_item_struct& item, std::string_view what, int columns, array2d<double>& table,
                          char& delim, bool& delim_found) {
  ele_struct& ele = *item.ele;
  if (!parse_real_lists(*item.lat, ele, trimmed(ele.name).append(what), table, columns)) return false;
  if (!value_ends_here(ele, delim, delim_found)) return false;
  if (!ele.ac_kick) ele.ac_kick = std::make_unique<ac_kicker_struct>();
  return true;
}

template <class Map>
Map& append_map(sim_utils::bounded_array<Map>& list) {
  if (!list.allocated) {
    list = {};
    list.allocated = true;
  }
  list.v.emplace_back();  // moves the maps there, so their links stay counted
  return list.v.back();
}

template <class Map, class Reader>
bool read_binary_map(std::string_view file, const ele_struct& ele, Map& map, Reader reader) {
  bool push_err = true;
  parser_file_stack("push", file, nullptr, &push_err, false);
  if (push_err) return false;
  const std::string full = parse_context.file[static_cast<std::size_t>(parse_context.i_level)].full_name;
  bool err = true;
  // Opened as the parser opens its text files: the status taken on the open
  // file and the sum from the bytes read.
  reader(full, ele, map, err, [](int unit) { parser_note_opened(unit); });
  parser_file_stack("pop");
  return !err;
}

}  // namespace

// ------------------------------------------------------------- the blocks

void parse_cartesian_map(cartesian_map_struct& ct_map, ele_struct& ele, lat_struct& lat, char& delim,
                         bool& delim_found, bool& err_flag) {
  err_flag = true;
  if (!ct_map.ptr) ct_map.ptr.reset(new cartesian_map_term_struct{});
  ct_map.ptr->file = source_tag();
  if (ele.key == wiggler) ct_map.master_parameter = polarity;

  std::string word;
  for (;;) {
    next_word(word, "{}=,()", delim, delim_found, true);
    if (!expect_this("=", true, false, "IN CARTESIAN_MAP DEFINITION", ele, delim, delim_found)) return;
    bool err = false;
    if (word.empty()) {
      parser_error("MANGLED CARTESIAN_MAP DEFINITION FOR ELEMENT: " + ele.name);
      return;
    } else if (word == "FIELD_SCALE") {
      parse_evaluate_value(ele.name, ct_map.field_scale, lat, delim, delim_found, err, ",}");
    } else if (word == "R0") {
      if (!read_r0(ct_map.r0, true, ele, lat, delim, delim_found)) return;
    } else if (word == "MASTER_PARAMETER") {
      if (!read_master_parameter(ele, ct_map.master_parameter, delim, delim_found)) return;
    } else if (word == "ELE_ANCHOR_PT" || word == "FIELD_TYPE") {
      if (!read_anchor_or_field_type(ct_map, word, ele, delim, delim_found)) return;
    } else if (word == "TERM") {
      if (!read_cartesian_term(ct_map, ele, lat, delim, delim_found)) return;
    } else {
      parser_error("UNKNOWN CARTESIAN_MAP COMPONENT: " + word, "FOR ELEMENT: " + ele.name);
      return;
    }
    if (delim == '}') break;
  }

  if (!expect_one_of(", ", false, ele, delim, delim_found)) return;
  err_flag = false;
  share_with_earlier_map(ct_map, ele);
}

void parse_cylindrical_map(cylindrical_map_struct& cl_map, ele_struct& ele, lat_struct& lat, char& delim,
                           bool& delim_found, bool& err_flag) {
  err_flag = true;
  if (!cl_map.ptr) cl_map.ptr.reset(new cylindrical_map_term_struct{});
  cl_map.ptr->file = source_tag();

  std::string word;
  int ix_word = 0;
  bool first_list = true;
  for (;;) {
    next_word(word, "{}=,()", delim, delim_found, true);
    bool err = false;
    if (word.empty()) {
      parser_error("MANGLED CYLINDRICAL_MAP DEFINITION FOR ELEMENT: " + ele.name);
      return;
    } else if (word == "DPHI0_REF") {
      parser_error("THE ATTRIBUTE NAME \"DPHI0_REF\" HAS BEEN CHANGED TO \"PHI0_FIELDMAP\"",
                   "PLEASE MAKE THE CHANGE IN THE LATTICE FILE.");
    } else if (word == "PHI0_FIELDMAP") {
      parse_evaluate_value(ele.name, cl_map.phi0_fieldmap, lat, delim, delim_found, err, ",}");
    } else if (word == "THETA0_AZIMUTH") {
      parse_evaluate_value(ele.name, cl_map.theta0_azimuth, lat, delim, delim_found, err, ",}");
    } else if (word == "FIELD_SCALE") {
      parse_evaluate_value(ele.name, cl_map.field_scale, lat, delim, delim_found, err, ",}");
    } else if (word == "DZ") {
      parse_evaluate_value(ele.name, cl_map.dz, lat, delim, delim_found, err, ",}");
    } else if (word == "R0") {
      if (!equal_sign_here(ele, delim)) return;
      if (!read_r0(cl_map.r0, true, ele, lat, delim, delim_found)) return;
    } else if (word == "M") {
      parser_get_integer(cl_map.m, word, ix_word, delim, delim_found, err, "BAD CYLINDRICAL_MAP M CONSTRUCT",
                         "IN ELEMENT: " + ele.name);
    } else if (word == "HARMONIC") {
      parser_get_integer(cl_map.harmonic, word, ix_word, delim, delim_found, err,
                         "BAD CYLINDRICAL_MAP HARMONIC CONSTRUCT", "IN ELEMENT: " + ele.name);
    } else if (word == "MASTER_PARAMETER") {
      if (!read_master_parameter(ele, cl_map.master_parameter, delim, delim_found)) return;
    } else if (word == "ELE_ANCHOR_PT") {
      const std::string component = word;
      if (delim != '=') {
        parser_error("NO \"=\" SIGN FOUND AFTER ELE_ANCHOR_PT " + component, "IN ELEMENT: " + ele.name);
        return;
      }
      next_word(word, ",}", delim, delim_found);
      const int code = table_code(anchor_pt_name, word);
      if (code == 0) {
        parser_error("UNKNKOWN ELE_ANCHOR_PT " + component + ": " + word, "FOUND IN ELEMENT: " + ele.name);
        return;
      }
      cl_map.ele_anchor_pt = code;
    } else if (word == "E_COEF_RE" || word == "E_COEF_IM" || word == "B_COEF_RE" || word == "B_COEF_IM") {
      const std::string component = word;
      if (!read_cylindrical_coefs(cl_map, component, ele, first_list, delim, delim_found)) return;
    } else {
      parser_error("UNKNOWN CYLINDRICAL_MAP COMPONENT: " + word, "FOR ELEMENT: " + ele.name);
      return;
    }
    if (delim == '}') break;
  }

  if (!expect_one_of(", ", false, ele, delim, delim_found)) return;
  err_flag = false;
  share_with_earlier_map(cl_map, ele);
}

void parse_grid_field(grid_field_struct& g_field, ele_struct& ele, lat_struct& lat, char& delim, bool& delim_found,
                      bool& err_flag) {
  err_flag = true;
  if (!g_field.ptr) g_field.ptr.reset(new grid_field_pt_struct{});
  g_field.ptr->file = source_tag();
  const std::string where = "FOUND IN GRID_FIELD DEFINITION FOR ELEMENT: " + ele.name;

  std::vector<grid_pt_work> pts;
  std::string word;
  int ix_word = 0;
  for (;;) {
    next_word(word, "{}=,()", delim, delim_found, true);
    bool err = false;
    if (word.empty()) {
      parser_error("MANGLED GRID_FIELD DEFINITION FOR ELEMENT: " + ele.name);
      return;
    } else if (word == "PHI0_FIELDMAP") {
      parse_evaluate_value(ele.name, g_field.phi0_fieldmap, lat, delim, delim_found, err, ",}");
    } else if (word == "FIELD_SCALE") {
      parse_evaluate_value(ele.name, g_field.field_scale, lat, delim, delim_found, err, ",}");
    } else if (word == "HARMONIC") {
      parser_get_integer(g_field.harmonic, word, ix_word, delim, delim_found, err,
                         "BAD GRID_FIELD HARMONIC CONSTRUCT", "IN ELEMENT: " + ele.name);
    } else if (word == "MASTER_PARAMETER") {
      next_word(word, ",}", delim, delim_found);
      if (!master_parameter_slot(ele, word, g_field.master_parameter)) {
        parser_error("BAD NAME FOR GRID_FIELD MASTER_PARAMETER", "FOUND IN ELEMENT: " + ele.name);
        return;
      }
    } else if (word == "FIELD_TYPE" || word == "ELE_ANCHOR_PT" || word == "GEOMETRY") {
      const std::string component = word;
      if (!equal_sign_here(ele, delim)) return;
      next_word(word, ",}", delim, delim_found);
      int code = 0;
      if (component == "FIELD_TYPE") code = table_code(em_field_type_name, word);
      else if (component == "ELE_ANCHOR_PT") code = table_code(anchor_pt_name, word);
      else code = table_code(grid_field_geometry_name, word);
      if (code == 0) {
        parser_error("UNKNKOWN GRID_FIELD " + component + ": " + word, where);
        return;
      }
      if (component == "FIELD_TYPE") g_field.field_type = code;
      else if (component == "ELE_ANCHOR_PT") g_field.ele_anchor_pt = code;
      else g_field.geometry = code;
    } else if (word == "CURVED_REF_FRAME" || word == "CURVED_COORDS") {
      if (!equal_sign_here(ele, delim)) return;
      if (!read_logical_word(g_field.curved_ref_frame, word, delim, delim_found))
        parser_error("BAD GRID_FIELD CURVED_REF_FRAME SETTING " + word, "FOR: " + ele.name);
    } else if (word == "R0") {
      if (!equal_sign_here(ele, delim)) return;
      if (!read_r0(g_field.r0, false, ele, lat, delim, delim_found)) return;
    } else if (word == "DR") {
      if (!equal_sign_here(ele, delim)) return;
      if (!parse_real_list(lat, ele.name + " GRID", g_field.dr, false)) return;
      next_word(word, ",}", delim, delim_found);
      if (!word.empty()) {
        parser_error("BAD INPUT AFTER DR DEFINITION: " + word, where);
        return;
      }
      // A spacing is a length: a negative one places the points nowhere.
      if (std::any_of(g_field.dr.begin(), g_field.dr.end(), [](double d) { return !(d >= 0); })) {
        parser_error("NEGATIVE GRID_FIELD DR: A GRID SPACING CANNOT BE NEGATIVE", where);
        return;
      }
    } else if (word == "PT") {
      if (!read_grid_point(g_field, pts, ele, lat, delim, delim_found)) return;
    } else {
      parser_error("UNKNOWN GRID_FIELD COMPONENT: " + word, "FOR ELEMENT: " + ele.name);
      return;
    }
    if (delim == '}') break;
  }

  if (!expect_one_of(", ", false, ele, delim, delim_found)) return;
  if (!build_grid_points(g_field, pts, ele)) return;
  share_with_earlier_map(g_field, ele);
  err_flag = false;
}

void parse_taylor_field(taylor_field_struct& t_field, ele_struct& ele, lat_struct& lat, char& delim,
                        bool& delim_found, bool& err_flag) {
  err_flag = true;
  if (!t_field.ptr) t_field.ptr.reset(new taylor_field_plane_struct{});
  t_field.ptr->file = source_tag();

  std::string word;
  for (;;) {
    next_word(word, "{}=,()", delim, delim_found, true);
    bool err = false;
    if (word.empty()) {
      parser_error("MANGLED GRID_FIELD DEFINITION FOR ELEMENT: " + ele.name);
      return;
    } else if (word == "FIELD_SCALE") {
      parse_evaluate_value(ele.name, t_field.field_scale, lat, delim, delim_found, err, ",}");
    } else if (word == "DZ") {
      parse_evaluate_value(ele.name, t_field.dz, lat, delim, delim_found, err, ",}");
    } else if (word == "R0") {
      if (!equal_sign_here(ele, delim)) return;
      if (!read_r0(t_field.r0, true, ele, lat, delim, delim_found)) return;
    } else if (word == "MASTER_PARAMETER" || word == "ELE_ANCHOR_PT" || word == "FIELD_TYPE") {
      const std::string component = word;
      if (delim != '=') {
        parser_error("NO \"=\" SIGN FOUND AFTER " + component, "IN ELEMENT: " + ele.name);
        return;
      }
      if (component == "MASTER_PARAMETER") {
        if (!read_master_parameter(ele, t_field.master_parameter, delim, delim_found)) return;
      } else if (!read_anchor_or_field_type(t_field, component, ele, delim, delim_found)) {
        return;
      }
    } else if (word == "CURVED_REF_FRAME" || word == "CURVED_COORDS") {
      if (!equal_sign_here(ele, delim)) return;
      if (!read_logical_word(t_field.curved_ref_frame, word, delim, delim_found))
        parser_error("BAD TAYLOR_FIELD CURVED_REF_FRAME SETTING " + word, "FOR: " + ele.name);
    } else if (word == "CANONICAL_TRACKING") {
      if (!equal_sign_here(ele, delim)) return;
      if (!read_logical_word(t_field.canonical_tracking, word, delim, delim_found))
        parser_error("BAD TAYLOR_FIELD CANONICAL_TRACKING SETTING " + word, "FOR: " + ele.name);
    } else if (word == "PLANE") {
      if (!read_taylor_plane(t_field, ele, lat, delim, delim_found)) return;
    } else {
      parser_error("UNKNOWN GRID_FIELD COMPONENT: " + word, "FOR ELEMENT: " + ele.name);
      return;
    }
    if (delim == '}') break;
  }

  if (!expect_one_of(", ", false, ele, delim, delim_found)) return;
  share_with_earlier_map(t_field, ele);
  err_flag = false;
}

void add_this_taylor_term(ele_struct& ele, int& i_out, double coef, const std::array<int, 6>& expn) {
  if (i_out >= 100) {
    i_out -= 100;
    // The spin map has components 0 to 3 only.
    if (i_out > 3) {
      parser_error("\"OUT\" VALUE IN SPIN TAYLOR TERM NOT IN RANGE (100 - 103)", "FOR TAYLOR ELEMENT: " + ele.name);
      return;
    }
    add_taylor_term(ele.spin_taylor[static_cast<std::size_t>(i_out)], coef, expn, true);
    return;
  }
  if (i_out < 1 || i_out > 6) {
    parser_error("\"OUT\" VALUE IN TAYLOR TERM NOT IN RANGE (1 - 6)", "FOR TAYLOR ELEMENT: " + ele.name);
    return;
  }
  add_taylor_term(ele.taylor[static_cast<std::size_t>(i_out - 1)], coef, expn, true);
}

// ------------------------------------------------ the attribute values

void parse_field_map_attribute(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  err_flag = true;
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;
  const std::string name = trimmed(item.attrib_word);
  const std::string after = "AFTER \"" + name + "\"";

  if (!expect_this("=", true, true, after, ele, delim, delim_found)) return;
  std::string word;
  int ix_word = 0;
  // A file name keeps its case; the rest of the word is compared upper case.
  get_next_word(word, ix_word, "[],(){}", delim, delim_found, false, true);
  const std::string original = word;
  word = sim_utils::upcase(word);

  const int kind = name == "CARTESIAN_MAP"     ? cartesian_map
                   : name == "CYLINDRICAL_MAP" ? cylindrical_map
                   : name == "GRID_FIELD"      ? grid_field
                                               : taylor_field;

  if (delim == '[') {
    ele_struct* from = parser_find_ele_for_attrib_transfer(name, word, lat, ele, delim, delim_found);
    if (from == nullptr) return;
    auto any = [](const auto& list) { return list.allocated && list.size() > 0; };
    const bool has = kind == cartesian_map     ? any(from->cartesian_map)
                     : kind == cylindrical_map ? any(from->cylindrical_map)
                     : kind == grid_field      ? any(from->grid_field)
                                               : any(from->taylor_field);
    if (!has) {
      parser_error("NO " + name + " ASSOCIATED WITH LATTICE ELEMENT: " + word);
      return;
    }
    transfer_fieldmap(*from, ele, kind);
    err_flag = false;
    return;
  }

  const bool cavity = ele.key == rfcavity || ele.key == lcavity;
  const bool binary = word.starts_with("BINARY::");
  // The file name is kept whole, however long, in the case it was written.
  const std::string file = binary ? original.substr(8) : std::string{};
  if (!binary && !expect_this("{", true, true, after, ele, delim, delim_found)) return;

  bool ok = false;
  // The new map is read from its file or parsed from the block (which gives
  // it its data record).
  auto add = [&](auto& list, auto reader, std::string_view read_error, auto parse_block) {
    auto& m = append_map(list);
    if (binary) {
      ok = read_binary_map(file, ele, m, reader);
      if (!ok) parser_error(read_error);
      return;
    }
    // A cavity's map starts at harmonic 1, for the kinds that have one.
    if constexpr (requires { m.harmonic; }) {
      if (cavity) m.harmonic = 1;
    }
    parse_block(m, ele, lat, delim, delim_found, err_flag);
  };
  switch (kind) {
    case cartesian_map:
      add(ele.cartesian_map, read_binary_cartesian_map, "ERROR READING BINARY CARTESIAN_MAP FILE.",
          parse_cartesian_map);
      break;
    case cylindrical_map:
      add(ele.cylindrical_map, read_binary_cylindrical_map, "ERROR READING BINARY CYLINDIRCAL_MAP FILE.",
          parse_cylindrical_map);
      break;
    case grid_field:
      add(ele.grid_field, read_binary_grid_field, "ERROR READING BINARY GRID_FIELD FILE.", parse_grid_field);
      break;
    default:
      add(ele.taylor_field, read_binary_taylor_field, "ERROR READING BINARY TAYLOR_FIELD FILE.", parse_taylor_field);
      break;
  }
  if (binary) {
    if (!ok) return;
    err_flag = false;
  }
  if (ele.key == wiggler || ele.key == undulator) {
    ele.field_calc = fieldmap;
    // The model's methods the map does not take give way to the map's own
    // defaults, so that what the lattice holds is trackable as read.
    if (method_misfit(ele, sim_utils::not_set_species) == "TRACKING_METHOD") ele.tracking_method = runge_kutta;
    if (method_misfit(ele, sim_utils::not_set_species) == "MAT6_CALC_METHOD") ele.mat6_calc_method = tracking;
  }
}

void parse_lr_wake_spline_attribute(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  err_flag = true;
  ele_struct& ele = *item.ele;
  if (ele.wake) {
    auto& splines = ele.wake->lr_wake_spline;
    if (!splines.allocated) {
      splines = {};
      splines.allocated = true;
    }
    splines.v.emplace_back();
  } else {
    init_wake(ele.wake, 0, 0, 0, 1);
  }
  if (!expect_this("{", false, true, "AFTER \"LR_WAKE_SPLINE\"", ele, delim, delim_found)) return;
  parse_wake_lr_spline(ele.wake->lr_wake_spline.v.back(), ele, *item.lat, delim, delim_found, err_flag);
}

void parse_ac_kicker_amp_vs_time(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  err_flag = true;
  ele_struct& ele = *item.ele;
  array2d<double> table;
  if (!read_ac_kicker_table(item, " AMP_VS_TIME", 2, table, delim, delim_found)) return;
  auto& curve = ele.ac_kick->amp_vs_time;
  renew(curve, table.m);
  std::vector<spline_struct> knots(static_cast<std::size_t>(table.m));
  for (int i = 1; i <= table.m; ++i) {
    ac_kicker_time_struct& pt = curve(i);
    pt.time = table(i, 1);
    pt.amp = table(i, 2);
    knots[static_cast<std::size_t>(i - 1)].x0 = pt.time;
    knots[static_cast<std::size_t>(i - 1)].y0 = pt.amp;
  }
  bool ok = false;
  spline_akima(knots, ok);
  for (std::size_t i = 0; i < knots.size(); ++i) curve.v[i].spline = knots[i];
  if (!ok)
    parser_error("ERROR CREATING SPLINE FOR AC_KICKER AMP_VS_TIME CURVE.", "FOR ELEMENT: " + ele.name);
  err_flag = false;
}

void parse_ac_kicker_frequencies(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  err_flag = true;
  array2d<double> table;
  if (!read_ac_kicker_table(item, " FREQUENCIES", 3, table, delim, delim_found)) return;
  auto& freq = item.ele->ac_kick->frequencies;
  renew(freq, table.m);
  for (int i = 1; i <= table.m; ++i) freq(i) = {table(i, 1), table(i, 2), table(i, 3)};
  err_flag = false;
}

void parse_ref_orbit(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  err_flag = true;
  ele_struct& ele = *item.ele;
  std::array<double, 6> ref{};
  if (!parse_real_list(*item.lat, trimmed(ele.name) + " REF_ORBIT", ref, true)) return;
  for (std::size_t i = 0; i < 6; ++i) ele.taylor[i].ref = ref[i];
  if (!value_ends_here(ele, delim, delim_found)) return;
  err_flag = false;
}

void parse_field_overlaps(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  err_flag = true;
  ele_struct& ele = *item.ele;
  string_array names(parser_name_len);
  bool err = true;
  get_list_of_names("FIELD_OVERLAPS", names, delim, delim_found, err);
  if (err) return;
  if (item.pele != nullptr) {
    for (const std::string& n : names.v) item.pele->field_overlaps.push_back(n);
  } else {
    for (const std::string& n : names.v) {
      bool fail = true;
      create_field_overlap(*item.lat, ele.name, n, fail);
      if (fail) parser_error("OVERLAP ELEMENT: " + n, "NOT FOUND FOR OVERLAPPING ELEMENT: " + ele.name);
    }
  }
  err_flag = false;
}

}  // namespace kesp
