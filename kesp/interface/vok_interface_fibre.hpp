#pragma once
// A kesp element as a fibre of the Taylor tracking library: its multipoles in
// vok form, the fibre built from a key record and finished (field maps,
// electric multipoles, aperture, energy, misalignment, charge, Taylor maps),
// the placement of a fibre, and listings of a fibre.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "vok/tracking/s_frame.hpp"

namespace vok::madx_keywords {
struct fibre_key;
}


namespace kesp {

// vok multipole coefficients, orders 1..22 (slot 0 unused): vok order n is
// kesp order n - 1.
using vok_anbn = std::array<double, 23>;

// Magnetic field of ele as vok normal (bn) and skew (an) coefficients, per
// unit length for a non-zero length. Taylor and Match leave bn, an, n_max
// untouched. n_max: highest order with a non-zero coefficient, 0 when none.
void ele_to_vok_magnetic_an_bn(const ele_struct& ele, const lat_param_struct& param, vok_anbn& bn, vok_anbn& an,
                               int* n_max = nullptr);

// The fibre of ele. for_layout false: the only fibre of the work layout
// kespl (or appended to it when kill_layout is false), valid until the next
// such call; true: appended to the last layout of m_u. A refused element
// leaves vok_fibre null. track_particle gives the relative charge and the
// direction.
void ele_to_fibre(ele_struct& ele, vok::fibre*& vok_fibre, const lat_param_struct& param, bool use_offsets,
                  std::optional<int> integ_order = std::nullopt, std::optional<int> steps = std::nullopt,
                  bool for_layout = false, const coord_struct* track_particle = nullptr,
                  std::optional<bool> use_hard_edge_drifts = std::nullopt, bool kill_layout = true,
                  bool standard_bend_faces = false);

// A bend whose faces the standard method makes by models vok has not (every
// fringe type but Full and None). With standard_bend_faces, ele_to_fibre
// gives such a bend no faces of its own (no edge angle, fringe or spin
// kick) and hooks the standard's on (vok_standard_faces.hpp).
bool bend_faces_by_standard_models(const ele_struct& ele);

// The library's order and step count for a body of `len` whose solenoid
// of `ks` is exact while a gradient of k_kicked (1/m^2) is kicked between
// its steps, with at least `least` steps. The kicks do not commute with the
// solenoid's turn and focusing: the splitting misses as a bend of the same
// phase advance, sqrt(k_kicked + ks^2 / 4) len, so the library's bend rule
// holds it to its tolerance, 1e-8 times `scale` (the element's
// eps_step_scale). Any field kicked there, of whatever order, is missed so
// by the turn; ks is 0 where nothing is kicked, and the slices stand.
void vok_solenoid_kick_steps(double len, double k_kicked, double ks, int least, double scale, int& method,
                             int& nstep);

// The fibre's permfringe (0 none, 1 hard, 2 soft, 3 both multipole fringes)
// for the element's fringe types; nullopt leaves the fibre's as it is. A
// bend's hard multipole fringe follows hard_multipole_fringe_on, as by the
// standard method; where the library's geometry puts the dipole's own fringe
// there too (vok_fringe_geometry other than x_invariant) it stays, cut to
// the dipole's by vok_fringe_order.
std::optional<int> vok_permfringe(const ele_struct& ele);

// Which of the fibre's faces lose their orbit fringe and their spin turn,
// from FRINGE_AT, FRINGE_TYPE and SPIN_FRINGE_ON (an element without
// FRINGE_AT counts as both ends). A face's spin turns where its orbit's
// face acts: a solenoid's end and an electric potential's step are no
// fringe model a type picks, and a solenoid's end acts at both faces whatever
// FRINGE_AT says, as its orbit's kick does (the body's canonical momenta hold
// it). Only SPIN_FRINGE_ON takes that turn away.
struct vok_face_kills {
  bool ent_fringe = false, exi_fringe = false, ent_spin = false, exi_spin = false;
};
vok_face_kills vok_face_kills_of(const ele_struct& ele);

// The highest order of the fibre's multipole fringe: the library's setting,
// but 1 for a bend of the other fringe geometry without the hard multipole
// fringe, whose multipole fringe is then the dipole's alone.
int vok_fringe_order(const ele_struct& ele);

// The kinds whose standard faces have a multipole fringe (every kind but
// sextupole, octupole, solenoid and sol_quad); the others get none in the
// library either.
bool vok_multipole_face_kind(const ele_struct& ele);

// Whether the fibre's faces take the dipole order: where the library's
// geometry puts a bend's own dipole fringe in its multipole fringe, and a
// sad_mult's dipole, whose faces the standard's are (its solenoid kind takes
// the dipole's hard face apart). The standard's other faces have no
// dipole-order fringe (a straight magnet's kicks and a0, b0, a bend's skew
// dipole).
bool vok_dipole_multipole_fringe(const ele_struct& ele);

// The direction a fibre of ele is walked in by a particle of direction
// particle_dir: against the element where it is reversed, but for an RF
// cavity, which is the forward one times rf_reversal_sign
// (track_a_element.hpp).
int fibre_direction(const ele_struct& ele, int particle_dir = 1);

// The body the Taylor library lays a bend on. A true rbend's faces are
// parallel, its sector faces summing to its angle. Its reversed fibre turns
// by -angle with the same faces, and a face the library does not make itself
// (fringe_type none, the standard's faces hooked on, fringe_at one end) is
// its sector face: no true rbend has such faces, so it is laid on its chord,
// the straight body that holds its field between those faces.
int vok_bend_geometry(const ele_struct& ele);

// Whether the Taylor library lays the element in a field of its own, not the
// standard method's: a bend on its chord or as a true rbend, whose k1 and
// multipoles it centres off the arc.
bool vok_field_apart(const ele_struct& ele);

// The sector edges a bend's body takes from e1, e2: a face without fringe
// (fringe_type none, or not at fringe_at) is its sector face, edge 0, so
// that the faces' edge angles act through the fringe type alone, as the
// standard method's.
std::array<double, 2> vok_bend_body_edges(const ele_struct& ele);

// What the bend's field geometry takes from its sector edges e1, e2 to give
// its fibre's edges: half the turn of the fibre's reference, which a reversed
// bend's fibre turns by -angle (reference_curvature). Straight lays the body
// on the chord (both ends), True_Rbend turns its entrance face alone.
std::array<double, 2> vok_bend_edge_shift(const ele_struct& ele);

// Charge of the tracked species over the reference charge, as reals.
double vok_relative_charge(const lat_param_struct& param, const coord_struct* track_particle = nullptr);

// What the Taylor library cannot build ele as, "" when nothing: a sad_mult
// with its multipoles pitched in its solenoid (its body is one solenoid with
// the multipoles in it), or a bend it would lay on its chord or as a true
// rbend with electric multipoles (its straight body is magnetic alone).
std::string vok_unbuildable(const ele_struct& ele);

// A bend the library would lay on its chord or as a true rbend, with
// electric multipoles: its straight body is magnetic alone.
bool vok_electric_off_sector(const ele_struct& ele);

// True, with a fatal message from `routine` naming the element, why, and
// where it is defined, when the library cannot build ele, which is then never
// built as a fibre.
bool vok_refuses_unbuildable(const ele_struct& ele, std::string_view routine);

// Offsets, pitches and roll of ele as the misalignment of its fibre; a
// Patch or Floor_Shift as the fibre's patch; energy and time patches.
void misalign_ele_to_fibre(ele_struct& ele, bool use_offsets, vok::fibre& fibre);

// The exit frame of a patch of angles ang = (Y_PITCH, X_PITCH, TILT).
void kesp_patch_parameters_to_vok(const vok::point3& ang, vok::basis3& exi);

// The offsets and angles of a patch element as the exit patch of its fibre
// (ele.vok_fibre must exist).
void apply_patch_to_vok_fibre(const ele_struct& ele);

// "<code>: KIND..." text of a magnet's kind code, "UNKNOWN! [<code>]" for
// codes without a name, "Not Associated." for none. No trailing blanks.
std::string kind_name(const int* kind);

// Listing of a fibre to standard output, or into lines (grown, never
// shrunk) with n_lines set.
void type_vok_fibre(const vok::fibre* fibre, bool show_geometry = true, std::vector<std::string>* lines = nullptr,
                    int* n_lines = nullptr);

// The output step of the listings: the first nl lines of li into lines
// (grown to at least nl, line length kept), n_lines = nl; without lines, to
// standard output one record a line.
void type_end_stuff(const std::vector<std::string>& li, int nl, std::vector<std::string>* lines = nullptr,
                    int* n_lines = nullptr);

// Steps of ele_to_fibre kept in their own files.
namespace vok_fibre_detail {

// Which field-map branch a field element takes.
enum class field_map_branch { none, wiggler_model, map };

// Checks and key settings of the field maps before the fibre is built;
// false when the element is refused (reported).
bool field_maps_to_key(const ele_struct& ele, vok::madx_keywords::fibre_key& key, field_map_branch& branch,
                       bool& taylor_field);
// Cylindrical-map and wiggler terms written into the built fibre; false when
// refused (reported).
bool field_maps_to_fibre(const ele_struct& ele, vok::fibre& fibre, field_map_branch branch);
// create_fibre_append with the field arrays of a Taylor field being built,
// and their release once the fibre is built.
void create_fibre_append_with_maps(bool append, vok::layout& L, vok::madx_keywords::fibre_key& key, int& exception);
void release_pancake_arrays();

bool has_electric_multipoles(const ele_struct& ele);

// Whether the library's body of a wiggler or undulator superposes its
// multipoles and steering on its poles' field: the wiggler body of its
// planar model or of a Cartesian map does; a cylindrical map's or a Taylor
// field's body has none.
bool wiggler_body_takes_multipoles(const ele_struct& ele);

// The kind ele_to_fibre builds the element as when tracked by the method: a
// field map's wiggler, a bend of no length's kicker, else its own; and
// whether it builds that kind at all.
int dispatch_key(const ele_struct& ele, int tracking_method);
bool builds_kind(int dispatch);

// Electric multipoles, aperture, soft fringes, multipole offsets, energy,
// misalignment, charge and Taylor maps of the built fibre; false when
// refused (reported).
bool finish_fibre(ele_struct& ele, vok::fibre& fibre, const lat_param_struct& param, bool use_offsets,
                  double rel_charge, field_map_branch branch);

// The element's Taylor map (made first for a Match element without one) as
// the tree maps of the fibre's direction; false when refused (reported).
bool taylor_map_to_trees(ele_struct& ele, vok::fibre& fibre, const lat_param_struct& param);

}  // namespace vok_fibre_detail

}  // namespace kesp
