#include "kesp/modules/equality_mod.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace kesp {

namespace {

// Size of a record with these members in this order, so that a test can
// insist that the record still has exactly the members it compares: a field
// added later breaks the build at the test that must compare it.
template <class... T>
consteval std::size_t layout_size() {
  std::size_t size = 0;
  std::size_t align = 1;
  ((size = (size + alignof(T) - 1) / alignof(T) * alignof(T) + sizeof(T), align = std::max(align, alignof(T))),
   ...);
  return (size + align - 1) / align * align;
}

template <class R, class... T>
inline constexpr bool has_members = sizeof(R) == layout_size<T...>();

// Records still declared without fields hold nothing to compare; once
// fields land, is_empty fails and the test has to compare them.
template <class R>
inline constexpr bool still_empty = std::is_empty_v<R>;

// Fixed-width texts are held without trailing blanks, but a padded one must
// compare equal to its unpadded form.
std::string_view unpadded(std::string_view s) {
  const std::size_t n = s.find_last_not_of(' ');
  return s.substr(0, n == std::string_view::npos ? 0 : n + 1);
}

bool eq_text(std::string_view a, std::string_view b) { return unpadded(a) == unpadded(b); }

template <std::size_t N>
bool eq_texts(const std::array<std::string, N>& a, const std::array<std::string, N>& b) {
  for (std::size_t i = 0; i < N; ++i)
    if (!eq_text(a[i], b[i])) return false;
  return true;
}

// Entries in order, by extent only: where they start does not matter.
template <class T, class Eq = std::equal_to<>>
bool eq_entries(const std::vector<T>& a, const std::vector<T>& b, Eq eq = {}) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!eq(a[i], b[i])) return false;
  return true;
}

// An absent list differs from an allocated empty one.
template <class T, class Eq = std::equal_to<>>
bool eq_list(const sim_utils::bounded_array<T>& a, const sim_utils::bounded_array<T>& b, Eq eq = {}) {
  if (a.allocated != b.allocated) return false;
  return !a.allocated || eq_entries(a.v, b.v, eq);
}

template <class T>
bool eq_list(const bounded_array2d<T>& a, const bounded_array2d<T>& b) {
  if (a.allocated() != b.allocated()) return false;
  if (!a.allocated()) return true;
  for (int d = 0; d < 2; ++d)
    if (a.extent(d) != b.extent(d)) return false;
  return eq_entries(a.v, b.v);
}

template <class T>
bool eq_list(const bounded_array3d<T>& a, const bounded_array3d<T>& b) {
  if (a.allocated() != b.allocated()) return false;
  if (!a.allocated()) return true;
  for (int d = 0; d < 3; ++d)
    if (a.extent(d) != b.extent(d)) return false;
  return eq_entries(a.v, b.v);
}

// Set status, then the targets by value. Never by address: a shared target
// holding a NaN is unequal to itself like any other.
template <class T, class Eq = std::equal_to<>>
bool eq_ref(const T* a, const T* b, Eq eq = {}) {
  if ((a == nullptr) != (b == nullptr)) return false;
  return a == nullptr || eq(*a, *b);
}

template <class T, class Eq = std::equal_to<>>
bool eq_ref(const std::optional<T>& a, const std::optional<T>& b, Eq eq = {}) {
  return eq_ref(a ? &*a : nullptr, b ? &*b : nullptr, eq);
}

const auto eq_text_fn = [](const std::string& a, const std::string& b) { return eq_text(a, b); };
const auto eq_list_fn = [](const auto& a, const auto& b) { return eq_list(a, b); };
const auto eq_entries_fn = [](const auto& a, const auto& b) { return eq_entries(a, b); };
const auto eq_spline_fn = [](const sim_utils::spline_struct& a, const sim_utils::spline_struct& b) {
  return eq_spline(a, b);
};

using sim_utils::bounded_array;

}  // namespace

// ----------------------------------------------------- lattice records

bool eq_lat(const lat_struct& a, const lat_struct& b) {
  static_assert(has_members<lat_struct, std::string, std::string, std::string, std::string,
                            bounded_array<expression_atom_struct>, mode_info_struct, mode_info_struct,
                            mode_info_struct, lat_param_struct, bookkeeping_state_struct, ele_struct,
                            std::vector<ele_struct>, std::vector<branch_struct>, bounded_array<control_struct>,
                            std::shared_ptr<std::vector<photon_reflect_surface_struct>>, coord_struct,
                            pre_tracker_struct, bounded_array<double>, int, int, int, int, int, int,
                            bounded_array<int>, int, bool, bool>,
                "lat_struct changed: compare the new member in eq_lat");
  const auto plain = [](const lat_struct& l) {
    return std::tie(l.a, l.b, l.z, l.param, l.lord_state, l.beam_start, l.pre_tracker, l.version, l.n_ele_track,
                    l.n_ele_max, l.n_control_max, l.n_ic_max, l.input_taylor_order, l.photon_type,
                    l.absolute_time_tracking, l.vok_hard_edge_drifts);
  };
  return plain(a) == plain(b) && eq_text(a.use_name, b.use_name) && eq_text(a.lattice, b.lattice) &&
         eq_text(a.input_file_name, b.input_file_name) && eq_text(a.title, b.title) &&
         eq_list(a.constant, b.constant) && eq_list(a.custom, b.custom) && eq_list(a.ic, b.ic) &&
         eq_list(a.control, b.control) && eq_ref(a.surface.get(), b.surface.get(), eq_entries_fn) &&
         a.ele_init == b.ele_init && eq_entries(a.ele, b.ele) && eq_entries(a.branch, b.branch);
}

bool eq_branch(const branch_struct& a, const branch_struct& b) {
  // `lat` leads back up; `vok` and `own` follow the wall (`own` is only the
  // storage behind the references, which are compared).
  static_assert(has_members<branch_struct, std::string, int, int, int, int*, int*, lat_struct*, mode_info_struct*,
                            mode_info_struct*, mode_info_struct*, ele_array_ref, lat_param_struct*,
                            link_ptr<wall3d_list>, vok_branch_struct, std::unique_ptr<branch_own_struct>>,
                "branch_struct changed: compare the new member in eq_branch");
  return a.ix_branch == b.ix_branch && a.ix_from_branch == b.ix_from_branch && a.ix_from_ele == b.ix_from_ele &&
         eq_text(a.name, b.name) && eq_ref(a.n_ele_track, b.n_ele_track) && eq_ref(a.n_ele_max, b.n_ele_max) &&
         eq_ref(a.a, b.a) && eq_ref(a.b, b.b) && eq_ref(a.z, b.z) && eq_ref(a.param, b.param) &&
         eq_ref(a.wall3d.get(), b.wall3d.get(), eq_entries_fn) && eq_ref(a.ele.get(), b.ele.get(), eq_entries_fn);
}

bool eq_ele(const ele_struct& a, const ele_struct& b) {
  // Not compared: `branch` and `lord` lead back up, `vok_fibre` and
  // `vok_genfield` into the Taylor tracking library; `def_file` and
  // `def_line` are the parse's, which no digested file keeps.
  static_assert(
      has_members<ele_struct, std::string, std::string, std::string, std::string, std::optional<std::string>,
                  twiss_struct, twiss_struct, twiss_struct, xy_disp_struct, xy_disp_struct,
                  std::unique_ptr<ac_kicker_struct>, bookkeeping_state_struct, branch_struct*,
                  std::unique_ptr<controller_struct>, bounded_array<cartesian_map_struct>,
                  bounded_array<cylindrical_map_struct>, ele_struct*, bounded_array<taylor_field_struct>,
                  bounded_array<grid_field_struct>, vok::fibre*, floor_position_struct, vok_genfield_struct,
                  std::unique_ptr<mode3_struct>, std::unique_ptr<photon_element_struct>,
                  std::unique_ptr<map_cache_struct>, std::unique_ptr<rad_int_ele_cache_struct>,
                  std::unique_ptr<space_charge_struct>, std::array<taylor_struct, 6>, std::array<taylor_struct, 4>,
                  std::unique_ptr<wake_struct>, link_ptr<wall3d_list>, coord_struct, coord_struct, coord_struct,
                  coord_struct, std::array<double, num_ele_attrib + 1>, std::array<double, num_ele_attrib + 1>,
                  std::array<double, 6>, mat6_t, std::array<std::array<double, 2>, 2>, double,
                  std::array<double, 4>, double, double, double, std::optional<pole_array>,
                  std::optional<pole_array>, std::optional<pole_array>, std::optional<pole_array>,
                  bounded_array<double>, std::optional<real_array3d>, int, int, int, int, int, int, int, int, int,
                  int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, bool, bool, bool, bool,
                  bool, bool, bool, bool, bool, bool, bool, bool, std::string, int>,
      "ele_struct changed: compare the new member in eq_ele");
  const auto plain = [](const ele_struct& e) {
    return std::tie(e.a, e.b, e.z, e.x, e.y, e.bookkeeping_state, e.floor, e.mat6_orb_in, e.mat6_orb_out,
                    e.ref_orb_in, e.ref_orb_out, e.value, e.old_value, e.vec0, e.mat6, e.c_mat, e.gamma_c,
                    e.extra_vec, e.s_start, e.s, e.ref_time, e.a_pole, e.b_pole, e.a_pole_elec, e.b_pole_elec,
                    e.key, e.sub_key, e.ix_ele, e.ix_branch, e.lord_status, e.n_slave, e.n_slave_overlap,
                    e.ix_first_slave, e.slave_status, e.n_lord, e.n_lord_overlap, e.ic_first_lord, e.ix_user,
                    e.ix_parse, e.ix_work, e.mat6_calc_method, e.tracking_method, e.tracking_method_saved,
                    e.spin_tracking_method, e.vok_integration_type, e.field_calc, e.aperture_at,
                    e.aperture_type, e.orientation, e.symplectify, e.mode_flip, e.multipoles_on,
                    e.scale_multipoles, e.taylor_map_includes_offsets, e.field_master, e.is_on, e.parse_flag,
                    e.work_flag, e.user_flag, e.csr_calc_on, e.offset_moves_aperture);
  };
  return plain(a) == plain(b) && eq_text(a.name, b.name) && eq_text(a.type, b.type) &&
         eq_text(a.alias, b.alias) && eq_text(a.aux_name, b.aux_name) &&
         eq_ref(a.descrip, b.descrip, eq_text_fn) && eq_ref(a.ac_kick.get(), b.ac_kick.get()) &&
         eq_ref(a.control.get(), b.control.get()) && eq_list(a.cartesian_map, b.cartesian_map) &&
         eq_list(a.cylindrical_map, b.cylindrical_map) && eq_list(a.taylor_field, b.taylor_field) &&
         eq_list(a.grid_field, b.grid_field) && eq_ref(a.mode3.get(), b.mode3.get()) &&
         eq_ref(a.photon.get(), b.photon.get()) && eq_ref(a.map_cache.get(), b.map_cache.get()) &&
         eq_ref(a.rad_int_cache.get(), b.rad_int_cache.get()) &&
         eq_ref(a.space_charge.get(), b.space_charge.get()) && a.taylor == b.taylor &&
         a.spin_taylor == b.spin_taylor && eq_ref(a.wake.get(), b.wake.get()) &&
         eq_ref(a.wall3d.get(), b.wall3d.get(), eq_entries_fn) && eq_list(a.custom, b.custom) &&
         eq_ref(a.r, b.r, eq_list_fn);
}

bool eq_lat_param(const lat_param_struct& a, const lat_param_struct& b) { return a == b; }
bool eq_coord(const coord_struct& a, const coord_struct& b) { return a == b; }
bool eq_coord_array(const coord_array_struct& a, const coord_array_struct& b) { return a == b; }

bool eq_control(const control_struct& a, const control_struct& b) {
  static_assert(has_members<control_struct, double, bounded_array<double>, bounded_array<expression_atom_struct>,
                            lat_ele_loc_struct, lat_ele_loc_struct, std::string, int>,
                "control_struct changed: compare the new member in eq_control");
  return a.value == b.value && a.slave == b.slave && a.lord == b.lord && a.ix_attrib == b.ix_attrib &&
         eq_text(a.attribute, b.attribute) && eq_list(a.y_knot, b.y_knot) && eq_list(a.stack, b.stack);
}

bool eq_controller(const controller_struct& a, const controller_struct& b) {
  static_assert(has_members<controller_struct, int, bounded_array<controller_var1_struct>, bounded_array<double>>,
                "controller_struct changed: compare the new member in eq_controller");
  return a.interpolation == b.interpolation && eq_list(a.var, b.var) && eq_list(a.knot_x, b.knot_x);
}

bool eq_controller_var1(const controller_var1_struct& a, const controller_var1_struct& b) {
  static_assert(has_members<controller_var1_struct, std::string, double, double>,
                "controller_var1_struct changed: compare the new member in eq_controller_var1");
  return a.value == b.value && a.old_value == b.old_value && eq_text(a.name, b.name);
}

bool eq_expression_atom(const expression_atom_struct& a, const expression_atom_struct& b) {
  static_assert(has_members<expression_atom_struct, std::string, int, double>,
                "expression_atom_struct changed: compare the new member in eq_expression_atom");
  return a.type == b.type && a.value == b.value && eq_text(a.name, b.name);
}

bool eq_lat_ele_loc(const lat_ele_loc_struct& a, const lat_ele_loc_struct& b) { return a == b; }
bool eq_floor_position(const floor_position_struct& a, const floor_position_struct& b) { return a == b; }
bool eq_twiss(const twiss_struct& a, const twiss_struct& b) { return a == b; }
bool eq_xy_disp(const xy_disp_struct& a, const xy_disp_struct& b) { return a == b; }
bool eq_mode3(const mode3_struct& a, const mode3_struct& b) { return a == b; }
bool eq_mode_info(const mode_info_struct& a, const mode_info_struct& b) { return a == b; }
bool eq_bookkeeping_state(const bookkeeping_state_struct& a, const bookkeeping_state_struct& b) { return a == b; }
bool eq_kesp_common(const kesp_common_struct& a, const kesp_common_struct& b) { return a == b; }
bool eq_synch_rad_common(const synch_rad_common_struct& a, const synch_rad_common_struct& b) { return a == b; }
bool eq_csr_parameter(const csr_parameter_struct& a, const csr_parameter_struct& b) { return a == b; }
bool eq_em_field(const em_field_struct& a, const em_field_struct& b) { return a == b; }

bool eq_pre_tracker(const pre_tracker_struct& a, const pre_tracker_struct& b) {
  static_assert(has_members<pre_tracker_struct, int, int, int, std::string>,
                "pre_tracker_struct changed: compare the new member in eq_pre_tracker");
  return a.who == b.who && a.ix_ele_start == b.ix_ele_start && a.ix_ele_end == b.ix_ele_end &&
         eq_text(a.input_file, b.input_file);
}

bool eq_aperture_data(const aperture_data_struct& a, const aperture_data_struct& b) { return a == b; }
bool eq_aperture_param(const aperture_param_struct& a, const aperture_param_struct& b) { return a == b; }

bool eq_aperture_scan(const aperture_scan_struct& a, const aperture_scan_struct& b) {
  static_assert(has_members<aperture_scan_struct, bounded_array<aperture_data_struct>, aperture_param_struct,
                            coord_struct, double>,
                "aperture_scan_struct changed: compare the new member in eq_aperture_scan");
  return eq_list(a.point, b.point) && a.param == b.param && a.ref_orb == b.ref_orb && a.pz_start == b.pz_start;
}

bool eq_beam_init(const beam_init_struct& a, const beam_init_struct& b) {
  using d3 = std::array<double, 3>;
  using d6 = std::array<double, 6>;
  static_assert(has_members<beam_init_struct, std::string, std::array<std::string, 3>, d3,
                            std::array<ellipse_beam_init_struct, 3>, kv_beam_init_struct,
                            std::array<grid_beam_init_struct, 3>, d6, std::array<double, 2>, double, double, int,
                            bool, bool, std::string, std::string, double, double, double, double, double, double,
                            d6, double, double, double, double, double, int, std::string, bool, bool, bool, bool,
                            bool>,
                "beam_init_struct changed: compare the new member in eq_beam_init");
  const auto plain = [](const beam_init_struct& x) {
    return std::tie(x.spin, x.ellipse, x.kv, x.grid, x.center_jitter, x.emit_jitter, x.sig_z_jitter,
                    x.sig_e_jitter, x.n_particle, x.renorm_center, x.renorm_sigma, x.random_sigma_cutoff,
                    x.a_norm_emit, x.b_norm_emit, x.a_emit, x.b_emit, x.dpz_dz, x.center, x.t_offset, x.dt_bunch,
                    x.sig_z, x.sig_e, x.bunch_charge, x.n_bunch, x.init_spin, x.full_6d_coupling_calc,
                    x.use_lattice_center, x.use_t_coords, x.use_z_as_t);
  };
  return plain(a) == plain(b) && eq_text(a.file_name, b.file_name) &&
         eq_texts(a.distribution_type, b.distribution_type) && eq_text(a.random_engine, b.random_engine) &&
         eq_text(a.random_gauss_converter, b.random_gauss_converter) && eq_text(a.species, b.species);
}

bool eq_grid_beam_init(const grid_beam_init_struct& a, const grid_beam_init_struct& b) { return a == b; }
bool eq_kv_beam_init(const kv_beam_init_struct& a, const kv_beam_init_struct& b) { return a == b; }
bool eq_ellipse_beam_init(const ellipse_beam_init_struct& a, const ellipse_beam_init_struct& b) { return a == b; }

// ------------------------------------------- field maps, Taylor series

// The shared term list is compared by value, link count included: two maps
// sharing one list are equal, two separate equal lists used by different
// numbers of maps are not.
bool eq_cartesian_map(const cartesian_map_struct& f1, const cartesian_map_struct& f2) {
  static_assert(has_members<cartesian_map_struct, double, std::array<double, 3>, int, int, int,
                            link_ptr<cartesian_map_term_struct>>,
                "cartesian_map_struct changed: compare the new member in eq_cartesian_map");
  return f1.field_scale == f2.field_scale && f1.r0 == f2.r0 && f1.master_parameter == f2.master_parameter &&
         f1.ele_anchor_pt == f2.ele_anchor_pt && f1.field_type == f2.field_type &&
         eq_ref(f1.ptr.get(), f2.ptr.get());
}

bool eq_cartesian_map_term(const cartesian_map_term_struct& a, const cartesian_map_term_struct& b) {
  static_assert(has_members<cartesian_map_term_struct, std::string, int, bounded_array<cartesian_map_term1_struct>>,
                "cartesian_map_term_struct changed: compare the new member in eq_cartesian_map_term");
  return a.n_link == b.n_link && eq_text(a.file, b.file) && eq_list(a.term, b.term);
}

bool eq_cartesian_map_term1(const cartesian_map_term1_struct& a, const cartesian_map_term1_struct& b) {
  return a == b;
}

bool eq_cylindrical_map(const cylindrical_map_struct& a, const cylindrical_map_struct& b) {
  static_assert(has_members<cylindrical_map_struct, int, int, double, double, double, int, int, double,
                            std::array<double, 3>, link_ptr<cylindrical_map_term_struct>>,
                "cylindrical_map_struct changed: compare the new member in eq_cylindrical_map");
  const auto plain = [](const cylindrical_map_struct& m) {
    return std::tie(m.m, m.harmonic, m.phi0_fieldmap, m.theta0_azimuth, m.field_scale, m.master_parameter,
                    m.ele_anchor_pt, m.dz, m.r0);
  };
  return plain(a) == plain(b) && eq_ref(a.ptr.get(), b.ptr.get());
}

bool eq_cylindrical_map_term(const cylindrical_map_term_struct& a, const cylindrical_map_term_struct& b) {
  static_assert(
      has_members<cylindrical_map_term_struct, std::string, int, bounded_array<cylindrical_map_term1_struct>>,
      "cylindrical_map_term_struct changed: compare the new member in eq_cylindrical_map_term");
  return a.n_link == b.n_link && eq_text(a.file, b.file) && eq_list(a.term, b.term);
}

bool eq_cylindrical_map_term1(const cylindrical_map_term1_struct& a, const cylindrical_map_term1_struct& b) {
  return a == b;
}

bool eq_grid_field(const grid_field_struct& a, const grid_field_struct& b) {
  using d3 = std::array<double, 3>;
  static_assert(has_members<grid_field_struct, int, int, double, double, int, int, int, d3, d3, bool,
                            link_ptr<grid_field_pt_struct>>,
                "grid_field_struct changed: compare the new member in eq_grid_field");
  const auto plain = [](const grid_field_struct& g) {
    return std::tie(g.geometry, g.harmonic, g.phi0_fieldmap, g.field_scale, g.field_type, g.master_parameter,
                    g.ele_anchor_pt, g.dr, g.r0, g.curved_ref_frame);
  };
  return plain(a) == plain(b) && eq_ref(a.ptr.get(), b.ptr.get());
}

bool eq_grid_field_pt(const grid_field_pt_struct& a, const grid_field_pt_struct& b) {
  static_assert(has_members<grid_field_pt_struct, std::string, int, bounded_array3d<grid_field_pt1_struct>>,
                "grid_field_pt_struct changed: compare the new member in eq_grid_field_pt");
  return a.n_link == b.n_link && eq_text(a.file, b.file) && eq_list(a.pt, b.pt);
}

bool eq_grid_field_pt1(const grid_field_pt1_struct& a, const grid_field_pt1_struct& b) { return a == b; }

bool eq_taylor_field(const taylor_field_struct& a, const taylor_field_struct& b) {
  static_assert(has_members<taylor_field_struct, int, int, double, std::array<double, 3>, double, int, bool, bool,
                            link_ptr<taylor_field_plane_struct>>,
                "taylor_field_struct changed: compare the new member in eq_taylor_field");
  const auto plain = [](const taylor_field_struct& t) {
    return std::tie(t.ele_anchor_pt, t.field_type, t.dz, t.r0, t.field_scale, t.master_parameter,
                    t.curved_ref_frame, t.canonical_tracking);
  };
  return plain(a) == plain(b) && eq_ref(a.ptr.get(), b.ptr.get());
}

bool eq_taylor_field_plane(const taylor_field_plane_struct& a, const taylor_field_plane_struct& b) {
  static_assert(has_members<taylor_field_plane_struct, std::string, int, bounded_array<taylor_field_plane1_struct>>,
                "taylor_field_plane_struct changed: compare the new member in eq_taylor_field_plane");
  return a.n_link == b.n_link && eq_text(a.file, b.file) && eq_list(a.plane, b.plane);
}

bool eq_taylor_field_plane1(const taylor_field_plane1_struct& a, const taylor_field_plane1_struct& b) {
  return a == b;
}

bool eq_em_taylor(const em_taylor_struct& a, const em_taylor_struct& b) {
  static_assert(has_members<em_taylor_struct, double, bounded_array<em_taylor_term_struct>>,
                "em_taylor_struct changed: compare the new member in eq_em_taylor");
  return a.ref == b.ref && eq_list(a.term, b.term);
}

bool eq_em_taylor_term(const em_taylor_term_struct& a, const em_taylor_term_struct& b) { return a == b; }

bool eq_taylor(const taylor_struct& a, const taylor_struct& b) {
  static_assert(has_members<taylor_struct, double, bounded_array<taylor_term_struct>>,
                "taylor_struct changed: compare the new member in eq_taylor");
  return a.ref == b.ref && eq_list(a.term, b.term);
}

bool eq_taylor_term(const taylor_term_struct& a, const taylor_term_struct& b) { return a == b; }

bool eq_complex_taylor(const complex_taylor_struct& a, const complex_taylor_struct& b) {
  static_assert(has_members<complex_taylor_struct, std::complex<double>, bounded_array<complex_taylor_term_struct>>,
                "complex_taylor_struct changed: compare the new member in eq_complex_taylor");
  return a.ref == b.ref && eq_list(a.term, b.term);
}

bool eq_complex_taylor_term(const complex_taylor_term_struct& a, const complex_taylor_term_struct& b) {
  return a == b;
}

// ------------------------------------------------------ walls and wakes

bool eq_wall3d(const wall3d_struct& a, const wall3d_struct& b) {
  static_assert(has_members<wall3d_struct, std::string, int, int, int, double, std::string, std::string, bool, int,
                            bounded_array<wall3d_section_struct>>,
                "wall3d_struct changed: compare the new member in eq_wall3d");
  return a.type == b.type && a.ix_reserved == b.ix_reserved && a.n_link == b.n_link &&
         a.thickness == b.thickness && a.superimpose == b.superimpose && a.ele_anchor_pt == b.ele_anchor_pt &&
         eq_text(a.name, b.name) && eq_text(a.clear_material, b.clear_material) &&
         eq_text(a.opaque_material, b.opaque_material) && eq_list(a.section, b.section);
}

bool eq_wall3d_section(const wall3d_section_struct& a, const wall3d_section_struct& b) {
  using d2 = std::array<double, 2>;
  using d3 = std::array<double, 3>;
  using d4 = std::array<double, 4>;
  static_assert(has_members<wall3d_section_struct, std::string, std::string, bounded_array<wall3d_vertex_struct>,
                            const photon_reflect_surface_struct*, int, int, int, int, bool, bool, double, double,
                            d2, d2, d4, d4, double, d3, d3>,
                "wall3d_section_struct changed: compare the new member in eq_wall3d_section");
  const auto plain = [](const wall3d_section_struct& s) {
    return std::tie(s.type, s.n_vertex_input, s.ix_ele, s.ix_branch, s.patch_in_span, s.absolute_vertices,
                    s.thickness, s.s, s.r0, s.spare_r, s.spare_coef_x, s.spare_coef_y, s.dr_ds, s.w1_coef,
                    s.w2_coef);
  };
  return plain(a) == plain(b) && eq_text(a.name, b.name) && eq_text(a.material, b.material) &&
         eq_list(a.v, b.v) && eq_ref(a.surface, b.surface);
}

bool eq_wall3d_vertex(const wall3d_vertex_struct& a, const wall3d_vertex_struct& b) { return a == b; }

bool eq_wake(const wake_struct& a, const wake_struct& b) {
  static_assert(has_members<wake_struct, std::string, std::string, wake_sr_struct, wake_sr_struct,
                            bounded_array<wake_lr_mode_struct>, bounded_array<wake_lr_spline_struct>, double, double,
                            bool>,
                "wake_struct changed: compare the new member in eq_wake");
  return a.z_sr_max == b.z_sr_max && a.lr_freq_spread == b.lr_freq_spread &&
         a.lr_self_wake_on == b.lr_self_wake_on && eq_text(a.sr_file, b.sr_file) && eq_text(a.lr_file, b.lr_file) &&
         a.sr_long == b.sr_long && a.sr_trans == b.sr_trans && eq_list(a.lr, b.lr) &&
         eq_list(a.lr_wake_spline, b.lr_wake_spline);
}

bool eq_wake_sr(const wake_sr_struct& a, const wake_sr_struct& b) {
  static_assert(has_members<wake_sr_struct, bounded_array<wake_sr_mode_struct>, double>,
                "wake_sr_struct changed: compare the new member in eq_wake_sr");
  return a.z_last == b.z_last && eq_list(a.mode, b.mode);
}

bool eq_wake_sr_mode(const wake_sr_mode_struct& a, const wake_sr_mode_struct& b) { return a == b; }
bool eq_wake_lr_mode(const wake_lr_mode_struct& a, const wake_lr_mode_struct& b) { return a == b; }

bool eq_wake_lr_spline(const wake_lr_spline_struct& a, const wake_lr_spline_struct& b) {
  static_assert(has_members<wake_lr_spline_struct, bounded_array<sim_utils::spline_struct>,
                            bounded_array<wake_lr_position1_struct>, double, double, bool, int>,
                "wake_lr_spline_struct changed: compare the new member in eq_wake_lr_spline");
  return a.t_max == b.t_max && a.pol_angle == b.pol_angle && a.is_polarized == b.is_polarized &&
         a.transverse_dependence == b.transverse_dependence && eq_list(a.knots, b.knots, eq_spline_fn) &&
         eq_list(a.history, b.history);
}

bool eq_wake_lr_position1(const wake_lr_position1_struct& a, const wake_lr_position1_struct& b) { return a == b; }

bool eq_spline(const sim_utils::spline_struct& a, const sim_utils::spline_struct& b) {
  static_assert(has_members<sim_utils::spline_struct, double, double, double, std::array<double, 4>>,
                "spline_struct changed: compare the new member in eq_spline");
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x_end == b.x_end && a.coeff == b.coeff;
}

// --------------------------------------------------------- photon optics

bool eq_photon_element(const photon_element_struct& a, const photon_element_struct& b) { return a == b; }
bool eq_photon_surface(const photon_surface_struct& a, const photon_surface_struct& b) { return a == b; }

bool eq_surface_grid(const surface_grid_struct& a, const surface_grid_struct& b) {
  static_assert(has_members<surface_grid_struct, std::string, int, std::array<double, 2>, std::array<double, 2>,
                            bounded_array2d<surface_grid_pt_struct>>,
                "surface_grid_struct changed: compare the new member in eq_surface_grid");
  return a.type == b.type && a.dr == b.dr && a.r0 == b.r0 && eq_text(a.file, b.file) && eq_list(a.pt, b.pt);
}

bool eq_surface_grid_pt(const surface_grid_pt_struct& a, const surface_grid_pt_struct& b) { return a == b; }
bool eq_surface_orientation(const surface_orientation_struct& a, const surface_orientation_struct& b) {
  return a == b;
}
bool eq_segmented_surface(const segmented_surface_struct& a, const segmented_surface_struct& b) { return a == b; }
bool eq_photon_target(const photon_target_struct& a, const photon_target_struct& b) { return a == b; }
bool eq_target_point(const target_point_struct& a, const target_point_struct& b) { return a == b; }
bool eq_photon_material(const photon_material_struct& a, const photon_material_struct& b) { return a == b; }

bool eq_photon_reflect_surface(const photon_reflect_surface_struct&, const photon_reflect_surface_struct&) {
  static_assert(still_empty<photon_reflect_surface_struct>,
                "photon_reflect_surface_struct has fields: compare them in eq_photon_reflect_surface");
  return true;
}

// --------------------------------------- other element data and beams

bool eq_ac_kicker(const ac_kicker_struct& a, const ac_kicker_struct& b) {
  static_assert(has_members<ac_kicker_struct, bounded_array<ac_kicker_time_struct>,
                            bounded_array<ac_kicker_freq_struct>>,
                "ac_kicker_struct changed: compare the new member in eq_ac_kicker");
  return eq_list(a.amp_vs_time, b.amp_vs_time) && eq_list(a.frequencies, b.frequencies);
}

bool eq_ac_kicker_time(const ac_kicker_time_struct& a, const ac_kicker_time_struct& b) {
  static_assert(has_members<ac_kicker_time_struct, double, double, sim_utils::spline_struct>,
                "ac_kicker_time_struct changed: compare the new member in eq_ac_kicker_time");
  return a.amp == b.amp && a.time == b.time && eq_spline(a.spline, b.spline);
}

bool eq_ac_kicker_freq(const ac_kicker_freq_struct& a, const ac_kicker_freq_struct& b) { return a == b; }
bool eq_map_cache(const map_cache_struct& a, const map_cache_struct& b) { return a == b; }

bool eq_space_charge(const space_charge_struct& a, const space_charge_struct& b) { return a == b; }

bool eq_rad_int_ele_cache(const rad_int_ele_cache_struct& a, const rad_int_ele_cache_struct& b) { return a == b; }

bool eq_bunch(const bunch_struct& a, const bunch_struct& b) {
  static_assert(has_members<bunch_struct, bounded_array<coord_struct>, bounded_array<int>, std::array<double, 4>,
                            std::array<int, 3>>,
                "bunch_struct changed: compare the new member in eq_bunch");
  return a.bunch_real == b.bunch_real && a.bunch_int == b.bunch_int && eq_list(a.particle, b.particle) &&
         eq_list(a.particle_index, b.particle_index);
}

bool eq_beam(const beam_struct& a, const beam_struct& b) {
  static_assert(has_members<beam_struct, bounded_array<bunch_struct>>,
                "beam_struct changed: compare the new member in eq_beam");
  return eq_list(a.bunch, b.bunch, [](const bunch_struct& x, const bunch_struct& y) { return eq_bunch(x, y); });
}

// ------------------------------------------------------------- operators

bool operator==(const lat_struct& a, const lat_struct& b) { return eq_lat(a, b); }
bool operator==(const branch_struct& a, const branch_struct& b) { return eq_branch(a, b); }
bool operator==(const ele_struct& a, const ele_struct& b) { return eq_ele(a, b); }
bool operator==(const control_struct& a, const control_struct& b) { return eq_control(a, b); }
bool operator==(const controller_struct& a, const controller_struct& b) { return eq_controller(a, b); }
bool operator==(const controller_var1_struct& a, const controller_var1_struct& b) {
  return eq_controller_var1(a, b);
}
bool operator==(const expression_atom_struct& a, const expression_atom_struct& b) {
  return eq_expression_atom(a, b);
}
bool operator==(const pre_tracker_struct& a, const pre_tracker_struct& b) { return eq_pre_tracker(a, b); }
bool operator==(const aperture_scan_struct& a, const aperture_scan_struct& b) { return eq_aperture_scan(a, b); }
bool operator==(const beam_init_struct& a, const beam_init_struct& b) { return eq_beam_init(a, b); }
bool operator==(const cartesian_map_struct& a, const cartesian_map_struct& b) { return eq_cartesian_map(a, b); }
bool operator==(const cartesian_map_term_struct& a, const cartesian_map_term_struct& b) {
  return eq_cartesian_map_term(a, b);
}
bool operator==(const cylindrical_map_struct& a, const cylindrical_map_struct& b) {
  return eq_cylindrical_map(a, b);
}
bool operator==(const cylindrical_map_term_struct& a, const cylindrical_map_term_struct& b) {
  return eq_cylindrical_map_term(a, b);
}
bool operator==(const grid_field_struct& a, const grid_field_struct& b) { return eq_grid_field(a, b); }
bool operator==(const grid_field_pt_struct& a, const grid_field_pt_struct& b) { return eq_grid_field_pt(a, b); }
bool operator==(const taylor_field_struct& a, const taylor_field_struct& b) { return eq_taylor_field(a, b); }
bool operator==(const taylor_field_plane_struct& a, const taylor_field_plane_struct& b) {
  return eq_taylor_field_plane(a, b);
}
bool operator==(const em_taylor_struct& a, const em_taylor_struct& b) { return eq_em_taylor(a, b); }
bool operator==(const taylor_struct& a, const taylor_struct& b) { return eq_taylor(a, b); }
bool operator==(const complex_taylor_struct& a, const complex_taylor_struct& b) { return eq_complex_taylor(a, b); }
bool operator==(const wall3d_struct& a, const wall3d_struct& b) { return eq_wall3d(a, b); }
bool operator==(const wall3d_section_struct& a, const wall3d_section_struct& b) { return eq_wall3d_section(a, b); }
bool operator==(const wake_struct& a, const wake_struct& b) { return eq_wake(a, b); }
bool operator==(const wake_sr_struct& a, const wake_sr_struct& b) { return eq_wake_sr(a, b); }
bool operator==(const wake_lr_spline_struct& a, const wake_lr_spline_struct& b) { return eq_wake_lr_spline(a, b); }
bool operator==(const surface_grid_struct& a, const surface_grid_struct& b) { return eq_surface_grid(a, b); }
bool operator==(const photon_reflect_surface_struct& a, const photon_reflect_surface_struct& b) {
  return eq_photon_reflect_surface(a, b);
}
bool operator==(const ac_kicker_struct& a, const ac_kicker_struct& b) { return eq_ac_kicker(a, b); }
bool operator==(const ac_kicker_time_struct& a, const ac_kicker_time_struct& b) { return eq_ac_kicker_time(a, b); }
bool operator==(const bunch_struct& a, const bunch_struct& b) { return eq_bunch(a, b); }
bool operator==(const beam_struct& a, const beam_struct& b) { return eq_beam(a, b); }

}  // namespace kesp
