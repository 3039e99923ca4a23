#pragma once
// The fields a spin sees inside a magnet and its Thomas-BMT precession vector,
// per kind, at a body point (pos >= 0, steps from 1) or at a face (pos -2
// entrance, -1 exit). One template per twin over the number type: the r forms
// work on doubles and an `element`, the p forms on real_8 and an `elementp`.

#include <array>
#include <optional>

#include "vok/integrators/s_def_kind_work.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_num.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::vok_spin {

using polymorphic_taylor::real_8;
using s_status::internal_state;

template <class T>
using v3 = std::array<T, 3>;
template <class T>
using v2 = std::array<T, 2>;
template <class T>
using v6 = std::array<T, 6>;

// The body field at a thin kick of a composed step. A kick moves the momenta
// alone, so the field read for the spin's turn before it is the field after
// it too: held once read, it is taken again instead of read twice.
template <class T>
struct kick_field {
  s_def_kind::workn<T, 3> B, E;
  typename num_forms::num<T>::local PHI;
  bool held = false;
  // B is the sector body's (getmagnetic), as its orbit's kick reads it
  bool sector = false;
  // A kick keeps the energy too: the momentum P, and on series its inverse,
  // read by the turn before it serve the turn after it (body points of the
  // straight kinds)
  typename num_forms::num<T>::local P, inv_P;
  bool p_held = false, inv_held = false;
};

// A bend body point's velocity as the spin's turns read it (direction,
// horizontal mechanical momentum, longitudinal momentum): read once at each
// end of a drift or kick of a step, for the turns on both its sides.
template <class T>
struct bend_velocity {
  s_def_kind::workn<T, 3> ed;
  typename num_forms::num<T>::local xpa, pz;
  bool held = false;
};

// Cavity voltage conversion and the library-wide RF phase offset.
inline double volt_c = 0.001;
inline double phase0 = -3.14159265358979323846;
inline bool freq_redefine = false;

// --- fields (normalised, times the charge sign; PHI not) ---------------------
void get_fieldr(element& el, v3<double>& B, v3<double>& E, double& PHI, const v6<double>& X, const internal_state& k,
                std::optional<int> pos = std::nullopt);
void get_fieldp(elementp& el, v3<real_8>& B, v3<real_8>& E, real_8& PHI, const v6<real_8>& X, const internal_state& k,
                std::optional<int> pos = std::nullopt);
// Integrated edge field at pos -2 (entrance) or -1 (exit), no charge factor.
void get_bfield_fringer(element& el, v3<double>& B, v3<double>& E, const v6<double>& X, int pos,
                        const internal_state& k);
void get_bfield_fringep(elementp& el, v3<real_8>& B, v3<real_8>& E, const v6<real_8>& X, int pos,
                        const internal_state& k);
void get_bz_fringer(element& el, const v6<double>& X, double& BZ, double& EZ, int pos, const internal_state& k);
void get_bz_fringep(elementp& el, const v6<real_8>& X, real_8& BZ, real_8& EZ, int pos, const internal_state& k);
// Straight multipole field plus b_sol along z.
void get_bfieldr(element& el, v3<double>& B, const v6<double>& X);
void get_bfieldp(elementp& el, v3<real_8>& B, const v6<real_8>& X);

// Bessel-mode field of a standing-wave cavity (no charge factor).
void get_be_cavr(const CAV4& c4, v3<double>& B, v3<double>& E, const v6<double>& X, const internal_state& k);
void get_be_cavp(const CAV4P& c4, v3<real_8>& B, v3<real_8>& E, const v6<real_8>& X, const internal_state& k);
// Field of slice pos of a pancake.
void b_pancaker(const pancake& pa, v3<double>& B, const v6<double>& X, int pos);
void b_pancakep(const pancakep& pa, v3<real_8>& B, const v6<real_8>& X, int pos);

// --- velocity direction, field split, precession -----------------------------
void direction_vr(const internal_state& k, element& el, const v6<double>& X, v3<double>& ED, v2<double>& XP,
                  v2<double>& XPA, int pos);
void direction_vp(const internal_state& k, elementp& el, const v6<real_8>& X, v3<real_8>& ED, v2<real_8>& XP,
                  v2<real_8>& XPA, int pos);
// E present: EB = ED x E and EFD = (E.ED) ED as well.
void b_para_perpr(const internal_state& k, element& el, const v6<double>& X, const v3<double>& B, v3<double>& BPA,
                  v3<double>& BPE, v2<double>& XP, v2<double>& XPA, v3<double>& ED, const v3<double>* E = nullptr,
                  v3<double>* EB = nullptr, v3<double>* EFD = nullptr, int pos = 0);
void b_para_perpp(const internal_state& k, elementp& el, const v6<real_8>& X, const v3<real_8>& B, v3<real_8>& BPA,
                  v3<real_8>& BPE, v2<real_8>& XP, v2<real_8>& XPA, v3<real_8>& ED, const v3<real_8>* E = nullptr,
                  v3<real_8>* EB = nullptr, v3<real_8>* EFD = nullptr, int pos = 0);
// The exact sector face's field in its two parts, the fringe and the wedge
// between the face and the sector's edge, which the spin meets one after the
// other; whole is their sum, as every other kind's face.
enum class face_part { whole, fringe, wedge };
// The kinds whose faces are a bend's edge, turned in those two parts.
bool bend_face_kind(int kind);

// OM per metre of s at body points, radians at faces; B2 written only with
// radiation or envelope. Nothing is touched while check_stable is down.
// With kf, a body field held there is taken, else the one read is held.
// XP, the slopes, left unset unless wanted.
void get_omega_spinr(integration_node& c, v3<double>& OM, double& B2, double& DLDS, v2<double>& XP,
                     v6<double>& X, int pos, const internal_state& k, face_part part = face_part::whole,
                     kick_field<double>* kf = nullptr, bool slopes_wanted = true);
void get_omega_spinp(integration_node& c, v3<real_8>& OM, real_8& B2, real_8& DLDS, v2<real_8>& XP,
                     v6<real_8>& X, int pos, const internal_state& k, face_part part = face_part::whole,
                     kick_field<real_8>* kf = nullptr, bool slopes_wanted = true);

// The precession per metre of a field map's body (kinds 55, 58) at tau of
// body step pos from X0 to X1, ds long, the state there on the cubic through
// the ends.
void map_omega_atr(integration_node& c, const v6<double>& X0, const v6<double>& X1, double ds, double tau, int pos,
                   v3<double>& OM, const internal_state& k);
void map_omega_atp(integration_node& c, const v6<real_8>& X0, const v6<real_8>& X1, const real_8& ds, double tau,
                   int pos, v3<real_8>& OM, const internal_state& k);
// A step of a bend's body from X0 to X1 (ds long): the spin turns by the
// angle vector A, then by dth about y, exactly for its vertical field; lean
// is what the rest of the field turned the velocity's horizontal angle by
// over the step.
// v0, v1: the velocities at X0 and X1, taken when held, else kept there.
void bend_turnr(integration_node& c, const v6<double>& X0, const v6<double>& X1, double ds, double lean,
                v3<double>& A, double& dth, const internal_state& k, bend_velocity<double>* v0 = nullptr,
                bend_velocity<double>* v1 = nullptr);
void bend_turnp(integration_node& c, const v6<real_8>& X0, const v6<real_8>& X1, const real_8& ds,
                const real_8& lean, v3<real_8>& A, real_8& dth, const internal_state& k,
                bend_velocity<real_8>* v0 = nullptr, bend_velocity<real_8>* v1 = nullptr);
// The precession per metre of the rest of the bend's field at body step pos,
// and the rate at which the rest turns the velocity's horizontal angle; kf
// as for get_omega_spin; the velocity taken from vel when held, else kept
// there.
void bend_restr(integration_node& c, const v6<double>& X, v3<double>& OM, double& lean, int pos,
                const internal_state& k, kick_field<double>* kf = nullptr, bend_velocity<double>* vel = nullptr);
void bend_restp(integration_node& c, const v6<real_8>& X, v3<real_8>& OM, real_8& lean, int pos,
                const internal_state& k, kick_field<real_8>* kf = nullptr, bend_velocity<real_8>* vel = nullptr);
// The orbit midway through a bend's body step from X0 to X1 (ds long).
void bend_midr(integration_node& c, const v6<double>& X0, const v6<double>& X1, double ds, v6<double>& XM,
               const internal_state& k);
void bend_midp(integration_node& c, const v6<real_8>& X0, const v6<real_8>& X1, const real_8& ds, v6<real_8>& XM,
               const internal_state& k);

}  // namespace vok::vok_spin
