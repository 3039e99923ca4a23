// Patches joining consecutive fibres: computed from their survey frames and
// stored on one side of the junction; the check of what a junction needs,
// the kesp form of a junction, and the clearing of a layout's patch flags.

#include <cmath>
#include <numbers>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_fibre_bundle {

namespace {

namespace sf = vok::s_frame;

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

constexpr double twopi = 6.283185307179586;

struct beam_frame {
  point3 pos;
  basis3 basis;
};

// A backward fibre is crossed with its face bases turned by pi about their
// own x (about the global x a face that is turned itself would come out
// mirrored).
beam_frame leaving(const fibre& f) {
  const magnet_frame& m = *f.chart->f;
  if (*f.dir == 1) return {*m.b, *m.exi};
  beam_frame r{*m.a, *m.ent};
  sf::geo_rota_no_vec(r.basis, {std::numbers::pi, 0, 0}, 1, &r.basis);
  return r;
}

beam_frame entering(const fibre& f) {
  const magnet_frame& m = *f.chart->f;
  if (*f.dir == 1) return {*m.a, *m.ent};
  beam_frame r{*m.b, *m.exi};
  sf::geo_rota_no_vec(r.basis, {std::numbers::pi, 0, 0}, 1, &r.basis);
  return r;
}

double sum_abs(const point3& v) { return std::abs(v[0]) + std::abs(v[1]) + std::abs(v[2]); }

double p0c(const fibre& f) { return f.mag->p->p0c; }

// The exit side of a flag's code (0..3) switched off; other codes stay.
void drop_exit(std::optional<short>& flag) {
  if (!flag) return;
  if (*flag == 3) flag = 1;
  else if (*flag == 2) flag = 0;
}

void drop_entrance(std::optional<short>& flag) {
  if (!flag) return;
  if (*flag == 3) flag = 2;
  else if (*flag == 1) flag = 0;
}

// The entrance side of the code set to `on` (0 or 1), the exit side kept.
void set_entrance(std::optional<short>& flag, int on) {
  const short v = flag.value_or(0);
  if (v == 0 || v == 1) flag = static_cast<short>(on);
  else if (v == 2 || v == 3) flag = static_cast<short>(on + 2);
}

void set_exit(std::optional<short>& flag, int on) {
  const short v = flag.value_or(0);
  if (v == 0 || v == 2) flag = static_cast<short>(2 * on);
  else if (v == 1 || v == 3) flag = static_cast<short>(2 * on + 1);
}

void faces(const point3& ang, bool* patch_ok) {
  const bool ok = !(std::abs(ang[0]) / twopi > 0.25 || std::abs(ang[1]) / twopi > 0.25);
  if (patch_ok != nullptr) {
    *patch_ok = ok;
  } else if (!ok) {
    say({"NO GEOMETRIC PATCHING POSSIBLE : MORE THAN 90 DEGREES BETWEEN FACES "});
  }
}

}  // namespace

void find_patch_p_new(fibre& el1, fibre& el2, point3& d, point3& ang, int dir, std::optional<bool> energy_patch,
                      std::optional<double> prec, bool* patch_ok) {
  bool energy = energy_patch.value_or(false);
  fibre& receiver = dir == 1 ? el2 : el1;
  const bool f1 = el1.chart != nullptr && el1.chart->f != nullptr;
  const bool f2 = el2.chart != nullptr && el2.chart->f != nullptr;
  if (!f1 || !f2 || receiver.patch == nullptr) {
    say({"NO GEOMETRIC PATCHING POSSIBLE : EITHER NO FRAMES IN VOK OR NO PATCHES "});
    say({"CHARTS 1 AND 2 ", f1, f2});
    say({"PATCHES 1 AND 2", el1.patch != nullptr, el2.patch != nullptr});
    if (receiver.patch == nullptr) {
      say({"NOT EVEN ENERGY PATCH POSSIBLE ON ELEMENT 1 "});
    } else if (energy) {
      if (dir == 1) set_entrance(receiver.patch->energy, 1);
      else set_exit(receiver.patch->energy, 1);
    }
    faces(ang, patch_ok);
    return;
  }
  const beam_frame from = leaving(el1);
  const beam_frame to = entering(el2);
  sf::find_patch_b(from.pos, from.basis, to.pos, to.basis, d, ang);
  const int x1 = *el1.dir;
  const int x2 = *el2.dir;
  int need = 1;
  if (prec) {
    const bool no_shift = *prec >= sum_abs(d);
    const bool no_turn = *prec >= sum_abs(ang) && x1 == x2;
    if (no_shift) d = {0, 0, 0};
    if (no_turn) ang = {0, 0, 0};
    if (no_shift && no_turn) need = 0;
    if (2 * std::abs(p0c(el1) - p0c(el2)) / (p0c(el1) + p0c(el2)) <= *prec) energy = false;
  }
  vok::patch& p = *receiver.patch;
  if (dir == 1) {
    p.a_x1 = x1;
    p.a_x2 = x2;
    p.a_d = d;
    p.a_ang = ang;
    set_entrance(p.patch, need);
    if (energy) set_entrance(p.energy, 1);
  } else {
    p.b_x1 = x1;
    p.b_x2 = x2;
    p.b_d = d;
    p.b_ang = ang;
    set_exit(p.patch, need);
    if (energy) set_exit(p.energy, 1);
  }
  faces(ang, patch_ok);
}

void find_patch_0(fibre& el1, fibre* el2, std::optional<bool> patch_next, std::optional<bool> energy_patch,
                  std::optional<double> prec, bool* patch_ok) {
  // The end of an open line has no junction to patch.
  if (el2 == nullptr && el1.next == nullptr) {
    if (patch_ok != nullptr) *patch_ok = true;
    return;
  }
  fibre& second = el2 != nullptr ? *el2 : *el1.next;
  bool next = patch_next.value_or(false);
  // The junction closing a ring is kept at the exit of the last fibre.
  if (second.parent_layout != nullptr && second.parent_layout->start == &second) next = false;
  vok::patch& b = *el1.patch;
  b.b_x1 = 1;
  b.b_x2 = 1;
  b.b_d = point3{0, 0, 0};
  b.b_ang = point3{0, 0, 0};
  b.b_t = 0;
  b.b_l = 0;
  drop_exit(b.patch);
  drop_exit(b.energy);
  drop_exit(b.time);
  vok::patch& a = *second.patch;
  a.a_x1 = 1;
  a.a_x2 = 1;
  a.a_d = point3{0, 0, 0};
  a.a_ang = point3{0, 0, 0};
  a.a_t = 0;
  a.a_l = 0;
  drop_entrance(a.patch);
  drop_entrance(a.energy);
  drop_entrance(a.time);
  const bool energy =
      energy_patch.value_or(std::abs(p0c(second) - p0c(el1)) / p0c(el1) > 1e-11);
  point3 d{0, 0, 0};
  point3 ang{0, 0, 0};
  find_patch_p_new(el1, second, d, ang, next ? 1 : -1, energy, prec, patch_ok);
}

void check_need_patch(fibre& el1, fibre* el2, double prec, int& need) {
  const fibre& second = el2 != nullptr ? *el2 : *el1.next;
  need = 0;
  const beam_frame from = leaving(el1);
  const beam_frame to = entering(second);
  point3 d{}, ang{};
  sf::find_patch_b(from.pos, from.basis, to.pos, to.basis, d, ang);
  const bool verbose = precision_constants::global_verbose;
  if (sum_abs(d) >= prec) {
    ++need;
    if (verbose) say({"Patch Translations ", d[0], d[1], d[2]});
  }
  if (!(sum_abs(ang) <= prec && *el1.dir == *second.dir)) {
    need += 10;
    if (verbose) say({" Patch rotations  ", ang[0], ang[1], ang[2]});
  }
  const double de = std::abs(p0c(second) - p0c(el1)) / p0c(el1);
  if (de > prec) {
    need += 100;
    if (verbose) say({" Patch Energy      ", de});
  }
  bool impossible = false;
  const auto test = [&impossible](bool hit, const char* line) {
    if (!hit) return;
    impossible = true;
    say({line});
  };
  test(ang[0] / twopi < -0.25, "#1 Discrete IMPOSSIBLE ANG(1)/TWOPI<-0.25_dp");
  test(ang[0] / twopi > 0.25, "#2 Discrete IMPOSSIBLE  ANG(1)/TWOPI>0.25_dp");
  test(ang[1] / twopi < -0.25, "#3 Discrete IMPOSSIBLE ANG(2)/TWOPI<-0.25_dp");
  test(ang[1] / twopi > 0.25, "#4 Discrete IMPOSSIBLE ANG(2)/TWOPI>0.25_dp");
  if (impossible) need -= 1000;
}

void find_patch_kesp_0(const fibre& el1, const fibre& el2, point3& d, point3& ang) {
  const magnet_frame& m1 = *el1.chart->f;
  const magnet_frame& m2 = *el2.chart->f;
  const bool fwd1 = *el1.dir == 1;
  const bool fwd2 = *el2.dir == 1;
  sf::find_patch_kesp0(fwd1 ? *m1.b : *m1.a, fwd1 ? *m1.exi : *m1.ent, fwd2 ? *m2.a : *m2.b,
                       fwd2 ? *m2.ent : *m2.exi, d, ang);
}

void remove_patch(layout& l, std::optional<bool> geometric, std::optional<bool> energy) {
  fibre* c = l.start;
  for (int k = 1; k <= l.n.value_or(0) && c != nullptr; ++k, c = c->next) {
    if (c->patch == nullptr) continue;
    if (geometric.value_or(true)) c->patch->patch = 0;
    if (energy.value_or(true)) c->patch->energy = 0;
  }
}

double arriving_beta0(const fibre& f) {
  const int e = f.patch ? f.patch->energy.value_or(0) : 0;
  if (e != 1 && e != 3 && e != 4) return *f.beta0;
  const fibre* prev = f.previous;
  if (prev == nullptr || e == 4) return f.patch->ref_beta0.value_or(*f.beta0);
  const int pe = prev->patch ? prev->patch->energy.value_or(0) : 0;
  // A previous fibre that converts at its exit leaves f nothing to convert.
  if (pe == 5) return prev->patch->ref_beta0.value_or(*prev->beta0);
  if (pe == 2 || pe == 3) return *f.beta0;
  return *prev->beta0;
}

}  // namespace vok::s_fibre_bundle
