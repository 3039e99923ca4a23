// Survey of a chart (the chart frame completed, the magnet frame built with
// tilt and misalignment) and of the body nodes inside a magnet.

#include <algorithm>
#include <cmath>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok {

namespace {

using s_frame::geo_rotab_no_vec;
using s_frame::geo_tra;

// m turned by ang about the axes of basis (a copy is taken first).
basis3 rot(const basis3& m, const point3& ang, const basis3& basis) {
  basis3 r;
  geo_rotab_no_vec(m, r, ang, &basis);
  return r;
}

point3 tra(const point3& p, const point3& d, const basis3& basis) {
  point3 r = p;
  geo_tra(r, basis, d, 1);
  return r;
}

void node(mid_frames* frames, const basis3* ent, const point3* a, int i) {
  if (frames) xframe(*frames, ent, a, i);
}

bool survey_kind(int kind) { return kind >= 30 && kind <= 58 && kind != 53 && kind != 54; }

bool may_bend(int kind) {
  return kind == 32 || kind == 36 || kind == 37 || kind == 40 || kind == 56 || kind == 58;
}

}  // namespace

void survey_chart(chart& c, magnet_chart& p, int dir, magnet_frame* mf, mid_frames* frames) {
  if (!c.f) return;
  magnet_frame& cf = *c.f;
  const double h = dir * p.ld * p.b0 / 2;
  const point3 d = {0, 0, dir * p.lc / 2};
  const int n_last = frames ? *frames->pos : 0;
  // The end where the particle enters, then the far end (mirrored for dir -1).
  const bool forward = dir == 1;
  std::optional<point3>& near_o = forward ? cf.a : cf.b;
  std::optional<basis3>& near_e = forward ? cf.ent : cf.exi;
  std::optional<point3>& far_o = forward ? cf.b : cf.a;
  std::optional<basis3>& far_e = forward ? cf.exi : cf.ent;
  const basis3 near_tilted = rot(*near_e, {0, 0, p.tiltd}, *near_e);
  node(frames, &near_tilted, &*near_o, -2);
  cf.mid = rot(near_tilted, {0, h, 0}, near_tilted);
  const basis3 far_tilted = rot(*cf.mid, {0, h, 0}, *cf.mid);
  node(frames, &far_tilted, nullptr, n_last - 4);
  far_e = rot(far_tilted, {0, 0, -p.tiltd}, far_tilted);
  cf.o = tra(*near_o, d, *cf.mid);
  far_o = tra(*cf.o, d, *cf.mid);
  node(frames, nullptr, &*far_o, n_last - 4);
  const basis3& ent = forward ? near_tilted : far_tilted;
  const basis3& exi = forward ? far_tilted : near_tilted;

  magnet_frame m = cf;
  m.ent = ent;
  m.exi = exi;
  if (mf) *mf = m;
  const point3 zero{};
  const basis3 turn_axes = *m.ent;
  s_frame::rotate_frame(m, *m.a, c.ang_in.value_or(zero), 1, &turn_axes);
  const basis3 shift_axes = *m.ent;
  const point3 d_in = c.d_in.value_or(zero);
  for (auto* q : {&m.a, &m.b, &m.o}) **q = tra(**q, d_in, shift_axes);

  if (frames) {
    if (dir == 1) {
      node(frames, &*m.ent, &*m.a, -1);
      node(frames, &*m.exi, &*m.b, n_last - 5);
    } else {
      node(frames, &*m.exi, &*m.b, -1);
      node(frames, &*m.ent, &*m.a, n_last - 5);
    }
    survey_inner_mag(*frames);
  }

  const basis3 back = rot(*m.exi, c.ang_out.value_or(zero), *m.exi);
  const point3 end = tra(*m.b, c.d_out.value_or(zero), back);
  double s1 = 0, s2 = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) s1 += std::fabs(back[i][j] - exi[i][j]);
    s2 += std::fabs(end[i] - (*cf.b)[i]);
  }
  if (s1 > 1e-11 || s2 > 1e-11) {
    record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({"INCONSISTANCY IN SURVEY_CHART "}));
    record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({s1, s2}));
  }
  if (p.f) *p.f = m;
}

void survey_inner_mag(mid_frames& f) {
  const fibre& c = *f.parent_fibre;
  const int dir = *c.dir;
  const element& el = *c.mag;
  const magnet_chart& p = *el.p;
  // Fewer than one step: the first node alone, no step length.
  const int n = std::max(*f.pos - 6, 0);
  const int i0 = (1 - (dir + 1) / 2) * n;
  const bool want = f.want_frames && *f.want_frames;

  basis3 mid{};
  point3 o{};
  if (want) {
    bool found = false;
    if (c.chart && c.chart->f) {
      mid = *c.chart->f->mid;
      o = *c.chart->f->o;
      found = true;
    }
    if (p.f) {
      mid = *p.f->mid;
      o = *p.f->o;
      found = true;
    }
    if (!found) vok_stop(record_io::list_directed_line({"ERROR IN SURVEY_INNER_MAG, NO FRAME WHATSOEVER "}), 330);
  }
  if (!survey_kind(el.kind))
    vok_stop(record_io::list_directed_line({"KIND = ", el.kind, " NOT SUPPORTED IN SURVEY_INNER_MAG "}), 778);

  const double s0 = f.s.allocated ? f.s(-1) : 0.0;
  const auto store = [&](int i, const point3& a, const basis3& m) {
    if (f.s.allocated && i >= f.s.lbound() && i <= f.s.ubound()) f.s(i) = n > 0 ? s0 + i * p.ld / n : s0;
    if (want) xframe(f, &m, &a, i);
  };

  const point3 back_half = {0, 0, -p.lc / 2};
  int i = i0;
  if (el.kind == 46) {
    const double h = p.ld * p.b0 / 2;
    point3 a = tra(o, back_half, mid);
    const double e1 = p.edge.allocated ? p.edge(1) : 0.0;
    mid = rot(mid, {0, e1 - h, 0}, mid);
    store(i, a, mid);
    for (int j = 1; j <= n; ++j) {
      i += dir;
      a = tra(a, {0, 0, el.l / n}, mid);
      store(i, a, mid);
    }
  } else if (may_bend(el.kind) && p.b0 != 0) {
    const double rho = 1 / p.b0;
    const double h = p.ld * p.b0 / 2;
    point3 a = tra(o, back_half, mid);
    const point3 start = a;
    basis3 ent = rot(mid, {0, -h, 0}, mid);
    store(i, a, ent);
    if (n > 0) {
      const double delta = 2 * h / n;
      for (int j = 1; j <= n; ++j) {
        i += dir;
        ent = rot(ent, {0, delta, 0}, mid);
        const double theta = h - j * delta;
        const point3 d = {(std::cos(theta) - std::cos(h)) * rho, 0, p.lc / 2 - rho * std::sin(theta)};
        a = tra(start, d, mid);
        store(i, a, ent);
      }
    }
  } else {
    point3 a = tra(o, back_half, mid);
    store(i, a, mid);
    for (int j = 1; j <= n; ++j) {
      i += dir;
      a = tra(a, {0, 0, p.lc / n}, mid);
      store(i, a, mid);
    }
  }
  if (f.s.allocated) f.s(-1) = s0 + p.ld;
}

}  // namespace vok
