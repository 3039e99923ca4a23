// Placing beam-beam kicks on integration nodes.

#include "vok/layouts/vok_multiparticle_bb.hpp"

#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_multiparticle_survey.hpp"

namespace vok::vok_multiparticle {

namespace {

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

std::string name24(const integration_node& t) {
  std::string s = t.parent_fibre && t.parent_fibre->mag ? t.parent_fibre->mag->name : std::string();
  s.resize(24, ' ');
  return s;
}

bool takes_kick(const integration_node& t) { return t.node_case == 0 || t.node_case == 3; }

void give_record(integration_node& t) {
  if (!t.beam_beam) s_fibre_bundle::alloc_beam_beam_node(t.beam_beam);
}

void not_found(bool& found) {
  found = false;
  say({" Beam-Beam position not found "});
}

}  // namespace

void s_locate_beam_beam(layout& r, double s, int ipos, integration_node*& t, bool& found) {
  if (r.nodes == nullptr) make_node_layout_2(r, r.nodes);
  const int n = r.nodes->n.value_or(0);
  t = r.nodes->start;
  bool hit = false;
  for (int i = 1; i <= n && t != nullptr; ++i, t = t->next) {
    if (ipos > 0 ? i == ipos : t->next != nullptr && t->s[1] <= s && s < t->next->s[1]) {
      hit = true;
      break;
    }
  }
  if (!hit || !takes_kick(*t)) {
    not_found(found);
    return;
  }
  found = true;
  say({" Beam-Beam position at ", name24(*t)});
  give_record(*t);
  say({t->pos, name24(*t), " created"});
}

void locate_beam_beam(layout& r, const point3& point, double /*extra*/, integration_node*& t, bool& found) {
  if (r.nodes == nullptr || r.nodes->start == nullptr || !r.nodes->start->exi) fill_survey_data_in_node_layout(r);
  const int n = r.nodes->n.value_or(0);
  integration_node* best = nullptr;
  double dbest = 1e38;
  t = r.nodes->start;
  for (int i = 1; i <= n && t != nullptr; ++i, t = t->next) {
    if (!takes_kick(*t) || !t->a) continue;
    double d = 0;
    for (int k = 0; k < 3; ++k) d += (point[k] - (*t->a)[k]) * (point[k] - (*t->a)[k]);
    if (d <= dbest) {
      dbest = d;
      best = t;
    }
  }
  if (best == nullptr) {
    not_found(found);
    return;
  }
  // the last body node of the previous fibre; the first fibre of an open
  // line has none and keeps the kick
  const fibre* prev_fibre = best->parent_fibre ? best->parent_fibre->previous : nullptr;
  integration_node* prev = nullptr;
  if (prev_fibre && prev_fibre->last_node && prev_fibre->last_node->previous)
    prev = prev_fibre->last_node->previous->previous;
  found = true;
  say({" Tentative Beam-Beam position at ", name24(*best)});
  say({best->pos, name24(*best), " created"});
  // upstream along the node's own travel direction
  double along = 0;
  for (int k = 0; k < 3; ++k) along += (point[k] - (*best->a)[k]) * (*best->ent)[2][k];
  t = best;
  if (along < 0 && prev != nullptr) {
    say({" Beam-Beam position replaced at ", name24(*prev), prev->node_case});
    say({prev->pos, name24(*prev), " created"});
    t = prev;
  }
  give_record(*t);
}

}  // namespace vok::vok_multiparticle
