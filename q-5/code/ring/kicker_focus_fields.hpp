#pragma once
// Ring model of the custom field: the uniform dipole field, the pulsed fast
// kickers (pulse shape in time, field shape in space) and the time-modulated
// focusing element.

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/kesp_struct_ext.hpp"

namespace q5 {

// Attributes the models read, by index in kicker_state_struct::attr_ix.
enum kicker_attr : int {
  ka_b_field, ka_dtrise_and_fall, ka_kick_width, ka_kicker_id, ka_kicker_field, ka_x_angle, ka_field_index,
  n_kicker_attr
};

// State kept for the run; reset only by tests.
struct kicker_state_struct {
  bool setup_pending = true;
  // Measured pulse table: pulse_time(1..10000), pulse_height(1..4, 1..10000)
  // stored as pulse_height[k][i]; allocated on the first read.
  bool first_read = true;
  std::vector<double> pulse_time;
  std::array<std::vector<double>, 5> pulse_height;
  int nwords = 0;
  int npoints = 0;
  std::array<int, 5> max_pulse{};
  std::string filename;
  double t0_offset = 0;  // t0 * 1e7 of the last measured-pulse evaluation
  // The two terms of circuit 604's fall that depend on the pulse alone, for
  // the pulse (t0, rise, width) they were computed for; NaN: none yet.
  struct k604_fall_struct {
    double t0 = std::numeric_limits<double>::quiet_NaN();
    double rise = 0;
    double width = 0;
    double rise_end = 0;    // the rise's tanh at its end
    double fall_start = 0;  // the fall's tanh there
  } k604_fall;
  // Attribute index of each kicker_attr per element key (0: the key has no
  // such attribute, -1: not looked up yet), so that a call does no name lookup.
  std::array<std::array<int, n_kicker_attr>, 64> attr_ix = [] {
    std::array<std::array<int, n_kicker_attr>, 64> a{};
    for (auto& row : a) row.fill(-1);
    return a;
  }();
};
inline kicker_state_struct kicker_state;

inline constexpr double kicker_muon_speed = 299617841.9075818;  // m/s
inline constexpr double kicker_position_offset = 0.88f;         // m, kickers 1, 3, 4
inline constexpr double k317_omega = 6931961.292784428;
inline constexpr double k317_tau = 2.6890757478786646e-07;
inline constexpr double k317_tstarttopeak = 1.5556990475350627e-07;
inline constexpr double k317_normalization = 1.0 / (0.5607245131379625 * 0.8812047076877271);
inline constexpr double k604_min_rise = 1e-12f;
inline constexpr double k604_steepness = 3.663559913635254;
inline constexpr double kicker_min_amplitude = 1e-6f;

// B = (b_radial, "B_FIELD", 0) plus the focusing element's field (name with
// "FOCUS_ELE", E and B added) and the kicker field (name with "KICKER").
// E is left as received apart from that addition. s is not used.
void fields(const kesp::ele_struct& ele, double x, double y, double s, double t, kesp::em_field_struct& field);

// Field of the focusing element at (x, y, t): electric quadrupole of plate
// voltage "FIELD_INDEX" when |it| > 100, else magnetic gradient, modulated by
// cos("KICK_WIDTH" t + "X_ANGLE"). E and B are cleared first.
void focus_ele(const kesp::ele_struct& ele, double x, double y, double t, kesp::em_field_struct& field);

// Electric potential (V) of the ring model of `fields` at (x, y, t), with
// E = -grad of it across the section: the focusing element's electric
// quadrupole g (x^2 - y^2) / 2, modulated in time as its field; 0 for every
// other element and for the magnetic focusing element. The integrators step
// onto it at the hard faces, where the field along s is its jump.
double fields_potential(const kesp::ele_struct& ele, double x, double y, double t);

// Pulse amplitude of the kicker element at time t (0 when the circuit gives
// none). Reports and stops (under stop_on_error, else 0) on a missing
// "KICKER_ID" or a bad pulse file.
double kicker_pulse_amplitude(const kesp::ele_struct& ele, double t);

// What the run reads from KICKERPULSEFILE under the circuit in force, for a
// message that refuses the file.
std::string kicker_pulse_reader();

// A kicker of the lattice that takes its pulse from the pulse file.
struct pulse_kicker {
  int id = 0;  // its KICKER_ID, 1..4: its pulse is field id + 1
  std::string name;
};

// Why the kicker pulse file `name` cannot give the pulse its read takes, as
// that read would refuse it, parsed alone (nothing printed or kept): "" when
// it can; else "line L: <field and fault>", why it cannot be read, or that it
// holds no column, or one of zero peak, for one of `kickers`.
std::string kicker_pulse_fault(const std::string& name, const std::vector<pulse_kicker>& kickers = {});

// Why a pulse file of `nwords` fields (a time and nwords - 1 pulses) has no
// pulse for kicker k, the KICKER_ID of `element`.
std::string pulse_column_fault(int nwords, int k, std::string_view element);

// The 2-D kicker map (KICKERFIELDTYPE = 2, KICKERPLATES not 1) is read from
// the descrip of the first element met whose custom field is the kickers'
// model (its name holds KICK): that element, in branch and element order, or
// none. Its value as a message shows it, and what the run reads from it.
const kesp::ele_struct* kicker_map_element(const kesp::lat_struct& lat);

// Whether KICKERCIRCUIT `circuit` has a pulse (kicker_pulse_amplitude):
// any other number gives the kickers none.
bool kicker_circuit_has_pulse(int circuit);

// Whether the pulse of kicker k (its start time kicker_start_time included)
// under the current KICKERCIRCUIT and KICKER_TSTART reads the kicker's
// KICK_WIDTH (the flat top of circuits 1 and 604; from 20150328 on it only
// places the pulse of kickers 1 to 3 that take their start from their
// position), and its DTRISE_AND_FALL (circuit 604 alone).
bool kicker_pulse_reads_width(int k);
bool kicker_pulse_reads_rise();

// Why the kickers' model has no field of the type KICKERFIELDTYPE chooses
// (plates other than the uniform model take 1 or 2), naming the item, or "".
std::string kicker_field_type_fault();
std::string kicker_map_shown(std::string_view file, std::string_view element);
std::string kicker_map_reader();

// Pulse start time t0 of the element's kicker for the current settings.
double kicker_start_time(const kesp::ele_struct& ele, int kicker_id);

// Shape field (Bk1, Bk2) per unit amplitude of the analytic plate models at
// (x, y) for peak field k_field.
std::array<double, 2> kicker_analytic_field(double x, double y, double k_field);

}  // namespace q5
