// Placement of a kesp element on its vok fibre: misalignment, geometric
// patches of patch elements, energy and time patches.

#include <cmath>

#include "kesp/code/coords_frames.hpp"
#include "kesp/code/lat_geometry.hpp"
#include "kesp/low_level/track_a_patch.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/special_functions/special_functions.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/layouts/mad_like_constructors.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace kesp {

namespace {

constexpr double c_light = 299792458.0;

vok::patch& patch_of(vok::fibre& f) {
  if (!f.patch) f.patch = new vok::patch{};
  return *f.patch;
}

// Entrance energy patch where the reference energy changes inside ele.
void set_energy_patch(const ele_struct& ele, vok::fibre& f) {
  vok::patch& p = patch_of(f);
  p.energy = 4;
  p.ref_p0c = ele.value[p0c_start] * 1e-9;
  p.ref_beta0 = ele.value[p0c_start] / ele.value[e_tot_start];
}

void patch_element(ele_struct& ele, vok::fibre& fibre) {
  // The library's fibre of a patch entered against its frame's z is its
  // mirror in z (track1 mirrors the spin about it).
  const bool mirrored = patch_runs_mirrored(ele);
  if (mirrored)
    for (int slot : {x_pitch, y_pitch, z_offset}) ele.value[slot] = -ele.value[slot];
  vok::point3 dr{}, ang{};
  if (ele.orientation == -1) {
    const floor_position_struct floor0{};
    floor_position_struct floor1;
    ele_geometry(floor0, ele, floor1, 1, false);
    dr = floor1.r;
    ang = {floor1.phi, floor1.theta, floor1.psi};
  } else {
    dr = {ele.value[x_offset], ele.value[y_offset], ele.value[z_offset]};
    ang = {ele.value[y_pitch], ele.value[x_pitch], ele.value[tilt]};
  }
  if (mirrored)
    for (int slot : {x_pitch, y_pitch, z_offset}) ele.value[slot] = -ele.value[slot];
  vok::basis3 exi{};
  kesp_patch_parameters_to_vok(ang, exi);

  namespace ml = vok::mad_like;
  vok::fibre marker{};
  ml::set_madx_(true, false);
  ml::el_q(marker, ml::mark("dummy"));
  ml::set_madx_(false, false);

  // A patch's particle leaves it with x, y and the momenta as it crossed the
  // exit plane, whichever way the element after runs: the fibre forward, and
  // the marker too unless the exit faces back. Then the particle leaves
  // against the exit's z: the marker walked backwards gives the library's
  // patch its half turn into that frame.
  const bool own_dirs = ele.key != patch;
  const bool faces_back = exi[2][2] < 0;
  *fibre.dir = own_dirs ? static_cast<int>(std::lround(ele.value[upstream_ele_dir])) : 1;
  *marker.dir = own_dirs ? static_cast<int>(std::lround(ele.value[downstream_ele_dir])) : faces_back ? -1 : 1;
  vok::s_family::survey_fibre(marker, exi, dr);
  bool ok = true;
  vok::s_fibre_bundle::find_patch_0(fibre, &marker, false, std::nullopt, std::nullopt, &ok);
  vok::s_fibre_bundle::super_zero_fibre(marker, -1);
  if (!ok) {
    std::string name = ele.name;
    name.resize(40, ' ');
    sim_utils::out_io(sim_utils::s_fatal, "misalign_ele_to_fibre", "CANNOT COMPUTE VOK PATCH FOR: " + name);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }
  if (ele.key != patch) return;
  vok::patch& p = patch_of(fibre);
  const double beta_in = ele.value[p0c_start] / ele.value[e_tot_start];
  const double beta_out = ele.value[p0c] / ele.value[e_tot];
  if (beta_in == beta_out) {
    p.energy = 0;
  } else {
    p.energy = 4;
    p.ref_p0c = ele.value[p0c_start] * 1e-9;
    p.ref_beta0 = beta_in;
  }
  p.time = 2;
  const double dt = ele.orientation * ele.value[t_offset];
  p.b_t = ele.value[l] / beta_out + c_light * dt;
  p.b_l = ele.value[l] + beta_out * c_light * dt;
}

}  // namespace

void kesp_patch_parameters_to_vok(const vok::point3& ang, vok::basis3& exi) {
  exi = vok::global_frame;
  vok::basis3 ent = vok::global_frame;
  vok::s_frame::geo_rota_no_vec(ent, {0, 0, ang[2]}, 1, &exi);
  vok::s_frame::geo_rota_no_vec(ent, {-ang[0], 0, 0}, 1, &exi);
  vok::s_frame::geo_rota_no_vec(ent, {0, -ang[1], 0}, 1, &exi);
  exi = ent;
}

void misalign_ele_to_fibre(ele_struct& ele, bool use_offsets, vok::fibre& fibre) {
  if (ele.key == patch || ele.key == floor_shift) {
    patch_element(ele, fibre);
    return;
  }
  if (!use_offsets || ele.key == fiducial || !has_attribute(ele, "X_OFFSET_TOT")) return;
  const double t = fibre.mag->p->tiltd;
  const double roll = ele.key == sbend ? ele.value[roll_tot] : 0;
  const auto& v = ele.value;
  if (v[x_offset_tot] != 0 || v[y_offset_tot] != 0 || v[z_offset_tot] != 0 || v[x_pitch_tot] != 0 ||
      v[y_pitch_tot] != 0 || roll != 0 || t != 0) {
    // The body's turn w and shift d as offset_particle takes them, about the
    // middle of the element in its untilted axes.
    std::array<double, 3> d = {v[x_offset_tot], v[y_offset_tot], v[z_offset_tot]};
    // A reversed element whose fibre is walked forward (an RF cavity,
    // fibre_direction) is placed as its forward twin: the mirror of s turns
    // the pitches and z_offset to the other sign.
    const double mirror = fibre_direction(ele) == ele.orientation ? 1.0 : -1.0;
    d[2] *= mirror;
    mat3_t w{};
    if (ele.key != sbend || (v[g] == 0 && v[ref_tilt_tot] == 0)) {
      floor_angles_to_w_mat(mirror * v[x_pitch_tot], mirror * v[y_pitch_tot], 0, &w);
    } else {
      ele_misalignment_l_s_calc(ele, d, &w, true);
      // A bend turns about the middle of its arc; vok turns the fibre about
      // the middle of its chord, a sagitta away: (1 - w) sagitta more shift.
      if (v[g] != 0) {
        const double sagitta = -sim_utils::cos_one(v[angle] / 2) / reference_curvature(ele);
        const vec3_t arm = {sagitta * std::cos(v[ref_tilt_tot]), sagitta * std::sin(v[ref_tilt_tot]), 0};
        for (int i = 0; i < 3; ++i) d[i] += arm[i] - (w[i][0] * arm[0] + w[i][1] * arm[1] + w[i][2] * arm[2]);
      }
    }
    // vok's three angles turn about x, then y, then z (the first about the
    // already turned axes); w = Ry(x_pitch) Rx(-y_pitch) Rz(roll) is taken
    // apart in that order so that the pitches' product term is kept.
    const double beta = std::atan2(w[0][2], std::hypot(w[1][2], w[2][2]));
    const vok::point3 turn = {std::atan2(-w[1][2], w[2][2]), -beta, std::atan2(-w[0][1], w[0][0])};
    const vok::magnet_frame& frame = *fibre.chart->f;
    const vok::point3 centre = *frame.o;
    // The untilted magnet axes: the middle axes turned back by the tilt
    // about themselves (about the global axes a tilted bend's middle would
    // become the untilted bend's).
    const vok::basis3 mid = *frame.mid;
    vok::basis3 basis = mid;
    vok::s_frame::geo_rota_no_vec(basis, {0, 0, -t}, 1, &mid);
    // offset_particle shifts the body along the axes it is turned from;
    // misalign_fibre reads the shift along the turned axes.
    vok::basis3 turned;
    vok::s_frame::geo_rotab_no_vec(basis, turned, turn, &basis);
    vok::point3 shift, shift_turned;
    vok::s_frame::change_basis({d[0], d[1], d[2]}, basis, shift, vok::global_frame);
    vok::s_frame::change_basis(shift, vok::global_frame, shift_turned, turned);
    const std::array<double, 6> mis = {shift_turned[0], shift_turned[1], shift_turned[2], turn[0], turn[1], turn[2]};
    vok::s_family::misalign_fibre(fibre, mis, &centre, &basis);
  }
  if (v[e_tot_start] != v[e_tot]) set_energy_patch(ele, fibre);
}

void apply_patch_to_vok_fibre(const ele_struct& ele) {
  const vok::point3 centre = {ele.value[x_offset], ele.value[y_offset], ele.value[z_offset]};
  const vok::point3 origin{};
  vok::basis3 frame = vok::global_frame;
  vok::basis3 basis = vok::global_frame;
  vok::s_frame::geo_rota_no_vec(basis, {0, 0, ele.value[tilt]}, 1, &frame);
  frame = basis;
  vok::s_frame::geo_rota_no_vec(basis, {0, ele.value[y_pitch], 0}, 1, &frame);
  frame = basis;
  vok::s_frame::geo_rota_no_vec(basis, {ele.value[x_pitch], 0, 0}, 1, &frame);
  frame = basis;
  basis = vok::global_frame;
  vok::point3 d{}, a{};
  vok::s_frame::find_patch_b(origin, basis, centre, frame, d, a);
  vok::patch& p = patch_of(*ele.vok_fibre);
  p.patch = 2;
  p.b_d = d;
  p.b_ang = a;
}

}  // namespace kesp
