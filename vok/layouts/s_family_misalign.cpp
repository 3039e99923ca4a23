// Misalignment of fibres, siamese groups and girders inside their fibres.

#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_family_survey.hpp"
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

void add_to(point3& p, const point3& d) {
  for (int j = 0; j < 3; ++j) p[j] += d[j];
}

point3 minus(const point3& a, const point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

std::array<double, 6> join(const point3& d, const point3& ang) { return {d[0], d[1], d[2], ang[0], ang[1], ang[2]}; }

// The girder's displacement from its reference frame, when a member holds it.
bool girder_move(fibre& c, point3& dg, point3& ag, point3& ga, basis3& gent) {
  element* g = c.mag;
  bool found = false;
  find_affine_girder(c, g, found);
  if (!found) return false;
  const affine_frame& G = *g->girder_frame;
  sf::find_patch_b(*G.a, *G.ent, *G.b, *G.exi, dg, ag);
  ga = *G.a;
  gent = *G.ent;
  return true;
}

// The common turn point and basis of a group: those given; the group frame
// when neither is given and there is one; the fibre's chart middle otherwise.
void common_turn(const fibre& c, const point3* omega, const basis3* basis, bool found, const point3& gb,
                 const basis3& ge, point3& P, basis3& Q) {
  if (!omega && !basis && found) {
    P = gb;
    Q = ge;
  } else {
    P = omega ? *omega : *c.chart->f->o;
    Q = basis ? *basis : *c.chart->f->mid;
  }
}

// Every member of M's ring misaligned alike; the number of members.
int misalign_members(element& M, ring k, const std::array<double, 6>& displacement, const point3& P,
                     const basis3& Q, bool accumulate) {
  return detail::for_members(
      M, k, [&](element& e) { misalign_fibre(*e.parent_fibre, displacement, &P, &Q, accumulate); });
}

}  // namespace

void misalign_fibre(fibre& c, const std::array<double, 6>& displacement, const point3* omega, const basis3* basis,
                    std::optional<bool> accumulate_in, std::optional<bool> follow_girder) {
  const bool accumulate = accumulate_in.value_or(false);
  element& m = *c.mag;
  if (follow_girder.value_or(false) && !accumulate && m.girders != nullptr) {
    point3 dg, ag, ga;
    basis3 gent;
    if (girder_move(c, dg, ag, ga, gent)) {
      misalign_fibre(c, {});
      misalign_fibre(c, join(dg, ag), &ga, &gent);
      misalign_fibre(c, displacement, omega, basis, true, false);
      return;
    }
  }
  if (c.chart == nullptr) {
    static const record_io::compiled_format line("(1x,a39,1x,a16)");
    record_io::write_formatted(record_io::stdout_unit, line,
                               {" CANNOT MISALIGN THIS FIBRE: NO CHARTS ", m.name.substr(0, 16)});
    return;
  }
  // Inputs first: omega and basis may be parts of the frames changed below.
  const std::optional<point3> om = omega ? std::optional<point3>(*omega) : std::nullopt;
  const std::optional<basis3> bs = basis ? std::optional<basis3>(*basis) : std::nullopt;
  const point3 D = {displacement[0], displacement[1], displacement[2]};
  const point3 A = {displacement[3], displacement[4], displacement[5]};

  chart& ch = *c.chart;
  ch.d_in = point3{};
  ch.d_out = point3{};
  ch.ang_in = point3{};
  ch.ang_out = point3{};
  m.mis = true;
  if (c.magp) c.magp->mis = true;

  magnet_frame M = global_magnet_frame();
  magnet_frame I = global_magnet_frame();
  if (accumulate) sf::equal_f(M, *m.p->f);
  survey_no_patch(c);
  sf::equal_f(I, *m.p->f);
  if (!accumulate) sf::equal_f(M, I);

  const point3 P = om ? *om : *M.o;
  const basis3 Q = bs ? *bs : *M.mid;
  sf::rotate_frame(M, P, A, 1, &Q);
  basis3 Q2;
  if (bs) {
    sf::geo_rotab_no_vec(*bs, Q2, A, &*bs);
  } else {
    Q2 = *M.mid;
  }
  point3 Dg;
  sf::change_basis(D, Q2, Dg, global_frame);
  add_to(*M.a, Dg);
  add_to(*M.o, Dg);
  add_to(*M.b, Dg);

  sf::compute_entrance_angle(*I.ent, *M.ent, *ch.ang_in);
  sf::compute_entrance_angle(*M.exi, *I.exi, *ch.ang_out);
  sf::change_basis(minus(*M.a, *I.a), global_frame, *ch.d_in, *M.ent);
  sf::change_basis(minus(*I.b, *M.b), global_frame, *ch.d_out, *I.exi);

  survey_no_patch(c);
  if (c.first_node != nullptr && c.first_node->a != nullptr) fill_survey_one_fibre(c);
}

void misalign_fibre_equal(fibre& c, const std::array<double, 6>& displacement) { misalign_fibre(c, displacement); }

void mad_misalign_fibre(fibre& c, const std::array<double, 6>& m) {
  const magnet_frame& f = *c.chart->f;
  const basis3 E = *f.ent;
  const point3 a = *f.a;
  basis3 E1;
  sf::geo_rotab_no_vec(E, E1, {-m[3], 0.0, 0.0}, &E);
  for (const point3& ang : {point3{0.0, -m[4], 0.0}, point3{0.0, 0.0, m[5]}}) {
    const basis3 own = E1;
    sf::geo_rotab_no_vec(own, E1, ang, &own);
  }
  point3 angles, t;
  sf::compute_entrance_angle(E, E1, angles);
  sf::change_basis({m[0], m[1], m[2]}, E, t, E1);
  misalign_fibre(c, join(t, angles), &a, &E);
}

void misalign_siamese(fibre& c, const std::array<double, 6>& displacement, const point3* omega, const basis3* basis,
                      std::optional<bool> accumulate_in, std::optional<bool> follow_girder) {
  element& M = *c.mag;
  element* H = &M;
  bool found = false;
  find_affine_siamese(c, H, found);
  point3 BS{};
  basis3 ES{};
  if (found) find_frame_siamese(*H, BS, ES, accumulate_in);
  if (follow_girder.value_or(false) && !accumulate_in.value_or(false) && M.girders != nullptr) {
    point3 dg, ag, ga;
    basis3 gent;
    if (girder_move(c, dg, ag, ga, gent)) {
      misalign_siamese(c, {});
      misalign_siamese(c, join(dg, ag), &ga, &gent);
      misalign_siamese(c, displacement, omega, basis, true, false);
      return;
    }
  }
  const bool accumulate = accumulate_in.value_or(false);
  point3 P;
  basis3 Q;
  common_turn(c, omega, basis, found, BS, ES, P, Q);
  const int count = misalign_members(M, ring::siamese, displacement, P, Q, accumulate);
  if (pc::global_verbose) say({count, " magnet misaligned "});
}

void misalign_girder(fibre& c, const std::array<double, 6>& displacement, const point3* omega, const basis3* basis,
                     std::optional<bool> accumulate_in) {
  element& M = *c.mag;
  element* CAF = &M;
  bool found = false;
  find_affine_girder(c, CAF, found);
  point3 B{};
  basis3 EXI{};
  if (found) {
    affine_frame& G = *CAF->girder_frame;
    if (!accumulate_in.value_or(false)) {
      G.exi = G.ent;
      G.b = G.a;
    }
    B = *G.b;
    EXI = *G.exi;
  }
  const bool accumulate = accumulate_in.value_or(false);
  point3 OMEGAT;
  basis3 BASIST;
  common_turn(c, omega, basis, found, B, EXI, OMEGAT, BASIST);
  const int count = misalign_members(M, ring::girder, displacement, OMEGAT, BASIST, accumulate);
  if (found) {
    const point3 ang = {displacement[3], displacement[4], displacement[5]};
    magnet_frame F = global_magnet_frame();
    F.a = B;
    F.ent = EXI;
    sf::rotate_frame(F, OMEGAT, ang, 1, &BASIST);
    sf::geo_rota_no_vec(BASIST, ang, 1);
    point3 t;
    sf::change_basis({displacement[0], displacement[1], displacement[2]}, BASIST, t, global_frame);
    add_to(*F.a, t);
    affine_frame& G = *CAF->girder_frame;
    G.exi = F.ent;
    G.b = F.a;
  }
  if (pc::global_verbose) say({count, " magnet misaligned "});
}

}  // namespace vok::s_family
