#include "vok/layouts/s_fibre_bundle_nodes.hpp"

#include <algorithm>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"

namespace vok::s_fibre_bundle {

void set_up_node_layout(node_layout& L) {
  nullify_node_layout(L);
  L.orbit_lattice.reset();
  ++index_node;
  L.index = index_node;
  L.name = "NEMO";
  L.closed = false;
  L.n = 0;
  L.lastpos = 0;
}

void nullify_node_layout(node_layout& L) {
  L.last = nullptr;
  L.end = nullptr;
  L.start = nullptr;
  L.saved_end_next = nullptr;
  L.saved_start_previous = nullptr;
  L.parent_layout = nullptr;
}

void de_set_up_node_layout(node_layout& L) {
  L.closed.reset();
  L.lastpos.reset();
  L.name.reset();
  L.index.reset();
  L.n.reset();
  L.orbit_lattice.reset();
}

void allocate_thin(integration_node*& t) { t = new integration_node; }

void append_empty_thin(node_layout& L) {
  // a ring is opened around the append, else the new end would hang off it
  bool doneit = false;
  line_l_thin(L, doneit);
  const int n = ++*L.n;
  integration_node* t = nullptr;
  allocate_thin(t);
  if (n == 1) {
    t->next = L.start;
    t->previous = L.end;
    L.start = t;
  } else {
    t->previous = L.end;
    L.end->next = t;
  }
  L.end = t;
  L.last = t;
  L.lastpos = n;
  ring_l_thin(L, doneit);
}

void null_thin(integration_node& t) {
  t.parent_node_layout = nullptr;
  t.parent_fibre = nullptr;
  t.next = nullptr;
  t.previous = nullptr;
}

void dealloc_integration_node(integration_node*& t) {
  delete t;
  t = nullptr;
}

void line_l_thin(node_layout& L, bool& doneit) {
  doneit = false;
  if (!L.closed.value_or(false)) return;
  if (L.end != nullptr && L.end->next != nullptr) {
    L.end->next = L.saved_end_next;
    doneit = true;
  }
  if (L.start != nullptr && L.start->previous != nullptr) L.start->previous = L.saved_start_previous;
}

void ring_l_thin(node_layout& L, bool doit) {
  if (!(L.closed.value_or(false) && doit) || L.end == nullptr || L.start == nullptr) return;
  if (L.end->next == nullptr) {
    L.saved_end_next = nullptr;
    L.end->next = L.start;
  }
  if (L.start->previous == nullptr) {
    L.saved_start_previous = nullptr;
    L.start->previous = L.end;
  }
}

void lastpos_lost(int n) {
  static const record_io::compiled_format count_line("(a,i4)");
  record_io::write_record(record_io::stdout_unit,
                          record_io::list_directed_line({"L%LASTPOS=0 : ABNORMAL UNLESS LINE EMPTY"}));
  record_io::write_formatted(record_io::stdout_unit, count_line, {" L%N = ", n});
}

void allocate_node_frame(layout& R) {
  integration_node* c = R.nodes->start;
  const int n = R.nodes->n.value_or(0);
  for (int k = 1; k <= n && c != nullptr; ++k, c = c->next) {
    if (c->a) continue;
    c->a = std::make_unique<point3>(global_origin);
    c->b = std::make_unique<point3>(global_origin);
    c->ent = std::make_unique<basis3>(global_frame);
    c->exi = std::make_unique<basis3>(global_frame);
  }
}

void kill_node_layout(node_layout*& L) {
  if (L == nullptr) return;
  bool doneit = false;
  line_l_thin(*L, doneit);
  if (L->orbit_lattice) {
    de_set_up_orbit_lattice(L->orbit_lattice);
    if (precision_constants::lielib_print[12] == 1) {
      record_io::write_record(record_io::stdout_unit,
                              record_io::list_directed_line({"ORBIT LATTICE HAS BEEN KILLED "}));
    }
  }
  while (L->end != nullptr) {
    integration_node* current = L->end;
    L->end = current->previous;
    dealloc_integration_node(current);
    if (L->n) --*L->n;
  }
  delete L;
  L = nullptr;
}

void set_up_orbit_lattice(orbit_lattice& O, int n, int mode) {
  if (n > 0) {
    O.orbit_nodes.lb = 1;
    O.orbit_nodes.v.assign(static_cast<std::size_t>(n), orbit_node{});
    O.orbit_nodes.allocated = true;
    return;
  }
  O.orbit_n = n;
  O.orbit_mode = mode;
  O.orbit_count_1 = 0;
  O.orbit_count_2 = 0;
  O.orbit_values.lb = 1;
  O.orbit_values.v = {0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 1};
  O.orbit_values.allocated = true;
  O.orbit_state = s_status::default_k;
  O.orbit_link_1 = nullptr;
  O.orbit_link_2 = nullptr;
  O.orbit_table = {};
}

void alloc_orbit_node1(orbit_node& o, int m) {
  o.values.lb = 1;
  o.values.v.assign(static_cast<std::size_t>(std::max(m, 0)), 0.0);
  o.values.allocated = true;
  o.count_1 = 0;
  o.count_2 = 0;
  o.count_3 = 0;
  o.count_4 = 0;
}

void kill_orbit_node1(orbit_node& o) {
  o.values = {};
  o.count_1.reset();
  o.count_2.reset();
  o.count_3.reset();
  o.count_4.reset();
}

void de_set_up_orbit_lattice(std::unique_ptr<orbit_lattice>& O) {
  if (!O) return;
  // Either half may be all there is: what exists is released.
  for (orbit_node& o : O->orbit_nodes.v) kill_orbit_node1(o);
  O->orbit_nodes = {};
  O->orbit_n.reset();
  O->orbit_mode.reset();
  O->orbit_count_1.reset();
  O->orbit_count_2.reset();
  O->orbit_values = {};
  O->orbit_state.reset();
  O->orbit_table = {};
  O->orbit_link_1 = nullptr;
  O.reset();
}

void alloc_beam_beam_node(std::unique_ptr<beam_beam_node>& bb) { bb = std::make_unique<beam_beam_node>(); }

void kill_beam_beam_node(beam_beam_node&) {}

}  // namespace vok::s_fibre_bundle
