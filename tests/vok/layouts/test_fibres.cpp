// Fibres built and released by their constructors, layouts built by the
// appends and read by the walks and name searches, and magnets shared
// between layouts released once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/tracking/s_frame.hpp"

namespace {

namespace fb = vok::s_fibre_bundle;
namespace pc = vok::precision_constants;
using vok::fibre;
using vok::layout;

std::vector<fibre*> chain(const layout& L) {
  std::vector<fibre*> v;
  fibre* c = L.start;
  for (int k = 0; k < *L.n; ++k, c = c->next) v.push_back(c);
  return v;
}

// n clones named by `names` (cycled) in a set-up layout.
void fill_clones(layout& L, int n, std::vector<std::string> names = {"D"}) {
  for (int k = 0; k < n; ++k) {
    fb::append_clone(L);
    L.end->mag->name = names[static_cast<std::size_t>(k) % names.size()];
  }
}

class Fibres : public ::testing::Test {
protected:
  void SetUp() override {
    superkill_ = fb::superkill;
    lc_ = fb::lc;
    print_ = pc::lielib_print[12];
    pc::lielib_print[12] = 0;
  }
  void TearDown() override {
    fb::superkill = superkill_;
    fb::lc = lc_;
    pc::lielib_print[12] = print_;
  }

private:
  bool superkill_ = false;
  layout* lc_ = nullptr;
  int print_ = 0;
};

TEST_F(Fibres, AllocatedFibreHasItsDefaultsAndGoesWhole) {
  fibre* c = nullptr;
  fb::alloc_fibre(c);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(*c->dir, 1);
  for (double* x : {c->beta0, c->gamma0i, c->gambet, c->mass, c->charge}) EXPECT_EQ(*x, 1.0);
  EXPECT_EQ(*c->ag, pc::a_particle);
  EXPECT_EQ(c->previous, nullptr);
  EXPECT_EQ(c->parent_layout, nullptr);
  EXPECT_EQ(c->mag->parent_fibre, nullptr);
  ASSERT_NE(c->info_block, nullptr);
  EXPECT_EQ(c->info_block->data.v, std::vector<double>(70, 0.0));
  EXPECT_EQ(c->info_block->matrix, nullptr);
  ASSERT_NE(c->chart, nullptr);
  EXPECT_NE(c->chart->f, nullptr);
  EXPECT_TRUE(c->patch->patch.has_value());
  // a free-standing fibre whose element nobody shares frees everything (asan)
  fb::dealloc_fibre(c);
  EXPECT_EQ(c, nullptr);
  fb::dealloc_fibre(c);
  fb::super_dealloc_fibre(c);
}

TEST_F(Fibres, WrongCodeOnlyTalks) {
  fibre* c = nullptr;
  fb::alloc_fibre(c);
  *c->mass = 0.1;
  for (auto f : {fb::zero_fibre, fb::super_zero_fibre}) {
    testing::internal::CaptureStdout();
    f(*c, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Error in zero_fibre \n");
    EXPECT_EQ(*c->mass, 0.1);
    EXPECT_NE(c->mag, nullptr);
  }
  fb::super_dealloc_fibre(c);
}

TEST_F(Fibres, RingOfClonesKeepsItsInvariantsAndWalksByPosition) {
  layout L;
  fb::set_up(L);
  *L.closed = true;
  fill_clones(L, 4);
  fb::ring_l(L, true);
  fb::append_clone(L);  // appended into the closed ring
  ASSERT_EQ(*L.n, 5);
  const std::vector<fibre*> f = chain(L);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(*f[k]->pos, k + 1);
    EXPECT_EQ(f[k]->next, f[(k + 1) % 5]);
    EXPECT_EQ(f[k]->previous, f[(k + 4) % 5]);
    EXPECT_EQ(f[k]->parent_layout, &L);
    EXPECT_EQ(f[k]->mag->parent_fibre, f[k]);
  }
  EXPECT_EQ(L.end->next, L.start);
  EXPECT_EQ(*L.lastpos, 5);
  EXPECT_EQ(L.last, f[4]);
  EXPECT_DOUBLE_EQ(*f[4]->mass, 0.0005109989461);
  EXPECT_EQ(*f[4]->gambet, 0.0);

  struct row {
    int asked, found;
  };
  for (row r : {row{7, 2}, row{0, 5}, row{-1, 4}, row{3, 3}, row{11, 1}}) {
    fibre* c = nullptr;
    fb::move_to_p(L, c, 3);
    fb::move_to_p(L, c, r.asked);
    EXPECT_EQ(c, f[r.found - 1]) << r.asked;
    EXPECT_EQ(*L.lastpos, r.found);
    EXPECT_EQ(L.last, c);
  }
  fibre* c = nullptr;
  fb::move_to_p_safe(L, c, 6);
  EXPECT_EQ(c, f[0]);
  EXPECT_EQ(*L.lastpos, 1);  // from the last move_to_p, untouched
  fb::kill_layout(L);
  fb::de_set_up(L);
}

TEST_F(Fibres, WalkWithoutCachedPositionWarnsAndGoesOn) {
  layout L;
  fb::set_up(L);
  fill_clones(L, 3);
  L.lastpos = 0;
  fibre* c = nullptr;
  testing::internal::CaptureStdout();
  fb::move_to_p(L, c, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " L%LASTPOS=0 : ABNORMAL UNLESS LINE EMPTY\n L%N =    3\n");
  EXPECT_EQ(*c->pos, 2);
  fb::kill_layout(L);
}

TEST_F(Fibres, MoveToIFindsEveryPositionOfAnOpenLine) {
  layout L;
  fb::set_up(L);
  fill_clones(L, 5);
  for (int want : {4, 1, 5, 2, 3}) {
    fibre* c = nullptr;
    int i = want;
    fb::move_to_i(L, c, i);
    ASSERT_NE(c, nullptr) << want;
    EXPECT_EQ(*c->pos, want);
    EXPECT_EQ(*L.lastpos, want);
  }
  fibre* c = L.start;
  int i = 9;
  fb::move_to_i(L, c, i);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(c, L.start);
  EXPECT_EQ(*L.lastpos, 3);
  fb::kill_layout(L);
}

TEST_F(Fibres, NameSearchesCompressAndStepThroughMatches) {
  layout L;
  fb::set_up(L);
  *L.closed = true;
  fill_clones(L, 6, {"QF", "D", "QD", "D", "QF1", "QF"});
  fb::ring_l(L, true);
  fibre* c = nullptr;
  int pos = -1;
  fb::move_to_name_old(L, c, " q f", &pos, true);
  EXPECT_EQ(pos, 6);  // searching starts after start: the ring brings it to 6, not 1
  fb::move_to_name_old(L, c, "qf", &pos);
  EXPECT_EQ(pos, 1);
  fb::move_to_partial(L, c, "QF", &pos);
  EXPECT_EQ(pos, 5);
  fb::move_to_names(L, c, "d", 2, pos);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(c->mag->name, "D");

  fibre* const kept = c;
  testing::internal::CaptureStdout();
  fb::move_to_name_old(L, c, "nothere", &pos);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Fibre not found in move_to_name_old"), std::string::npos);
  EXPECT_NE(said.find("NOTHERE"), std::string::npos);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(c, kept);
  fb::move_to_names(L, c, "D", 3, pos);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(*L.lastpos, 4);
  fb::kill_layout(L);
}

TEST_F(Fibres, TiedUniverseSearchTakesTheNearerSide) {
  vok::mad_universe U;
  fb::set_up_universe(U);
  fb::append_empty_layout(U);
  fill_clones(*U.start, 10, {"A", "B", "C", "D", "E", "F", "G", "H", "I", "W"});
  U.start->start->mag->name = "W";
  testing::internal::CaptureStdout();
  fb::tie_mad_universe(U);
  fibre* c = nullptr;
  int pos = 0;
  fb::move_to_p(*U.start, c, 10);
  U.last = c;
  U.lastpos = 10;
  fb::move_to_name(U, c, "w", pos);  // 10 itself skipped, 1 one step forward
  EXPECT_EQ(pos, 1);
  fb::move_to_name(U, c, "w", pos, false);  // the cached one counts now
  EXPECT_EQ(pos, 1);
  fb::move_to_name(U, c, "zz", pos);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pos, 0);
  EXPECT_NE(said.find("did not find"), std::string::npos);
  fb::kill_universe(U);
}

TEST_F(Fibres, PointerFibresJoinTheMagnetsListInOrder) {
  layout A, B;
  fb::set_up(A);
  fb::set_up(B);
  fill_clones(A, 1, {"QF"});
  fibre& owner = *A.start;
  fb::append_point(B, owner);
  fb::append_point(B, owner);
  ASSERT_EQ(owner.mag->doko.size(), 2u);
  EXPECT_EQ(owner.mag->doko[0], B.start);
  EXPECT_EQ(owner.mag->doko[1], B.end);
  EXPECT_EQ(B.end->mag, owner.mag);
  EXPECT_EQ(B.end->chart, owner.chart);
  EXPECT_NE(B.end->patch, owner.patch);
  EXPECT_EQ(*B.index, fb::index_1);  // numbered by the first point append only
  // a released pointer fibre leaves the list, the magnet stays with its owner
  fibre* p = B.end;
  B.end = p->previous;
  B.start->next = nullptr;
  --*B.n;
  fb::dealloc_fibre(p);
  ASSERT_EQ(owner.mag->doko.size(), 1u);
  EXPECT_EQ(owner.mag->name, "QF");
  fb::kill_layout(B);
  EXPECT_TRUE(owner.mag->doko.empty());
  fb::kill_layout(A);
}

TEST_F(Fibres, LocateNamesTheOwnerOfASharedMagnet) {
  vok::mad_universe u, t;
  fb::set_up_universe(u);
  fb::set_up_universe(t);
  fb::append_empty_layout(u);
  fb::append_empty_layout(u);
  fill_clones(*u.end, 3);
  fb::append_empty_layout(t);
  fibre* c = nullptr;
  fb::move_to_p(*u.end, c, 2);
  fb::append_point(*t.start, *c);
  int i = 0, pos = 0;
  fb::locate_in_universe(*t.start->start, i, pos);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(pos, 2);
  fb::kill_universe(t);
  fb::kill_universe(u);
}

// Two layouts, the second's fibres pointing at the first's magnets, killed
// in either order with and without superkill: every part is freed once
// (checked by the sanitizers) and the survivor's magnets stay readable.
TEST_F(Fibres, LayoutsSharingMagnetsAreKilledInEitherOrder) {
  for (bool super : {false, true}) {
    for (bool owners_first : {false, true}) {
      fb::superkill = super;
      vok::mad_universe u, t;
      fb::set_up_universe(u);
      fb::set_up_universe(t);
      fb::append_empty_layout(u);
      fb::append_empty_layout(t);
      layout& A = *u.start;
      layout& B = *t.start;
      *A.closed = true;
      fill_clones(A, 3, {"QF", "D", "QD"});
      fb::ring_l(A, true);
      for (fibre* f : chain(A)) fb::append_point(B, *f);
      fb::append_point(B, *A.start);
      if (owners_first) {
        fb::kill_universe(u);
        EXPECT_EQ(chain(B)[3]->mag->name, "QF");
        EXPECT_EQ(chain(B)[3]->mag->parent_fibre, nullptr);
        fb::kill_universe(t);
      } else {
        fb::kill_universe(t);
        for (fibre* f : chain(A)) EXPECT_TRUE(f->mag->doko.empty());
        EXPECT_EQ(A.start->mag->name, "QF");
        fb::kill_universe(u);
      }
      EXPECT_EQ(fb::lc, nullptr);  // no name of a freed layout is kept
    }
  }
}

TEST_F(Fibres, NodeLayoutAndItsOrbitLatticeGoWhole) {
  layout R;
  fb::set_up(R);
  fill_clones(R, 1);
  vok::mad_universe u;
  fb::set_up_universe(u);
  for (bool header : {false, true}) {
    auto* L = new vok::node_layout;
    fb::set_up_node_layout(*L);
    for (int k = 0; k < 4; ++k) fb::append_empty_thin(*L);
    fb::alloc_beam_beam_node(L->start->beam_beam);
    EXPECT_EQ(L->start->beam_beam->strength, 0.0);
    EXPECT_EQ(L->start->beam_beam->sigma_x, 1.0);
    *L->closed = true;
    fb::ring_l_thin(*L, true);
    L->orbit_lattice = std::make_unique<vok::orbit_lattice>();
    fb::set_up_orbit_lattice(*L->orbit_lattice, header ? 0 : 3, 2);
    if (header) {
      EXPECT_EQ(L->orbit_lattice->orbit_values.v[4], 1.0);
      EXPECT_EQ(*L->orbit_lattice->orbit_mode, 2);
    } else {
      fb::alloc_orbit_node1(L->orbit_lattice->orbit_nodes.v[0], 5);
      fb::alloc_orbit_node1(L->orbit_lattice->orbit_nodes.v[1], -2);
      EXPECT_EQ(L->orbit_lattice->orbit_nodes.v[0].values.v.size(), 5u);
      EXPECT_TRUE(L->orbit_lattice->orbit_nodes.v[1].values.v.empty());
    }
    R.nodes = L;
    fb::append_empty_layout(u);
    int nt = 0;
    fb::guniverse_max_node_n(u, nt);
    EXPECT_EQ(nt, 0);
    u.end->nodes = L;
    fb::guniverse_max_node_n(u, nt);
    EXPECT_EQ(nt, 4);
    u.end->nodes = nullptr;
    fb::kill_node_layout(R.nodes);  // asan: every node, the lattice and the header
    EXPECT_EQ(R.nodes, nullptr);
  }
  vok::node_layout* none = nullptr;
  fb::kill_node_layout(none);
  fb::kill_universe(u);
  fb::kill_layout(R);
}

TEST_F(Fibres, PointerFibreLeavesSharedPartsUnlessSuperkill) {
  for (bool super : {false, true}) {
    fb::superkill = super;
    layout A, B;
    fb::set_up(A);
    fb::set_up(B);
    fill_clones(A, 1, {"QF"});
    fb::append_point(B, *A.start);
    fibre* p = B.start;
    B.start = B.end = nullptr;
    *B.n = 0;
    fb::dealloc_fibre(p);
    // still in use by its owner: even superkill leaves it
    EXPECT_EQ(A.start->mag->name, "QF");
    EXPECT_NE(A.start->chart->f, nullptr);
    fb::kill_layout(A);
  }
}

}  // namespace

namespace {

TEST_F(Fibres, ApertureSwitchesComeBack) {
  layout L;
  fb::set_up(L);
  fill_clones(L, 2);
  fibre& f = *L.end;
  fb::toggle_one_aperture(f);  // none yet: nothing
  EXPECT_FALSE(f.mag->p->aperture);
  fb::assign_one_aperture(L, 2, 2, {0.02, 0.01}, 0.02, 0.01, 0.001, 0, -1);
  ASSERT_TRUE(f.mag->p->aperture && f.magp->p->aperture);
  EXPECT_EQ(*f.magp->p->aperture->pos, -1);
  EXPECT_EQ(f.magp->p->aperture->r.v[1], 0.01);
  fb::toggle_one_aperture(f);
  EXPECT_EQ(*f.mag->p->aperture->kind, -2);
  EXPECT_EQ(*f.magp->p->aperture->kind, -2);
  fb::toggle_one_aperture(f);
  EXPECT_EQ(*f.magp->p->aperture->kind, 2);

  fb::turn_off_aperture(f);
  EXPECT_EQ(*f.magp->p->aperture->pos, 999);
  testing::internal::CaptureStdout();
  fb::turn_off_aperture(f);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR APERTURE OFF ALREADY IN"), std::string::npos);
  EXPECT_EQ(*f.mag->p->aperture->pos, 999);
  fb::turn_on_aperture(f);
  EXPECT_EQ(*f.mag->p->aperture->pos, -1);
  EXPECT_EQ(*f.magp->p->aperture->pos, -1);
  fb::turn_off_one_aperture();
  fb::toggle_aperture();
  EXPECT_EQ(*f.mag->p->aperture->kind, 2);
  fb::kill_layout(L);
}

}  // namespace

namespace {

// What each append gives the new fibre: own parts, shared parts or none.
TEST_F(Fibres, AppendsOwnOrShareAsTheirKindSays) {
  layout A, B;
  fb::set_up(A);
  fb::set_up(B);
  fill_clones(A, 1, {"QF"});
  fibre& el = *A.start;
  *el.mass = 0.105;
  el.patch->patch = 1;
  fb::append_empty_fibre(B);
  fb::append_not_so_empty_fibre(B);
  fb::append_mad_like(B, el);
  fb::append_flat(B, el, "other");
  const std::vector<fibre*> f = chain(B);
  EXPECT_EQ(f[0]->mag, nullptr);
  EXPECT_EQ(*f[0]->pos, 1);
  EXPECT_NE(f[1]->mag, el.mag);
  EXPECT_EQ(f[1]->mag->parent_fibre, nullptr);
  EXPECT_EQ(*f[1]->mass, 1.0);
  EXPECT_EQ(f[2]->mass, el.mass);
  EXPECT_EQ(f[2]->patch, el.patch);
  EXPECT_EQ(f[2]->pos, nullptr);
  EXPECT_EQ(f[3]->mag, el.mag);  // another name: a pointer fibre
  EXPECT_EQ(*f[3]->mass, 0.105);
  EXPECT_NE(f[3]->patch, el.patch);
  EXPECT_EQ(*f[3]->patch->patch, 1);  // a set patch is copied
  EXPECT_EQ(el.mag->doko.size(), 1u);
  EXPECT_EQ(*B.n, 4);
  EXPECT_EQ(*B.lastpos, 4);
  fb::kill_layout(B);  // the mad_like fibre frees nothing of el (asan)
  EXPECT_EQ(*el.mass, 0.105);
  EXPECT_TRUE(el.mag->doko.empty());
  fb::kill_layout(A);
}

TEST_F(Fibres, AppendFibreCopiesIntoARing) {
  layout L;
  fb::set_up(L);
  *L.closed = true;
  fill_clones(L, 3, {"QF", "D", "QD"});
  fb::ring_l(L, true);
  const int index = fb::index_0;
  fb::append_fibre(L, *L.start);
  EXPECT_EQ(*L.n, 4);
  EXPECT_EQ(*L.end->pos, 4);
  EXPECT_EQ(L.end->next, L.start);
  EXPECT_EQ(L.start->previous, L.end);
  EXPECT_NE(L.end->mag, L.start->mag);
  EXPECT_EQ(L.end->mag->name, "QF");
  EXPECT_EQ(L.end->mag->parent_fibre, L.end);
  EXPECT_EQ(fb::index_0, index);  // only the first fibre of a layout numbers it
  layout M;
  fb::set_up(M);
  fb::append_flat(M, *L.start, "q f");
  EXPECT_EQ(*M.index, index + 1);
  EXPECT_TRUE(L.start->mag->doko.empty());
  fb::kill_layout(M);
  fb::kill_layout(L);
}

// Layout copies append copies of every magnet: a closed line copies into a
// ring, a stretch into an open line.
TEST_F(Fibres, LayoutCopiesAreRingsAndStretches) {
  layout src;
  fb::set_up(src);
  *src.closed = true;
  fill_clones(src, 3, {"A", "B", "C"});
  fb::ring_l(src, true);
  layout dst;
  fb::set_up(dst);
  vok::s_family::copy_layout(dst, src);
  ASSERT_EQ(*dst.n, 3);
  EXPECT_TRUE(*dst.closed);
  EXPECT_EQ(dst.end->next, dst.start);
  EXPECT_EQ(dst.start->previous, dst.end);
  EXPECT_EQ(dst.start->mag->name, "A");
  EXPECT_EQ(dst.end->mag->name, "C");
  EXPECT_NE(dst.start->mag, src.start->mag);
  layout five;
  fb::set_up(five);
  fill_clones(five, 5, {"a", "b", "c", "d", "e"});
  layout part;
  fb::set_up(part);
  vok::s_family::copy_layout_ij(five, 2, 3, part);
  ASSERT_EQ(*part.n, 2);
  EXPECT_EQ(part.start->mag->name, "b");
  EXPECT_EQ(part.end->mag->name, "c");
  fb::kill_layout(part);
  fb::kill_layout(five);
  fb::kill_layout(dst);
  fb::kill_layout(src);
}

}  // namespace
