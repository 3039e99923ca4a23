#pragma once
// Records of later subsystems that the element, branch and lattice records
// hold or refer to. Each is declared here with what the data model itself
// needs (link counts, the shared reference of a field-map entry); the
// subsystem that owns a record adds its remaining fields here.
//
// Sharing: the records behind field-map entries and the walls of a wall list
// carry a link count `n_link`. They are made with `new` by their readers and
// freed with `delete` by the unlink routines when the count reaches 0; no
// destructor or copy of a holder touches the count (see `link_ptr`).

#include <algorithm>
#include <array>
#include <complex>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "kesp/modules/kesp_struct_taylor.hpp"
#include "sim_utils/math/spline_mod.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace vok {
struct genfield;  // generating-function map of the Taylor tracking library
struct fibre;     // placed magnet of the Taylor tracking library
struct layout;    // line of fibres of the Taylor tracking library
}  // namespace vok

namespace kesp {

// Reference to a record shared with a link count. A reference set from a
// pointer holds one counted link (the caller has counted it); a copy shares
// the record without counting, and the unlink routines only forget such an
// uncounted reference, so releasing a shallow copy can never free what its
// source still holds. Moving leaves the source empty. It never frees the
// record itself: the unlink routines free it when its count reaches zero.
template <class T>
class link_ptr {
 public:
  link_ptr() = default;
  explicit link_ptr(T* p) : p_(p), counted_(p != nullptr) {}
  link_ptr(const link_ptr& o) : p_(o.p_) {}
  link_ptr& operator=(const link_ptr& o) {
    p_ = o.p_;
    counted_ = false;
    return *this;
  }
  link_ptr(link_ptr&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), counted_(std::exchange(o.counted_, false)) {}
  link_ptr& operator=(link_ptr&& o) noexcept {
    p_ = std::exchange(o.p_, nullptr);
    counted_ = std::exchange(o.counted_, false);
    return *this;
  }
  ~link_ptr() = default;

  T* get() const { return p_; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Whether this reference holds one of the record's counted links.
  bool counted() const { return counted_; }
  // Refers to p holding one counted link (the caller has counted it).
  void reset(T* p = nullptr) {
    p_ = p;
    counted_ = p != nullptr;
  }
  friend bool operator==(const link_ptr& a, const link_ptr& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
  bool counted_ = false;
};

// Unset markers: a switch or attribute with no value yet. Later bookkeeping
// tests for them by equality.
inline constexpr int int_garbage = -987654;
inline constexpr double real_garbage = -987654.3125;  // single-precision -987654.3, widened

// Values with two indices, each running over its own bounds; the first index
// runs fastest. An empty array is an absent one.
template <class T>
struct bounded_array2d {
  std::array<int, 2> lb{1, 1};
  std::array<int, 2> ub{0, 0};
  std::vector<T> v;

  int extent(int d) const { return ub[d] - lb[d] + 1; }
  bool allocated() const { return !v.empty(); }
  // Gives the array the bounds lb1..ub1 by lb2..ub2, every entry a default one.
  void resize(int lb1, int ub1, int lb2, int ub2) {
    lb = {lb1, lb2};
    ub = {ub1, ub2};
    v.assign(static_cast<std::size_t>(std::max(0, extent(0)) * std::max(0, extent(1))), T{});
  }
  std::size_t offset(int i, int j) const {
    return static_cast<std::size_t>((i - lb[0]) + extent(0) * (j - lb[1]));
  }
  T& operator()(int i, int j) { return v[offset(i, j)]; }
  const T& operator()(int i, int j) const { return v[offset(i, j)]; }
};

// Values with three indices, each running over its own bounds; the first
// index runs fastest.
template <class T>
struct bounded_array3d {
  std::array<int, 3> lb{1, 1, 1};
  std::array<int, 3> ub{0, 0, 0};
  std::vector<T> v;

  int extent(int d) const { return ub[d] - lb[d] + 1; }
  bool allocated() const { return !v.empty(); }
  // Gives the array the bounds lb[d]..ub[d], every entry a default one.
  void resize(const std::array<int, 3>& lower, const std::array<int, 3>& upper) {
    lb = lower;
    ub = upper;
    std::size_t n = 1;
    for (int d = 0; d < 3; ++d) n *= static_cast<std::size_t>(std::max(0, extent(d)));
    v.assign(n, T{});
  }
  std::size_t offset(int i, int j, int k) const {
    return static_cast<std::size_t>((i - lb[0]) + extent(0) * ((j - lb[1]) + extent(1) * (k - lb[2])));
  }
  T& operator()(int i, int j, int k) { return v[offset(i, j, k)]; }
  const T& operator()(int i, int j, int k) const { return v[offset(i, j, k)]; }
};

// ------------------------------------------------------------- field maps
// Each element list entry holds its own settings and `ptr` to the shared
// record with the bulk data. The entries' initial values are those a map
// read from a lattice file starts with.

struct cartesian_map_term1_struct {
  double coef = 0;
  double kx = 0;
  double ky = 0;
  double kz = 0;
  double x0 = 0;
  double y0 = 0;
  double phi_z = 0;
  int family = 0;  // cartesian_map_family_name
  int form = 0;    // cartesian_map_form_name
  friend bool operator==(const cartesian_map_term1_struct&, const cartesian_map_term1_struct&) = default;
};

struct cartesian_map_term_struct {
  std::string file;
  int n_link = 1;
  sim_utils::bounded_array<cartesian_map_term1_struct> term;
  friend bool operator==(const cartesian_map_term_struct&, const cartesian_map_term_struct&);
};

struct cartesian_map_struct {
  double field_scale = 1;
  std::array<double, 3> r0{};
  int master_parameter = 0;  // attribute slot that scales the field; 0: none
  int ele_anchor_pt = 1;     // anchor_pt_name
  int field_type = 1;        // em_field_type_name
  link_ptr<cartesian_map_term_struct> ptr;
  friend bool operator==(const cartesian_map_struct&, const cartesian_map_struct&);  // eq_cartesian_map
};

struct cylindrical_map_term1_struct {
  std::complex<double> e_coef;
  std::complex<double> b_coef;
  friend bool operator==(const cylindrical_map_term1_struct&, const cylindrical_map_term1_struct&) = default;
};

struct cylindrical_map_term_struct {
  std::string file;
  int n_link = 1;
  sim_utils::bounded_array<cylindrical_map_term1_struct> term;
  friend bool operator==(const cylindrical_map_term_struct&, const cylindrical_map_term_struct&);
};

struct cylindrical_map_struct {
  int m = 0;
  int harmonic = 0;
  double phi0_fieldmap = 0;
  double theta0_azimuth = 0;
  double field_scale = 1;
  int master_parameter = 0;
  int ele_anchor_pt = 1;
  double dz = 0;
  std::array<double, 3> r0{};
  link_ptr<cylindrical_map_term_struct> ptr;
  friend bool operator==(const cylindrical_map_struct&, const cylindrical_map_struct&);  // eq_cylindrical_map
};

struct grid_field_pt1_struct {
  std::array<std::complex<double>, 3> e{};
  std::array<std::complex<double>, 3> b{};
  friend bool operator==(const grid_field_pt1_struct&, const grid_field_pt1_struct&) = default;
};

struct grid_field_pt_struct {
  std::string file;
  int n_link = 1;
  bounded_array3d<grid_field_pt1_struct> pt;
  friend bool operator==(const grid_field_pt_struct&, const grid_field_pt_struct&);  // eq_grid_field_pt
};

struct grid_field_struct {
  int geometry = 0;  // grid_field_geometry_name; 0: not set
  int harmonic = 0;
  double phi0_fieldmap = 0;
  double field_scale = 1;
  int field_type = 3;  // Mixed
  int master_parameter = 0;
  int ele_anchor_pt = 1;
  std::array<double, 3> dr{};
  std::array<double, 3> r0{};
  bool curved_ref_frame = false;
  link_ptr<grid_field_pt_struct> ptr;
  friend bool operator==(const grid_field_struct&, const grid_field_struct&);  // eq_grid_field
};

struct taylor_field_plane1_struct {
  std::array<em_taylor_struct, 3> field;  // BX, BY, BZ
  friend bool operator==(const taylor_field_plane1_struct&, const taylor_field_plane1_struct&) = default;
};

struct taylor_field_plane_struct {
  std::string file;
  int n_link = 1;
  sim_utils::bounded_array<taylor_field_plane1_struct> plane;
  friend bool operator==(const taylor_field_plane_struct&, const taylor_field_plane_struct&);
};

struct taylor_field_struct {
  int ele_anchor_pt = 1;
  int field_type = 1;
  double dz = 0;
  std::array<double, 3> r0{};
  double field_scale = 1;
  int master_parameter = 0;
  bool curved_ref_frame = false;
  bool canonical_tracking = false;
  link_ptr<taylor_field_plane_struct> ptr;
  friend bool operator==(const taylor_field_struct&, const taylor_field_struct&);  // eq_taylor_field
};

// ----------------------------------------------------------------- walls

// Photon reflection surface of the lattice's `surface` list.
struct photon_reflect_surface_struct {
  friend bool operator==(const photon_reflect_surface_struct&, const photon_reflect_surface_struct&);
};

struct wall3d_vertex_struct {
  double x = 0;
  double y = 0;
  double radius_x = 0;  // 0: straight piece up to this vertex
  double radius_y = 0;
  double tilt = 0;
  double angle = 0;  // computed
  double x0 = 0;     // computed centre of the arc
  double y0 = 0;
  int type = 1;
  friend bool operator==(const wall3d_vertex_struct&, const wall3d_vertex_struct&) = default;
};

struct wall3d_section_struct {
  std::string name;
  std::string material;
  sim_utils::bounded_array<wall3d_vertex_struct> v;
  const photon_reflect_surface_struct* surface = nullptr;  // not owned
  int type = 1;  // wall3d_section_type_name
  int n_vertex_input = 0;
  int ix_ele = 0;
  int ix_branch = 0;
  bool patch_in_span = false;
  bool absolute_vertices = false;
  double thickness = -1;
  double s = 0;
  std::array<double, 2> r0{};
  std::array<double, 2> spare_r{};
  std::array<double, 4> spare_coef_x{};
  std::array<double, 4> spare_coef_y{};
  double dr_ds = real_garbage;
  std::array<double, 3> w1_coef{};
  std::array<double, 3> w2_coef{};
  friend bool operator==(const wall3d_section_struct&, const wall3d_section_struct&);  // eq_wall3d_section
};

// One chamber wall. All walls of one shared list are linked and unlinked
// together and carry the same count.
struct wall3d_struct {
  std::string name;
  int type = 1;  // wall3d_name
  int ix_reserved = 0;
  int n_link = 1;
  double thickness = -1;
  std::string clear_material;
  std::string opaque_material;
  bool superimpose = false;
  int ele_anchor_pt = 1;  // anchor_pt_name
  sim_utils::bounded_array<wall3d_section_struct> section;
  friend bool operator==(const wall3d_struct&, const wall3d_struct&);  // eq_wall3d
};

// The list of walls that elements and branches share.
using wall3d_list = std::vector<wall3d_struct>;

// --------------------------------------------- owned parts of an element

struct ac_kicker_time_struct {
  double amp = 0;
  double time = 0;
  sim_utils::spline_struct spline;
  friend bool operator==(const ac_kicker_time_struct&, const ac_kicker_time_struct&);  // eq_ac_kicker_time
};

struct ac_kicker_freq_struct {
  double f = 0;  // Hz
  double amp = 0;
  double phi = 0;  // cycles
  friend bool operator==(const ac_kicker_freq_struct&, const ac_kicker_freq_struct&) = default;
};

// AC-kicker time dependence: two optional lists and nothing else.
struct ac_kicker_struct {
  sim_utils::bounded_array<ac_kicker_time_struct> amp_vs_time;
  sim_utils::bounded_array<ac_kicker_freq_struct> frequencies;
  friend bool operator==(const ac_kicker_struct&, const ac_kicker_struct&);  // eq_ac_kicker
};

// One short-range pseudo-mode amp e^(damp z) sin(k z + phi).
struct wake_sr_mode_struct {
  double amp = 0;
  double damp = 0;
  double k = 0;
  double phi = 0;
  double b_sin = 0;
  double b_cos = 0;
  double a_sin = 0;
  double a_cos = 0;
  int polarization = 1;              // sr_polarization_name
  int transverse_dependence = -999;  // sr_transverse_dependence_name; -999 not set
  friend bool operator==(const wake_sr_mode_struct&, const wake_sr_mode_struct&) = default;
};

struct wake_sr_struct {
  sim_utils::bounded_array<wake_sr_mode_struct> mode;
  double z_last = 0;
  friend bool operator==(const wake_sr_struct&, const wake_sr_struct&);  // eq_wake_sr
};

// One long-range higher-order mode.
struct wake_lr_mode_struct {
  double freq = 0;
  double freq_given = 0;
  double r_over_q = 0;
  double q = 0;
  double angle = 0;  // units of 2 pi
  double b_sin = 0;
  double b_cos = 0;
  double a_sin = 0;
  double a_cos = 0;
  double t_ref = 0;
  int m = 0;
  bool is_polarized = false;
  friend bool operator==(const wake_lr_mode_struct&, const wake_lr_mode_struct&) = default;
};

// One recorded bunch passage.
struct wake_lr_position1_struct {
  std::array<double, 6> vec{};
  double charge = 0;
  double t = 0;
  friend bool operator==(const wake_lr_position1_struct&, const wake_lr_position1_struct&) = default;
};

struct wake_lr_spline_struct {
  sim_utils::bounded_array<sim_utils::spline_struct> knots;
  sim_utils::bounded_array<wake_lr_position1_struct> history;
  double t_max = 0;
  double pol_angle = 0;
  bool is_polarized = false;
  int transverse_dependence = -999;
  friend bool operator==(const wake_lr_spline_struct&, const wake_lr_spline_struct&);  // eq_wake_lr_spline
};

// Every list is held by value, so a copy shares nothing.
struct wake_struct {
  std::string sr_file;
  std::string lr_file;
  wake_sr_struct sr_long;
  wake_sr_struct sr_trans;
  sim_utils::bounded_array<wake_lr_mode_struct> lr;
  sim_utils::bounded_array<wake_lr_spline_struct> lr_wake_spline;
  double z_sr_max = 0;
  double lr_freq_spread = 0;
  bool lr_self_wake_on = true;
  friend bool operator==(const wake_struct&, const wake_struct&);  // eq_wake
};

// Tilt of a surface grid point's normal and its spread.
struct surface_orientation_struct {
  double dz_dx = 0;
  double dz_dy = 0;
  double dz_dx_rms = 0;
  double dz_dy_rms = 0;
  double dz2_dxdy = 0;
  friend bool operator==(const surface_orientation_struct&, const surface_orientation_struct&) = default;
};

// One point of a surface grid with its detector sums.
struct surface_grid_pt_struct {
  surface_orientation_struct orientation;
  int n_photon = 0;
  std::complex<double> E_x;
  std::complex<double> E_y;
  double intensity_x = 0;
  double intensity_y = 0;
  double intensity = 0;
  std::array<double, 6> orbit{};
  std::array<double, 6> orbit_rms{};
  std::array<double, 6> init_orbit{};
  std::array<double, 6> init_orbit_rms{};
  friend bool operator==(const surface_grid_pt_struct&, const surface_grid_pt_struct&) = default;
};

struct surface_grid_struct {
  std::string file;
  int type = 1;  // surface_grid_type_name: 1 Off
  std::array<double, 2> dr{};
  std::array<double, 2> r0{};
  bounded_array2d<surface_grid_pt_struct> pt;
  friend bool operator==(const surface_grid_struct&, const surface_grid_struct&);  // eq_surface_grid
};

// The facet of a segmented surface last computed.
struct segmented_surface_struct {
  int ix = int_garbage;
  int iy = int_garbage;
  double x0 = 0;
  double y0 = 0;
  double z0 = 0;
  double slope_x = 0;
  double slope_y = 0;
  friend bool operator==(const segmented_surface_struct&, const segmented_surface_struct&) = default;
};

struct photon_surface_struct {
  surface_grid_struct grid;
  segmented_surface_struct segment;
  std::array<std::array<double, 7>, 7> curvature_xy{};  // [i][j]: coefficient of x^i y^j
  double spherical_curvature = 0;
  std::array<double, 3> elliptical_curvature{};  // x, y, z
  bool has_curvature = false;
  friend bool operator==(const photon_surface_struct&, const photon_surface_struct&) = default;
};

struct target_point_struct {
  std::array<double, 3> r{};
  friend bool operator==(const target_point_struct&, const target_point_struct&) = default;
};

struct photon_target_struct {
  bool deterministic_grid = false;  // always aim at pixel (ix_grid, iy_grid)
  int ix_grid = 0;
  int iy_grid = 0;
  int type = 1;  // 1 none, 2 rectangular, 123 grid
  int n_corner = 0;
  int ix_ele = -1;  // the target element of a grid target
  int ix_branch = 0;
  std::array<target_point_struct, 8> corner{};
  target_point_struct center;
  friend bool operator==(const photon_target_struct&, const photon_target_struct&) = default;
};

struct photon_material_struct {
  std::complex<double> layer1_factor;
  std::complex<double> layer2_factor;
  std::complex<double> f0_factor;
  std::complex<double> fh_factor;
  std::complex<double> fhbar_factor;
  std::complex<double> fhkl_factor;
  std::array<double, 3> h_unit{};
  // Displacement of the reference orbit's exit point from its entry point
  // (zero in Bragg geometry); the floor geometry of a Laue crystal uses it.
  std::array<double, 3> ref_exit_shift{};
  friend bool operator==(const photon_material_struct&, const photon_material_struct&) = default;
};

// A default-constructed record is the default photon record.
struct photon_element_struct {
  photon_surface_struct surface;
  photon_target_struct target;
  photon_material_struct material;
  friend bool operator==(const photon_element_struct&, const photon_element_struct&) = default;
};

// Cached map of an element; `recompute` asks for it to be remade. The
// second-order map of method MAD is kept here, apart from the element's Taylor
// map, which is the Taylor library's: neither method takes the other's.
struct map_cache_struct {
  bool recompute = true;
  std::array<taylor_struct, 6> mad_map;  // x, px, y, py, z, pz
  friend bool operator==(const map_cache_struct&, const map_cache_struct&) = default;
};

// Curvature factors of the radiation kick about one orbit; `stale` asks for
// them to be computed again.
struct rad_int_ele_cache_struct {
  std::array<double, 6> ref_orb{};   // orbit the factors were computed about
  double gsq_0 = 0;                  // mean square curvature (1/m^2)
  double gcube_0 = 0;                // mean cube of its magnitude (1/m^3)
  std::array<double, 6> dgsq{};      // derivatives by the orbit coordinates
  std::array<double, 6> dgcube{};
  bool stale = true;
  friend bool operator==(const rad_int_ele_cache_struct&, const rad_int_ele_cache_struct&) = default;
};

// Ultra-relativistic space charge at an element's exit. `closed_orb` is a
// particle record, declared after this header; the template only defers
// completing the record to its first use, where the particle record exists.
struct coord_struct;
template <class Coord>
struct space_charge_record {
  Coord closed_orb{};   // beam centre the particle offsets are taken from
  double kick_const = 0;
  double sig_x = 0;     // m, along the beam ellipse's first axis
  double sig_y = 0;     // m, along its second axis
  double phi = 0;       // tilt of the ellipse, rad
  double sin_phi = 0;
  double cos_phi = 0;
  double sig_z = 0;     // bunch length, m
  friend bool operator==(const space_charge_record&, const space_charge_record&) = default;
};
using space_charge_struct = space_charge_record<coord_struct>;

// Beam emittances (m), relative energy spread and bunch length (m) that the
// space-charge set-up takes.
struct anormal_mode_struct {
  double emittance = 0;
  // Radiation normal form of the vok bridge: damping per turn, tune (turns).
  double alpha_damp = 0;
  double tune = 0;
  friend bool operator==(const anormal_mode_struct&, const anormal_mode_struct&) = default;
};

struct normal_modes_struct {
  double sig_e = 0;
  double sig_z = 0;
  anormal_mode_struct a;
  anormal_mode_struct b;
  // Radiation normal form of the vok bridge: mode z and the energy loss per
  // turn (eV).
  anormal_mode_struct z;
  double e_loss = 0;
  friend bool operator==(const normal_modes_struct&, const normal_modes_struct&) = default;
};

// Field at a point: E (V/m), B (T), dE[i][j] = dE_i/dx_j (V/m^2), dB[i][j] =
// dB_i/dx_j (T/m), the scalar potentials phi (V) and phi_B (T m), and the
// vector potential A (T m). A fresh record is all zeros.
struct em_field_struct {
  std::array<double, 3> E{};
  std::array<double, 3> B{};
  std::array<std::array<double, 3>, 3> dE{};
  std::array<std::array<double, 3>, 3> dB{};
  double phi = 0;
  double phi_B = 0;
  std::array<double, 3> A{};
  friend bool operator==(const em_field_struct&, const em_field_struct&) = default;
};

// The bridge's data for one branch.
struct vok_branch_struct {
  std::vector<vok::layout*> layouts;     // layouts built for the branch
  vok::layout* m_t_layout = nullptr;     // its layout in the tracking universe
};

}  // namespace kesp
