// Siamese groups and girders: their rings, the holder of a group frame and
// the group frames in global coordinates.

#include "record_io/list_directed.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_family_detail.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_family {

namespace detail {

void too_many(ring k) {
  vok_stop(record_io::list_directed_line({k == ring::siamese ? " TOO MANY IN SIAMESE " : " TOO MANY IN GIRDER "}),
           666);
}

void holder_search(element& M, ring k, element*& holder, bool& found) {
  element* element::*link = link_of(k);
  found = false;
  if (M.*link == nullptr) return;
  if (holds_frame(M, k)) {
    holder = &M;
    found = true;
    return;
  }
  holder = M.*link;
  int counter = 0;
  for (element* P = M.*link;;) {
    if (P == &M || P == nullptr) {  // a broken ring ends like a closed one
      holder = &M;
      return;
    }
    if (holds_frame(*P, k)) {
      holder = P;
      found = true;
      return;
    }
    ++counter;
    P = P->*link;
    holder = P;
    if (counter > 10000) too_many(k);
  }
}

}  // namespace detail

namespace {

using detail::ring;
namespace sf = s_frame;

}  // namespace

void find_affine_siamese(fibre& c, element*& holder, bool& found) {
  detail::holder_search(*c.mag, ring::siamese, holder, found);
}

void find_affine_girder(fibre& c, element*& holder, bool& found) {
  detail::holder_search(*c.mag, ring::girder, holder, found);
}

void find_frame_siamese(const element& holder, point3& b, basis3& exi, std::optional<bool> from_magnet_frame) {
  const magnet_frame& F = from_magnet_frame.value_or(false) ? *holder.p->f : *holder.parent_fibre->chart->f;
  const point3 a = *F.a;
  const basis3 ent = *F.ent;
  const point3 d = *holder.siamese_frame->d;
  const point3 angle = *holder.siamese_frame->angle;
  sf::inverse_find_patch(a, ent, d, angle, b, exi);
}

void find_frame_girder(element& caf, point3& b, basis3& exi, std::optional<bool> add) {
  affine_frame& G = *caf.girder_frame;
  if (!add.value_or(false)) {
    G.exi = G.ent;
    G.b = G.a;
  }
  b = *G.b;
  exi = *G.exi;
}

void extract_girder_frame(element& m, point3& a, basis3& ent, bool& found) {
  element* h = &m;
  detail::holder_search(m, ring::girder, h, found);
  if (!found) return;
  a = *h->girder_frame->a;
  ent = *h->girder_frame->ent;
}

}  // namespace vok::s_family
