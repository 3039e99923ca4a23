// Survey of fibres and layouts, the recording pass of one fibre and the
// frames of its integration nodes.

#include "vok/layouts/s_family_survey.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_family {

namespace {

namespace sf = vok::s_frame;

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

// One side of a patch, its half-turn flags folded into angles and shift.
struct patch_side {
  point3 ang;
  point3 d;
};

patch_side side_of(const point3& ang, const point3& d, int x1, int x2) {
  patch_side s{ang, d};
  if (x1 * x2 < 0) s.ang[0] += std::numbers::pi;
  if (x2 < 0) {
    s.ang[1] = -s.ang[1];
    s.ang[2] = -s.ang[2];
    s.d[1] = -s.d[1];
    s.d[2] = -s.d[2];
  }
  return s;
}

patch_side entrance_side(const patch& p) {
  return side_of(p.a_ang.value_or(point3{}), p.a_d.value_or(point3{}), p.a_x1.value_or(1), p.a_x2.value_or(1));
}

patch_side exit_side(const patch& p) {
  return side_of(p.b_ang.value_or(point3{}), p.b_d.value_or(point3{}), p.b_x1.value_or(1), p.b_x2.value_or(1));
}

// The survey moves frames through patches flagged 1, 2 or 3 only.
bool geometric(const patch* p) {
  if (p == nullptr || !p->patch) return false;
  return *p->patch >= 1 && *p->patch <= 3;
}

// Turned about its own axes, then shifted along the turned axes.
void apply(const patch_side& s, basis3& ent, point3& a) {
  const basis3 axes = ent;
  sf::geo_rota_no_vec(ent, s.ang, 1, &axes);
  sf::geo_tra(a, ent, s.d, 1);
}

void undo(const patch_side& s, basis3& ent, point3& a) {
  sf::geo_tra(a, ent, s.d, -1);
  const basis3 axes = ent;
  sf::geo_rota_no_vec(ent, s.ang, 2, &axes);
}

bool surveyed_kind(int kind) { return (kind >= 30 && kind <= 52) || (kind >= 55 && kind <= 58); }

void store(mid_frames* frames, const basis3& ent, const point3& a, std::initializer_list<int> slots) {
  if (frames == nullptr) return;
  for (int i : slots) xframe(*frames, &ent, &a, i);
}

// --- node hand-out ---

std::string name24(const fibre* f) {
  std::string s = f && f->mag ? f->mag->name : std::string();
  s.resize(24, ' ');
  return s;
}

int case_of(const integration_node* t) { return t ? t->node_case : -100; }

[[noreturn]] void node_error(int i, const integration_node* t, int code) {
  say({" error in fill_survey_data_in_NODE_LAYOUT", i, case_of(t)});
  vok_stop("", code);
}

void set_entrance(integration_node* t, const basis3& ent, const point3& a) {
  if (t == nullptr) return;
  if (t->ent) *t->ent = ent;
  if (t->a) *t->a = a;
}

void set_exit(integration_node* t, const basis3& exi, const point3& b) {
  if (t == nullptr) return;
  if (t->exi) *t->exi = exi;
  if (t->b) *t->b = b;
}

}  // namespace

void survey_no_patch(fibre& c, magnet_frame* mf, mid_frames* frames) {
  if (c.chart == nullptr) return;
  if (c.chart->f && c.mag && c.mag->p) {
    if (surveyed_kind(c.mag->kind)) {
      survey_chart(*c.chart, *c.mag->p, *c.dir, mf, frames);
    } else {
      say({c.mag->kind, " not supported SURVEY_mag in S_FAMILY"});
    }
  }
  if (c.magp && c.magp->p && c.magp->p->f && c.mag && c.mag->p && c.mag->p->f)
    sf::equal_f(*c.magp->p->f, *c.mag->p->f);
}

void unpatched_entrance(const fibre& c, basis3& ent, point3& a) {
  const magnet_frame& f = *c.chart->f;
  ent = *c.dir == 1 ? *f.ent : *f.exi;
  a = *c.dir == 1 ? *f.a : *f.b;
  if (geometric(c.patch)) undo(entrance_side(*c.patch), ent, a);
}

void survey_fibre(fibre& c, basis3& ent, point3& a, bool no_girder, bool skip_entrance_patch, mid_frames* frames) {
  magnet_frame& cf = *c.chart->f;
  affine_frame* girder = c.mag && !no_girder ? c.mag->girder_frame.get() : nullptr;
  if (girder && !(girder->a && girder->ent && girder->b && girder->exi)) girder = nullptr;
  point3 dg1{}, ag1{}, dg2{}, ag2{};
  if (girder) {
    sf::find_patch_b(*cf.a, *cf.ent, *girder->a, *girder->ent, dg1, ag1);
    sf::find_patch_b(*cf.a, *cf.ent, *girder->b, *girder->exi, dg2, ag2);
  }
  store(frames, ent, a, {-6, -5});
  if (!skip_entrance_patch) {
    if (geometric(c.patch)) apply(entrance_side(*c.patch), ent, a);
    store(frames, ent, a, {-4, -3});
  }
  const bool forward = *c.dir == 1;
  (forward ? cf.a : cf.b) = a;
  (forward ? cf.ent : cf.exi) = ent;
  survey_no_patch(c, nullptr, frames);
  a = forward ? *cf.b : *cf.a;
  ent = forward ? *cf.exi : *cf.ent;
  const int pos = frames ? *frames->pos : 0;
  store(frames, ent, a, {pos - 3, pos - 2});
  if (geometric(c.patch)) apply(exit_side(*c.patch), ent, a);
  store(frames, ent, a, {pos - 1, pos, -7});
  if (girder) {
    sf::inverse_find_patch(*cf.a, *cf.ent, dg1, ag1, *girder->a, *girder->ent);
    sf::inverse_find_patch(*cf.a, *cf.ent, dg2, ag2, *girder->b, *girder->exi);
  }
}

void survey_exist_planar_ij(layout& r, int i1, int i2, const basis3* ent, const point3* a) {
  const int n = r.n.value_or(0);
  if (n < 1 || r.start == nullptr) return;
  if (i2 < i1) i2 += n;
  fibre* c = nullptr;
  s_fibre_bundle::move_to_p(r, c, s_def_element::mod_n(i1, n));
  basis3 entt{};
  point3 at{};
  bool skip_first = false;
  if (ent && a) {
    entt = *ent;
    at = *a;
  } else {
    if (ent || a) {
      say({" BEWARE : ENT AND A  "});
      say({" MUST BOTH BE PRESENT OR ABSENT"});
    }
    // The first fibre's own chart frame, never a frame left by another call.
    if (c == nullptr || c->chart == nullptr || !c->chart->f) vok_stop(record_io::list_directed_line({" No charts "}), 888);
    const magnet_frame& f = *c->chart->f;
    entt = *c->dir == 1 ? *f.ent : *f.exi;
    at = *c->dir == 1 ? *f.a : *f.b;
    const patch* p = c->patch;
    if (p && p->patch && *p->patch != 0) {
      const point3 d = p->a_d.value_or(point3{}), g = p->a_ang.value_or(point3{});
      const double norm = std::fabs(p->a_x1.value_or(1) - 1.0) + std::fabs(p->a_x2.value_or(1) - 1.0) +
                          std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) + std::fabs(g[0]) +
                          std::fabs(g[1]) + std::fabs(g[2]);
      if (norm != 0) {
        say({" NORM IN SURVEY ", norm});
        say({" THE SURVEY SKIPS THE FIRST PATCH"});
        say({" IT IS NOT A SELF-CHECK ANYMORE"});
        skip_first = true;
      }
    }
  }
  for (int i = i1; i < i2 && c != nullptr; ++i) {
    survey_fibre(*c, entt, at, false, skip_first);
    c = c->next;
    skip_first = false;
  }
}

void survey_exist_planar_i(layout& r, int i1, const basis3* ent, const point3* a) {
  survey_exist_planar_ij(r, i1, i1 + r.n.value_or(0), ent, a);
}

void survey_exist_planar_l_new(layout& r, const basis3* ent, const point3* a) {
  survey_exist_planar_ij(r, 1, r.n.value_or(0) + 1, ent, a);
}

void track_fibre_rr(fibre& c, std::array<double, 6>& x, const s_status::internal_state& k, mid_orbit* m) {
  if (m) {
    m->parent_fibre = &c;
    m->f->parent_fibre = &c;
    m->f->pos = m->pos.get();
  }
  magnet_chart& p = *c.mag->p;
  p.dir = c.dir;
  p.charge = c.charge;
  if (m) {
    for (int i = -6; i <= -1; ++i) {
      xmidr(*m, x, i);
      if (i == -6) (*m->ipos)[0] = *m->pos;
    }
    (*m->ipos)[1] = *m->pos;
  }
  trackr(*c.mag, x, k, m);
  if (m) {
    xmidr(*m, x, *m->pos + 1);
    (*m->ipos)[2] = *m->pos;
    for (int j = 0; j < 5; ++j) xmidr(*m, x, *m->pos + 1);
    (*m->ipos)[3] = *m->pos;
    if (*m->f->want_frames) {
      basis3 ent;
      point3 a;
      g_frame(*m->f, ent, a, -7);
      survey_fibre(c, ent, a, false, false, m->f.get());
    } else {
      survey_inner_mag(*m->f);
    }
  }
  p.dir = nullptr;
  p.charge = nullptr;
}

void give_node_frames(fibre& c, const mid_orbit& m, int i_fibre) {
  const mid_frames& frames = *m.f;
  const std::array<int, 4>& bounds = *m.ipos;
  basis3 ent;
  point3 a;
  const auto frame = [&](int i) { g_frame(frames, ent, a, i); };

  int i = -6;
  integration_node* t = c.first_node;
  frame(i);
  set_entrance(t, ent, a);
  t = t ? t->next : nullptr;
  if (case_of(t) != 1) node_error(i, t, 665);
  i = bounds[1];
  frame(i);
  set_entrance(t, ent, a);
  set_exit(t->previous, ent, a);

  int n = 0;
  integration_node* w = t->next;
  for (i = bounds[1] + 1; i <= bounds[2] - 1; ++i) {
    ++n;
    integration_node* p = w ? w->previous : nullptr;
    frame(i);
    set_exit(p, ent, a);
    if (n == 1 ? case_of(p) != 1 : case_of(p) != 0) node_error(i, p, n == 1 ? 664 : 666);
    set_entrance(w, ent, a);
    if (i == bounds[2] - 1) {
      if (case_of(w) != 2) {
        say({" error in fill_survey_data_in_NODE_LAYOUT", i, case_of(w)});
        const fibre* parent = w ? w->parent_fibre : nullptr;
        say({w ? w->pos : 0, name24(parent)});
        const integration_node* first = parent ? parent->first_node : nullptr;
        const integration_node* last = parent ? parent->last_node : nullptr;
        say({first ? first->pos : 0, last ? last->pos : 0});
        vok_stop("", 668);
      }
    } else if (case_of(w) != 0) {
      node_error(i, w, 666);
    }
    w = w->next;
  }
  i = bounds[2];
  integration_node* p = w ? w->previous : nullptr;
  frame(i);
  set_exit(p, ent, a);
  set_entrance(w, ent, a);
  if (case_of(p) != 2) node_error(i, p, 669);
  i = *m.pos;
  frame(i);
  set_exit(w, ent, a);
  if (case_of(w) != -2) node_error(i, w, 670);
  const int nst = c.mag->p->nst;
  if (n != nst + 1) {
    say({" error in fill_survey_data_in_NODE_LAYOUT"});
    say({i_fibre, n, name24(&c), nst});
    vok_stop("", 888);
  }
}

void fill_survey_one_fibre(fibre& c) {
  const bool saved = precision_constants::aperture_flag;
  precision_constants::aperture_flag = false;
  mid_orbit m;
  s_def_all_kinds::alloc_fibre(m, c);
  basis3 ent;
  point3 a;
  unpatched_entrance(c, ent, a);
  xframe(*m.f, &ent, &a, -7);
  m.f->s(-1) = 0;
  std::array<double, 6> x{};
  track_fibre_rr(c, x, s_status::default0, &m);
  give_node_frames(c, m, c.pos ? *c.pos : 1);
  kill_midr(m);
  precision_constants::aperture_flag = saved;
}

}  // namespace vok::s_family
