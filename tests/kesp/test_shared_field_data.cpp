#include <gtest/gtest.h>

#include <string>

#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"

using namespace kesp;

namespace {

// Records are made as the field-map readers make them: with `new` and a count
// equal to the number of entries set up to refer to them. Every test lets go
// of every link it made, so the leak checker sees anything left behind.
template <class Record>
Record* new_record(int n_link, const std::string& file = "map.dat") {
  auto* rec = new Record{};
  rec->file = file;
  rec->n_link = n_link;
  return rec;
}

template <class Entry, class Record>
void give_list(sim_utils::bounded_array<Entry>& list, std::initializer_list<Record*> records) {
  list = {};
  list.allocated = true;
  for (Record* rec : records) {
    Entry entry;
    entry.ptr.reset(rec);
    list.v.push_back(std::move(entry));
  }
}

wall3d_list* new_walls(int n_walls, int n_link) {
  auto* walls = new wall3d_list(static_cast<std::size_t>(n_walls));
  for (wall3d_struct& wall : *walls) {
    wall.n_link = n_link;
    wall.section.allocated = true;
    wall.section.v.resize(3);
    for (wall3d_section_struct& sec : wall.section.v) {
      sec.v.allocated = true;
      sec.v.v.resize(4);
    }
  }
  return walls;
}

}  // namespace

TEST(TransferFieldmap, ElementsThatShareEveryMapKeepTheirCounts) {
  auto* cart = new_record<cartesian_map_term_struct>(2);
  auto* grid = new_record<grid_field_pt_struct>(2);
  ele_struct src, dst;
  give_list(src.cartesian_map, {cart});
  give_list(dst.cartesian_map, {cart});
  give_list(src.grid_field, {grid});
  give_list(dst.grid_field, {grid});

  transfer_fieldmap(src, dst, all);
  EXPECT_EQ(cart->n_link, 2);
  EXPECT_EQ(grid->n_link, 2);
  EXPECT_EQ(dst.cartesian_map(1).ptr.get(), cart);

  deallocate_ele_pointers(src);
  deallocate_ele_pointers(dst);
}

TEST(TransferFieldmap, ReplacedRecordIsFreedAndNewOneLinked) {
  auto* src_rec = new_record<cartesian_map_term_struct>(1);
  auto* dst_rec = new_record<cartesian_map_term_struct>(1);
  ele_struct src, dst;
  give_list(src.cartesian_map, {src_rec});
  give_list(dst.cartesian_map, {dst_rec});

  // dst_rec goes from 1 to 0 and is freed here; the leak checker and the
  // address checker both watch it.
  transfer_fieldmap(src, dst, cartesian_map);
  EXPECT_EQ(src_rec->n_link, 2);
  ASSERT_EQ(dst.cartesian_map.size(), 1);
  EXPECT_EQ(dst.cartesian_map(1).ptr.get(), src_rec);

  deallocate_ele_pointers(dst);
  EXPECT_EQ(src_rec->n_link, 1);
  deallocate_ele_pointers(src);
}

TEST(TransferFieldmap, SourceWithoutListRemovesDestinationsAndUnlinks) {
  auto* grid = new_record<grid_field_pt_struct>(3);
  ele_struct src, dst;
  give_list(dst.grid_field, {grid});

  transfer_fieldmap(src, dst, grid_field);
  EXPECT_FALSE(dst.grid_field.allocated);
  EXPECT_EQ(grid->n_link, 2);
  delete grid;  // the two other holders of this test are imaginary
}

TEST(TransferFieldmap, RecordsFromOneFileAreStillDifferentRecords) {
  auto* a = new_record<cylindrical_map_term_struct>(2, "same.dat");
  auto* b = new_record<cylindrical_map_term_struct>(2, "same.dat");
  ele_struct src, dst, other_a, other_b;
  give_list(src.cylindrical_map, {a});
  give_list(other_a.cylindrical_map, {a});
  give_list(dst.cylindrical_map, {b});
  give_list(other_b.cylindrical_map, {b});

  transfer_fieldmap(src, dst, cylindrical_map);
  EXPECT_EQ(a->n_link, 3);
  EXPECT_EQ(b->n_link, 1);
  EXPECT_EQ(dst.cylindrical_map(1).ptr.get(), a);

  for (ele_struct* e : {&src, &dst, &other_a, &other_b}) deallocate_ele_pointers(*e);
}

TEST(TransferFieldmap, OnlyTheChosenKindIsTouched) {
  auto* cart = new_record<cartesian_map_term_struct>(1);
  auto* tf = new_record<taylor_field_plane_struct>(1);
  tf->plane.allocated = true;
  tf->plane.v.resize(2);
  tf->plane.v[0].field[1].term.allocated = true;
  tf->plane.v[0].field[1].term.v.resize(5);
  ele_struct src, dst;
  give_list(src.cartesian_map, {cart});
  give_list(src.taylor_field, {tf});

  transfer_fieldmap(src, dst, taylor_field);
  EXPECT_FALSE(dst.cartesian_map.allocated);
  ASSERT_TRUE(dst.taylor_field.allocated);
  EXPECT_EQ(tf->n_link, 2);
  EXPECT_EQ(cart->n_link, 1);

  transfer_fieldmap(src, dst, all);
  EXPECT_EQ(cart->n_link, 2);
  EXPECT_EQ(tf->n_link, 2);

  deallocate_ele_pointers(src);
  deallocate_ele_pointers(dst);
}

TEST(TransferFieldmap, ListOfOtherLengthIsRebuiltWithEntrySettingsAndLinks) {
  auto* a = new_record<cartesian_map_term_struct>(1);
  auto* b = new_record<cartesian_map_term_struct>(1);
  auto* c = new_record<cartesian_map_term_struct>(1);
  ele_struct src, dst;
  give_list(src.cartesian_map, {a, b});
  give_list(dst.cartesian_map, {c});

  transfer_fieldmap(src, dst, cartesian_map);
  ASSERT_EQ(dst.cartesian_map.size(), 2);
  EXPECT_EQ(dst.cartesian_map(1).ptr.get(), a);
  EXPECT_EQ(dst.cartesian_map(2).ptr.get(), b);
  EXPECT_EQ(a->n_link, 2);
  EXPECT_EQ(b->n_link, 2);

  deallocate_ele_pointers(src);
  deallocate_ele_pointers(dst);
}

TEST(TransferFieldmap, RecordsSwappingPlacesSurvive) {
  auto* a = new_record<cartesian_map_term_struct>(2);
  auto* b = new_record<cartesian_map_term_struct>(2);
  ele_struct src, dst;
  give_list(src.cartesian_map, {a, b});
  give_list(dst.cartesian_map, {b, a});

  transfer_fieldmap(src, dst, cartesian_map);
  EXPECT_EQ(a->n_link, 2);
  EXPECT_EQ(b->n_link, 2);
  EXPECT_EQ(dst.cartesian_map(1).ptr.get(), a);

  deallocate_ele_pointers(src);
  deallocate_ele_pointers(dst);
}

// A scratch copy holds `kept` uncounted; the element it is restored into
// holds the only link to it, in a list of another length.
TEST(TransferFieldmap, RestoringFromAScratchCopyKeepsItsRecordAlive) {
  auto* kept = new_record<cartesian_map_term_struct>(2);
  auto* added = new_record<cartesian_map_term_struct>(1);
  ele_struct holder, scratch, ele;
  give_list(holder.cartesian_map, {kept});
  transfer_ele(holder, scratch);
  deallocate_ele_pointers(holder);
  give_list(ele.cartesian_map, {kept, added});
  ASSERT_EQ(kept->n_link, 1);

  ele_equal_ele(ele, scratch);
  ASSERT_EQ(ele.cartesian_map.size(), 1);
  EXPECT_EQ(ele.cartesian_map(1).ptr.get(), kept);
  EXPECT_EQ(kept->n_link, 1);  // linked by the copy, unlinked with the old list

  deallocate_ele_pointers(scratch);
  deallocate_ele_pointers(ele);  // the last link frees it
}

TEST(UnlinkFieldmap, LastLinkFreesRecordAndListGoes) {
  auto* tf = new_record<taylor_field_plane_struct>(1);
  tf->plane.allocated = true;
  tf->plane.v.resize(1);
  tf->plane.v[0].field[2].term.allocated = true;
  tf->plane.v[0].field[2].term.v.resize(3);
  auto* cart = new_record<cartesian_map_term_struct>(2);
  ele_struct e;
  give_list(e.taylor_field, {tf});
  give_list(e.cartesian_map, {cart});

  unlink_fieldmap(&e.cartesian_map, nullptr, &e.taylor_field);
  EXPECT_FALSE(e.taylor_field.allocated);
  EXPECT_FALSE(e.cartesian_map.allocated);
  EXPECT_EQ(cart->n_link, 1);
  delete cart;
}

TEST(TransferWall3d, SameListIsLeftAlone) {
  wall3d_list* walls = new_walls(2, 2);
  link_ptr<wall3d_list> a(walls), b(walls);
  transfer_wall3d(a, b);
  EXPECT_EQ((*walls)[0].n_link, 2);
  EXPECT_EQ((*walls)[1].n_link, 2);
  unlink_wall3d(a);
  unlink_wall3d(b);
}

TEST(TransferWall3d, EmptyDestinationLinksEveryWallOfTheList) {
  link_ptr<wall3d_list> src(new_walls(2, 1)), dst;
  transfer_wall3d(src, dst);
  ASSERT_TRUE(dst);
  EXPECT_EQ(dst.get(), src.get());
  EXPECT_EQ((*src)[0].n_link, 2);
  EXPECT_EQ((*src)[1].n_link, 2);

  // From an empty source the destination lets go of its list.
  link_ptr<wall3d_list> none;
  transfer_wall3d(none, dst);
  EXPECT_FALSE(dst);
  EXPECT_EQ((*src)[0].n_link, 1);
  unlink_wall3d(src);
}

TEST(TransferWall3d, DestinationsOldListIsUnlinked) {
  link_ptr<wall3d_list> src(new_walls(1, 1)), dst(new_walls(3, 1));
  transfer_wall3d(src, dst);  // dst's three walls are freed here
  EXPECT_EQ(dst.get(), src.get());
  EXPECT_EQ((*src)[0].n_link, 2);
  unlink_wall3d(dst);
  unlink_wall3d(src);
}

TEST(UnlinkWall3d, FreesOnLastLinkOnlyAndAlwaysEmptiesTheReference) {
  wall3d_list* walls = new_walls(2, 2);
  link_ptr<wall3d_list> a(walls), b(walls);
  unlink_wall3d(a);
  EXPECT_FALSE(a);
  EXPECT_EQ((*walls)[0].n_link, 1);
  EXPECT_EQ((*walls)[1].n_link, 1);
  unlink_wall3d(b);  // frees the walls with their sections and vertices
  EXPECT_FALSE(b);
  unlink_wall3d(b);  // an empty reference is left as it is
}

TEST(SharedFieldData, DeepCopyLinksWhatItDidNotShareBefore) {
  auto* cart = new_record<cartesian_map_term_struct>(1);
  auto* cyl = new_record<cylindrical_map_term_struct>(2);
  ele_struct src, dst;
  give_list(src.cartesian_map, {cart});
  give_list(src.cylindrical_map, {cyl});
  give_list(dst.cylindrical_map, {cyl});
  src.wall3d.reset(new_walls(2, 1));

  ele_equal_ele(dst, src);
  EXPECT_EQ(cart->n_link, 2);
  EXPECT_EQ(cyl->n_link, 2);
  EXPECT_EQ((*src.wall3d)[0].n_link, 2);
  EXPECT_EQ((*src.wall3d)[1].n_link, 2);
  EXPECT_EQ(dst.wall3d.get(), src.wall3d.get());

  // The data is one: a change through one element is seen by the other.
  dst.cartesian_map(1).ptr->file = "changed.dat";
  EXPECT_EQ(src.cartesian_map(1).ptr->file, "changed.dat");

  // A second copy into the same destination changes no count.
  ele_equal_ele(dst, src);
  EXPECT_EQ(cart->n_link, 2);
  EXPECT_EQ((*src.wall3d)[0].n_link, 2);

  deallocate_ele_pointers(dst);
  EXPECT_EQ(cart->n_link, 1);
  EXPECT_EQ(cyl->n_link, 1);
  EXPECT_EQ((*src.wall3d)[0].n_link, 1);
  deallocate_ele_pointers(src);
}

TEST(SharedFieldData, ShallowCopyCountsNothingAndForgetsCleanly) {
  auto* cart = new_record<cartesian_map_term_struct>(1);
  ele_struct src, copy;
  give_list(src.cartesian_map, {cart});
  src.wall3d.reset(new_walls(1, 1));

  transfer_ele(src, copy);
  EXPECT_EQ(copy.cartesian_map(1).ptr.get(), cart);
  EXPECT_EQ(copy.wall3d.get(), src.wall3d.get());
  EXPECT_EQ(cart->n_link, 1);
  EXPECT_EQ((*src.wall3d)[0].n_link, 1);

  // Releasing the shallow copy forgets what it never linked: the source's
  // records stay alive with their counts.
  deallocate_ele_pointers(copy);
  EXPECT_EQ(cart->n_link, 1);
  EXPECT_EQ((*src.wall3d)[0].n_link, 1);
  EXPECT_FALSE(copy.cartesian_map.allocated);
  EXPECT_FALSE(copy.wall3d);

  // A shallow copy overwritten by a deep copy of the same source holds real
  // links, which its release gives back.
  transfer_ele(src, copy);
  ele_equal_ele(copy, src);
  EXPECT_EQ(cart->n_link, 2);
  EXPECT_EQ((*src.wall3d)[0].n_link, 2);
  deallocate_ele_pointers(copy);
  EXPECT_EQ(cart->n_link, 1);
  EXPECT_EQ((*src.wall3d)[0].n_link, 1);

  deallocate_ele_pointers(src);
}

TEST(SharedFieldData, ReleaseDropsOneLinkPerList) {
  auto* cart = new_record<cartesian_map_term_struct>(2);
  auto* grid = new_record<grid_field_pt_struct>(1);
  ele_struct a, b;
  give_list(a.cartesian_map, {cart});
  give_list(b.cartesian_map, {cart});
  give_list(a.grid_field, {grid});
  a.wall3d.reset(new_walls(2, 1));

  deallocate_ele_pointers(a);
  EXPECT_EQ(cart->n_link, 1);
  EXPECT_FALSE(a.cartesian_map.allocated);
  EXPECT_FALSE(a.grid_field.allocated);
  EXPECT_FALSE(a.wall3d);
  deallocate_ele_pointers(b);
}
