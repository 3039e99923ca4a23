// WALL = {...} and SURFACE = {GRID = {...}} items of the attribute setter,
// and the resizing of wall section and vertex arrays.

#include "kesp/parsing/parser_walls.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/parser_lists.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_strings_wakes.hpp"
#include "kesp/parsing/parser_values.hpp"

namespace kesp {

using sim_utils::bounded_array;

namespace {

template <class T>
void resize_keeping(bounded_array<T>& arr, int n, bool exact) {
  if (arr.allocated && arr.size() == n) return;
  if (arr.allocated && !exact && n < arr.size()) return;
  std::vector<T> fresh(static_cast<std::size_t>(std::max(n, 0)));
  const std::size_t n_keep = std::min(fresh.size(), arr.v.size());
  for (std::size_t i = 0; i < n_keep; ++i) fresh[i] = std::move(arr.v[i]);
  arr.v = std::move(fresh);
  arr.lb = 1;
  arr.allocated = true;
}

std::string trimmed_name(const ele_struct& ele) {
  std::string s = ele.name;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Codes 1.. of a name table whose slot 0 is unused.
template <std::size_t N>
std::span<const std::string_view> codes_from_1(const std::array<std::string_view, N>& table, std::size_t n) {
  return std::span<const std::string_view>(table).subspan(1, n);
}

std::string next_word(std::string_view delims, char& delim, bool& delim_found, bool call_check = false) {
  std::string word;
  int ix = 0;
  get_next_word(word, ix, delims, delim, delim_found, true, call_check);
  return word;
}

// V(n) = {x, y [, radius_x [, radius_y [, tilt]]]}; the stream stands after "V(".
bool parse_wall_vertex(attribute_item_struct& item, wall3d_section_struct& sec, char& delim, bool& delim_found,
                       bool& err_flag) {
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;
  const int n = sec.n_vertex_input + 1;
  sec.n_vertex_input = n;
  re_allocate_wall3d_vertex_array(sec.v, n);

  const std::string word = next_word("{}=,()", delim, delim_found);
  int ix_read = 0;
  const auto res = std::from_chars(word.data(), word.data() + word.size(), ix_read);
  if (word.empty() || res.ec != std::errc() || res.ptr != word.data() + word.size() || ix_read != n) {
    parser_error("BAD OR OUT OF ORDER WALL SECTION VERTEX INDEX NUMBER FOR: " + ele.name);
    err_flag = true;
    return false;
  }
  if (!expect_this(")={", true, false, "AFTER \"V(n)\" IN WALL CONSTRUCT", ele, delim, delim_found)) {
    err_flag = true;
    return false;
  }

  wall3d_vertex_struct& v = sec.v(n);
  const std::string label = trimmed_name(ele);
  parse_evaluate_value(label, v.x, lat, delim, delim_found, err_flag, ",");
  if (err_flag) return false;
  parse_evaluate_value(label, v.y, lat, delim, delim_found, err_flag, ",}");
  if (err_flag) return false;
  if (delim == ',') {
    parse_evaluate_value(label, v.radius_x, lat, delim, delim_found, err_flag, ",}");
    if (err_flag) return false;
  }
  if (delim == ',') {
    parse_evaluate_value(label, v.radius_y, lat, delim, delim_found, err_flag, ",}");
    if (err_flag) return false;
  }
  if (delim == ',') {
    parse_evaluate_value(label, v.tilt, lat, delim, delim_found, err_flag, "}");
    if (err_flag) return false;
  }

  const std::string after = next_word("{},()=", delim, delim_found);
  if (!after.empty() || (delim != '}' && delim != ',')) {
    parser_error("BAD SYNTAX IN WALL SECTION DEFINITION FOR ELEMENT: " + ele.name);
    err_flag = true;
    return false;
  }
  return true;
}

// SECTION = {...}: the stream stands after "SECTION =". On success the
// delimiter after the section (read past its "}") is left in `delim`.
bool parse_wall_section(attribute_item_struct& item, wall3d_struct& wall, char& delim, bool& delim_found,
                        bool& err_flag) {
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;
  if (!expect_this("{", false, true, "AFTER \"SECTION =\" IN WALL CONSTRUCT", ele, delim, delim_found)) {
    err_flag = true;
    return false;
  }
  const int ix_sec = wall.section.size() + 1;
  re_allocate_wall3d_section_array(wall.section, ix_sec);
  wall3d_section_struct& sec = wall.section(ix_sec);
  sec.n_vertex_input = 0;

  for (;;) {
    const std::string word = next_word("{}=,()", delim, delim_found);
    if (!expect_this(word == "V" ? "(" : "=", true, false, "AFTER " + word + " IN WALL CONSTRUCT", ele, delim,
                     delim_found)) {
      err_flag = true;
      return false;
    }

    if (word == "TYPE") {
      get_switch("WALL TYPE", codes_from_1(wall3d_section_type_name, 10), sec.type, err_flag, ele, delim,
                 delim_found);
    } else if (word == "MATERIAL") {
      std::string text;
      kesp_parser_string_attribute_set(ele, word, delim, delim_found, nullptr, &text);
      sec.material = text;
    } else if (word == "THICKNESS" || word == "S" || word == "DR_DS" || word == "X0" || word == "Y0") {
      double* target = word == "THICKNESS" ? &sec.thickness
                       : word == "S"       ? &sec.s
                       : word == "DR_DS"   ? &sec.dr_ds
                       : word == "X0"      ? &sec.r0[0]
                                           : &sec.r0[1];
      parse_evaluate_value(trimmed_name(ele) + " " + word, *target, lat, delim, delim_found, err_flag);
      if (!err_flag && ele.key == capillary && (word == "THICKNESS" || word == "S")) ele.value[l] = sec.s;
    } else if (word == "ABSOLUTE_VERTICES") {
      get_logical("ABSOLUTE_VERTICES", sec.absolute_vertices, err_flag, ele, delim, delim_found);
    } else if (word == "R0") {
      err_flag = !parse_real_list(lat, trimmed_name(ele) + " SECTION R0", sec.r0, true);
      if (!err_flag && !expect_one_of(",}", false, ele, delim, delim_found)) err_flag = true;
    } else if (word == "V") {
      parse_wall_vertex(item, sec, delim, delim_found, err_flag);
    } else {
      parser_error("WALL SECTION COMPONENT NOT RECOGNIZED: " + word, "FOR ELEMENT: " + ele.name);
      err_flag = true;
      return false;
    }
    if (err_flag) return false;

    if (!expect_one_of(",}", true, ele, delim, delim_found)) {
      err_flag = true;
      return false;
    }
    if (delim == ',') continue;
    if (!expect_one_of(",}", false, ele, delim, delim_found)) {
      err_flag = true;
      return false;
    }
    return true;
  }
}

// Appends a new wall to the element's own list: a shared list stays as it is
// for its other holders.
wall3d_struct& append_wall(ele_struct& ele) {
  auto* list = new wall3d_list;
  if (ele.wall3d) {
    *list = *ele.wall3d;
    unlink_wall3d(ele.wall3d);
  }
  list->emplace_back();
  for (wall3d_struct& w : *list) w.n_link = 1;
  ele.wall3d.reset(list);
  wall3d_struct& wall = list->back();
  wall.type = (ele.key == diffraction_plate || ele.key == mask) ? mask_plate : chamber_wall;
  return wall;
}

}  // namespace

void re_allocate_wall3d_section_array(bounded_array<wall3d_section_struct>& section, int n, bool exact) {
  if (n == 0) {
    section = bounded_array<wall3d_section_struct>{};
    return;
  }
  resize_keeping(section, n, exact);
}

void re_allocate_wall3d_vertex_array(bounded_array<wall3d_vertex_struct>& v, int n, bool exact) {
  resize_keeping(v, n, exact);
}

void parse_wall3d(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  err_flag = true;
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;

  if (!expect_this("=", true, true, "AFTER \"WALL\"", ele, delim, delim_found)) return;
  const std::string word = next_word("[],(){}", delim, delim_found, true);

  if (delim == '[') {
    const ele_struct* other = parser_find_ele_for_attrib_transfer("WALL", word, lat, ele, delim, delim_found);
    if (other == nullptr) return;
    if (!other->wall3d) {
      // Reported as a failure, as every error is, though the lookup itself worked.
      parser_error("NO WALL ASSOCIATED WITH LATTICE ELEMENT: " + word);
      return;
    }
    transfer_wall3d(other->wall3d, ele.wall3d);
    err_flag = false;
    return;
  }

  if (!expect_this("{", true, true, "AFTER \"WALL\"", ele, delim, delim_found)) return;
  wall3d_struct& wall = append_wall(ele);
  bool value_err = true;

  for (;;) {
    const std::string comp = next_word("{}=,()", delim, delim_found);
    if (!expect_this("=", true, false, "AFTER " + comp + " IN WALL CONSTRUCT", ele, delim, delim_found)) return;

    if (comp == "NAME" || comp == "OPAQUE_MATERIAL" || comp == "CLEAR_MATERIAL") {
      std::string text;
      kesp_parser_string_attribute_set(ele, comp, delim, delim_found, nullptr, &text);
      (comp == "NAME" ? wall.name : comp == "OPAQUE_MATERIAL" ? wall.opaque_material : wall.clear_material) = text;
    } else if (comp == "THICKNESS") {
      parse_evaluate_value(ele.name, wall.thickness, lat, delim, delim_found, value_err);
      if (value_err) return;
    } else if (comp == "ELE_ANCHOR_PT") {
      get_switch("WALL ELE_ANCHOR_PT", codes_from_1(anchor_pt_name, 3), wall.ele_anchor_pt, value_err, ele,
                 delim, delim_found);
      if (value_err) return;
    } else if (comp == "SUPERIMPOSE") {
      get_logical("WALL SUPERIMPOSE", wall.superimpose, value_err, ele, delim, delim_found);
      if (value_err) return;
    } else if (comp == "SECTION") {
      if (!parse_wall_section(item, wall, delim, delim_found, value_err)) return;
    } else {
      parser_error("WALL COMPONENT NOT RECOGNIZED: " + comp, "FOR ELEMENT: " + ele.name);
      return;
    }

    if (!expect_one_of(",}", true, ele, delim, delim_found)) return;
    if (delim == '}') break;
  }

  if (!expect_one_of(", ", false, ele, delim, delim_found)) return;
  // A wall with only texts in it has read no value, and is still stored.
  err_flag = false;
}

void parse_photon_surface(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  err_flag = true;
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;
  const std::string name = trimmed_name(ele);

  if (!expect_this("=", true, true, "AFTER \"SURFACE\"", ele, delim, delim_found)) return;
  std::string word = next_word("[],(){}", delim, delim_found, true);

  if (delim == '[') {
    const ele_struct* other = parser_find_ele_for_attrib_transfer("SURFACE", word, lat, ele, delim, delim_found);
    if (other == nullptr) return;
    if (!other->photon) {
      parser_error("NO SURFACE ASSOCIATED WITH LATTICE ELEMENT: " + word);
      return;
    }
    if (other != &ele) ele.photon = std::make_unique<photon_element_struct>(*other->photon);
    err_flag = false;
    return;
  }

  if (!expect_this("{", true, true, "AFTER \"SURFACE\"", ele, delim, delim_found)) return;
  word = next_word("{}=,()", delim, delim_found);
  if (!ele.photon) ele.photon = std::make_unique<photon_element_struct>();
  surface_grid_struct& grid = ele.photon->surface.grid;

  for (;;) {  // one GRID block a round
    if (word != "GRID") {
      parser_error("UNKNOWN SURFACE COMPONENT: " + word, "FOR: " + ele.name);
      return;
    }
    if (!expect_this("={", true, true, "AFTER \"GRID\"", ele, delim, delim_found)) return;
    std::array<int, 2> ix_bounds{int_garbage, int_garbage};
    std::array<int, 2> iy_bounds{int_garbage, int_garbage};
    bool ix_given = false, iy_given = false;

    for (;;) {  // one grid component a round
      const std::string comp = next_word("{}=,()", delim, delim_found);
      if (comp != "PT" &&
          !expect_this("=", true, false, "AFTER " + comp + " IN SURFACE CONSTRUCT", ele, delim, delim_found))
        return;

      if (comp == "DR" || comp == "R0") {
        if (!parse_real_list(lat, name + " GRID " + comp, comp == "DR" ? grid.dr : grid.r0, true)) return;
      } else if (comp == "IX_BOUNDS" || comp == "IY_BOUNDS") {
        const bool is_x = comp == "IX_BOUNDS";
        if (!parse_integer_list(name + " GRID " + comp, lat, is_x ? ix_bounds : iy_bounds, true)) return;
        (is_x ? ix_given : iy_given) = true;
        if (ix_given && iy_given) {
          const bool unset = std::ranges::any_of(ix_bounds, [](int b) { return b == int_garbage; }) ||
                             std::ranges::any_of(iy_bounds, [](int b) { return b == int_garbage; });
          if (unset || ix_bounds[1] < ix_bounds[0] || iy_bounds[1] < iy_bounds[0]) {
            parser_error("SURFACE GRID X/IY_BOUNDS NOT PROPERLY SET", name);
            return;
          }
          const long long nx = static_cast<long long>(ix_bounds[1]) - ix_bounds[0] + 1;
          const long long ny = static_cast<long long>(iy_bounds[1]) - iy_bounds[0] + 1;
          if (nx > max_surface_grid_cells / ny) {
            parser_error("SURFACE GRID HAS TOO MANY POINTS (OVER 10^8)", name);
            return;
          }
          grid.pt.resize(ix_bounds[0], ix_bounds[1], iy_bounds[0], iy_bounds[1]);
        }
      } else if (comp == "PT") {
        if (delim_found) bp_com.parse_line = std::string(1, delim) + bp_com.parse_line;
        std::array<int, 2> ij{};
        if (!parse_integer_list(name + " GRID PT", lat, ij, true)) return;
        if (!grid.pt.allocated()) {
          parser_error("SURFACE PT_MAX MISSING", "FOR: " + ele.name);
          return;
        }
        // Bounds as declared, negative ones included.
        if (ij[0] < grid.pt.lb[0] || ij[0] > grid.pt.ub[0] || ij[1] < grid.pt.lb[1] || ij[1] > grid.pt.ub[1]) {
          parser_error("SURFACE PT(I,J) INDEX OUT OF BOUNDS", "FOR: " + ele.name);
          return;
        }
        if (!expect_this("=", false, false, "IN GRID PT", ele, delim, delim_found)) return;
        std::array<double, 4> r{};
        if (!parse_real_list(lat, name + " GRID PT", r, true)) return;
        surface_orientation_struct& o = grid.pt(ij[0], ij[1]).orientation;
        o.dz_dx = r[0];
        o.dz_dy = r[1];
        o.dz_dx_rms = r[2];
        o.dz_dy_rms = r[3];
        o.dz2_dxdy = 0;
      } else if (comp == "TYPE") {
        bool err = true;
        get_switch("SURFACE GRID TYPE", codes_from_1(surface_grid_type_name, 4), grid.type, err, ele, delim,
                   delim_found);
        if (err) return;
        if (delim_found) bp_com.parse_line = std::string(1, delim) + bp_com.parse_line;
      } else {
        parser_error("GRID COMPONENT NOT RECOGNIZED: " + comp, "FOR ELEMENT: " + ele.name);
        return;
      }

      if (!expect_one_of(",}", false, ele, delim, delim_found)) return;
      if (delim == '}') break;
    }

    if (!expect_one_of(",}", false, ele, delim, delim_found)) return;
    if (delim == '}') break;
    word = next_word("{}=,()", delim, delim_found);
  }

  if (!expect_one_of(", ", false, ele, delim, delim_found)) return;
  err_flag = false;
}

}  // namespace kesp
