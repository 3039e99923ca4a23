#pragma once
// The spin side of tracking: the push through a body step, the elementary
// rotations about the axes, the spin at faces, patches and misalignments, and
// the radiation step. Quaternions are scalar first and left-multiplied
// (q <- dq q); rot_spin_x and rot_spin_z turn right-handedly by -theta,
// rot_spin_y by +theta.

#include <array>

#include "vok/integrators/s_def_kind_split.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/vok_spin_fields.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::vok_spin {

using polymorphic_taylor::real_8;
using s_status::internal_state;
using tree_element_module::probe;
using tree_element_module::probe_8;

void rot_spin_xr(probe& p, double theta);
void rot_spin_yr(probe& p, double theta);
void rot_spin_zr(probe& p, double theta);
void rot_spin_xp(probe_8& p, double theta);
void rot_spin_yp(probe_8& p, double theta);
void rot_spin_zp(probe_8& p, double theta);

// Half (fac 0.5) or whole push of the spin over a body step of length ds at
// step pos; the radiation step runs before the rotation when `before`, after
// it otherwise.
void push_spinr(integration_node& c, double ds, double fac, probe& p, bool before, const internal_state& k, int pos);
void push_spinp(integration_node& c, const real_8& ds, double fac, probe_8& p, bool before, const internal_state& k,
                int pos);

// An exact bend with a magnetic body field (no electric field or solenoid):
// the sector body, or the straight one of a bend laid on its chord or of a
// true rbend, tracked with the spin alone (no radiation, envelope, modulation
// or knobs): its step turns the spin exactly through the vertical field, read
// off the orbit at the step's two ends, whatever the step; the rest of the
// field by half pushes at the ends. The half pushes of the whole field would
// miss an orbit that curves off the axis (g_err, pz) by the square of the
// step.
bool exact_bend_spin(integration_node& c, const internal_state& k);
// Whether the spin takes the kicks of the element's composed body steps:
// methods 4 and 6. At method 2 the half turns at the step's ends are already
// the integrator's order, and keep the trapezoid's smaller constant (a
// sextupole at 3 mm: 2.9e-10 where the turns about the one kick give 1.6e-9);
// the bends' exact turn over the whole step likewise.
bool split_by_kicks(const element& el);
// A body step whose spin turns at the orbit's kicks (s_def_kind::kick_spin):
// the straight kinds whose field is the same all along the body and the
// wiggler, by the methods that compose several kicks symmetrically, with the
// spin alone carried (no radiation or envelope, whose steps take the
// precession at the ends).
bool kick_spin_step(integration_node& c, const internal_state& k);
// What one kick's turns share: its field, read by the turn before it, and in
// a bend the rest's precession and lean on each side of it, which the
// vertical turn across the kick reads too. In a bend, too, the velocity where
// the last drift or kick ended (at end_x), which the next one starts from.
template <class T>
struct kick_memo {
  kick_field<T> field;
  bend_velocity<T> before, after;
  s_def_kind::workn<T, 3> om_after;
  typename num_forms::num<T>::local lean_before;
  bool rest_held = false;
  bend_velocity<T> end;
  s_def_kind::workn<T, 6> end_x;
  void clear() {
    field.held = false;
    field.sector = false;
    field.p_held = false;
    field.inv_held = false;
    before.held = false;
    after.held = false;
    rest_held = false;
  }
};
// The turn by w / 2 of the precession at the orbit x of step pos (at z along
// a wiggler), of the rest of the field beside the vertical in a bend; before
// (after false) or after the kick.
void kick_spin_turn(integration_node& c, probe& p, const internal_state& k, int pos, const s_def_kind::vec6<double>& x,
                    const double& w, const double* z, bool bend, bool after, kick_memo<double>& m);
void kick_spin_turn(integration_node& c, probe_8& p, const internal_state& k, int pos,
                    const s_def_kind::vec6<real_8>& x, const real_8& w, const real_8* z, bool bend, bool after,
                    kick_memo<real_8>& m);
// A bend body's turn through its vertical field over one piece of a step
// from x0 to x1: a drift of length len, or a kick of weight len.
void bend_piece_turn(integration_node& c, probe& p, const internal_state& k, int pos,
                     const s_def_kind::vec6<double>& x0, const s_def_kind::vec6<double>& x1, const double& len,
                     bool kick, kick_memo<double>& m);
void bend_piece_turn(integration_node& c, probe_8& p, const internal_state& k, int pos,
                     const s_def_kind::vec6<real_8>& x0, const s_def_kind::vec6<real_8>& x1, const real_8& len,
                     bool kick, kick_memo<real_8>& m);
// While one lives, the kicks of the orbit's step turn p's spin.
template <class P, class T>
class kick_spin_scope final : public s_def_kind::kick_spin<T> {
 public:
  // bend: an exact bend's body (exact_bend_spin), turned piece by piece
  kick_spin_scope(integration_node& c, P& p, const internal_state& k, int pos, bool bend = false)
      : c_(c), p_(p), k_(k), pos_(pos), outer_(s_def_kind::active_kick_spin<T>) {
    this->by_pieces = bend;
    s_def_kind::active_kick_spin<T> = this;
  }
  ~kick_spin_scope() { s_def_kind::active_kick_spin<T> = outer_; }
  kick_spin_scope(const kick_spin_scope&) = delete;
  kick_spin_scope& operator=(const kick_spin_scope&) = delete;
  void turn(const s_def_kind::vec6<T>& x, const T& w, const T* z, bool after) override {
    kick_spin_turn(c_, p_, k_, pos_, x, w, z, this->by_pieces, after, memo_);
    this->sector_b = !after && memo_.field.held && memo_.field.sector ? &memo_.field.B.v : nullptr;
  }
  void moved(const s_def_kind::vec6<T>& x0, const s_def_kind::vec6<T>& x1, const T& len, bool kick) override {
    bend_piece_turn(c_, p_, k_, pos_, x0, x1, len, kick, memo_);
  }

 private:
  integration_node& c_;
  P& p_;
  const internal_state& k_;
  int pos_;
  s_def_kind::kick_spin<T>* outer_;
  kick_memo<T> memo_;
};

// Field slices (the Taylor field's kind): step i of nst reads the slices
// 2i - 1, 2i and 2i + 1 in the direction met; a step boundary b is slice
// body_field_pos(el, b), other kinds keep b.
bool slice_spin(integration_node& c, const internal_state& k);
int body_field_pos(const element& el, int b);
void turn_spin_slicesr(integration_node& c, const std::array<double, 6>& x0, double ds, probe& p,
                       const internal_state& k, int i);
void turn_spin_slicesp(integration_node& c, const std::array<real_8, 6>& x0, const real_8& ds, probe_8& p,
                       const internal_state& k, int i);
// A field map's body (kinds 55, 58): each step turns the spin by the
// fourth-order Magnus step through the field between its ends.
bool map_spin(integration_node& c, const internal_state& k);
void turn_spin_mapr(integration_node& c, const std::array<double, 6>& x0, double ds, probe& p, const internal_state& k,
                    int pos);
void turn_spin_mapp(integration_node& c, const std::array<real_8, 6>& x0, const real_8& ds, probe_8& p,
                    const internal_state& k, int pos);
void turn_spin_bendr(integration_node& c, const std::array<double, 6>& x0, double ds, probe& p,
                     const internal_state& k, int pos);
void turn_spin_bendp(integration_node& c, const std::array<real_8, 6>& x0, const real_8& ds, probe_8& p,
                     const internal_state& k, int pos);

// While one lives, the real precession vector at body steps of magnets whose
// body field is the same at every step is kept and given again for the next
// step that starts where the last one ended (same fibre, same orbit bits):
// the end of one step and the start of the next see the same field. A real
// walk holds one; scopes nest.
class omega_memo_scope {
 public:
  omega_memo_scope();
  ~omega_memo_scope();
  omega_memo_scope(const omega_memo_scope&) = delete;
  omega_memo_scope& operator=(const omega_memo_scope&) = delete;
  struct memo {
    const fibre* f = nullptr;
    const internal_state* k = nullptr;
    std::array<double, 6> x{};
    std::array<double, 3> om{};
    std::array<double, 2> xp{};
    double b2 = 0, dlds = 0;
  };

 private:
  memo m_;
  memo* outer_;
};

// Faces (node cases 1 and 2).
void track_fringe_spin_r(integration_node& c, probe& p, const internal_state& k);
void track_fringe_spin_p(integration_node& c, probe_8& p, const internal_state& k);
void push_spin_fake_fringer(integration_node& c, probe& p, const internal_state& k, int pos);
void push_spin_fake_fringep(integration_node& c, probe_8& p, const internal_state& k, int pos);
void track_rotate_spin_r(integration_node& c, probe& p, const internal_state& k);
void track_rotate_spin_p(integration_node& c, probe_8& p, const internal_state& k);
void track_fringe_multipole_r(integration_node& c, probe& p, const internal_state& k);
void track_fringe_multipole_p(integration_node& c, probe_8& p, const internal_state& k);
void track_wedge_spin_r(integration_node& c, probe& p);
void track_wedge_spin_p(integration_node& c, probe_8& p);
void superdrift_spinr(integration_node& c, probe& p, const internal_state& k);
void superdrift_spinp(integration_node& c, probe_8& p, const internal_state& k);

// Patches and misalignments of a fibre, at its entrance or its exit.
void patch_spinr(fibre& f, probe& p, bool entering);
void patch_spinp(fibre& f, probe_8& p, bool entering);
void mis_spinr(fibre& f, probe& p, bool entering);
void mis_spinp(fibre& f, probe_8& p, bool entering);
// The spin side of a fibre's entrance and exit: patch (codes 1, 3 at the
// entrance, 2, 3 at the exit, as the orbit's patch), tilt, misalignment.
void track_spin_frontr(fibre& f, probe& p);
void track_spin_frontp(fibre& f, probe_8& p);
void track_spin_backr(fibre& f, probe& p);
void track_spin_backp(fibre& f, probe_8& p);
void dtilt_spinr(double tilt, int i, probe& p);
void dtilt_spinp(double tilt, int i, probe_8& p);

// Whether an envelope pass stores the energy-kick sizes in the nodes.
inline bool compute_stoch_kick = true;

// Radiation over fac ds of a body step: kicks on a probe, the envelope on a
// probe_8 (its stochastic-kick matrix E is E[0..5][0..5]).
void radiate_2r(integration_node& c, double ds, double fac, probe& p, double b2, double dlds, bool before,
                const internal_state& k, int pos);
void radiate_2p(integration_node& c, const real_8& ds, double fac, probe_8& p, const real_8& b2, const real_8& dlds,
                const std::array<real_8, 2>& xp, bool before, const internal_state& k, int pos);

}  // namespace vok::vok_spin
