#pragma once
// Second-order maps in the MAD convention: a constant 6-vector k, a 6x6
// matrix r and a 6x6x6 tensor t, so that output i of input x is
//   k[i] + sum_j r[i][j] x[j] + sum_j sum_m t[i][j][m] x[j] x[m].
// Indices run from 0 (x, px, y, py, then the longitudinal pair, 5 being the
// energy deviation). Element maps keep t[i][j][m] == t[i][m][j].
//
// The maps of a few element kinds come from closed formulas; they are
// composed with mad_concat_map2 and turned once into the element's Taylor map
// for the tracking and transfer-matrix method MAD. Everything works on the
// stack: no routine here touches the heap, except the Taylor conversion,
// which sizes the element's term lists.

#include <array>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

using mad_vec_t = std::array<double, 6>;
using mad_mat_t = std::array<std::array<double, 6>, 6>;
using mad_tensor_t = std::array<mad_mat_t, 6>;

struct mad_map_struct {
  mad_vec_t k{};
  mad_mat_t r{};
  mad_tensor_t t{};
};

// Energy of the reference particle that travels beside a map.
struct mad_energy_struct {
  double total = 0;  // eV
  double beta = 0;
  double gamma = 0;  // -1 for a massless species
  double kinetic = 0;
  double p0c = 0;
  int particle = 0;
};

// ------------------------------------------------------------ basic maps

// k = 0, r = 1, t = 0.
void make_unit_mad_map(mad_map_struct& map);

// c1 = map(c0); c1 may be c0.
void mad_track1(const mad_vec_t& c0, const mad_map_struct& map, mad_vec_t& c1);

// Field-free drift of the element's length.
void mad_drift(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map);

// map -> T . map(T^T v), T turning (x, y) and (px, py) by tilt. A tilt of 0
// leaves the map as it is.
void mad_tmtilt(mad_map_struct& map, double tilt);

// t[i][m][j] = t[i][j][m] for j < m: the half with the smaller middle index wins.
void mad_tmsymm(mad_tensor_t& te);

// map3 = map2 after map1, truncated at second order. map3 may be map1 or map2.
void mad_concat_map2(const mad_map_struct& map1, const mad_map_struct& map2, mad_map_struct& map3);

// ------------------------------------------------------- element maps

// Focusing functions of x'' = -sk x over el: cosine-like c, sine-like s, the
// integral d of s and the integral f of d. Series for |sk el^2| <= 0.01.
void mad_tmfoc(double el, double sk, double& c, double& s, double& d, double& f);

// Thick quadrupole, tilted by its total tilt.
void mad_quadrupole(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map);

// RF cavity: a drift with an energy kick.
void mad_rfcavity(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map);

// Body of a sector bend (curvature, gradient, sextupole), without its edges.
void mad_sbend_body(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map);

// One pole face of a sector bend: the entrance one when into is true.
// soft_edge_only and sad_full take the standard's soft face (alone, or
// outside the hard edge), every other type the hard edge.
void mad_sbend_fringe(const ele_struct& ele, const mad_energy_struct& energy, bool into, mad_map_struct& map);

// The hard edge of a pole face; with_fint: its fint and hgap focusing too.
void mad_sbend_hard_fringe(const ele_struct& ele, const mad_energy_struct& energy, bool into, bool with_fint,
                           mad_map_struct& map);

// Whole sector bend: roll, entrance face, body, exit face, reference tilt.
void mad_sbend(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map);

// The normal dipole of a bend's multipoles per length that its map takes
// with g_err as the field off its geometry (faces and body), and its
// multipoles' half kicks leave out: 0 where the map cannot take it (no
// multipoles, no length, g or the whole field 0, off).
double mad_bend_field_dipole(const ele_struct& ele);

// Electrostatic separator kicking along (HKICK, VKICK); the drift without a
// kick. The length must not be 0 when there is a kick (make_mad_map checks).
void mad_elsep(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map);

// Thick sextupole, tilted by its total tilt.
void mad_sextupole(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map);

// Solenoid.
void mad_solenoid(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map);

// Wraps map in the element's offsets, pitches, kicks and magnetic multipoles.
// An element with multipoles is refused with a fatal report at each side.
void mad_add_offsets_and_multipoles(const ele_struct& ele, mad_map_struct& map);

// ------------------------------------------------ dispatch and entries

// Energy record and map of ele by its key. A key without a map, a separator
// of length 0 with a kick and an energy below the rest mass are reported
// (stop on error); then err_flag is set and the map is left as it was.
void make_mad_map(const ele_struct& ele, const lat_param_struct& param, mad_energy_struct& energy,
                  mad_map_struct& map, bool* err_flag = nullptr);

// Method MAD of make_mat6: the element's Taylor map (made from its second-order
// map when it has none), its constant vector and matrix at start_orb, and the
// end vec. When no map can be made nothing is written and err_flag is set.
void make_mat6_mad(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                   coord_struct& end_orb, bool* err_flag = nullptr);

// Method MAD of track1: start_orb through the element's Taylor map (made when
// absent); end_orb may be start_orb. When no map can be made end_orb becomes
// start_orb, untracked, and err_flag is set.
void track1_mad(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                coord_struct& end_orb, bool* err_flag = nullptr);

// The map as a Taylor map in (x, px, y, py, z, pz) about zero; one term per
// nonzero number.
void mad_map_to_taylor(const mad_map_struct& map, const mad_energy_struct& energy, std::array<taylor_struct, 6>& taylor);

// The first and second orders of a Taylor map as a second-order map; higher
// terms and ref are ignored.
void taylor_to_mad_map(const std::array<taylor_struct, 6>& taylor, const mad_energy_struct& energy,
                       mad_map_struct& map);

}  // namespace kesp
