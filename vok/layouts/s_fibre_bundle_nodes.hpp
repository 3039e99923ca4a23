#pragma once
// Integration nodes of a layout: the node layout (a doubly linked list of
// thin objects, optionally a ring, with a cached walk position), its nodes,
// and the orbit-lattice and beam-beam records that may hang off them.
//
// Memory: nodes are made with `new` by append_empty_thin / allocate_thin and
// freed with `delete` by dealloc_integration_node and kill_node_layout; a
// node owns its frames and beam-beam record, a node layout its orbit
// lattice. Cells present exactly while a node layout is set up are
// std::optional. A node's `s` and `ref` are fixed 1-based arrays (slot 0
// unused) so that a new node is one allocation; its frames, made only by
// the node survey, are owned apart to keep the walked records small.

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok {

struct orbit_node {
  integration_node* entry = nullptr;
  sim_utils::bounded_array<double> values;  // 1..m
  std::optional<int> count_1;
  std::optional<int> count_2;
  std::optional<int> count_3;
  std::optional<int> count_4;
};

struct orbit_lattice {
  sim_utils::bounded_array<orbit_node> orbit_nodes;  // 1..n
  std::optional<int> orbit_n;
  std::optional<int> orbit_mode;
  std::optional<int> orbit_count_1;
  std::optional<int> orbit_count_2;
  sim_utils::bounded_array<double> orbit_values;  // 1..16
  std::optional<s_status::internal_state> orbit_state;
  integration_node* orbit_link_1 = nullptr;
  integration_node* orbit_link_2 = nullptr;
  sim_utils::bounded_array<double> orbit_table;
};

// A beam-beam kick at a node; 1-based arrays, slot 0 unused.
struct beam_beam_node {
  double spare = 0;
  double sigma_x = 1;
  double sigma_y = 1;
  double strength = 0;  // 0: no kick
  double x_centre = 0;
  double y_centre = 0;
  std::array<double, 3> orbit_kick{};  // 1..2
  std::array<double, 4> angles{};      // 1..3: about x, y, s
  std::array<double, 4> shift{};       // 1..3
  int lattice_sign = 1;
  int kick_sign = 1;
  bool patch = false;
};

// node_case: -2 exit patch, -1 entrance patch, 0 body step, 1 entrance
// fringe, 2 exit fringe, 3 beam-beam kick alone.
struct integration_node {
  int index_in_fibre = -100;
  int node_case = -100;
  int pos = -100;
  int lost_count = 0;
  std::array<double, 6> s{};    // 1..5
  double ds_ac = 0;
  std::array<double, 5> ref{};  // 1..4
  // absent until the node survey; held apart so that a walk reads small nodes
  std::unique_ptr<basis3> ent;
  std::unique_ptr<point3> a;
  std::unique_ptr<basis3> exi;
  std::unique_ptr<point3> b;
  double radiation_in = 0;
  double radiation_out = 0;
  int curved_body = -100;
  integration_node* next = nullptr;
  integration_node* previous = nullptr;
  node_layout* parent_node_layout = nullptr;
  fibre* parent_fibre = nullptr;
  std::unique_ptr<beam_beam_node> beam_beam;
};

struct node_layout {
  std::optional<std::string> name;  // up to 120 characters, no trailing blanks
  std::optional<int> index;
  std::optional<bool> closed;
  std::optional<int> n;
  std::optional<int> lastpos;  // position of `last`; 0: nothing cached
  integration_node* last = nullptr;
  integration_node* end = nullptr;
  integration_node* start = nullptr;
  integration_node* saved_end_next = nullptr;
  integration_node* saved_start_previous = nullptr;
  layout* parent_layout = nullptr;
  std::unique_ptr<vok::orbit_lattice> orbit_lattice;
};

}  // namespace vok

namespace vok::s_fibre_bundle {

// An empty open node layout "NEMO" numbered by the next `index_node`.
void set_up_node_layout(node_layout& L);
// Forgets the links; owned parts stay.
void nullify_node_layout(node_layout& L);
// Frees the cells and the orbit lattice with all it holds; nodes untouched.
void de_set_up_node_layout(node_layout& L);
// One new node after `end`, cached as `last`; a closed ring stays closed.
void append_empty_thin(node_layout& L);
// t = a new node outside any node layout.
void allocate_thin(integration_node*& t);
// Forgets the node's links; owned parts stay.
void null_thin(integration_node& t);
// Frees the node with what it owns and nulls t; the node is not unlinked.
void dealloc_integration_node(integration_node*& t);
// Opens a closed ring; doneit tells whether `end`'s `next` was set.
void line_l_thin(node_layout& L, bool& doneit);
// Closes a closed node layout's ring over null links when doit.
void ring_l_thin(node_layout& L, bool doit);
// current = the node at mod_n(i, n), which becomes the cached node. An empty
// node layout gives null and keeps its cache; without a cache the walk
// starts at `start`. Both print two lines.
inline void move_to_integration_node(node_layout& L, integration_node*& current, int i);
// The two lines of a walk without a cached node.
void lastpos_lost(int n);
// Node frames at the global frame where a node has none yet.
void allocate_node_frame(layout& R);

// Orbit lattice: n > 0 gives the n orbit nodes, n <= 0 the header.
void set_up_orbit_lattice(orbit_lattice& O, int n, int mode);
// values = max(m, 0) zeros, the four counts 0.
void alloc_orbit_node1(orbit_node& o, int m);
void kill_orbit_node1(orbit_node& o);
// Releases whatever of nodes and header exists, then the record; O cleared.
void de_set_up_orbit_lattice(std::unique_ptr<orbit_lattice>& O);
// bb = a new record at its start values.
void alloc_beam_beam_node(std::unique_ptr<beam_beam_node>& bb);
// The fields are plain values: nothing is held apart from the record.
void kill_beam_beam_node(beam_beam_node& bb);

// Inline: trackers walk node by node.
inline void move_to_integration_node(node_layout& L, integration_node*& current, int i) {
  const int n = L.n.value_or(0);
  int j = L.lastpos.value_or(0);
  if (j == 0) lastpos_lost(n);
  if (n < 1) {
    current = nullptr;
    return;
  }
  const int k = s_def_element::mod_n(i, n);
  current = L.last;
  if (j == 0 || current == nullptr) {
    current = L.start;
    j = 1;
  }
  if (k < j) {
    while (j > 1 && j > k) {
      current = current->previous;
      --j;
    }
  } else {
    while (j < n && j < k) {
      current = current->next;
      ++j;
    }
  }
  L.lastpos = k;
  L.last = current;
}

}  // namespace vok::s_fibre_bundle
