// Reversed elements (orientation -1) by every tracking method, at the default
// steps. The floor walks a reversed element backwards and turns a reversed
// bend the other way; tracking meets the element from its exit face, with its
// transverse magnetic field reversed (every order), a solenoid's field and the
// transverse electric field kept, the field along s reversed, and a bend's
// reference curving by -g. So a reversed element is its forward twin (angle,
// k1, kicks, g_err, a planar wiggler's b_max reversed, faces swapped), orbit
// and spin; an RF cavity's standing wave of n half wavelengths is (-1)^n
// times its mirror image, so a reversed one-cell cavity is the forward cavity
// and a two-cell one the forward cavity of the opposite voltage; the design muon follows the design
// orbit through reversed bends; and the spin turns with the orbit by the BMT
// equation. The misalignment is the body's, in its own frame, whose s runs
// against tracking's: the twin keeps the offsets and the tilt (a bend's
// roll), and takes the pitches and z_offset of the other sign; a bend is
// moved about the middle of its arc as tracking meets it, the twin's.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Each reversed element Rx with its forward twin Tx; RING is 8 reversed cells
// of a closed ring.
constexpr const char* reversed_lattice = R"(
RB: sbend, l = 1.46, angle = 0.205, fringe_type = none
TB: sbend, l = 1.46, angle = -0.205, fringe_type = none
RBF: sbend, l = 1.46, angle = 0.205, k1 = 0.05, g_err = 0.001, e1 = 0.05, e2 = -0.03, fint = 0.5, fintx = 0.3,
     hgap = 0.02, hgapx = 0.03, fringe_type = linear_edge
TBF: sbend, l = 1.46, angle = -0.205, k1 = -0.05, g_err = -0.001, e1 = -0.03, e2 = 0.05, fint = 0.3, fintx = 0.5,
     hgap = 0.03, hgapx = 0.02, fringe_type = linear_edge
RBU: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, fintx = 0.3,
     hgap = 0.02, hgapx = 0.03, fringe_type = full
TBU: sbend, l = 1.46, angle = -0.205, k1 = -0.05, e1 = -0.03, e2 = 0.05, fint = 0.3, fintx = 0.5,
     hgap = 0.03, hgapx = 0.02, fringe_type = full
! An rbend's edges are taken from its chord: as sector faces 0.115 and 0.055, swapped for the twin.
RRU: rbend, l = 1.2, angle = 0.15, e1 = 0.04, e2 = -0.02, fint = 0.4, fintx = 0.2, hgap = 0.025,
     hgapx = 0.015, fringe_type = full
TRU: rbend, l = 1.2, angle = -0.15, e1 = 0.13, e2 = 0.19, fint = 0.2, fintx = 0.4, hgap = 0.015,
     hgapx = 0.025, fringe_type = full
! The Taylor library's straight model of a bend: its chord's edges are taken from the reference's turn.
RBS: sbend, l = 1.46, angle = 0.205, fringe_type = none, vok_field_geometry = straight
TBS: sbend, l = 1.46, angle = -0.205, fringe_type = none, vok_field_geometry = straight
RBSN: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fringe_type = none,
      vok_field_geometry = straight
TBSN: sbend, l = 1.46, angle = -0.205, k1 = -0.05, e1 = -0.03, e2 = 0.05, fringe_type = none,
      vok_field_geometry = straight
RBSL: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, fintx = 0.3,
      hgap = 0.02, hgapx = 0.03, fringe_type = linear_edge, vok_field_geometry = straight
TBSL: sbend, l = 1.46, angle = -0.205, k1 = -0.05, e1 = -0.03, e2 = 0.05, fint = 0.3, fintx = 0.5,
      hgap = 0.03, hgapx = 0.02, fringe_type = linear_edge, vok_field_geometry = straight
RBSU: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, fintx = 0.3,
      hgap = 0.02, hgapx = 0.03, fringe_type = full, vok_field_geometry = straight
TBSU: sbend, l = 1.46, angle = -0.205, k1 = -0.05, e1 = -0.03, e2 = 0.05, fint = 0.3, fintx = 0.5,
      hgap = 0.03, hgapx = 0.02, fringe_type = full, vok_field_geometry = straight
RBSB: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02, vok_field_geometry = straight
! Faces with no k1, which the chord would centre off the arc's orbit.
RBSL0: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, fintx = 0.3, hgap = 0.02, hgapx = 0.03,
       fringe_type = linear_edge, vok_field_geometry = straight
TBSL0: sbend, l = 1.46, angle = -0.205, e1 = -0.03, e2 = 0.05, fint = 0.3, fintx = 0.5, hgap = 0.03, hgapx = 0.02,
       fringe_type = linear_edge, vok_field_geometry = straight
RBSU0: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, fintx = 0.3, hgap = 0.02, hgapx = 0.03,
       fringe_type = full, vok_field_geometry = straight
TBSU0: sbend, l = 1.46, angle = -0.205, e1 = -0.03, e2 = 0.05, fint = 0.3, fintx = 0.5, hgap = 0.03, hgapx = 0.02,
       fringe_type = full, vok_field_geometry = straight
TBSB: sbend, l = 1.46, angle = -0.205, e1 = -0.03, e2 = 0.05, fint = 0.5, hgap = 0.02, vok_field_geometry = straight
! A true rbend's faces are parallel (sector faces summing to its angle); its twin's sum to minus its angle,
! so the twin is the rbend laid on its chord.
RRTE: rbend, l = 1.2, angle = 0.15, k1 = 0.05, fint = 0.4, fintx = 0.2, hgap = 0.025, hgapx = 0.015,
      fringe_type = full, vok_field_geometry = true_rbend
TRTE: rbend, l = 1.2, angle = -0.15, k1 = -0.05, e1 = 0.15, e2 = 0.15, fint = 0.2, fintx = 0.4, hgap = 0.015,
      hgapx = 0.025, fringe_type = full, vok_field_geometry = straight
RRTW: rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.03, fringe_type = full, vok_field_geometry = true_rbend
TRTW: rbend, l = 1.2, angle = -0.15, e1 = 0.12, e2 = 0.18, fringe_type = full, vok_field_geometry = straight
RRTL: rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025, fringe_type = linear_edge,
      vok_field_geometry = true_rbend
TRTL: rbend, l = 1.2, angle = -0.15, e1 = 0.12, e2 = 0.18, fint = 0.4, hgap = 0.025, fringe_type = linear_edge,
      vok_field_geometry = straight
RQU: quadrupole, l = 0.3, k1 = 0.5, fringe_type = full
TQU: quadrupole, l = 0.3, k1 = -0.5, fringe_type = full
RSU: solenoid, l = 1, ks = 0.2, fringe_type = full
TSU: solenoid, l = 1, ks = 0.2, fringe_type = full
RQ: quadrupole, l = 0.3, k1 = 0.5
TQ: quadrupole, l = 0.3, k1 = -0.5
RSX: sextupole, l = 0.3, k2 = 5
TSX: sextupole, l = 0.3, k2 = -5
RSOL: solenoid, l = 1, ks = 0.2
TSOL: solenoid, l = 1, ks = 0.2
RHK: hkicker, l = 0.3, kick = 1e-3
THK: hkicker, l = 0.3, kick = -1e-3
RK: kicker, l = 0.3, hkick = 1e-3, vkick = -5e-4
TK: kicker, l = 0.3, hkick = -1e-3, vkick = 5e-4
RSEP: elseparator, l = 1, hkick = 1e-3, vkick = 2e-4
TSEP: elseparator, l = 1, hkick = 1e-3, vkick = 2e-4
FHK: hkicker, l = 0.3, kick = 1e-3
ROC: octupole, l = 0.3, k3 = 50
TOC: octupole, l = 0.3, k3 = -50
RSQ: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3
TSQ: sol_quad, l = 0.5, ks = 0.2, k1 = -0.3
RMP: multipole, k1l = 0.05, k2l = 0.3
TMP: multipole, k1l = -0.05, k2l = -0.3
RAB: ab_multipole, b1 = 0.05, a2 = 0.3
TAB: ab_multipole, b1 = -0.05, a2 = -0.3
RQT: quadrupole, l = 0.3, k1 = 0.5, tilt = 0.3
TQT: quadrupole, l = 0.3, k1 = -0.5, tilt = 0.3
RVK: vkicker, l = 0.3, kick = 1e-3
TVK: vkicker, l = 0.3, kick = -1e-3
RQO: quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, y_offset = -5e-4
TQO: quadrupole, l = 0.3, k1 = -0.5, x_offset = 1e-3, y_offset = -5e-4
RW: wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = planar_model
TW: wiggler, l = 1, b_max = -0.5, n_pole = 8, field_calc = planar_model
! Cavities unscaled: their twins are the fields mirrored, met at one phase.
RRF: rfcavity, autoscale_phase = F, autoscale_amplitude = F, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2
TRF: rfcavity, autoscale_phase = F, autoscale_amplitude = F, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2
RRF2: rfcavity, autoscale_phase = F, autoscale_amplitude = F, l = 0.8, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2, n_cell = 2
TRF2: rfcavity, autoscale_phase = F, autoscale_amplitude = F, l = 0.8, voltage = -1e6, rf_frequency = 500e6, phi0 = 0.2, n_cell = 2
RRF3: rfcavity, autoscale_phase = F, autoscale_amplitude = F, l = 1.1, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2, n_cell = 3
TRF3: rfcavity, autoscale_phase = F, autoscale_amplitude = F, l = 1.1, voltage = -1e6, rf_frequency = 500e6, phi0 = 0.2, n_cell = 3
RRF5: rfcavity, autoscale_phase = F, autoscale_amplitude = F, l = 1.7, voltage = 2e6, rf_frequency = 500e6, phi0 = 0.1, n_cell = 5
LC2: lcavity, autoscale_phase = F, autoscale_amplitude = F, l = 0.8, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.05, n_cell = 2
RLC3: lcavity, autoscale_phase = F, autoscale_amplitude = F, l = 1.1, voltage = 1e6, rf_frequency = 500e6, phi0 = -0.05, n_cell = 3
RLC: lcavity, autoscale_phase = F, autoscale_amplitude = F, l = 1, gradient = 0, rf_frequency = 500e6
TLC: lcavity, autoscale_phase = F, autoscale_amplitude = F, l = 1, gradient = 0, rf_frequency = 500e6
MB: sbend, l = 1.46, angle = 0.205, fringe_type = none,
    x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, roll = 0.3
TMB: sbend, l = 1.46, angle = -0.205, fringe_type = none,
     x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3, roll = 0.3
MBX: sbend, l = 1.46, angle = 0.205, fringe_type = none, x_pitch = 1e-3
TMBX: sbend, l = 1.46, angle = -0.205, fringe_type = none, x_pitch = -1e-3
MBF: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, fintx = 0.3, hgap = 0.02,
     hgapx = 0.03, fringe_type = linear_edge,
     x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, roll = 0.3
TMBF: sbend, l = 1.46, angle = -0.205, k1 = -0.05, e1 = -0.03, e2 = 0.05, fint = 0.3, fintx = 0.5, hgap = 0.03,
      hgapx = 0.02, fringe_type = linear_edge,
      x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3, roll = 0.3
MBT: sbend, l = 1.46, angle = 0.205, fringe_type = none, ref_tilt = 0.2,
     x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3
TMBT: sbend, l = 1.46, angle = -0.205, fringe_type = none, ref_tilt = 0.2,
      x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3
MSQ: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3,
     x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, tilt = 0.3
TMSQ: sol_quad, l = 0.5, ks = 0.2, k1 = -0.3,
      x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3, tilt = 0.3
MW: wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = planar_model,
    x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, tilt = 0.3
TMW: wiggler, l = 1, b_max = -0.5, n_pole = 8, field_calc = planar_model,
     x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3, tilt = 0.3
MSEP: elseparator, l = 1, hkick = 1e-3, vkick = 2e-4,
      x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, tilt = 0.3
TMSEP: elseparator, l = 1, hkick = 1e-3, vkick = 2e-4,
       x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3, tilt = 0.3
MQ: quadrupole, l = 0.3, k1 = 0.5,
    x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, tilt = 0.3
TMQ: quadrupole, l = 0.3, k1 = -0.5,
     x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3, tilt = 0.3
MSX: sextupole, l = 0.3, k2 = 5,
     x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, tilt = 0.3
TMSX: sextupole, l = 0.3, k2 = -5,
      x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3, tilt = 0.3
MSOL: solenoid, l = 1, ks = 0.2,
      x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, tilt = 0.3
TMSOL: solenoid, l = 1, ks = 0.2,
       x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3, tilt = 0.3
MK: kicker, l = 0.3, hkick = 1e-3, vkick = -5e-4,
    x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, tilt = 0.3
TMK: kicker, l = 0.3, hkick = -1e-3, vkick = 5e-4,
     x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3, tilt = 0.3
MRF: rfcavity, autoscale_phase = F, autoscale_amplitude = F, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2,
     x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, tilt = 0.3
TMRF: rfcavity, autoscale_phase = F, autoscale_amplitude = F, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2,
      x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3, tilt = 0.3
MRF2: rfcavity, autoscale_phase = F, autoscale_amplitude = F, l = 0.8, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2, n_cell = 2,
      x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, tilt = 0.3
TMRF2: rfcavity, autoscale_phase = F, autoscale_amplitude = F, l = 0.8, voltage = -1e6, rf_frequency = 500e6, phi0 = 0.2, n_cell = 2,
       x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3, tilt = 0.3
MLC: lcavity, autoscale_phase = F, autoscale_amplitude = F, l = 1, gradient = 0, rf_frequency = 500e6,
     x_pitch = 1e-3, y_pitch = -7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, tilt = 0.3
TMLC: lcavity, autoscale_phase = F, autoscale_amplitude = F, l = 1, gradient = 0, rf_frequency = 500e6,
      x_pitch = -1e-3, y_pitch = 7e-4, x_offset = 1e-3, y_offset = -5e-4, z_offset = -2e-3, tilt = 0.3
CB: sbend, l = 1, angle = pi / 4, fringe_type = none
CD: drift, l = 0.5
C: line = (CB, CD)
L: line = (--RB, TB, --RBF, TBF, --RQ, TQ, --RSX, TSX, --RSOL, TSOL, --RHK, THK, --RK, TK, --RSEP, TSEP, FHK,
           --ROC, TOC, --RSQ, TSQ, --RMP, TMP, --RAB, TAB, --RQT, TQT, --RVK, TVK, --RQO, TQO, --RW, TW,
           --RRF, TRF, --RRF2, TRF2,
           --C, --C, --C, --C, --C, --C, --C, --C,
           --RLC, TLC, --MB, TMB, --MBX, TMBX, --MQ, TMQ, --MSX, TMSX, --MSOL, TMSOL, --MK, TMK,
           --MRF, TMRF, --MRF2, TMRF2, --MLC, TMLC, --MBF, TMBF, --MBT, TMBT, --MSQ, TMSQ, --MW, TMW,
           --MSEP, TMSEP,
           --RRF3, TRF3, --RRF5, LC2, --RLC3, --RBU, TBU, --RRU, TRU, --RQU, TQU, --RSU, TSU,
           --RBS, TBS, --RBSN, TBSN, --RBSL, TBSL, --RBSU, TBSU, --RBSB, TBSB,
           --RRTE, TRTE, --RRTW, TRTW, --RRTL, TRTL, --RBSL0, TBSL0, --RBSU0, TBSU0)
use, L
)";

class ReversedElements : public single_elements::fixture<ReversedElements> {
 public:
  static constexpr const char* lattice_text = reversed_lattice;
  static constexpr const char* folder = "reversed_elements";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
  static double gamma() {
    const ele_struct& e = ele("RB");
    return e.value[e_tot] / sim_utils::mass_of(species());
  }
};

struct method_case {
  int method;
  const char* name;
};

constexpr std::array<method_case, 10> methods = {{{kesp_standard, "standard"},
                                                  {runge_kutta, "runge_kutta"},
                                                  {time_runge_kutta, "time_runge_kutta"},
                                                  {taylor, "taylor"},
                                                  {symp_lie_vok, "symp_lie_vok"},
                                                  {symp_map, "symp_map"},
                                                  {linear, "linear"},
                                                  {boris, "boris"},
                                                  {mad, "mad"},
                                                  {symp_lie_kesp, "symp_lie_kesp"}}};

constexpr std::array<double, 3> start_spin = {0.48, 0.6, 0.64};

// The standard spin integral stops at a relative 1e-5 of its angle.
constexpr double spin_integral_accuracy = 1e-5;

// A reversed element and its forward twin are one element to every method,
// for the lattice's particle and its antiparticle: the same arithmetic but for
// the order of the body's steps, so they agree to the rounding of the path
// and the Runge-Kutta tolerance of 1e-12. The antiparticle leaves a bend's
// reference by tens of centimetres, where an adaptive path's error grows
// past the tolerance: each run is bounded there by its distance from a run
// at a third of the tolerances, 3/2 of it (the error follows the tolerance).
TEST_F(ReversedElements, EveryReversedElementTracksAsItsForwardTwin) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"RB", "TB"}, {"RBF", "TBF"}, {"RBU", "TBU"}, {"RRU", "TRU"}, {"RQU", "TQU"}, {"RSU", "TSU"},
      {"RQ", "TQ"}, {"RSX", "TSX"}, {"RSOL", "TSOL"},
      {"RHK", "THK"}, {"RK", "TK"}, {"RSEP", "TSEP"}, {"RW", "TW"}, {"ROC", "TOC"}, {"RSQ", "TSQ"},
      {"RMP", "TMP"}, {"RAB", "TAB"}, {"RQT", "TQT"}, {"RVK", "TVK"}, {"RQO", "TQO"},
      {"MB", "TMB"}, {"MBX", "TMBX"}, {"MBF", "TMBF"}, {"MBT", "TMBT"}, {"MQ", "TMQ"}, {"MSX", "TMSX"},
      {"MSOL", "TMSOL"}, {"MSQ", "TMSQ"}, {"MK", "TMK"}, {"MW", "TMW"}, {"MSEP", "TMSEP"},
      {"RBS", "TBS"}, {"RBSN", "TBSN"}, {"RBSL", "TBSL"}, {"RBSU", "TBSU"}, {"RBSB", "TBSB"},
      {"RRTE", "TRTE"}, {"RRTW", "TRTW"}, {"RRTL", "TRTL"}};
  const int anti = sim_utils::antiparticle[species()];
  for (const auto& [rev_name, twin_name] : pairs) {
    ele_struct& rev = ele(rev_name);
    ele_struct& twin = ele(twin_name);
    ASSERT_EQ(rev.orientation, -1);
    ASSERT_EQ(twin.orientation, 1);
    for (const method_case& m : methods) {
      if (!valid_tracking_method(rev, species(), m.method)) continue;
      const bool adaptive = m.method == runge_kutta || m.method == time_runge_kutta;
      for (const int particle : {species(), anti}) {
        for (double a : {0.0, 3e-4, 3e-3}) {
          for (double pz : {-1e-3, 0.0, 1e-3}) {
            SCOPED_TRACE(rev_name + " by " + m.name + " at " + std::to_string(a) + ", pz " + std::to_string(pz) +
                         (particle == anti ? ", antiparticle" : ""));
            const std::array<double, 6> vec = {a, 0.5 * a, 0.7 * a, -0.3 * a, 0, pz};
            const coord_struct r = track_by(rev, m.method, vec, start_spin, particle);
            const coord_struct t = track_by(twin, m.method, vec, start_spin, particle);
            ASSERT_EQ(r.state, alive);
            ASSERT_EQ(t.state, alive);
            std::array<double, 9> bound{};
            if (adaptive && particle == anti) {
              kesp_com.rel_tol_adaptive_tracking /= 3;
              kesp_com.abs_tol_adaptive_tracking /= 3;
              const coord_struct r3 = track_by(rev, m.method, vec, start_spin, particle);
              const coord_struct t3 = track_by(twin, m.method, vec, start_spin, particle);
              kesp_com.rel_tol_adaptive_tracking *= 3;
              kesp_com.abs_tol_adaptive_tracking *= 3;
              for (int i = 0; i < 9; ++i) {
                const auto at = [i](const coord_struct& c) { return i < 6 ? c.vec[i] : c.spin[i - 6]; };
                bound[i] = 1.5 * (std::abs(at(r) - at(r3)) + std::abs(at(t) - at(t3)));
              }
            }
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.vec[i], t.vec[i], 1e-13 + bound[i]) << i;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.spin[i], t.spin[i], 1e-12 + bound[6 + i]) << i;
          }
        }
      }
    }
  }
}

// A reversed RF cavity gains and lags as its twin, off the crest and off the
// axis, by every method: one cell as the forward cavity, two cells as the
// forward cavity of the opposite voltage; and its spin turns as the twin's,
// the standard's spin integral (which linear, symp_map and mad take) too. A
// reversed lcavity without gradient is the forward one: a drift with faces.
TEST_F(ReversedElements, AReversedCavityIsItsForwardTwin) {
  for (const auto& [rev_name, twin_name] :
       {std::pair{"RRF", "TRF"}, std::pair{"RRF2", "TRF2"}, std::pair{"RLC", "TLC"}, std::pair{"MRF", "TMRF"},
        std::pair{"MRF2", "TMRF2"}, std::pair{"MLC", "TMLC"}}) {
    ele_struct& rev = ele(rev_name);
    ele_struct& twin = ele(twin_name);
    for (const method_case& m : methods) {
      if (!valid_tracking_method(rev, species(), m.method)) continue;
      for (const std::array<double, 6>& vec : {std::array<double, 6>{0, 0, 0, 0, 0, 0},
                                               std::array<double, 6>{1e-3, 2e-4, -5e-4, 1e-4, 0.05, 1e-3},
                                               std::array<double, 6>{3e-3, -1e-3, 2e-3, 5e-4, -0.02, -1e-3}}) {
        SCOPED_TRACE(std::string(rev_name) + " by " + m.name + " at " + std::to_string(vec[0]));
        const coord_struct r = track_by(rev, m.method, vec, start_spin);
        const coord_struct t = track_by(twin, m.method, vec, start_spin);
        ASSERT_EQ(r.state, alive);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.vec[i], t.vec[i], 1e-13) << i;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.spin[i], t.spin[i], 1e-12) << i;
      }
    }
  }
}

// The standard's spin through a cavity of one or more cells, forward and
// reversed, rfcavity and lcavity, against a refined integration of the same
// element: fixed-step Runge-Kutta at 1 mm and 0.5 mm steps, extrapolated in
// its h^4 (Richardson), their difference bounding the reference's own error.
// The spin integral stops when its Romberg estimate moves less than 1e-5 of
// the turn plus 1e-8 (its stopping rule), which bounds the standard's error.
// The faces sit inside the ends (each cell is half a wavelength, 0.2998 m),
// so the field is met at its place only if the integral follows the fitted
// orbit from the face; 30 mm shows that. The cell boundaries and the faces
// are all nodes of the transverse field met at the particle's RF phase: the
// integral must sample the cells before it trusts its extrapolation.
TEST_F(ReversedElements, TheStandardSpinThroughACavityIsTheRefinedIntegrations) {
  for (const char* name : {"RRF", "TRF", "RRF2", "TRF2", "RRF3", "TRF3", "RRF5", "LC2", "RLC3"}) {
    ele_struct& e = ele(name);
    const auto refined = [&](const std::array<double, 6>& vec, double step) {
      const double own_step = e.value[ds_step], own_n = e.value[num_steps];
      e.value[ds_step] = step;
      e.value[num_steps] = e.value[l] / step;
      const coord_struct end = track(e, fixed_step_runge_kutta, vec, start_spin);
      e.value[ds_step] = own_step;
      e.value[num_steps] = own_n;
      return end;
    };
    for (double a : {3e-4, 3e-3, 1e-2, 3e-2}) {
      for (double pz : {-1e-3, 0.0, 1e-3}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(a) + ", pz " + std::to_string(pz));
        const std::array<double, 6> vec = {a, 0.5 * a, 0.7 * a, -0.3 * a, 0.01, pz};
        const coord_struct fine = refined(vec, 5e-4);
        const coord_struct coarse = refined(vec, 1e-3);
        const coord_struct r = track_by(e, kesp_standard, vec, start_spin);
        ASSERT_EQ(fine.state, alive);
        ASSERT_EQ(r.state, alive);
        double turn = 0, convergence = 0;
        std::array<double, 3> ref{};
        for (int i = 0; i < 3; ++i) {
          ref[i] = fine.spin[i] + (fine.spin[i] - coarse.spin[i]) / 15;
          turn += std::abs(ref[i] - start_spin[i]);
          convergence = std::max(convergence, std::abs(fine.spin[i] - coarse.spin[i]));
        }
        const double bound = spin_integral_accuracy * turn + 1e-8 + convergence;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.spin[i], ref[i], bound) << i;
      }
    }
  }
}

// The design muon follows a reversed bend's design orbit by every method, and
// its spin runs ahead of the orbit by a gamma times the bend's turn, which is
// -0.205 rad: from the orbit's direction the spin turns about y by
// -a gamma (-0.205). The standard spin integral stops at a relative 1e-5 of
// its angle (spin_integral_accuracy).
TEST_F(ReversedElements, TheDesignMuonFollowsAReversedBend) {
  ele_struct& e = ele("RB");
  const double a_gamma = sim_utils::anomalous_moment_of(species()) * gamma();
  const double turn = a_gamma * 0.205;
  for (const method_case& m : methods) {
    if (!valid_tracking_method(e, species(), m.method)) continue;
    SCOPED_TRACE(m.name);
    const coord_struct end = track_by(e, m.method, {0, 0, 0, 0, 0, 0}, {0, 0, 1});
    ASSERT_EQ(end.state, alive);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], 0, 1e-15) << i;
    EXPECT_NEAR(end.spin[0], std::sin(turn), spin_integral_accuracy * turn);
    EXPECT_NEAR(end.spin[1], 0, 1e-15);
    EXPECT_NEAR(end.spin[2], std::cos(turn), spin_integral_accuracy * turn * turn);
  }
}

// Eight reversed cells close the ring: the design muon comes round on the
// axis, and the spin has turned by 2 pi a gamma the other way round the ring.
TEST_F(ReversedElements, ARingOfReversedCellsKeepsTheDesignOrbit) {
  branch_struct& b = lat_->branch[0];
  const double a_gamma = sim_utils::anomalous_moment_of(species()) * gamma();
  for (const int method : {kesp_standard, runge_kutta, taylor, symp_lie_vok, mad}) {
    SCOPED_TRACE(method);
    coord_struct orb;
    bool first = true;
    int n_bend = 0;
    for (int i = 1; i <= *b.n_ele_track; ++i) {
      ele_struct& e = b.ele[static_cast<std::size_t>(i)];
      if (e.name != "CB" && e.name != "CD") continue;
      ASSERT_EQ(e.orientation, -1);
      if (e.name == "CB") ++n_bend;
      const int own = e.tracking_method;
      e.tracking_method = method;
      e.spin_tracking_method = tracking;
      coord_struct start;
      if (first) {
        init_coord(start, std::array<double, 6>{}, &e, upstream_end, species());
        start.spin = {0, 0, 1};
        first = false;
      } else {
        start = orb;
      }
      track1(start, e, param(), orb);
      e.tracking_method = own;
      ASSERT_EQ(orb.state, alive) << e.name;
    }
    ASSERT_EQ(n_bend, 8);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(orb.vec[i], 0, 1e-14) << i;
    const double turn = 2 * std::numbers::pi * a_gamma;
    EXPECT_NEAR(orb.spin[0], std::sin(turn), spin_integral_accuracy * turn);
    EXPECT_NEAR(orb.spin[2], std::cos(turn), spin_integral_accuracy * turn);
  }
}

// A reversed kicker kicks by -kick; the spin turns with it by the BMT
// equation in a field across the orbit, (1 + a gamma) times the orbit's turn
// asin(px); the same kicker forward after it leaves the orbit's angle and the
// spin as they came. Runge-Kutta's tolerance of 1e-12 sets the orbit's limit;
// the spin's is the integrators' steps at the default step (boris second
// order, the Taylor library's one step; lattice.md's kicker row 7e-11).
constexpr double kicker_spin_limit = 1e-10;
TEST_F(ReversedElements, AReversedKickerTurnsTheSpinWithItsOrbit) {
  ele_struct& rev = ele("RHK");
  ele_struct& fwd = ele("FHK");
  const double a_gamma = sim_utils::anomalous_moment_of(species()) * gamma();
  for (const method_case& m : methods) {
    if (!valid_tracking_method(rev, species(), m.method)) continue;
    SCOPED_TRACE(m.name);
    const coord_struct r = track_by(rev, m.method, {0, 0, 0, 0, 0, 0}, {0, 0, 1});
    EXPECT_NEAR(r.vec[1], -1e-3, 1e-14);
    const double spin_turn = -(1 + a_gamma) * std::asin(1e-3);
    EXPECT_NEAR(r.spin[0], std::sin(spin_turn), kicker_spin_limit);
    EXPECT_NEAR(r.spin[2], std::cos(spin_turn), kicker_spin_limit);

    coord_struct start = r;
    start.location = upstream_end;
    if (m.method == linear) {
      coord_struct zero;
      init_coord(zero, std::array<double, 6>{}, &fwd, upstream_end, species());
      make_mat6(fwd, param(), &zero);
    }
    const int own = fwd.tracking_method;
    fwd.tracking_method = m.method;
    fwd.spin_tracking_method = tracking;
    coord_struct back;
    track1(start, fwd, param(), back);
    fwd.tracking_method = own;
    EXPECT_NEAR(back.vec[1], 0, 1e-14);
    EXPECT_NEAR(back.spin[0], 0, kicker_spin_limit);
    EXPECT_NEAR(back.spin[2], 1, kicker_spin_limit);
  }
}

// A straight-geometry bend (the Taylor library's chord model) in the
// midplane: the field there is vertical at every face and in the body, so the
// spin turns about y by (1 + a gamma) times the orbit's turn in the lab, and
// from the exit frame, which has turned by the angle, by
// (1 + a gamma) (theta + alpha_out - alpha_in) - theta, alpha = asin(px / (1 + pz)),
// whatever the fringe type: the wedges between the chord and the sector faces
// are geometry, not fringe. Turns here are towards +x, theta = -angle (the
// forward twin's); gamma is the element's own (cavities lie upstream). The
// standard spin integral stops at a relative 1e-5 of its angle. The Taylor
// library's body steps turn the spin exactly (test_straight_bend_spin.cpp
// holds them to the closed form); here the library is held to 3 % of the
// turn on the axis and, at 3 mm, of the closed form's change from the axis,
// 8.9e-5 rad: a wedge lost is all of it.
TEST_F(ReversedElements, TheSpinThroughAStraightBendsWedgesIsTheBmtTurn) {
  const std::array<method_case, 4> spin_methods = {{{kesp_standard, "standard"},
                                                    {runge_kutta, "runge_kutta"},
                                                    {taylor, "taylor"},
                                                    {symp_lie_vok, "symp_lie_vok"}}};
  for (const char* name : {"TBS", "RBS", "TBSB", "RBSB", "TBSL0", "RBSL0", "TBSU0", "RBSU0"}) {
    ele_struct& e = ele(name);
    const double a_gamma =
        sim_utils::anomalous_moment_of(species()) * e.value[e_tot] / sim_utils::mass_of(species());
    const double theta = -e.orientation * e.value[angle];
    for (const method_case& m : spin_methods) {
      if (!valid_tracking_method(e, species(), m.method)) continue;
      const bool library = m.method == taylor || m.method == symp_lie_vok;
      double axis_spin = 0, axis_turn = 0;
      for (const double x : {0.0, 3e-3}) {
        SCOPED_TRACE(std::string(name) + " " + m.name + " x " + std::to_string(x));
        const coord_struct end = track_by(e, m.method, {x, 0, 0, 0, 0, 0}, {0, 0, 1});
        ASSERT_EQ(end.state, alive);
        const double turn = (1 + a_gamma) * (theta + std::asin(end.vec[1] / (1 + end.vec[5]))) - theta;
        const double spin = std::atan2(end.spin[0], end.spin[2]);
        EXPECT_NEAR(end.spin[1], 0, 1e-15);
        if (!library) {
          EXPECT_NEAR(spin, turn, spin_integral_accuracy * std::abs(turn) + 1e-12);
        } else if (x == 0) {
          axis_spin = spin;
          axis_turn = turn;
          EXPECT_NEAR(spin, turn, 0.03 * std::abs(turn));
        } else {
          EXPECT_NEAR(spin - axis_spin, turn - axis_turn, 0.03 * std::abs(turn - axis_turn));
        }
      }
    }
  }
}

}  // namespace
