#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vok/layouts/s_fibre_bundle_nodes.hpp"

namespace {

namespace fb = vok::s_fibre_bundle;

// Frees a node layout and its nodes, the ring opened first.
void free_node_layout(vok::node_layout*& L) {
  bool doneit = false;
  fb::line_l_thin(*L, doneit);
  while (L->end != nullptr) {
    vok::integration_node* c = L->end;
    L->end = c->previous;
    fb::dealloc_integration_node(c);
  }
  delete L;
  L = nullptr;
}

vok::node_layout* nodes_of(int n, bool closed = false) {
  auto* L = new vok::node_layout;
  fb::set_up_node_layout(*L);
  for (int k = 0; k < n; ++k) fb::append_empty_thin(*L);
  int k = 0;  // positions as the node builder gives them
  for (auto* c = L->start; k < n; c = c->next) c->pos = ++k;
  if (closed) {
    L->closed = true;
    fb::ring_l_thin(*L, true);
  }
  return L;
}

std::string printed(auto f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TEST(NodeLayout, SetUpNumbersAndNames) {
  vok::node_layout a, b;
  fb::set_up_node_layout(a);
  fb::set_up_node_layout(b);
  EXPECT_EQ(*b.index, *a.index + 1);
  EXPECT_EQ(*b.index, fb::index_node);
  for (auto* L : {&a, &b}) {
    EXPECT_EQ(*L->name, "NEMO");
    EXPECT_EQ(*L->n, 0);
    EXPECT_EQ(*L->lastpos, 0);
    EXPECT_FALSE(*L->closed);
    EXPECT_EQ(L->start, nullptr);
    EXPECT_EQ(L->orbit_lattice, nullptr);
  }
  a.orbit_lattice = std::make_unique<vok::orbit_lattice>();
  a.orbit_lattice->orbit_nodes.v.resize(3);
  a.orbit_lattice->orbit_state = vok::s_status::default_k;
  fb::de_set_up_node_layout(a);  // the orbit lattice goes whole (asan)
  EXPECT_FALSE(a.n || a.name || a.index || a.closed || a.lastpos);
  EXPECT_EQ(a.orbit_lattice, nullptr);
}

TEST(NodeLayout, AppendLinksAndCachesTheNewNode) {
  vok::node_layout* L = new vok::node_layout;
  fb::set_up_node_layout(*L);
  fb::append_empty_thin(*L);
  vok::integration_node* first = L->start;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(L->end, first);
  EXPECT_EQ(L->last, first);
  EXPECT_EQ(*L->lastpos, 1);
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(first->previous, nullptr);
  EXPECT_EQ(first->index_in_fibre, -100);
  EXPECT_EQ(first->node_case, -100);
  EXPECT_EQ(first->pos, -100);
  EXPECT_EQ(first->curved_body, -100);
  EXPECT_EQ(first->lost_count, 0);
  EXPECT_EQ(first->ds_ac, 0.0);
  EXPECT_EQ(first->radiation_in, 0.0);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(first->ref[k], 0.0);
  EXPECT_FALSE(first->a || first->b || first->ent || first->exi);
  EXPECT_EQ(first->beam_beam, nullptr);
  fb::append_empty_thin(*L);
  EXPECT_EQ(L->start->next, L->end);
  EXPECT_EQ(L->end->previous, L->start);
  EXPECT_EQ(*L->n, 2);
  EXPECT_EQ(*L->lastpos, 2);
  EXPECT_EQ(L->last, L->end);
  free_node_layout(L);

  vok::integration_node* t = nullptr;
  fb::allocate_thin(t);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->next, nullptr);
  EXPECT_EQ(t->pos, -100);
  fb::dealloc_integration_node(t);
  EXPECT_EQ(t, nullptr);
}

TEST(NodeLayout, AppendOnAClosedRingKeepsItClosed) {
  vok::node_layout* L = nodes_of(3, true);
  fb::append_empty_thin(*L);
  EXPECT_EQ(*L->n, 4);
  EXPECT_EQ(L->end->next, L->start);
  EXPECT_EQ(L->start->previous, L->end);
  EXPECT_EQ(L->end->previous->next, L->end);
  int k = 0;
  for (auto* c = L->start; k < 8; c = c->next) ++k;  // round twice without a null
  free_node_layout(L);
}

TEST(NodeLayout, RingClosesOnlyWhenAskedAndFlagged) {
  vok::node_layout* L = nodes_of(3);
  fb::ring_l_thin(*L, true);  // not flagged closed
  EXPECT_EQ(L->end->next, nullptr);
  L->closed = true;
  fb::ring_l_thin(*L, false);
  EXPECT_EQ(L->end->next, nullptr);
  fb::ring_l_thin(*L, true);
  EXPECT_EQ(L->end->next, L->start);
  EXPECT_EQ(L->start->previous, L->end);
  bool doneit = false;
  fb::line_l_thin(*L, doneit);
  EXPECT_TRUE(doneit);
  EXPECT_EQ(L->end->next, nullptr);
  EXPECT_EQ(L->start->previous, nullptr);
  fb::line_l_thin(*L, doneit);
  EXPECT_FALSE(doneit);
  free_node_layout(L);
}

TEST(NodeLayout, WalksFromTheCacheWithoutWrapping) {
  vok::node_layout* L = nodes_of(7, true);
  struct row {
    int from, i, to;
  };
  for (const row& r : {row{5, 0, 7}, row{5, 8, 1}, row{5, -1, 6}, row{5, 2, 2}, row{1, 7, 7}, row{7, 14, 7}}) {
    vok::integration_node* c = nullptr;
    fb::move_to_integration_node(*L, c, r.from);
    fb::move_to_integration_node(*L, c, r.i);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pos, r.to) << r.from << " -> " << r.i;
    EXPECT_EQ(*L->lastpos, r.to);
    EXPECT_EQ(L->last, c);
  }
  free_node_layout(L);
}

TEST(NodeLayout, WalksWithoutACacheOrWithoutNodes) {
  const std::string lines = " L%LASTPOS=0 : ABNORMAL UNLESS LINE EMPTY\n L%N =    0\n";
  vok::node_layout empty;
  fb::set_up_node_layout(empty);
  vok::integration_node sentinel;
  vok::integration_node* c = &sentinel;
  EXPECT_EQ(printed([&] { fb::move_to_integration_node(empty, c, 3); }), lines);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(*empty.lastpos, 0);

  vok::node_layout* L = nodes_of(4);
  L->lastpos = 0;
  L->last = nullptr;
  EXPECT_EQ(printed([&] { fb::move_to_integration_node(*L, c, 3); }),
            " L%LASTPOS=0 : ABNORMAL UNLESS LINE EMPTY\n L%N =    4\n");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pos, 3);
  EXPECT_EQ(*L->lastpos, 3);
  free_node_layout(L);
}

TEST(NodeLayout, FramesAreMadeOnceAndKept) {
  vok::layout R;
  R.nodes = nodes_of(3);
  fb::allocate_node_frame(R);
  for (auto* c = R.nodes->start; c != nullptr; c = c->next) {
    ASSERT_TRUE(c->a && c->b && c->ent && c->exi);
    EXPECT_EQ(*c->a, vok::global_origin);
    EXPECT_EQ(*c->exi, vok::global_frame);
  }
  *R.nodes->start->next->b = vok::point3{1, 2, 3};
  fb::allocate_node_frame(R);
  EXPECT_EQ(*R.nodes->start->next->b, (vok::point3{1, 2, 3}));
  free_node_layout(R.nodes);
}

TEST(NodeLayout, NullForgetsLinksAndReleaseFreesEverything) {
  vok::node_layout* L = nodes_of(2);
  vok::integration_node* t = L->end;
  t->beam_beam = std::make_unique<vok::beam_beam_node>();
  t->a = std::make_unique<vok::point3>(vok::global_origin);
  t->ent = std::make_unique<vok::basis3>(vok::global_frame);
  EXPECT_EQ(t->beam_beam->strength, 0.0);
  EXPECT_EQ(t->beam_beam->sigma_x, 1.0);
  EXPECT_EQ(t->beam_beam->kick_sign, 1);
  vok::fibre f;
  t->parent_fibre = &f;
  t->parent_node_layout = L;
  L->end = t->previous;
  L->end->next = nullptr;
  fb::null_thin(*t);
  EXPECT_EQ(t->previous, nullptr);
  EXPECT_EQ(t->parent_fibre, nullptr);
  EXPECT_EQ(t->parent_node_layout, nullptr);
  EXPECT_NE(t->beam_beam, nullptr);
  EXPECT_NE(t->a, nullptr);
  fb::dealloc_integration_node(t);  // frames and beam-beam record go too (asan)
  EXPECT_EQ(t, nullptr);
  vok::integration_node* keep = L->start;
  fb::nullify_node_layout(*L);
  EXPECT_EQ(L->start, nullptr);
  EXPECT_TRUE(L->n.has_value());
  L->start = L->end = keep;
  free_node_layout(L);
}

}  // namespace
