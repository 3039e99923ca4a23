// Rigid translations and rotations of fibres, magnets, siamese groups,
// girders and stretches of layouts, with the patches recomputed on request;
// deep copies of layouts.

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_family_detail.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_family {

namespace {

using detail::ring;
using detail::global_magnet_frame;
using detail::say;
namespace sf = s_frame;
namespace pc = precision_constants;
namespace fb = s_fibre_bundle;

constexpr double default_tolerance = 1e-38;

bool has_node_frames(const fibre& f) { return f.first_node != nullptr && f.first_node->a != nullptr; }

// f on every node of the fibre, first to last.
template <class F>
void for_nodes(fibre& c, F&& f) {
  for (integration_node* t = c.first_node; t != nullptr; t = t->next) {
    f(*t);
    if (t == c.last_node) break;
  }
}

void shift_nodes(fibre& c, const point3& dd, int k) {
  if (!has_node_frames(c)) return;
  for_nodes(c, [&](integration_node& t) {
    if (t.a) sf::geo_tra(*t.a, global_frame, dd, k);
    if (t.b) sf::geo_tra(*t.b, global_frame, dd, k);
  });
}

// Origin x with its basis e turned about centre cc.
void turn_pair(point3& x, basis3& e, const point3& cc, const point3& ang, int sense, const basis3& basis) {
  point3 d = {x[0] - cc[0], x[1] - cc[1], x[2] - cc[2]};
  sf::geo_rota(e, d, ang, sense, &basis);
  for (int j = 0; j < 3; ++j) x[j] = cc[j] + d[j];
}

void turn_nodes(fibre& c, const point3& cc, const point3& ang, int sense, const basis3& basis) {
  if (!has_node_frames(c)) return;
  for_nodes(c, [&](integration_node& t) {
    if (t.a && t.ent) turn_pair(*t.a, *t.ent, cc, ang, sense, basis);
    if (t.b && t.exi) turn_pair(*t.b, *t.exi, cc, ang, sense, basis);
  });
}

// The magnet frame's copy in the elementp follows the element's.
void copy_to_elementp(fibre& c) {
  if (c.magp && c.magp->p && c.magp->p->f && c.mag->p && c.mag->p->f) sf::equal_f(*c.magp->p->f, *c.mag->p->f);
}

// Exit patch towards next, entrance patch from previous; an open end has no
// neighbour there, and that side is left as it is.
void repatch_fibre(fibre& p, double tol) {
  if (p.next != nullptr) fb::find_patch_0(p, p.next, false, true, tol);
  if (p.previous != nullptr) fb::find_patch_0(*p.previous, &p, true, true, tol);
}

void repatch_magnet(element& m, double tol, const char* text) {
  if (m.doko.empty()) {
    repatch_fibre(*m.parent_fibre, tol);
    return;
  }
  int count = 0;
  for (fibre* f : m.doko) {
    repatch_fibre(*f, tol);
    ++count;
  }
  if (pc::global_verbose) say({text, count, "times using doko"});
}

// The fibre at position i (from 1) walking from r's start; null past a broken
// chain.
fibre* walk_to(const layout& r, int i) {
  fibre* c = r.start;
  for (int k = 1; k < i && c != nullptr; ++k) c = c->next;
  return c;
}

}  // namespace

void translate_fibre(fibre& c, const point3& d, std::optional<int> factor, const basis3* basis,
                     std::optional<bool> with_girder) {
  // Inputs first: d and basis may be parts of the frames moved below.
  const point3 d0 = d;
  const std::optional<basis3> bs = basis ? std::optional<basis3>(*basis) : std::nullopt;
  const basis3* b0 = bs ? &*bs : nullptr;
  const int k = factor.value_or(1);
  point3 dd = d0;
  if (bs) sf::change_basis(d0, *bs, dd, global_frame);
  element& m = *c.mag;
  if (c.chart && c.chart->f) {
    sf::translate_frame(*c.chart->f, d0, k, b0);
    if (m.p && m.p->f) {
      sf::translate_frame(*m.p->f, d0, k, b0);
      copy_to_elementp(c);
    }
  }
  if (!m.doko.empty() && m.parent_fibre == &c) {
    for (fibre* f : m.doko) shift_nodes(*f, dd, k);
  }
  shift_nodes(c, dd, k);
  if (with_girder.value_or(false) && m.girder_frame) {
    affine_frame& G = *m.girder_frame;
    if (G.a) sf::geo_tra(*G.a, global_frame, dd, k);
    if (G.b) sf::geo_tra(*G.b, global_frame, dd, k);
  }
}

void translate_magnet(element& m, const point3& d, std::optional<int> factor, const basis3* basis,
                      std::optional<bool> repatch, std::optional<double> tolerance) {
  translate_fibre(*m.parent_fibre, d, factor, basis);
  if (repatch.value_or(false)) repatch_magnet(m, tolerance.value_or(default_tolerance), "in translate_magnet patched ");
}

void translate_siamese(fibre& c, const point3& d, std::optional<int> factor, const basis3* basis,
                       std::optional<bool> repatch, std::optional<double> tolerance) {
  const point3 d0 = d;
  element* CN = c.mag;
  bool found = false;
  find_affine_siamese(c, CN, found);
  basis3 BASIST = basis ? *basis : global_frame;
  if (found && !basis) {
    point3 B;
    find_frame_siamese(*CN, B, BASIST, false);
  }
  detail::for_members(*c.mag, ring::siamese,
                      [&](element& e) { translate_magnet(e, d0, factor, &BASIST, repatch, tolerance); });
}

void translate_girder(fibre& c, const point3& d, std::optional<int> factor, const basis3* basis,
                      std::optional<bool> repatch, std::optional<double> tolerance) {
  const point3 d0 = d;
  element* CAF = c.mag;
  bool found = false;
  find_affine_girder(c, CAF, found);
  basis3 BASIST = basis ? *basis : global_frame;
  if (found && !basis) BASIST = *CAF->girder_frame->exi;
  const int count = detail::for_members(
      *c.mag, ring::girder, [&](element& e) { translate_magnet(e, d0, factor, &BASIST, repatch, tolerance); });
  if (pc::global_verbose) say({count, " magnets translated in girder "});
  if (found) {
    point3 t;
    sf::change_basis(d0, BASIST, t, global_frame);
    affine_frame& G = *CAF->girder_frame;
    const int k = factor.value_or(1);
    sf::geo_tra(*G.a, global_frame, t, k);
    sf::geo_tra(*G.b, global_frame, t, k);
  }
}

void rotate_fibre(fibre& c, const point3& omega, const point3& ang, std::optional<int> sense, const basis3* basis,
                  std::optional<bool> with_girder) {
  const point3 OMEGAT = omega;
  const point3 A = ang;
  const int s = sense.value_or(1);
  const basis3 BASIST = basis ? *basis : global_frame;
  element& m = *c.mag;
  if (c.chart && c.chart->f) {
    sf::rotate_frame(*c.chart->f, OMEGAT, A, s, &BASIST);
    if (m.p && m.p->f) {
      sf::rotate_frame(*m.p->f, OMEGAT, A, s, &BASIST);
      copy_to_elementp(c);
    }
  }
  if (!m.doko.empty() && m.parent_fibre == &c) {
    for (fibre* f : m.doko) turn_nodes(*f, OMEGAT, A, s, BASIST);
  }
  turn_nodes(c, OMEGAT, A, s, BASIST);
  if (with_girder.value_or(false) && m.girder_frame) {
    affine_frame& G = *m.girder_frame;
    if (G.a && G.ent) turn_pair(*G.a, *G.ent, OMEGAT, A, s, BASIST);
    if (G.b && G.exi) turn_pair(*G.b, *G.exi, OMEGAT, A, s, BASIST);
  }
}

void rotate_magnet(element& m, const point3& ang, const point3& omega, std::optional<int> sense, const basis3* basis,
                   std::optional<bool> repatch, std::optional<double> tolerance) {
  rotate_fibre(*m.parent_fibre, omega, ang, sense, basis);
  if (repatch.value_or(false)) repatch_magnet(m, tolerance.value_or(default_tolerance), "in rotate_magnet patched ");
}

void rotate_siamese(fibre& c, const point3& ang, const point3* omega, std::optional<int> sense, const basis3* basis,
                    std::optional<bool> repatch, std::optional<double> tolerance) {
  const point3 A = ang;
  element* CN = c.mag;
  bool found = false;
  find_affine_siamese(c, CN, found);
  point3 B = global_origin;
  basis3 EXI = global_frame;
  if (found) find_frame_siamese(*CN, B, EXI, false);
  const basis3 BASIST = basis ? *basis : EXI;
  const point3 OMEGAT = omega ? *omega : B;
  detail::for_members(*c.mag, ring::siamese,
                      [&](element& e) { rotate_magnet(e, A, OMEGAT, sense, &BASIST, repatch, tolerance); });
}

void rotate_girder(fibre& c, const point3& ang, const point3* omega, std::optional<int> sense, const basis3* basis,
                   std::optional<bool> repatch, std::optional<double> tolerance) {
  const point3 A = ang;
  element* CAF = c.mag;
  bool found = false;
  find_affine_girder(c, CAF, found);
  point3 B = global_origin;
  basis3 EXI = global_frame;
  if (found) find_frame_girder(*CAF, B, EXI, false);
  const basis3 BASIST = basis ? *basis : EXI;
  const point3 OMEGAT = omega ? *omega : B;
  const int count = detail::for_members(
      *c.mag, ring::girder, [&](element& e) { rotate_magnet(e, A, OMEGAT, sense, &BASIST, repatch, tolerance); });
  if (pc::global_verbose) say({count, " magnets rotated in girder "});
  if (found) {
    affine_frame& G = *CAF->girder_frame;
    magnet_frame F = global_magnet_frame();
    F.a = G.a;
    F.ent = G.ent;
    F.b = G.b;
    F.exi = G.exi;
    sf::rotate_frame(F, OMEGAT, A, sense.value_or(1), &BASIST);
    G.a = F.a;
    G.ent = F.ent;
    G.b = F.b;
    G.exi = F.exi;
  }
}

// --- layout moves and copies ---

void translate_layout(layout& r, const point3& d, std::optional<int> i1, std::optional<int> i2,
                      std::optional<int> factor, const basis3* basis) {
  const point3 d0 = d;
  const std::optional<basis3> bs = basis ? std::optional<basis3>(*basis) : std::nullopt;
  const int first = i1.value_or(1);
  const int last = i2.value_or(r.n.value_or(0));
  fibre* c = walk_to(r, first);
  for (int i = first; i <= last && c != nullptr; ++i, c = c->next) {
    translate_fibre(*c, d0, factor, bs ? &*bs : nullptr, true);
  }
}

void rotate_layout(layout& r, const point3& omega, const point3& ang, std::optional<int> i1, std::optional<int> i2,
                   std::optional<int> code, const basis3* basis) {
  const point3 om = omega;
  const point3 A = ang;
  const basis3 B = basis ? *basis : global_frame;
  const int first = i1.value_or(1);
  const int last = i2.value_or(r.n.value_or(0));
  fibre* c = walk_to(r, first);
  for (int i = first; i <= last && c != nullptr; ++i, c = c->next) rotate_fibre(*c, om, A, code, &B, true);
}

namespace {

// L emptied and set up for copies; `closed` stays false while it is filled.
void restart(layout& L) {
  if (L.n) fb::kill_layout(L);
  fb::set_up(L);
  L.closed = false;
}

void finish(layout& L, const layout& R) {
  L.lastpos = L.n;
  L.last = L.end;
  L.closed = R.closed.value_or(false);
  fb::ring_l(L, true);
}

}  // namespace

void copy_layout(layout& L, layout& R) {
  restart(L);
  L.harmonic_number = R.harmonic_number.value_or(0);
  L.cut_count = R.cut_count.value_or(0);
  L.thin_factor = R.thin_factor.value_or(0);
  fibre* c = R.start;
  for (int i = 1; i <= R.n.value_or(0) && c != nullptr; ++i, c = c->next) fb::append_fibre(L, *c);
  finish(L, R);
}

void copy_layout_i(layout& R, layout& L) { copy_layout(L, R); }

void copy_layout_ij(layout& R, int i, int j, layout& L) {
  restart(L);
  L.cut_count = R.cut_count.value_or(0);
  L.thin_factor = R.thin_factor.value_or(0);
  if (j >= i) {
    fibre* c = nullptr;
    fb::move_to_p(R, c, i);
    for (int k = i; k <= j && c != nullptr; ++k, c = c->next) fb::append_fibre(L, *c);
  }
  finish(L, R);
}

}  // namespace vok::s_family
