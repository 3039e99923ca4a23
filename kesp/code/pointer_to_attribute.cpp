#include "kesp/code/pointer_to_attribute.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "kesp/code/taylor_tools.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

using sim_utils::all_pointer_struct;
using sim_utils::trim_trailing;

constexpr std::string_view r_name = "pointer_to_attribute";
constexpr std::size_t name_len = 40;

// Lattice text can ask for any index; a custom real array larger than this
// is refused rather than allocated.
constexpr std::int64_t r_custom_max_entries = 1000000;

// Position (from 1) of c in set, 0 when absent.
int index_in(std::string_view set, char c) {
  const std::size_t p = set.find(c);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

// One item of a list-directed integer read: blanks and commas separate
// items, and two commas with only blanks between them give a null item.
enum class item_kind { value, null, end, error };

struct int_reader {
  std::string_view text;
  std::size_t pos = 0;

  item_kind next(int& value) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size()) return item_kind::end;
    if (text[pos] == ',') {
      ++pos;
      return item_kind::null;
    }
    std::size_t p = pos;
    bool neg = false;
    if (text[p] == '+' || text[p] == '-') neg = text[p++] == '-';
    const std::size_t digits_start = p;
    std::int64_t v = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      v = 10 * v + (text[p] - '0');
      if (v > std::int64_t{INT32_MAX} + 1) return item_kind::error;
      ++p;
    }
    if (p == digits_start) return item_kind::error;
    if (p < text.size() && text[p] != ' ' && text[p] != ',') return item_kind::error;
    if (neg) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return item_kind::error;
    value = static_cast<int>(v);
    // The separator after an item belongs to it.
    while (p < text.size() && text[p] == ' ') ++p;
    if (p < text.size() && text[p] == ',') ++p;
    pos = p;
    return item_kind::value;
  }
};

// State of one lookup: the working name, which the index reads shorten, and
// the messages.
struct lookup {
  ele_struct& ele;
  std::string_view name;  // upper case, no trailing blanks
  bool print;
  bool out_of_bounds = false;

  void fail(std::string_view first) const {
    if (!print) return;
    sim_utils::out_io(sim_utils::s_error, r_name,
                      {std::string(first) + std::string(name), "FOR THIS ELEMENT: " + ele.name});
  }
  void invalid() const { fail("INVALID ATTRIBUTE: "); }
  void index_failure() const {
    fail(out_of_bounds ? "INDEX OUT OF BOUNDS IN ATTRIBUTE: " : "MALFORMED ATTRIBUTE: ");
  }

  // Reads the index in parentheses that opens at position n (from 1) and
  // leaves in `name` only what follows the closing parenthesis. nullopt on
  // a malformed index, or (with out_of_bounds set) one outside 1..m.
  std::optional<int> get_cross_index(std::size_t n, int m) {
    if (name.size() < n || name[n - 1] != '(') return std::nullopt;
    name.remove_prefix(n);
    const std::size_t close = name.find(')');
    if (close == std::string_view::npos || close == 0) return std::nullopt;
    int ix = 0;
    int_reader reader{name.substr(0, close)};
    if (reader.next(ix) != item_kind::value) return std::nullopt;
    name.remove_prefix(close + 1);
    if (ix < 1 || ix > m) {
      out_of_bounds = true;
      return std::nullopt;
    }
    return ix;
  }
};

int list_size(const auto& list) { return list.allocated ? list.size() : 0; }

// ------------------------------------------------------------ named parts

// "R_CUSTOM(i[,j[,k]])": the element's three-index custom reals.
bool r_custom_ptr(lookup& lk, bool do_allocation, all_pointer_struct& a_ptr) {
  ele_struct& ele = lk.ele;
  const std::size_t close = lk.name.find(')');
  if (close == std::string_view::npos) {
    lk.invalid();
    return false;
  }

  // Missing second and third indices are 0; a missing first one, or the
  // sentinel that stands in for it, names nothing.
  constexpr int missing = -9999;
  std::array<int, 3> ix = {missing, missing, missing};
  int_reader reader{lk.name.substr(9, close - 9)};
  for (int d = 0; d < 3; ++d) {
    int v = 0;
    const item_kind kind = reader.next(v);
    if (kind == item_kind::error) {
      lk.invalid();
      return false;
    }
    if (kind == item_kind::value) ix[d] = v;
    if (kind == item_kind::end) break;
  }
  if (ix[0] == missing) {
    lk.invalid();
    return false;
  }
  for (int d = 1; d < 3; ++d)
    if (ix[d] == missing) ix[d] = 0;

  std::array<int, 3> lb{}, ub{};
  if (ele.r) {
    lb = ele.r->lb;
    ub = ele.r->ub;
  }
  std::array<int, 3> want_lb{}, want_ub{};
  std::int64_t n_entries = 1;
  for (int d = 0; d < 3; ++d) {
    want_lb[d] = std::min(lb[d], ix[d]);
    want_ub[d] = std::max(ub[d], ix[d]);
    // Each extent is below 2^33, so the product cannot overflow before the cap.
    if (n_entries <= r_custom_max_entries) n_entries *= std::int64_t{want_ub[d]} - want_lb[d] + 1;
  }

  if (!ele.r || want_lb != lb || want_ub != ub) {
    if (!do_allocation) {
      lk.fail("R_CUSTOM ATTRIBUTE NOT ALLOCATED: ");
      return false;
    }
    if (n_entries > r_custom_max_entries) {
      lk.invalid();
      return false;
    }
    real_array3d grown;
    grown.resize(want_lb, want_ub);
    if (ele.r) {
      const real_array3d& old = *ele.r;
      for (int k = old.lb[2]; k <= old.ub[2]; ++k)
        for (int j = old.lb[1]; j <= old.ub[1]; ++j)
          for (int i = old.lb[0]; i <= old.ub[0]; ++i) grown(i, j, k) = old(i, j, k);
    }
    ele.r = std::move(grown);
  }
  a_ptr.real_ptr = &(*ele.r)(ix[0], ix[1], ix[2]);
  return true;
}

// "LR(i)%FIELD": a long-range wake mode.
bool lr_mode_ptr(lookup& lk, bool do_allocation, all_pointer_struct& a_ptr) {
  ele_struct& ele = lk.ele;
  if (!ele.wake) {
    if (!do_allocation) {
      lk.fail("WAKE ATTRIBUTE NOT ALLOCATED: ");
      return false;
    }
    init_wake(ele.wake, 0, 0, 0, 0, true);
  }
  const std::optional<int> i = lk.get_cross_index(3, 1000);
  if (!i) {
    lk.index_failure();
    return false;
  }
  auto& modes = ele.wake->lr;
  if (list_size(modes) < *i) {
    if (!do_allocation) {
      lk.fail("WAKE ATTRIBUTE NOT ALLOCATED: ");
      return false;
    }
    modes.lb = 1;
    modes.v.resize(static_cast<std::size_t>(*i));
    modes.allocated = true;
  }
  auto& mode = modes(*i);
  const std::string_view rest = lk.name;
  if (rest == "%FREQ") a_ptr.real_ptr = &mode.freq;
  else if (rest == "%R_OVER_Q") a_ptr.real_ptr = &mode.r_over_q;
  else if (rest == "%Q") a_ptr.real_ptr = &mode.q;
  else if (rest == "%ANGLE") a_ptr.real_ptr = &mode.angle;
  else {
    lk.invalid();
    return false;
  }
  return true;
}

// "%R0(1)" .. "%R0(3)" of a field map.
double* r0_entry(std::string_view rest, std::array<double, 3>& r0) {
  if (rest == "%R0(1)") return &r0[0];
  if (rest == "%R0(2)") return &r0[1];
  if (rest == "%R0(3)") return &r0[2];
  return nullptr;
}

double* field_map_entry(std::string_view rest, cartesian_map_struct& m) {
  if (rest == "%FIELD_SCALE") return &m.field_scale;
  return r0_entry(rest, m.r0);
}

double* field_map_entry(std::string_view rest, cylindrical_map_struct& m) {
  if (rest == "%PHI0_FIELDMAP") return &m.phi0_fieldmap;
  if (rest == "%THETA0_AZIMUTH") return &m.theta0_azimuth;
  if (rest == "%FIELD_SCALE") return &m.field_scale;
  if (rest == "%DZ") return &m.dz;
  return r0_entry(rest, m.r0);
}

double* field_map_entry(std::string_view rest, grid_field_struct& m) {
  if (rest == "%PHI0_FIELDMAP") return &m.phi0_fieldmap;
  if (rest == "%FIELD_SCALE") return &m.field_scale;
  if (rest == "%DR(1)") return &m.dr[0];
  if (rest == "%DR(2)") return &m.dr[1];
  if (rest == "%DR(3)") return &m.dr[2];
  return r0_entry(rest, m.r0);
}

double* field_map_entry(std::string_view rest, taylor_field_struct& m) {
  if (rest == "%FIELD_SCALE") return &m.field_scale;
  if (rest == "%DZ") return &m.dz;
  return r0_entry(rest, m.r0);
}

template <class Map>
bool field_map_ptr(lookup& lk, std::size_t prefix_len, sim_utils::bounded_array<Map>& maps,
                   all_pointer_struct& a_ptr) {
  if (!maps.allocated) {
    lk.fail("(EM) FIELD ATTRIBUTE NOT ALLOCATED: ");
    return false;
  }
  const std::optional<int> i = lk.get_cross_index(prefix_len, maps.size());
  if (!i) {
    lk.index_failure();
    return false;
  }
  a_ptr.real_ptr = field_map_entry(lk.name, maps(*i));
  if (!a_ptr.real_ptr) {
    lk.invalid();
    return false;
  }
  return true;
}

// "WALL%SECTION(i)S", "WALL%SECTION(i)WALL%DR_DS", "WALL%SECTION(i)V(j)%X".
bool wall_ptr(lookup& lk, all_pointer_struct& a_ptr) {
  ele_struct& ele = lk.ele;
  if (!ele.wall3d || ele.wall3d->empty()) {
    lk.fail("CROSS-SECTION NOT DEFINED SO CANNOT SET ATTRIBUTE: ");
    return false;
  }
  auto& sections = (*ele.wall3d)[0].section;
  const std::optional<int> i = lk.get_cross_index(13, list_size(sections));
  if (!i) {
    lk.index_failure();
    return false;
  }
  wall3d_section_struct& sec = sections(*i);
  const std::string_view rest = lk.name;

  if (rest == "S") {
    // The first section sits where the wall starts.
    if (*i == 1) {
      lk.fail("CROSS-SECTION NOT DEFINED SO CANNOT SET ATTRIBUTE: ");
      return false;
    }
    a_ptr.real_ptr = &sec.s;
    return true;
  }
  if (rest.starts_with("WALL%DR_DS") && (rest.size() == 10 || rest[10] == ' ')) {
    a_ptr.real_ptr = &sec.dr_ds;
    return true;
  }
  if (rest.starts_with('V')) {
    const std::optional<int> j = lk.get_cross_index(2, list_size(sec.v));
    if (j) {
      wall3d_vertex_struct& v = sec.v(*j);
      const std::string_view field = lk.name;
      if (field == "%X") a_ptr.real_ptr = &v.x;
      else if (field == "%Y") a_ptr.real_ptr = &v.y;
      else if (field == "%RADIUS_X") a_ptr.real_ptr = &v.radius_x;
      else if (field == "%RADIUS_Y") a_ptr.real_ptr = &v.radius_y;
      else if (field == "%TILT") a_ptr.real_ptr = &v.tilt;
      if (a_ptr.real_ptr) return true;
    }
  }
  lk.index_failure();
  return false;
}

// Names of the element's own records that need no table lookup. Sets a_ptr
// and returns true on a match; a failure is reported here and returns true
// with a_ptr unset and `failed` set.
bool fixed_name_ptr(lookup& lk, bool do_allocation, all_pointer_struct& a_ptr, bool& failed) {
  ele_struct& ele = lk.ele;
  const std::string_view nm = lk.name;
  double*& r = a_ptr.real_ptr;

  if (nm == "X_POSITION") r = &ele.floor.r[0];
  else if (nm == "Y_POSITION") r = &ele.floor.r[1];
  else if (nm == "Z_POSITION") r = &ele.floor.r[2];
  else if (nm == "THETA_POSITION") r = &ele.floor.theta;
  else if (nm == "PHI_POSITION") r = &ele.floor.phi;
  else if (nm == "PSI_POSITION") r = &ele.floor.psi;
  else if (nm == "BETA_A") r = &ele.a.beta;
  else if (nm == "ALPHA_A") r = &ele.a.alpha;
  else if (nm == "GAMMA_A") r = &ele.a.gamma;
  else if (nm == "PHI_A") r = &ele.a.phi;
  else if (nm == "ETA_A") r = &ele.a.eta;
  else if (nm == "ETAP_A") r = &ele.a.etap;
  else if (nm == "BETA_B") r = &ele.b.beta;
  else if (nm == "ALPHA_B") r = &ele.b.alpha;
  else if (nm == "GAMMA_B") r = &ele.b.gamma;
  else if (nm == "PHI_B") r = &ele.b.phi;
  else if (nm == "ETA_B") r = &ele.b.eta;
  else if (nm == "ETAP_B") r = &ele.b.etap;
  else if (nm == "ETA_X") r = &ele.x.eta;
  else if (nm == "ETAP_X") r = &ele.x.etap;
  else if (nm == "ETA_Y") r = &ele.y.eta;
  else if (nm == "ETAP_Y") r = &ele.y.etap;
  else if (nm == "ETA_Z") r = &ele.z.eta;
  else if (nm == "ETAP_Z") r = &ele.z.etap;
  else if (nm == "CMAT_11") r = &ele.c_mat[0][0];
  else if (nm == "CMAT_12") r = &ele.c_mat[0][1];
  else if (nm == "CMAT_21") r = &ele.c_mat[1][0];
  else if (nm == "CMAT_22") r = &ele.c_mat[1][1];
  else if (nm == "S") r = &ele.s;
  else if (nm == "REF_TIME") r = &ele.ref_time;
  else if (nm == "KEY") a_ptr.int_ptr = &ele.key;
  else if (nm == "LORD_STATUS") a_ptr.int_ptr = &ele.lord_status;
  else if (nm == "SLAVE_STATUS") a_ptr.int_ptr = &ele.slave_status;
  else if (nm == "N_SLAVE") a_ptr.int_ptr = &ele.n_slave;
  else if (nm == "N_LORD") a_ptr.int_ptr = &ele.n_lord;
  else if (nm == "LR_FREQ_SPREAD" || nm == "LR_SELF_WAKE_ON") {
    if (!ele.wake) {
      if (!do_allocation) {
        lk.fail("WAKE ATTRIBUTE NOT ALLOCATED: ");
        failed = true;
        return true;
      }
      init_wake(ele.wake, 0, 0, 0, 0, true);
    }
    if (nm == "LR_FREQ_SPREAD") r = &ele.wake->lr_freq_spread;
    else a_ptr.logic_ptr = &ele.wake->lr_self_wake_on;
  } else if (nm == "SPHERICAL_CURVATURE" || nm == "ELLIPTICAL_CURVATURE_X" || nm == "ELLIPTICAL_CURVATURE_Y" ||
             nm == "ELLIPTICAL_CURVATURE_Z") {
    if (!ele.photon) {
      lk.invalid();
      failed = true;
      return true;
    }
    if (nm == "SPHERICAL_CURVATURE") r = &ele.photon->surface.spherical_curvature;
    else r = &ele.photon->surface.elliptical_curvature[static_cast<std::size_t>(index_in("XYZ", nm[21]) - 1)];
  } else {
    return false;
  }
  return true;
}

// The names that reach storage other than the value array once the table
// has named the attribute for the element's key.
bool second_fixed_name_ptr(ele_struct& ele, branch_struct* branch, std::string_view nm, all_pointer_struct& a_ptr) {
  static constexpr std::array<std::string_view, 6> refs = {"X_REF", "PX_REF", "Y_REF", "PY_REF", "Z_REF", "PZ_REF"};
  for (std::size_t i = 0; i < refs.size(); ++i)
    if (nm == refs[i]) {
      a_ptr.real_ptr = &ele.taylor[i].ref;
      return true;
    }

  bool*& l = a_ptr.logic_ptr;
  int*& i = a_ptr.int_ptr;
  if (nm == "SYMPLECTIFY") l = &ele.symplectify;
  else if (nm == "MULTIPOLES_ON") l = &ele.multipoles_on;
  else if (nm == "SCALE_MULTIPOLES") l = &ele.scale_multipoles;
  else if (nm == "TAYLOR_MAP_INCLUDES_OFFSETS") l = &ele.taylor_map_includes_offsets;
  else if (nm == "FIELD_MASTER") l = &ele.field_master;
  else if (nm == "IS_ON") l = &ele.is_on;
  else if (nm == "CSR_CALC_ON") l = &ele.csr_calc_on;
  else if (nm == "OFFSET_MOVES_APERTURE") l = &ele.offset_moves_aperture;
  else if (nm == "ABSOLUTE_TIME_TRACKING") {
    if (!branch || !branch->lat) return false;
    l = &branch->lat->absolute_time_tracking;
  } else if (nm == "TRACKING_METHOD") i = &ele.tracking_method;
  else if (nm == "SPIN_TRACKING_METHOD") i = &ele.spin_tracking_method;
  else if (nm == "MAT6_CALC_METHOD") i = &ele.mat6_calc_method;
  else if (nm == "VOK_INTEGRATION_TYPE") i = &ele.vok_integration_type;
  else if (nm == "FIELD_CALC") i = &ele.field_calc;
  else if (nm == "APERTURE_AT") i = &ele.aperture_at;
  else if (nm == "APERTURE_TYPE") i = &ele.aperture_type;
  else return false;
  return true;
}

// "CURVATURE_Xi_Yj": -1 when the name is not of this pattern, 0 when it is
// but names no coefficient, 1 with (ix, iy) set.
int curvature_indices(std::string_view nm, int& ix, int& iy) {
  // The second digit's place may be blank: that too names nothing.
  if (nm.size() < 14 || nm.size() > 15 || !nm.starts_with("CURVATURE_X") || nm.substr(12, 2) != "_Y") return -1;
  ix = index_in("0123456789", nm[11]) - 1;
  iy = nm.size() == 15 ? index_in("0123456789", nm[14]) - 1 : -1;
  if (ix < 0 || iy < 0 || ix > 6 || iy > 6) return 0;
  return 1;
}

}  // namespace

void pointer_to_attribute(ele_struct& ele, std::string_view attrib_name, bool do_allocation,
                          all_pointer_struct& a_ptr, bool& err_flag, bool err_print_flag, int* ix_attrib) {
  branch_struct* branch = pointer_to_branch_given_ele(ele);
  a_ptr = all_pointer_struct{};
  err_flag = true;
  if (ix_attrib) *ix_attrib = 0;

  // The working name: upper case, 40 characters at most.
  std::array<char, name_len> buf{};
  const std::size_t n = std::min(attrib_name.size(), name_len);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = attrib_name[i];
    buf[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  lookup lk{ele, trim_trailing(std::string_view(buf.data(), n)), err_print_flag};
  const std::string_view full = lk.name;

  auto succeed = [&] {
    err_flag = false;
  };

  // A controller's variables shadow every other reading of the name.
  if (ele.control) {
    const auto& var = ele.control->var;
    const int n_var = list_size(var);
    if (full.starts_with("OLD_")) {
      for (int j = 1; j <= n_var; ++j) {
        if (trim_trailing(ele.control->var(j).name) == full.substr(4)) {
          a_ptr.real_ptr = &ele.control->var(j).old_value;
          if (ix_attrib) *ix_attrib = old_var_index_offset + j;
          return succeed();
        }
      }
      return lk.invalid();
    }
    for (int j = 1; j <= n_var; ++j) {
      if (trim_trailing(ele.control->var(j).name) == full) {
        a_ptr.real_ptr = &ele.control->var(j).value;
        if (ix_attrib) *ix_attrib = var_index_offset + j;
        return succeed();
      }
    }
  }

  if (full.starts_with("R_CUSTOM(")) {
    if (r_custom_ptr(lk, do_allocation, a_ptr)) succeed();
    return;
  }
  if (full.starts_with("LR(")) {
    if (lr_mode_ptr(lk, do_allocation, a_ptr)) succeed();
    return;
  }

  bool ok = false;
  bool field_map = true;
  if (full.starts_with("CARTESIAN_MAP(")) ok = field_map_ptr(lk, 14, ele.cartesian_map, a_ptr);
  else if (full.starts_with("CYLINDRICAL_MAP(")) ok = field_map_ptr(lk, 16, ele.cylindrical_map, a_ptr);
  else if (full.starts_with("GRID_FIELD(")) ok = field_map_ptr(lk, 11, ele.grid_field, a_ptr);
  else if (full.starts_with("TAYLOR_FIELD(")) ok = field_map_ptr(lk, 13, ele.taylor_field, a_ptr);
  else field_map = false;
  if (field_map) {
    if (ok) succeed();
    return;
  }

  if (full.starts_with("WALL%SECTION")) {
    if (wall_ptr(lk, a_ptr)) succeed();
    return;
  }

  bool failed = false;
  if (fixed_name_ptr(lk, do_allocation, a_ptr, failed)) {
    if (!failed) succeed();
    return;
  }

  int ix = 0, iy = 0;
  switch (curvature_indices(full, ix, iy)) {
    case 0:
      return lk.invalid();
    case 1:
      if (!ele.photon) return lk.invalid();
      a_ptr.real_ptr = &ele.photon->surface.curvature_xy[static_cast<std::size_t>(ix)][static_cast<std::size_t>(iy)];
      return succeed();
    default:
      break;
  }

  if (full.starts_with("XMAT_")) {
    // Characters after the two digits are not looked at.
    const int i = full.size() > 5 ? index_in("123456", full[5]) : 0;
    const int j = full.size() > 6 ? index_in("123456", full[6]) : 0;
    if (i == 0 || j == 0) return lk.invalid();
    a_ptr.real_ptr = &ele.mat6[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
    return succeed();
  }

  const int ix_a = attribute_index1(ele, full);
  if (ix_attrib) *ix_attrib = ix_a;
  if (ix_a <= 0) return lk.invalid();

  if (ix_a <= num_ele_attrib) {
    a_ptr.real_ptr = &ele.value[static_cast<std::size_t>(ix_a)];
    return succeed();
  }

  if (ix_a > custom_attribute0 && ix_a <= custom_attribute0 + n_custom_attribute_max) {
    // Custom values live with the lord, never with its slaves.
    if (ele.slave_status == super_slave || ele.slave_status == slice_slave) return;
    const int c = ix_a - custom_attribute0;
    sim_utils::bounded_array<double>* list = &ele.custom;
    if (ele.key == def_parameter) {
      if (!branch || !branch->lat) return;
      list = &branch->lat->custom;
    }
    if (list_size(*list) < c) {
      if (!do_allocation) return;
      sim_utils::re_associate_real(*list, std::max(custom_attribute_ubound_index(ele.key), c), true, 0.0);
    }
    a_ptr.real_ptr = &(*list)(c);
    return succeed();
  }

  if (full.starts_with("TT")) {
    const int o = full.size() > 2 ? index_in("123456", full[2]) : 0;
    std::array<int, 6> expn{};
    bool bad = o == 0;
    for (std::size_t p = 3; p < full.size() && !bad; ++p) {
      const int d = index_in("123456", full[p]);
      if (d == 0) bad = true;
      else ++expn[static_cast<std::size_t>(d - 1)];
    }
    if (bad) return lk.invalid();
    if (!ele.taylor[0].term.allocated) {
      if (!do_allocation) return;
      for (taylor_struct& t : ele.taylor) init_taylor_series(t, 0);
    }
    taylor_struct& series = ele.taylor[static_cast<std::size_t>(o - 1)];
    const int t = taylor_term_index(series, expn, do_allocation);
    if (t == 0) return;
    a_ptr.real_ptr = &series.term(t).coef;
    return succeed();
  }

  const bool magnetic = ix_a >= a0 && ix_a <= b21;
  const bool electric = ix_a >= a0_elec && ix_a <= b21_elec;
  if (magnetic || electric) {
    std::optional<pole_array>& a_arr = magnetic ? ele.a_pole : ele.a_pole_elec;
    std::optional<pole_array>& b_arr = magnetic ? ele.b_pole : ele.b_pole_elec;
    if (!a_arr) {
      if (do_allocation) multipole_init(ele, magnetic ? magnetic_multipoles : electric_multipoles);
      if (!a_arr || !b_arr) {
        if (err_print_flag)
          sim_utils::out_io(sim_utils::s_error, r_name, "MULTIPOLE NOT ALLOCATED FOR ELEMENT: " + ele.name);
        return;
      }
    }
    const int a_first = magnetic ? a0 : a0_elec;
    const int b_first = magnetic ? b0 : b0_elec;
    if (ix_a < b_first) a_ptr.real_ptr = &(*a_arr)[static_cast<std::size_t>(ix_a - a_first)];
    else a_ptr.real_ptr = &(*b_arr)[static_cast<std::size_t>(ix_a - b_first)];
    return succeed();
  }

  if (second_fixed_name_ptr(ele, branch, full, a_ptr)) return succeed();
  lk.invalid();
}

double value_of_attribute(ele_struct& ele, std::string_view attrib_name, bool* err_flag, bool err_print_flag,
                          double err_value) {
  sim_utils::all_pointer_struct a_ptr;
  bool err = true;
  pointer_to_attribute(ele, attrib_name, true, a_ptr, err, err_print_flag);
  if (err_flag) *err_flag = err;
  if (err) return err_value;
  return sim_utils::value_of_all_ptr(a_ptr);
}

}  // namespace kesp
