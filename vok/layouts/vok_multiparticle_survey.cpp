// Frames of the integration nodes, node by node and fibre by fibre.

#include "vok/layouts/vok_multiparticle_survey.hpp"

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_superdrift.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::vok_multiparticle {

namespace {

namespace sf = s_frame;

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

// About the basis's own axes x, then y, then z.
void turn(basis3& e, const point3& ang) { sf::geo_rota_no_vec(e, ang, 1, &e); }
void flip(basis3& e) { turn(e, {std::numbers::pi, 0, 0}); }
void move(point3& a, const basis3& e, const point3& d) { sf::translate_point(a, d, 1, &e); }

template <class P>
void put(std::unique_ptr<P>& slot, const P& v) {
  if (slot) *slot = v;
  else slot = std::make_unique<P>(v);
}

void set_entrance(integration_node& t, const point3& a, const basis3& ent) {
  put(t.a, a);
  put(t.ent, ent);
}

void set_exit(integration_node& t, const point3& b, const basis3& exi) {
  put(t.b, b);
  put(t.exi, exi);
}

double edge(const magnet_chart& p, int i) { return p.edge.size() >= i ? p.edge(i) : 0.0; }

// Both magnet frames of c (element and elementp) at one end.
void set_magnet_end(fibre& c, bool entrance, const point3& a, const basis3& ent) {
  for (magnet_chart* p : {c.mag ? c.mag->p.get() : nullptr, c.magp ? c.magp->p.get() : nullptr}) {
    if (p == nullptr) continue;
    if (!p->f) p->f = std::make_unique<magnet_frame>();
    (entrance ? p->f->a : p->f->b) = a;
    (entrance ? p->f->ent : p->f->exi) = ent;
  }
}

template <class O>
void adjust_frame(const O& o, point3& a, basis3& ent, int end) {
  const double xc = o.xc.value_or(0), vc = o.vc.value_or(0), dc = o.dc.value_or(0);
  const point3 d = end == 1 ? point3{xc, vc, dc} : point3{-xc, -vc, dc};
  const point3 ang = {0, o.angc.value_or(0), 0};
  // on a curved map the shift is along the straight frame's axes
  const bool shift_first = (o.hc.value_or(0) != 0) == (end == 1);
  if (shift_first) {
    move(a, ent, d);
    turn(ent, ang);
  } else {
    turn(ent, ang);
    move(a, ent, d);
  }
}

// Middle frame of f: o the midpoint, mid = ent turned half way to exi.
void middle(magnet_frame& f) {
  if (!(f.a && f.ent && f.b && f.exi)) return;
  point3 ang{};
  sf::compute_entrance_angle(*f.ent, *f.exi, ang);
  point3 o{};
  for (int k = 0; k < 3; ++k) o[k] = ((*f.a)[k] + (*f.b)[k]) / 2;
  f.o = o;
  basis3 mid = *f.ent;
  sf::geo_rota_no_vec(mid, {ang[0] / 2, ang[1] / 2, ang[2] / 2}, 1, &*f.ent);
  f.mid = mid;
}

void middles(fibre& c) {
  if (c.chart && c.chart->f) middle(*c.chart->f);
  if (c.mag && c.mag->p && c.mag->p->f) {
    magnet_frame& f = *c.mag->p->f;
    middle(f);
    if (c.magp && c.magp->p && c.magp->p->f) {
      c.magp->p->f->mid = f.mid;
      c.magp->p->f->o = f.o;
    }
  }
}

integration_node& next_of(integration_node* t) { return *t->next; }

void walk(fibre& c, const point3& a0, const basis3& ent0, bool patches) {
  point3 a = a0;
  basis3 ent = ent0;
  layout* r = c.parent_layout;
  if (r != nullptr && r->nodes == nullptr) {
    make_node_layout(*r);
    s_family::survey_exist_planar_l_new(*r);
    s_fibre_bundle::allocate_node_frame(*r);
  }
  if (r != nullptr && c.first_node != nullptr && !(c.first_node->a && c.first_node->b))
    s_fibre_bundle::allocate_node_frame(*r);
  integration_node* t = c.first_node;
  if (patches) survey_integration_node_p1(*t, a, ent);
  t = &next_of(t);
  survey_integration_fringe(*t, a, ent);
  for (int i = 0; i < c.mag->p->nst; ++i) {
    t = &next_of(t);
    survey_integration_node_case0(*t, a, ent);
  }
  t = &next_of(t);
  survey_integration_fringe(*t, a, ent);
  if (patches) survey_integration_node_p2(next_of(t), a, ent);
  middles(c);
}

}  // namespace

void adjust_pancake_frame(const pancake& o, point3& a, basis3& ent, int end) { adjust_frame(o, a, ent, end); }
void adjust_tovin_frame(const tovin& o, point3& a, basis3& ent, int end) { adjust_frame(o, a, ent, end); }

void mis_survey(const point3& a, const basis3& ent, const fibre& c, point3& b, basis3& x, bool entering) {
  const point3 a_in = a;
  const basis3 e_in = ent;
  x = e_in;
  b = a_in;
  if (c.chart == nullptr) return;
  const chart& ch = *c.chart;
  const point3 d_in = ch.d_in.value_or(point3{}), ang_in = ch.ang_in.value_or(point3{});
  const point3 d_out = ch.d_out.value_or(point3{}), ang_out = ch.ang_out.value_or(point3{});
  if (*c.dir == 1) {
    turn(x, entering ? ang_in : ang_out);
    move(b, x, entering ? d_in : d_out);
  } else {
    const point3& d = entering ? d_out : d_in;
    const point3& g = entering ? ang_out : ang_in;
    move(b, x, {-d[0], -d[1], -d[2]});
    turn(x, {0, 0, -g[2]});
    turn(x, {0, -g[1], 0});
    turn(x, {-g[0], 0, 0});
  }
}

void survey_integration_node_p1(integration_node& t, point3& a, basis3& ent) {
  fibre& c = *t.parent_fibre;
  element& m = *c.mag;
  const magnet_chart& p = *m.p;
  const patch& q = *c.patch;
  set_entrance(t, a, ent);
  if (q.a_x1.value_or(1) == -1) flip(ent);
  turn(ent, q.a_ang.value_or(point3{}));
  move(a, ent, q.a_d.value_or(point3{}));
  if (q.a_x2.value_or(1) == -1) flip(ent);
  magnet_frame& cf = *c.chart->f;
  cf.ent = ent;
  cf.a = a;
  turn(ent, {0, 0, p.tiltd});
  if (p.exact && m.kind != 40) turn(ent, {0, *c.dir == 1 ? edge(p, 1) : edge(p, 2), 0});
  if (m.mis) mis_survey(a, ent, c, a, ent, true);
  if (m.kind == 56) {
    adjust_pancake_frame(*m.pa, a, ent, 1);
    say({" I am here in survey_integration_node_p1 "});
  }
  if (m.kind == 58) {
    adjust_tovin_frame(*m.tov, a, ent, 1);
    say({" I am here in survey_integration_node_p1 "});
  }
  set_exit(t, a, ent);
  set_magnet_end(c, *c.dir == 1, a, ent);
}

void survey_integration_node_p2(integration_node& t, point3& a, basis3& ent) {
  fibre& c = *t.parent_fibre;
  element& m = *c.mag;
  const magnet_chart& p = *m.p;
  const patch& q = *c.patch;
  set_entrance(t, a, ent);
  set_magnet_end(c, *c.dir == -1, a, ent);
  if (p.exact && m.kind != 40) turn(ent, {0, *c.dir == 1 ? edge(p, 2) : edge(p, 1), 0});
  if (m.kind == 56) adjust_pancake_frame(*m.pa, a, ent, 2);
  if (m.kind == 58) adjust_tovin_frame(*m.tov, a, ent, 2);
  if (m.mis) mis_survey(a, ent, c, a, ent, false);
  turn(ent, {0, 0, -p.tiltd});
  magnet_frame& cf = *c.chart->f;
  cf.exi = ent;
  cf.b = a;
  if (q.b_x1.value_or(1) == -1) flip(ent);
  turn(ent, q.b_ang.value_or(point3{}));
  move(a, ent, q.b_d.value_or(point3{}));
  if (q.b_x2.value_or(1) == -1) flip(ent);
  set_exit(t, a, ent);
}

void survey_integration_fringe(integration_node& t, point3& a, basis3& ent) {
  const fibre& c = *t.parent_fibre;
  if (c.mag && c.mag->sdr) {
    survey_integration_special_superdrift(t, a, ent);
    return;
  }
  set_entrance(t, a, ent);
  set_exit(t, a, ent);
}

void survey_integration_special_superdrift(integration_node& t, point3& a, basis3& ent) {
  const fibre& c = *t.parent_fibre;
  const SUPERDRIFT& s = *c.mag->sdr;
  const point3 d = s.d.value_or(point3{}), g = s.ang.value_or(point3{});
  set_entrance(t, a, ent);
  if (t.node_case == 1 && *c.dir == 1) {
    if (s.a_x1.value_or(1) == -1) flip(ent);
    turn(ent, {g[0], 0, 0});
    turn(ent, {0, g[1], 0});
    turn(ent, {0, 0, g[2]});
    move(a, ent, d);
    if (s.a_x2.value_or(1) == -1) flip(ent);
  } else if (t.node_case == 2 && *c.dir == -1) {
    if (s.a_x2.value_or(1) == -1) flip(ent);
    move(a, ent, {-d[0], -d[1], d[2]});
    turn(ent, {0, 0, -g[2]});
    turn(ent, {0, g[1], 0});
    turn(ent, {g[0], 0, 0});
    if (s.a_x1.value_or(1) == -1) flip(ent);
  }
  set_exit(t, a, ent);
}

void survey_integration_node_case0(integration_node& t, point3& a, basis3& ent) {
  const element& m = *t.parent_fibre->mag;
  const magnet_chart& p = *m.p;
  const double n = p.nst;
  double s = 0, h = 0;
  switch (m.kind) {
    case 32:
    case 36:
    case 37:
    case 40:
      s = p.ld / n;
      h = p.b0;
      break;
    case 56:
      s = m.l / n;
      h = m.pa->hc.value_or(0);
      break;
    case 58:
      s = m.l / n;
      h = m.tov->hc.value_or(0);
      break;
    case 46:
      s = m.l / n;
      break;
    default:
      if (m.kind < 30 || m.kind > 58 || m.kind == 53 || m.kind == 54) {
        say({" not supported in survey_integration_node_case0 "});
        vok_stop("");
      }
      s = p.lc / n;
  }
  set_entrance(t, a, ent);
  if (h != 0) {
    const double theta = h * s / 2;
    const point3 half = {0, theta, 0};
    sf::geo_rotab_no_vec(ent, ent, half, &ent);
    sf::geo_tra(a, ent, {0, 0, 2 * std::sin(theta) / h}, 1);
    sf::geo_rotab_no_vec(ent, ent, half, &ent);
  } else {
    sf::geo_tra(a, ent, {0, 0, s}, 1);
  }
  set_exit(t, a, ent);
}

void survey_integration_fibre(fibre& c, const point3& a, const basis3& ent) { walk(c, a, ent, true); }

void survey_integration_fibre_no_patch(fibre& c, const point3& a, const basis3& ent) { walk(c, a, ent, false); }

void survey_integration_layout(fibre& p1, fibre* p2, const point3* a0, const basis3* ent0) {
  const magnet_frame& f = *p1.chart->f;
  const point3 a = a0 ? *a0 : f.a.value_or(point3{});
  const basis3 ent = ent0 ? *ent0 : f.ent.value_or(global_frame);
  survey_integration_fibre(p1, a, ent);
  const fibre* stop = p2 ? p2 : &p1;
  for (fibre* c = p1.next; c != nullptr && c != stop; c = c->next) {
    const integration_node& last = *c->previous->last_node;
    survey_integration_fibre(*c, *last.b, *last.exi);
  }
}

void fill_survey_data_in_node_layout(layout& r) {
  namespace pc = precision_constants;
  const bool saved = pc::aperture_flag;
  pc::aperture_flag = false;
  if (r.nodes == nullptr) make_node_layout(r);
  s_fibre_bundle::allocate_node_frame(r);
  s_family::survey_exist_planar_l_new(r);
  mid_orbit m;
  alloc_midr(m, r);
  const magnet_frame& f = *r.start->chart->f;
  const basis3 ent = f.ent.value_or(global_frame);
  const point3 a = f.a.value_or(point3{});
  xframe(*m.f, &ent, &a, -7);
  m.f->s(-1) = 0;
  fibre* c = r.start;
  const int n = r.n.value_or(0);
  for (int i = 1; i <= n && c != nullptr; ++i, c = c->next) {
    std::array<double, 6> x{};
    s_tracking::track_layout_flag_r(r, x, i, i + 1, s_status::default0, &m);
    if (!pc::check_stable) {
      std::string name = c->mag ? c->mag->name : std::string();
      name.resize(24, ' ');
      say({" fake instability at ", name, " ", i});
      pc::check_stable = true;
      definition::reset_aperture_flag();
    }
    s_family::give_node_frames(*c, m, i);
  }
  kill_midr(m);
  pc::aperture_flag = saved;
}

}  // namespace vok::vok_multiparticle
