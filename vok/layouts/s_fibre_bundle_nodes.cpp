#include "vok/layouts/s_fibre_bundle_nodes.hpp"

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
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

}  // namespace vok::s_fibre_bundle
