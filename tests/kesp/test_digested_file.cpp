// The digested lattice file: its name, its closing sum, wall and element
// records with their shared parts, the whole file with the staleness test,
// damaged files, and lattices parsed and then taken from the file.
//
// Reading a whole file sets up the Taylor tracking library for good, so
// those scenarios run in child processes of their own.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/binary_field_maps.hpp"
#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/digested/digested_file.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/equality_mod.hpp"
#include "kesp/modules/expression_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/parsing/parser_digested.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/io/lunget.hpp"
#include "vok/layouts/mad_like.hpp"
#include "tests/support/child_or_skip.hpp"
#include "tests/support/child_run.hpp"
#include "tests/support/descriptor_squeeze.hpp"
#include "tests/kesp/lattice_fixtures.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace kesp;
namespace fs = std::filesystem;

// ------------------------------------------------------------- files

std::vector<char> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Offsets of the records of an unformatted file (of their leading markers).
std::vector<std::size_t> record_offsets(const std::vector<char>& b) {
  std::vector<std::size_t> off;
  std::size_t pos = 0;
  while (pos + 8 <= b.size()) {
    std::int32_t len = 0;
    for (int i = 3; i >= 0; --i) len = (len << 8) | static_cast<unsigned char>(b[pos + static_cast<std::size_t>(i)]);
    off.push_back(pos);
    pos += 8 + static_cast<std::size_t>(len);
  }
  return off;
}

std::int32_t int_at(const std::vector<char>& b, std::size_t pos) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(b[pos + static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(u);
}

void set_int(std::vector<char>& b, std::size_t pos, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (std::size_t i = 0; i < 4; ++i) b[pos + i] = static_cast<char>((u >> (8 * i)) & 0xffu);
}

ino_t status_inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The sum of `b` added in pieces of `piece` bytes.
std::uint64_t sum_in_pieces(const std::vector<char>& b, std::size_t piece) {
  digested_sum sum;
  for (std::size_t at = 0; at < b.size(); at += piece)
    sum.add(reinterpret_cast<const unsigned char*>(b.data()) + at, std::min(piece, b.size() - at));
  return sum.value();
}

// `body` closed by the record of its sum, as a digested file ends.
std::vector<char> sealed(std::vector<char> body) {
  const std::uint64_t h = sum_in_pieces(body, 4096);
  std::vector<char> rec(16);
  set_int(rec, 0, 8);
  for (std::size_t i = 0; i < 8; ++i) rec[4 + i] = static_cast<char>((h >> (8 * i)) & 0xffu);
  set_int(rec, 12, 8);
  body.insert(body.end(), rec.begin(), rec.end());
  return body;
}

// A digested file without its sum record.
std::vector<char> unsealed(const std::vector<char>& file) {
  return {file.begin(), file.end() - std::min<std::ptrdiff_t>(16, static_cast<std::ptrdiff_t>(file.size()))};
}

int open_unformatted(const std::string& path, bool write) {
  const int unit = sim_utils::lunget();
  record_io::open_options o;
  o.status = write ? record_io::file_status::replace : record_io::file_status::old;
  o.action = write ? record_io::file_action::write : record_io::file_action::read;
  o.form = record_io::file_form::unformatted;
  EXPECT_EQ(record_io::open_unit(unit, path, o), 0);
  return unit;
}

bool eq_wall3d_list(const wall3d_list& a, const wall3d_list& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!eq_wall3d(a[i], b[i])) return false;
  return true;
}

// ---------------------------------------------------------- lattices

// Main line 0..n0, branch 1 with 0..n1.
// Elements of a lattice have a key (the reader refuses code 0); the
// element records of the tests name lords among two lord-list entries.
void make_shape(lat_struct& lat, int n0, int n1) {
  kesp_test::make_main_line(lat, n0);
  allocate_branch_array(lat, 1);
  branch_struct& b = lat.branch[1];
  *b.n_ele_max = n1;
  *b.n_ele_track = n1;
  allocate_lat_ele_array(lat, n1, 1);
  for (branch_struct& br : lat.branch)
    for (int ie = 0; ie <= *br.n_ele_max; ++ie) br.ele[ie].key = ie == 0 ? beginning_ele : drift;
  lat.n_ic_max = 2;
}

ele_struct& at(lat_struct& lat, int ib, int ie) { return lat.branch[static_cast<std::size_t>(ib)].ele[ie]; }

cartesian_map_term_struct* cart_record(const std::string& file, int n_link, double coef) {
  auto* rec = new cartesian_map_term_struct;
  rec->file = file;
  rec->n_link = n_link;
  rec->term.allocated = true;
  rec->term.v = {cartesian_map_term1_struct{coef, 1, 2, 3, 4, 5, 6, 2, 1}};
  return rec;
}

void add_cart(ele_struct& e, cartesian_map_term_struct* rec) {
  e.cartesian_map.allocated = true;
  cartesian_map_struct m;
  m.field_scale = 1.5;
  m.master_parameter = 7;
  m.r0 = {0.1, 0.2, 0.3};
  m.ptr.reset(rec);
  e.cartesian_map.v.push_back(std::move(m));
}

// A wall list of walls with the given section counts; each section has
// four vertices except that the first section of each wall has an empty
// vertex list.
wall3d_list* make_walls(const std::vector<int>& sections, double thickness, int n_link) {
  auto* list = new wall3d_list(sections.size());
  for (std::size_t w = 0; w < sections.size(); ++w) {
    wall3d_struct& wall = (*list)[w];
    wall.n_link = n_link;
    wall.thickness = thickness;
    wall.clear_material = "Cu";
    wall.superimpose = w == 1;
    if (sections[w] == 0) continue;
    wall.section.allocated = true;
    wall.section.v.resize(static_cast<std::size_t>(sections[w]));
    for (std::size_t s = 0; s < wall.section.v.size(); ++s) {
      wall3d_section_struct& sec = wall.section.v[s];
      sec.name = std::string("S").append(std::to_string(s));
      sec.s = 0.5 * static_cast<double>(s);
      sec.r0 = {1e-3, -2e-3};
      sec.dr_ds = 0.25;
      sec.w2_coef = {1, 2, 3};
      sec.v.allocated = true;
      if (s == 0) continue;
      for (int i = 0; i < 4; ++i) sec.v.v.push_back(wall3d_vertex_struct{0.01 * i, 0.02, 0.03, 0, 0.1, 0, 0, 0, 2});
    }
  }
  return list;
}

// Element 1: every optional part, with values no default has.
void fill_everything(ele_struct& e) {
  e.name = "Q1";
  e.type = "My Q";
  e.alias = "quad one";
  e.aux_name = "LINE2";
  e.descrip = "first quad";
  e.key = quadrupole;
  e.sub_key = rbend;
  e.value[1] = 0.5;
  e.value[4] = -1e-300;
  e.value[80] = 42;
  e.old_value = e.value;
  e.a.beta = 12.5;
  e.b.extra[3] = -4;
  e.x.etap = 0.125;
  e.floor.w[0][2] = 0.75;
  e.floor.psi = -0.3;
  e.mat6_orb_in.vec[5] = 1e-3;
  e.ref_orb_out.state = 3;
  e.ref_orb_out.species = 7;
  e.vec0[2] = 3e-4;
  e.mat6[1][4] = 2.5;  // a column-major store must put it back here
  e.c_mat[0][1] = 0.5;
  e.extra_vec[2] = 9;
  e.gamma_c = 0.875;
  e.s_start = 1;
  e.s = 2.25;
  e.ref_time = 7e-9;
  e.n_lord = 2;
  e.ic_first_lord = 1;
  e.ix_parse = 11;
  e.ix_work = -3;
  e.orientation = -1;
  e.is_on = false;
  e.parse_flag = true;
  e.offset_moves_aperture = true;
  e.bookkeeping_state.mat6 = ok_status;
  e.vok_integration_type = 2;
  e.control = std::make_unique<controller_struct>();
  e.control->interpolation = spline;
  e.control->var.allocated = true;
  e.control->var.v = {controller_var1_struct{"K", 1.5, 0.5}, controller_var1_struct{"L", -2, 0}};
  e.control->knot_x.allocated = true;
  e.control->knot_x.v = {-1, 0.5, 2};
  e.ac_kick = std::make_unique<ac_kicker_struct>();
  e.ac_kick->amp_vs_time.allocated = true;
  e.ac_kick->amp_vs_time.v.resize(2);
  e.ac_kick->amp_vs_time.v[1].spline.coeff[3] = 4;
  e.mode3 = std::make_unique<mode3_struct>();
  e.mode3->v[85] = 1.25;
  e.r.emplace();
  e.r->resize({-1, 0, 2}, {0, 1, 3});
  (*e.r)(-1, 1, 3) = 6.5;
  e.custom.allocated = true;
  e.custom.v = {1, 0, 3};
  e.photon = std::make_unique<photon_element_struct>();
  e.photon->surface.curvature_xy[2][5] = 0.5;
  e.photon->surface.grid.type = 2;
  e.photon->surface.grid.pt.resize(-1, 1, 0, 0);
  e.photon->surface.grid.pt(1, 0).E_y = {0, 2};
  e.photon->target.corner[7].r[1] = 3;
  e.photon->material.fhkl_factor = {1, -1};
  e.a_pole.emplace();
  e.b_pole.emplace();
  (*e.b_pole)[21] = 2;
  e.a_pole_elec.emplace();
  e.b_pole_elec.emplace();
  (*e.a_pole_elec)[0] = -1;
  e.taylor[0].term.allocated = true;  // allocated, no terms
  e.taylor[4].ref = 0.5;
  e.taylor[4].term.allocated = true;
  e.taylor[4].term.v = {taylor_term_struct{1.5, {1, 0, 0, 0, 2, 0}}};
  e.spin_taylor[0].term.allocated = true;
  e.spin_taylor[0].term.v = {taylor_term_struct{1, {}}};

  e.cylindrical_map.allocated = true;
  e.cylindrical_map.v.resize(1);
  auto* cyl = new cylindrical_map_term_struct;
  cyl->file = "c.map";
  cyl->term.allocated = true;
  cyl->term.v = {cylindrical_map_term1_struct{{1, 2}, {3, 4}}};
  e.cylindrical_map.v[0].m = 2;
  e.cylindrical_map.v[0].ptr.reset(cyl);
  e.grid_field.allocated = true;
  e.grid_field.v.resize(1);
  auto* grid = new grid_field_pt_struct;
  grid->file = "g.map";
  grid->pt.resize({-2, 0, 1}, {-1, 2, 2});
  grid->pt(-1, 2, 2).b[2] = {0, 5};
  e.grid_field.v[0].geometry = 1;
  e.grid_field.v[0].curved_ref_frame = true;
  e.grid_field.v[0].ptr.reset(grid);
  e.taylor_field.allocated = true;
  e.taylor_field.v.resize(1);
  auto* tf = new taylor_field_plane_struct;
  tf->file = "t.map";
  tf->plane.allocated = true;
  tf->plane.lb = -1;
  tf->plane.v.resize(2);
  tf->plane.v[1].field[2].term.allocated = true;
  tf->plane.v[1].field[2].term.v = {em_taylor_term_struct{0.5, {1, 2}}};
  for (auto& plane : tf->plane.v)
    for (auto& f : plane.field) f.term.allocated = true;
  e.taylor_field.v[0].canonical_tracking = true;
  e.taylor_field.v[0].ptr.reset(tf);
}

// Two branches. Main line: 1 has everything, a map record shared with 2 and
// branch 1's element 1 (n_link 3), and a wall shared with 2 (n_link 2);
// 3 has an equal wall of its own and another record under the same file
// name; 4 a wall equal but for its thickness; 5 a Detector with grid
// points. Branch 1, element 2: the shared map record again.
struct rich_lattice {
  lat_struct lat;
  cartesian_map_term_struct* shared = nullptr;
  rich_lattice() {
    make_shape(lat, 5, 2);
    fill_everything(at(lat, 0, 1));
    shared = cart_record("a.map", 3, 0.5);
    add_cart(at(lat, 0, 1), shared);
    add_cart(at(lat, 0, 2), shared);
    add_cart(at(lat, 1, 2), shared);
    add_cart(at(lat, 0, 3), cart_record("a.map", 1, -0.5));
    wall3d_list* wall = make_walls({0, 3, 1}, 0.01, 2);
    at(lat, 0, 1).wall3d.reset(wall);
    at(lat, 0, 2).wall3d.reset(wall);
    at(lat, 0, 3).wall3d.reset(make_walls({0, 3, 1}, 0.01, 1));
    at(lat, 0, 4).wall3d.reset(make_walls({0, 3, 1}, 0.02, 1));
    ele_struct& det = at(lat, 0, 5);
    det.key = detector;
    det.photon = std::make_unique<photon_element_struct>();
    det.photon->surface.grid.pt.resize(1, 2, 1, 3);
    det.photon->surface.grid.pt(2, 3).n_photon = 4;
    for (int ib : {0, 1})
      for (int ie = 0; ie <= *lat.branch[static_cast<std::size_t>(ib)].n_ele_max; ++ie) {
        at(lat, ib, ie).name = std::string("E").append(std::to_string(ib)).append(std::to_string(ie));
        at(lat, ib, ie).value[2] = ie + 0.5;
        at(lat, ib, ie).old_value = at(lat, ib, ie).value;
      }
  }
  ~rich_lattice() { deallocate_lat_pointers(lat); }
};

// Element records of every branch, in the file's order; returns the offset
// of each element's first record (by branch).
std::vector<std::vector<std::size_t>> write_elements(const std::string& path, lat_struct& lat) {
  digested_writer_struct w;
  w.lat = &lat;
  w.unit = open_unformatted(path, true);
  std::vector<std::vector<std::size_t>> starts(lat.branch.size());
  for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
    w.ix_branch = static_cast<int>(ib);
    w.wake_list.clear();
    for (int ie = 0; ie <= *lat.branch[ib].n_ele_max; ++ie) {
      record_io::flush_unit(w.unit);
      starts[ib].push_back(static_cast<std::size_t>(fs::file_size(path)));
      write_this_ele(lat.branch[ib].ele[ie], w);
    }
  }
  record_io::close_unit(w.unit);
  EXPECT_TRUE(w.ok);
  return starts;
}

// Reads them back into a lattice of the same shape; false at the first
// element refused.
bool read_elements(const std::string& path, lat_struct& lat, int n0, int n1) {
  make_shape(lat, n0, n1);
  digested_reader_struct r;
  r.lat = &lat;
  r.unit = open_unformatted(path, false);
  r.left = static_cast<long long>(fs::file_size(path));
  for (int ib : {0, 1}) {
    r.ix_branch = ib;
    for (int ie = 0; ie <= (ib == 0 ? n0 : n1); ++ie) {
      bool err = true;
      read_this_ele(at(lat, ib, ie), ie, err, r);
      if (err) {
        EXPECT_FALSE(record_io::unit_is_open(r.unit)) << "a refused record closes the file";
        return false;
      }
    }
  }
  EXPECT_EQ(r.left, 0);
  record_io::close_unit(r.unit);
  return true;
}

class DigestedFile : public test_support::MessageCapture {
 protected:
  static void expect_digested_file_kept(const std::string& lat_file, const std::string& digested);
  void SetUp() override {
    MessageCapture::SetUp();
    saved_com_ = kesp_com;
  }
  void TearDown() override {
    kesp_com = saved_com_;
    MessageCapture::TearDown();
  }
  kesp_common_struct saved_com_;
};

// ---------------------------------------------------------------- name

TEST(DigestedFileName, FullPathUseLineAndVersion) {
  struct name_case {
    std::string lat_file, use_line, digested, full;
  };
  const std::string cwd = fs::current_path().string();
  const std::string v = ".digested232";
  for (const name_case& c : std::vector<name_case>{
           {"/w/ring.lat", "", "/w/ring.lat" + v, "/w/ring.lat"},
           {"/w/ring.lat", "RING", "/w/ring.lat.RING" + v, "/w/ring.lat"},
           {"/w/ring.lat", "   ", "/w/ring.lat" + v, "/w/ring.lat"},
           {"/w/sub/../ring.lat", "Ring", "/w/ring.lat.Ring" + v, "/w/ring.lat"},
           {"ring.lat", "", cwd + "/ring.lat" + v, cwd + "/ring.lat"},
       }) {
    std::string digested, full;
    form_digested_kesp_file_name(c.lat_file, digested, &full, c.use_line);
    EXPECT_EQ(digested, c.digested) << c.lat_file << " " << c.use_line;
    EXPECT_EQ(full, c.full) << c.lat_file;
  }
}

// Whole at any length: the name is never cut, nor given up for its length.
TEST(DigestedFileName, NamesAreWholeAtAnyLength) {
  for (const std::size_t n : {170u, 190u, 1000u, 4000u}) {
    std::string digested = "x";
    const std::string dir = "/" + std::string(n, 'd') + "/";
    form_digested_kesp_file_name(dir + "ring.lat", digested, nullptr, "LONG_LINE");
    EXPECT_EQ(digested, dir + "ring.lat.LONG_LINE.digested" + std::to_string(digested_file_version)) << n;
  }
}

// ------------------------------------------------------------------ sum

// Bytes added in any pieces give the sum of the whole; a change of any one
// bit changes it.
TEST(DigestedSum, AnyPiecesGiveTheWholeSumAndEveryBitFlipIsSeen) {
  std::vector<char> bytes(101);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 5);
  const std::uint64_t whole = sum_in_pieces(bytes, bytes.size());
  for (std::size_t piece : {1u, 3u, 8u, 31u, 32u, 33u}) EXPECT_EQ(sum_in_pieces(bytes, piece), whole) << piece;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<char> flipped = bytes;
      flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
      EXPECT_NE(sum_in_pieces(flipped, 7), whole) << "byte " << i << " bit " << bit;
    }
  // Zeros added at the end are bytes too.
  std::vector<char> longer = bytes;
  longer.push_back(0);
  EXPECT_NE(sum_in_pieces(longer, 5), whole);
}

// ---------------------------------------------------------------- walls

TEST_F(DigestedFile, WallRecordsRoundTripEmptyWallsIncluded) {
  const std::string path = test_support::temp_path("walls.bin");
  // A wall without sections between two others must not shift the rest.
  wall3d_list* walls = make_walls({1, 0, 3}, 0.5, 1);
  (*walls)[1].opaque_material = "Pb";
  {
    digested_writer_struct w;
    w.unit = open_unformatted(path, true);
    write_this_wall3d(walls, true, w);
    write_this_wall3d(walls, false, w);
    write_this_wall3d(nullptr, true, w);
    record_io::close_unit(w.unit);
  }
  // WN, then 3 x WH, 1 + 3 sections, 2 x 4 vertices (none in first
  // sections), then two records WN = 0.
  const std::vector<char> bytes = slurp(path);
  EXPECT_EQ(record_offsets(bytes).size(), 1u + 3 + 4 + 8 + 2);

  digested_reader_struct r;
  r.unit = open_unformatted(path, false);
  r.left = static_cast<long long>(bytes.size());
  link_ptr<wall3d_list> back;
  bool err = true;
  read_this_wall3d(back, err, r);
  ASSERT_FALSE(err);
  ASSERT_TRUE(back);
  EXPECT_TRUE(eq_wall3d_list(*walls, *back)) << "walls read back differ";
  EXPECT_TRUE((*back)[2].section(1).v.allocated) << "a section without vertices reads back allocated and empty";
  EXPECT_EQ((*back)[2].section(1).v.size(), 0);
  for (int k = 0; k < 2; ++k) {
    link_ptr<wall3d_list> none;
    read_this_wall3d(none, err, r);
    EXPECT_FALSE(err);
    EXPECT_FALSE(none);
  }
  EXPECT_EQ(r.left, 0);
  record_io::close_unit(r.unit);
  unlink_wall3d(back);
  link_ptr<wall3d_list> own(walls);
  unlink_wall3d(own);
}

TEST_F(DigestedFile, WallRecordsSeventeenForThreeSectionsOfFourVertices) {
  const std::string path = test_support::temp_path("wall17.bin");
  auto walls = std::make_unique<wall3d_list>(1);
  (*walls)[0].section.allocated = true;
  (*walls)[0].section.v.resize(3);
  for (auto& s : (*walls)[0].section.v) {
    s.v.allocated = true;
    s.v.v.resize(4);
  }
  digested_writer_struct w;
  w.unit = open_unformatted(path, true);
  write_this_wall3d(walls.get(), true, w);
  record_io::close_unit(w.unit);
  EXPECT_EQ(record_offsets(slurp(path)).size(), 17u);
}

// ------------------------------------------------------------- elements

TEST_F(DigestedFile, ElementRecordsRoundTripWithSharedParts) {
  const std::string path = test_support::temp_path("eles.bin");
  rich_lattice src;
  write_elements(path, src.lat);
  EXPECT_TRUE(captured().empty()) << captured();

  lat_struct back;
  ASSERT_TRUE(read_elements(path, back, 5, 2)) << captured();
  // Everything but the walls' link counts (checked below) as it was.
  for (int ib : {0, 1})
    for (int ie : {0, 1, 2, 3, 4, 5}) {
      if ((ib == 1 && ie > 2) || (ib == 0 && ie == 5)) continue;  // the Detector: below
      ele_struct& a = at(src.lat, ib, ie);
      ele_struct& b = at(back, ib, ie);
      EXPECT_EQ(static_cast<bool>(a.wall3d), static_cast<bool>(b.wall3d));
      if (a.wall3d && b.wall3d) {
        wall3d_list wa = *a.wall3d, wb = *b.wall3d;
        for (auto& w : wa) w.n_link = 1;
        for (auto& w : wb) w.n_link = 1;
        EXPECT_TRUE(eq_wall3d_list(wa, wb)) << "wall of " << ib << "." << ie;
      }
      link_ptr<wall3d_list> wall_a = std::move(a.wall3d), wall_b = std::move(b.wall3d);
      EXPECT_TRUE(eq_ele(a, b)) << "element " << ib << "." << ie;
      a.wall3d = std::move(wall_a);
      b.wall3d = std::move(wall_b);
    }

  // One record for the three maps that shared one, link count kept.
  const auto* rec = at(back, 0, 1).cartesian_map(1).ptr.get();
  EXPECT_EQ(at(back, 0, 2).cartesian_map(1).ptr.get(), rec);
  EXPECT_EQ(at(back, 1, 2).cartesian_map(1).ptr.get(), rec);
  EXPECT_EQ(rec->n_link, 3);
  // The same file name on another record is other data.
  EXPECT_NE(at(back, 0, 3).cartesian_map(1).ptr.get(), rec);
  EXPECT_EQ(at(back, 0, 3).cartesian_map(1).ptr->term(1).coef, -0.5);
  EXPECT_EQ(at(back, 0, 3).cartesian_map(1).ptr->n_link, 1);

  // Equal walls are stored once: 3's own equal wall comes back shared;
  // 4's differs in thickness and stays apart.
  const wall3d_list* wall = at(back, 0, 1).wall3d.get();
  EXPECT_EQ(at(back, 0, 2).wall3d.get(), wall);
  EXPECT_EQ(at(back, 0, 3).wall3d.get(), wall);
  EXPECT_EQ((*wall)[0].n_link, 3);
  ASSERT_TRUE(at(back, 0, 4).wall3d);
  EXPECT_NE(at(back, 0, 4).wall3d.get(), wall);
  EXPECT_EQ((*at(back, 0, 4).wall3d)[2].thickness, 0.02);

  // A Detector keeps its grid bounds, not its points.
  const auto& pts = at(back, 0, 5).photon->surface.grid.pt;
  EXPECT_EQ(pts.lb, (std::array<int, 2>{1, 1}));
  EXPECT_EQ(pts.ub, (std::array<int, 2>{2, 3}));
  EXPECT_EQ(pts(2, 3).n_photon, 0);
  deallocate_lat_pointers(back);
}

TEST_F(DigestedFile, BlankMapFileNameIsReportedAndNamed) {
  const std::string path = test_support::temp_path("blank.bin");
  lat_struct lat;
  make_shape(lat, 3, 0);
  add_cart(at(lat, 0, 3), cart_record("", 1, 1));
  write_elements(path, lat);
  EXPECT_NE(captured().find("CARTESIAN_MAP FILE REFERENCE IS BLANK!!??. PLEASE REPORT THIS."), std::string::npos);
  EXPECT_EQ(at(lat, 0, 3).cartesian_map(1).ptr->file, "031");  // branch 0, element 3, map 1
  lat_struct back;
  ASSERT_TRUE(read_elements(path, back, 3, 0));
  EXPECT_EQ(at(back, 0, 3).cartesian_map(1).ptr->file, "031");
  deallocate_lat_pointers(lat);
  deallocate_lat_pointers(back);
}

// Header items of the wake: NLS, NSL, NSR, NLR (minus the index of an
// equal wake of the same branch).
TEST_F(DigestedFile, WakesStoredOncePerBranch) {
  const std::string path = test_support::temp_path("wakes.bin");
  lat_struct lat;
  make_shape(lat, 4, 1);
  const auto make_wake = [](double amp) {
    std::unique_ptr<wake_struct> wk;
    init_wake(wk, 1, 0, 2, 1);
    wk->sr_long.mode(1) = wake_sr_mode_struct{amp, 1, 2, 3};
    return wk;
  };
  at(lat, 0, 1).wake = make_wake(1);
  at(lat, 0, 2).wake = make_wake(1);
  at(lat, 0, 3).wake = make_wake(2);
  at(lat, 0, 4).wake = std::make_unique<wake_struct>();  // no lists: no wake
  at(lat, 0, 4).wake->lr_freq_spread = 0.1;
  at(lat, 1, 1).wake = make_wake(1);
  const auto starts = write_elements(path, lat);
  const std::vector<char> b = slurp(path);
  const auto items = [&](int ib, int ie) {
    const std::size_t h = starts[static_cast<std::size_t>(ib)][static_cast<std::size_t>(ie)] + 4;
    return std::array<int, 4>{int_at(b, h + 4 * 5), int_at(b, h + 4 * 19), int_at(b, h + 4 * 20),
                              int_at(b, h + 4 * 21)};
  };
  const std::array<int, 4> whole{1, 1, 0, 2};
  EXPECT_EQ(items(0, 1), whole);
  EXPECT_EQ(items(0, 2), (std::array<int, 4>{0, 0, 0, -1}));
  EXPECT_EQ(items(0, 3), whole);
  EXPECT_EQ(items(0, 4), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(items(1, 1), whole) << "a wake of another branch is written in full";
  // W1..W5, two W6 records for the one spline, W7.
  const auto rec = record_offsets(b);
  const auto n_records = [&](int ie) {
    return std::count_if(rec.begin(), rec.end(), [&](std::size_t o) {
      return o >= starts[0][static_cast<std::size_t>(ie)] && o < starts[0][static_cast<std::size_t>(ie) + 1];
    });
  };
  EXPECT_EQ(n_records(1) - n_records(2), 8);

  // Read back, every wake equals the one written; the one without lists is none.
  lat_struct back;
  ASSERT_TRUE(read_elements(path, back, 4, 1)) << captured();
  for (auto [ib, ie] : {std::pair{0, 1}, {0, 2}, {0, 3}, {1, 1}}) {
    ASSERT_TRUE(at(back, ib, ie).wake) << ib << " " << ie;
    EXPECT_TRUE(*at(back, ib, ie).wake == *at(lat, ib, ie).wake) << ib << " " << ie;
  }
  EXPECT_EQ(at(back, 0, 3).wake->sr_long.mode(1).amp, 2);
  EXPECT_FALSE(at(back, 0, 4).wake);
  deallocate_lat_pointers(lat);
  deallocate_lat_pointers(back);
}

// A damaged element stream is refused with the element's message.
TEST_F(DigestedFile, DamagedElementRecordsAreRefused) {
  const std::string path = test_support::temp_path("damaged.bin");
  rich_lattice src;
  const auto starts = write_elements(path, src.lat);
  const std::vector<char> good = slurp(path);
  // Element 2 of the main line: H, S, A0, A1, the old values, then its map
  // header and the reference record (no controller, no AC kicker).
  const std::vector<std::size_t> rec = record_offsets(good);
  const std::size_t h2 = starts[0][2];
  const auto rec_index = std::find(rec.begin(), rec.end(), h2) - rec.begin();
  const std::size_t ref2 = rec[static_cast<std::size_t>(rec_index) + 6];
  ASSERT_EQ(int_at(good, ref2 + 4), 1) << "the reference record of element 2 points at element 1";
  ASSERT_EQ(int_at(good, h2 + 4 + 4 * 22), -1) << "its wall is element 1's";
  // Element 1's wall record ends right before element 2: WN, 3 walls, 4
  // sections, 8 vertices.
  const std::size_t wn1 = rec[static_cast<std::size_t>(rec_index) - 16];
  ASSERT_EQ(int_at(good, wn1 + 4), 3);

  struct damage {
    std::string what;
    std::size_t pos;
    std::int32_t value;
    std::string line;
  };
  const std::string e2 = "CANNOT READ ELEMENT # 2";
  const std::string v2 = "CANNOT READ VALUES OF ELEMENT # 2";
  for (const damage& d : std::vector<damage>{
           {"map count -5", h2 + 4 + 4 * 24, -5, e2},
           {"map count 2^31-1", h2 + 4 + 4 * 24, INT32_MAX, e2},
           {"Taylor term count -5", h2 + 4 + 4 * 8, -5, e2},
           {"controller count 2^31-1", h2 + 4 + 4 * 23, INT32_MAX, e2},
           {"map of an element not read yet", ref2 + 4, 3, v2},
           {"map of a later branch", ref2 + 8, 1, v2},
           {"map index beyond its list", ref2 + 12, 2, v2},
           {"wall count -5", wn1 + 4, -5, "CANNOT READ WALL3D N_WALL_SECTION NUMBER"},
           {"wall count 2^31-1", wn1 + 4, INT32_MAX, "CANNOT READ WALL3D N_WALL_SECTION NUMBER"},
           {"section count 2^31-1", wn1 + 12 + 4, INT32_MAX, "CANNOT READ WALL3D N_WALL_SECTION NUMBER"},
           {"wall of an element not read yet", h2 + 4 + 4 * 22, -4, "WALL3D: NO EARLIER WALL AT THE REFERENCE"},
           {"wall of an element without a wall", h2 + 4 + 4 * 22, -0x7fffffff, "WALL3D: NO EARLIER WALL AT THE REFERENCE"},
           // A reference of INT32_MIN has no negation: it names no element.
           {"wall reference INT32_MIN", h2 + 4 + 4 * 22, INT32_MIN, "WALL3D: NO EARLIER WALL AT THE REFERENCE"},
           {"wake reference INT32_MIN", h2 + 4 + 4 * 21, INT32_MIN, "CANNOT READ WAKE%LR FOR ELEMENT: E02"},
       }) {
    std::vector<char> bad = good;
    set_int(bad, d.pos, d.value);
    spill(path, bad);
    sim_utils::out_io_buffer_reset();
    lat_struct back;
    EXPECT_FALSE(read_elements(path, back, 5, 2)) << d.what;
    // The one note, naming the record of element 2 and why.
    const std::string out = captured();
    EXPECT_NE(out.find("NOTE: DIGESTED FILE UNREADABLE (A RECORD DOES NOT FIT THE LATTICE):"), std::string::npos)
        << d.what << ":\n" << out;
    EXPECT_NE(out.find(" OF BRANCH 0): " + d.line), std::string::npos) << d.what << ":\n" << out;
    EXPECT_EQ(out.find("ERROR READING"), std::string::npos) << d.what << ":\n" << out;
    deallocate_lat_pointers(back);
  }
}

// One code of element 1's records changed to one that fits no table, or its
// table but not the element: the element is refused with the one note,
// naming the record and the field.
TEST_F(DigestedFile, ElementCodesThatDoNotFitAreRefused) {
  const std::string path = test_support::temp_path("codes.bin");
  rich_lattice src;
  ele_struct& e1 = at(src.lat, 0, 1);
  ele_struct& e4 = at(src.lat, 0, 4);
  ASSERT_EQ(e1.key, quadrupole);
  struct code_case {
    std::string what;
    std::function<int&()> field;
    int bad;
    std::string said;
  };
  for (const code_case& c : std::vector<code_case>{
           {"a negative harmonic", [&]() -> int& { return e1.cylindrical_map(1).harmonic; }, -1,
            "CYLINDRICAL_MAP HARMONIC = -1"},
           {"a harmonic on a quadrupole", [&]() -> int& { return e1.cylindrical_map(1).harmonic; }, 2,
            "CYLINDRICAL_MAP HARMONIC = 2: NOT AN RF ELEMENT"},
           {"an anchor point of no name", [&]() -> int& { return e1.cylindrical_map(1).ele_anchor_pt; }, 0,
            "CYLINDRICAL_MAP ELE_ANCHOR_PT = 0"},
           {"a grid geometry of no name", [&]() -> int& { return e1.grid_field(1).geometry; }, 3,
            "GRID_FIELD GEOMETRY = 3"},
           {"a grid field type of no name", [&]() -> int& { return e1.grid_field(1).field_type; }, 0,
            "GRID_FIELD FIELD_TYPE = 0"},
           {"a grid harmonic on a quadrupole", [&]() -> int& { return e1.grid_field(1).harmonic; }, 1,
            "GRID_FIELD HARMONIC = 1: NOT AN RF ELEMENT"},
           {"a grid master parameter past the attributes", [&]() -> int& { return e1.grid_field(1).master_parameter; },
            num_ele_attrib + 1, "GRID_FIELD MASTER_PARAMETER"},
           {"a Taylor field anchor point of no name", [&]() -> int& { return e1.taylor_field(1).ele_anchor_pt; }, 4,
            "TAYLOR_FIELD ELE_ANCHOR_PT = 4"},
           {"a Cartesian field type of no name", [&]() -> int& { return e1.cartesian_map(1).field_type; }, 4,
            "CARTESIAN_MAP FIELD_TYPE = 4"},
           // Element 4's wall is its own (element 1's is shared and equal to 3's).
           {"a wall type of no name", [&]() -> int& { return (*e4.wall3d)[0].type; }, 3, "WALL TYPE = 3"},
           {"a wall anchor point of no name", [&]() -> int& { return (*e4.wall3d)[0].ele_anchor_pt; }, 0,
            "WALL ELE_ANCHOR_PT = 0"},
           {"a tracking method the quadrupole does not have", [&]() -> int& { return e1.tracking_method; }, static_k,
            "TRACKING_METHOD = 11: NOT A METHOD OF A Quadrupole"},
           // The read gives the standard method way for runge_kutta: a file of
           // before is parsed again.
           {"the standard method of a quadrupole whose field is its map", [&]() -> int& { return e1.field_calc; },
            fieldmap, "TRACKING_METHOD = 1: NOT A METHOD OF A Quadrupole"},
       }) {
    write_elements(path, src.lat);
    const std::vector<char> good = slurp(path);
    {
      lat_struct back;
      ASSERT_TRUE(read_elements(path, back, 5, 2)) << c.what << ": the records as written\n" << captured();
      deallocate_lat_pointers(back);
    }
    int& f = c.field();
    const int kept = f;
    f = c.bad;
    write_elements(path, src.lat);
    f = kept;
    const std::vector<char> changed = slurp(path);
    ASSERT_EQ(good.size(), changed.size()) << c.what;
    std::vector<std::size_t> at_bytes;
    for (std::size_t i = 0; i < good.size(); ++i)
      if (good[i] != changed[i]) at_bytes.push_back(i);
    ASSERT_FALSE(at_bytes.empty()) << c.what;
    ASSERT_LT(at_bytes.back() - at_bytes.front(), 4u) << c.what << ": one field";
    spill(path, changed);
    sim_utils::out_io_buffer_reset();
    lat_struct back;
    EXPECT_FALSE(read_elements(path, back, 5, 2)) << c.what;
    const std::string out = captured();
    EXPECT_NE(out.find("NOTE: DIGESTED FILE UNREADABLE (A RECORD DOES NOT FIT THE LATTICE):"), std::string::npos)
        << c.what << ":\n" << out;
    EXPECT_NE(out.find(" OF BRANCH 0): " + c.said), std::string::npos) << c.what << ":\n" << out;
    deallocate_lat_pointers(back);
  }
}

// ---------------------------------------------------------------- file

// A small complete lattice with its sources; names of the files written.
struct file_scene {
  std::string dir, lat_file, other_file, digested;
  parse_settings_struct settings;
  file_scene() {
    dir = test_support::test_temp_dir().string();
    lat_file = dir + "/ring.lat";
    other_file = dir + "/cell.lat";
    std::ofstream(lat_file) << "call, file = cell.lat\n";
    std::ofstream(other_file) << "q: quadrupole, l = 1\n";
    std::string full;
    form_digested_kesp_file_name(lat_file, digested, &full);
  }
  void write(lat_struct& lat, bool& err) {
    sim_utils::bounded_array<std::string> names;
    names.allocated = true;
    names.v = {lat_file, "!PRINT:first note", other_file, "!PRINT:second note"};
    write_digested_kesp_file(digested, lat, 4, &names, settings, err);
  }
};

void fill_file_lattice(lat_struct& lat) {
  make_shape(lat, 3, 1);
  lat.version = digested_file_version;
  lat.use_name = "RING";
  // Longer than any fixed field: a title is kept whole.
  lat.title = "a ring " + std::string(120, 't');
  lat.input_file_name = "/w/ring.lat";
  lat.param.particle = sim_utils::antimuon;
  lat.param.t1_no_rf[5][0] = 3;
  lat.param.beam_init.distribution_type[1] = "KV";
  lat.param.beam_init.species = "muon";
  lat.b.tune = 0.25;
  lat.n_ele_track = 2;
  lat.constant.allocated = true;
  lat.constant.v = {expression_atom_struct{"ALPHA", 3, 0.5}};
  lat.custom.allocated = true;  // allocated, no entries
  lat.pre_tracker.input_file = "pre.in";
  lat.branch[0].name = "MAIN";
  lat.branch[1].name = "INJ";
  lat.branch[1].ix_from_ele = 2;
  lat.branch[1].param->n_part = 1e10;
  lat.branch[1].wall3d.reset(make_walls({2}, 0.1, 1));
  lat.n_control_max = 2;
  reallocate_control(lat, 10);
  lat.control(1).value = 2;
  lat.control(1).stack.allocated = true;
  // A variable and a unary minus: an expression the reader can evaluate.
  lat.control(1).stack.v = {expression_atom_struct{"K1", expr_variable, 1.5}, expression_atom_struct{"", expr_unary_minus, 0}};
  lat.control(1).lord = {3, 0};
  lat.control(1).slave = {1, 1};
  lat.control(1).attribute = "K1";
  lat.control(1).ix_attrib = 4;
  lat.control(2).lord = {3, 0};
  lat.control(2).slave = {2, 0};
  lat.control(2).y_knot.allocated = true;
  lat.control(2).y_knot.v = {1, 2, 3};
  lat.n_ic_max = 2;
  lat.ic(1) = 2;
  lat.ic(2) = 1;
  lat.beam_start.vec[0] = 1e-3;
  lat.absolute_time_tracking = true;
  fill_everything(at(lat, 0, 1));
  at(lat, 1, 1).name = "INJ1";
}

// The lattice of fill_file_lattice made one the parser's sanity check
// takes, as the reader asks of a file for the parser: element 3 an overlay
// lord of elements 1 and 2 (minor slaves), each in its lord list, Q1's fringe type and
// surface grid steps set.
void make_sane(lat_struct& lat) {
  ele_struct& q1 = at(lat, 0, 1);
  q1.value[fringe_type] = 2;
  q1.photon->surface.grid.dr = {0.1, 0.1};
  ele_struct& lord = at(lat, 0, 3);
  lord.key = overlay;
  lord.lord_status = overlay_lord;
  lord.n_slave = 2;
  lord.ix_first_slave = 1;
  lat.control(1).slave = {1, 0};
  lat.control(2).slave = {2, 0};
  for (int i = 1; i <= 2; ++i) {
    ele_struct& slave = at(lat, 0, i);
    slave.slave_status = minor_slave;
    slave.n_lord = 1;
    slave.n_lord_overlap = 0;
    slave.ic_first_lord = i;
    lat.ic(i) = i;
  }
}

// The lattice of fill_file_lattice written as the scene's file; false when
// the write failed.
bool write_filled(file_scene& scene, lat_struct& lat) {
  fill_file_lattice(lat);
  bool err = true;
  scene.write(lat, err);
  return !err;
}

void expect_same_lattice(const lat_struct& a, const lat_struct& b) {
  EXPECT_EQ(b.use_name, a.use_name);
  EXPECT_EQ(b.title, a.title);
  EXPECT_EQ(b.input_file_name, a.input_file_name);
  EXPECT_TRUE(b.param == a.param);
  EXPECT_TRUE(b.b == a.b);
  EXPECT_EQ(b.n_ele_track, a.n_ele_track);
  EXPECT_EQ(b.n_ele_max, a.n_ele_max);
  ASSERT_EQ(b.constant.size(), a.constant.size());
  EXPECT_TRUE(eq_expression_atom(a.constant(1), b.constant(1)));
  EXPECT_TRUE(b.custom.allocated);
  EXPECT_EQ(b.custom.size(), 0);
  EXPECT_EQ(b.pre_tracker.input_file, "pre.in");
  EXPECT_EQ(b.absolute_time_tracking, true);
  ASSERT_EQ(b.branch.size(), 2u);
  EXPECT_EQ(b.branch[0].name, "MAIN");
  EXPECT_EQ(b.branch[1].name, "INJ");
  EXPECT_EQ(b.branch[1].ix_from_ele, 2);
  EXPECT_EQ(*b.branch[1].n_ele_max, 1);
  EXPECT_TRUE(*b.branch[1].param == *a.branch[1].param);
  ASSERT_TRUE(b.branch[1].wall3d);
  EXPECT_TRUE(eq_wall3d_list(*a.branch[1].wall3d, *b.branch[1].wall3d));
  EXPECT_FALSE(b.branch[0].wall3d);
  for (int c : {1, 2}) EXPECT_TRUE(eq_control(a.control(c), b.control(c))) << "control " << c;
  EXPECT_EQ(b.n_control_max, 2);
  for (int i : {1, 2}) EXPECT_EQ(b.ic(i), a.ic(i)) << "ic " << i;
  EXPECT_TRUE(b.beam_start == a.beam_start);
  EXPECT_TRUE(eq_ele(at(const_cast<lat_struct&>(a), 0, 1), at(const_cast<lat_struct&>(b), 0, 1)));
  EXPECT_EQ(b.branch[1].ele[1].name, "INJ1");
}

TEST_F(DigestedFile, FileRoundTripRestoresLatticeSettingsAndNotes) {
  IN_CHILD({
    file_scene scene;
    lat_struct lat;
    fill_file_lattice(lat);
    make_sane(lat);
    scene.settings.default_ds_step = true;
    kesp_com.default_ds_step = 0.7;
    kesp_com.max_aperture_limit = 5;
    bool err = true;
    scene.write(lat, err);
    ASSERT_FALSE(err) << captured();

    kesp_com.default_ds_step = 0.2;
    kesp_com.max_aperture_limit = 1000;
    sim_utils::out_io_buffer_reset();
    lat_struct back;
    int version = 0;
    read_digested_kesp_file(scene.digested, back, version, err, true);
    ASSERT_FALSE(err) << captured();
    EXPECT_EQ(version, 232);
    expect_same_lattice(lat, back);
    EXPECT_EQ(kesp_com.default_ds_step, 0.7) << "a setting the lattice file made";
    EXPECT_EQ(kesp_com.max_aperture_limit, 1000) << "a setting it did not make";
    const std::string out = captured();
    const auto first = out.find("Print Message in Lattice File: first note");
    const auto second = out.find("Print Message in Lattice File: second note");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_EQ(out.find("NOTE"), std::string::npos) << out;
    deallocate_lat_pointers(lat);
    deallocate_lat_pointers(back);
  });
}

// A read starts the Taylor library at a total energy of 1e12 eV, where the
// parse takes 1000 times the rest energy: the energy is provisional, every
// fibre takes its element's own when it is made.
TEST_F(DigestedFile, AReadStartsTheTaylorLibraryAtATeraElectronVolt) {
  IN_CHILD({
    file_scene scene;
    lat_struct lat;
    fill_file_lattice(lat);
    make_sane(lat);
    bool err = true;
    scene.write(lat, err);
    ASSERT_FALSE(err) << captured();
    // As a parse of a muon lattice leaves it.
    set_vok(1000 * sim_utils::mass_of(sim_utils::antimuon), sim_utils::antimuon);
    lat_struct back;
    int version = 0;
    read_digested_kesp_file(scene.digested, back, version, err, true);
    ASSERT_FALSE(err) << captured();
    EXPECT_DOUBLE_EQ(vok::mad_like::energy, 1e12 * 1e-9);
    deallocate_lat_pointers(lat);
    deallocate_lat_pointers(back);
  });
}

// The lattice files' settings are codes too: a Taylor order the library
// refuses makes the file unreadable, named by its record.
TEST_F(DigestedFile, ASettingOfATaylorOrderTheLibraryRefusesIsRefused) {
  IN_CHILD({
    file_scene scene;
    lat_struct lat;
    fill_file_lattice(lat);
    const int order = largest_taylor_order() + 1;
    kesp_com.taylor_order = order;
    bool err = true;
    scene.write(lat, err);
    ASSERT_FALSE(err) << captured();
    kesp_com.taylor_order = 0;
    sim_utils::out_io_buffer_reset();
    lat_struct back;
    int version = 0;
    read_digested_kesp_file(scene.digested, back, version, err, true);
    EXPECT_TRUE(err);
    const std::string out = captured();
    EXPECT_NE(out.find("NOTE: DIGESTED FILE UNREADABLE (A RECORD DOES NOT FIT THE LATTICE):"), std::string::npos) << out;
    EXPECT_NE(out.find(": KESP_COM TAYLOR_ORDER = " + std::to_string(order)), std::string::npos) << out;
    EXPECT_EQ(kesp_com.taylor_order, 0) << "nothing taken from the file";
    deallocate_lat_pointers(lat);
    deallocate_lat_pointers(back);
  });
}

TEST_F(DigestedFile, ChangedSourcesMakeTheFileStale) {
  IN_CHILD({
    struct change {
      std::string what;
      std::function<void(file_scene&)> apply;
      std::string note;
    };
    for (const change& c : std::vector<change>{
             {"touched", [](file_scene& s) {
                fs::last_write_time(s.other_file, fs::last_write_time(s.other_file) + std::chrono::seconds(10));
              },
              "NOTE: DIGESTED FILE OUT OF DATE."},
             {"both touched", [](file_scene& s) {
                for (const std::string& f : {s.lat_file, s.other_file})
                  fs::last_write_time(f, fs::last_write_time(f) - std::chrono::seconds(10));
              },
              "NOTE: DIGESTED FILE OUT OF DATE."},
             {"resized, same time", [](file_scene& s) {
                const auto t = fs::last_write_time(s.other_file);
                std::ofstream(s.other_file, std::ios::app) << "! longer\n";
                fs::last_write_time(s.other_file, t);
              },
              "NOTE: DIGESTED FILE OUT OF DATE."},
             {"rewritten within the second, same size", [](file_scene& s) {
                const auto t = fs::last_write_time(s.other_file);
                std::ofstream(s.other_file) << "q: quadrupole, l = 2\n";
                fs::last_write_time(s.other_file, t);
              },
              "NOTE: DIGESTED FILE OUT OF DATE (LATTICE FILE CONTENTS CHANGED):"},
             {"removed", [](file_scene& s) { fs::remove(s.other_file); }, "NOTE: DIGESTED FILE OUT OF DATE."},
             {"digested file copied over", [](file_scene& s) {
                const std::string tmp = s.digested + ".tmp";
                fs::copy_file(s.digested, tmp);
                fs::rename(tmp, s.digested);
              },
              " NOTE: MOVED DIGESTED FILE."},
         }) {
      file_scene scene;
      lat_struct lat;
      fill_file_lattice(lat);
      scene.settings.default_ds_step = true;
      kesp_com.default_ds_step = 0.7;
      bool err = true;
      scene.write(lat, err);
      ASSERT_FALSE(err) << c.what;
      c.apply(scene);
      kesp_com.default_ds_step = 0.2;
      sim_utils::out_io_buffer_reset();
      lat_struct back;
      int version = 0;
      read_digested_kesp_file(scene.digested, back, version, err, true);
      EXPECT_TRUE(err) << c.what;
      const std::string out = captured();
      const auto note = out.find(c.note);
      EXPECT_NE(note, std::string::npos) << c.what << ":\n" << out;
      EXPECT_EQ(out.find("NOTE", note + c.note.size()), std::string::npos) << c.what << ": one note only\n" << out;
      EXPECT_EQ(out.find("Print Message"), std::string::npos) << c.what;
      EXPECT_EQ(kesp_com.default_ds_step, 0.2) << c.what << ": a stale file restores no setting";
      EXPECT_EQ(back.n_ele_max, 3) << c.what << ": read through to the end";
      // Without the parser's check the file is taken as it is.
      if (c.what != "removed") {
        read_digested_kesp_file(scene.digested, back, version, err, false);
        EXPECT_FALSE(err) << c.what;
      }
      deallocate_lat_pointers(lat);
      deallocate_lat_pointers(back);
      fs::remove_all(scene.dir);
    }
  });
}

TEST_F(DigestedFile, OtherVersionsAreRefusedAndReported) {
  IN_CHILD({
    file_scene scene;
    lat_struct lat;
    ASSERT_TRUE(write_filled(scene, lat)) << captured();
    bool err = true;
    std::vector<char> bytes = slurp(scene.digested);
    ASSERT_EQ(int_at(bytes, 8), 232);
    // A file of the last version before the names as written and the sums of
    // the bytes read.
    for (const auto& [version, line] : std::vector<std::pair<int, std::string>>{
             {231, "DIGESTED FILE VERSION OUT OF DATE 232 > 231"},
             {233, "GREATER THAN VERSION OF THIS PROGRAM: 232"}}) {
      set_int(bytes, 8, version);
      spill(scene.digested, bytes);
      sim_utils::out_io_buffer_reset();
      lat_struct back;
      int found = 0;
      read_digested_kesp_file(scene.digested, back, found, err, true);
      EXPECT_TRUE(err);
      EXPECT_EQ(found, version);
      EXPECT_NE(captured().find("[INFO] read_digested_kesp_file"), std::string::npos) << captured();
      EXPECT_NE(captured().find(line), std::string::npos) << captured();
      deallocate_lat_pointers(back);
    }
    // The version inside the lattice record guards the record layout.
    lat.version = 5;
    scene.write(lat, err);
    sim_utils::out_io_buffer_reset();
    lat_struct back;
    int found = 0;
    read_digested_kesp_file(scene.digested, back, found, err, true);
    EXPECT_TRUE(err);
    EXPECT_NE(captured().find("DIGESTED FILE BINARY FORMAT IS WRONG."), std::string::npos) << captured();
    // No file at all: told only to other callers.
    sim_utils::out_io_buffer_reset();
    read_digested_kesp_file(scene.dir + "/none.digested232", back, found, err, true);
    EXPECT_TRUE(err);
    EXPECT_EQ(found, -1);
    EXPECT_TRUE(captured().empty());
    read_digested_kesp_file(scene.dir + "/none.digested232", back, found, err, false);
    EXPECT_NE(captured().find("DIGESTED FILE DOES NOT EXIST: " + scene.dir + "/none.digested232"), std::string::npos);
    deallocate_lat_pointers(lat);
    deallocate_lat_pointers(back);
  });
}

TEST_F(DigestedFile, UnwritableNameIsANoteOnly) {
  lat_struct lat;
  make_shape(lat, 1, 0);
  lat.version = digested_file_version;
  bool err = false;
  write_digested_kesp_file(test_support::temp_path("no/such/dir/x.digested232"), lat, 0, nullptr, nullptr, err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("NOTE: CANNOT OPEN FILE FOR OUTPUT:"), std::string::npos) << captured();
  EXPECT_NE(captured().find("[This does not affect program operation]"), std::string::npos);
}

// A text longer than its field in the file is never cut: no file is
// written, the old one stays, and the note says why.
TEST_F(DigestedFile, ATextLongerThanItsFieldIsNeverCut) {
  const std::string path = test_support::temp_path("long_title.digested");
  lat_struct lat;
  make_shape(lat, 1, 0);
  lat.version = digested_file_version;
  bool err = true;
  write_digested_kesp_file(path, lat, 0, nullptr, nullptr, err);
  ASSERT_FALSE(err) << captured();
  const std::vector<char> old_file = slurp(path);
  lat.lattice = std::string(41, 'l');
  sim_utils::out_io_buffer_reset();
  write_digested_kesp_file(path, lat, 0, nullptr, nullptr, err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("NOTE: CANNOT WRITE THE DIGESTED FILE:"), std::string::npos) << captured();
  EXPECT_NE(captured().find("a text of the lattice is longer than its field in the file"), std::string::npos)
      << captured();
  EXPECT_EQ(slurp(path), old_file);
  deallocate_lat_pointers(lat);
}

// A folder that takes no new file: no digested file is written, not even
// in place; the old one stays as it was and the note gives the reason.
TEST_F(DigestedFile, AFolderThatTakesNoNewFileKeepsTheOldFile) {
  const fs::path folder = fs::path(test_support::temp_path("locked_digested"));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path old_file = folder / "x.digested232";
  std::ofstream(old_file) << "old digested bytes\n";
  if (geteuid() == 0) {
    // Root may write anywhere: the child runs as another user who owns the
    // file in root's folder.
    ASSERT_EQ(chown(old_file.c_str(), child_or_skip::nobody, child_or_skip::nobody), 0);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const std::string why = child_or_skip::run([&]() -> std::string {
    if (std::string r = child_or_skip::drop_root(); !r.empty()) return r;
    if (std::ofstream(folder / "probe.txt")) return "the folder takes new files all the same";
    lat_struct lat;
    make_shape(lat, 1, 0);
    lat.version = digested_file_version;
    bool err = false;
    write_digested_kesp_file(old_file.string(), lat, 0, nullptr, nullptr, err);
    EXPECT_TRUE(err);
    const std::string out = captured();
    EXPECT_NE(out.find("NOTE: CANNOT OPEN FILE FOR OUTPUT:"), std::string::npos) << out;
    EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;
    std::ifstream in(old_file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "old digested bytes") << "the old file is left whole";
    deallocate_lat_pointers(lat);
    return {};
  });
  fs::permissions(folder, fs::perms::owner_all);
  if (!why.empty()) GTEST_SKIP() << why;
}

// The sum is taken on the file the reader has open, not on whatever stands
// under the name at a second open: one descriptor free is enough.
TEST_F(DigestedFile, SumAndRecordsComeFromTheOneOpenFile) {
  IN_CHILD({
    file_scene scene;
    lat_struct lat;
    ASSERT_TRUE(write_filled(scene, lat)) << captured();
    bool err = true;
    std::vector<int> held = descriptor_squeeze::take_all(1);
    lat_struct back;
    int version = 0;
    read_digested_kesp_file(scene.digested, back, version, err, false);
    descriptor_squeeze::release(held);
    EXPECT_FALSE(err) << captured();
    expect_same_lattice(lat, back);
    deallocate_lat_pointers(lat);
    deallocate_lat_pointers(back);
  });
}

// Every cut of a valid file, at each record's end and inside each record,
// and counts set to -5 and 2^31-1, is refused with an error and leaves no
// unit open.
TEST_F(DigestedFile, DamagedFilesAreRefused) {
  IN_CHILD({
    file_scene scene;
    lat_struct lat;
    ASSERT_TRUE(write_filled(scene, lat)) << captured();
    const std::vector<char> good = slurp(scene.digested);
    ASSERT_EQ(sealed(unsealed(good)), good) << "the file ends in the sum of the bytes before";
    // The damage below is sealed again, so that the record checks behind
    // the sum are reached.
    const std::vector<char> body = unsealed(good);
    const std::vector<std::size_t> rec = record_offsets(body);
    const int free_unit = sim_utils::lunget();
    const auto refused = [&](const std::vector<char>& bytes, const std::string& what, const std::string& line) {
      spill(scene.digested, bytes);
      sim_utils::out_io_buffer_reset();
      lat_struct back;
      int version = 0;
      bool e = false;
      read_digested_kesp_file(scene.digested, back, version, e, false);
      EXPECT_TRUE(e) << what;
      EXPECT_NE(captured().find(line), std::string::npos) << what << ":\n" << captured();
      EXPECT_EQ(sim_utils::lunget(), free_unit) << what << ": the file is closed";
      deallocate_lat_pointers(back);
    };
    const auto head = [&](std::size_t n) {
      return std::vector<char>(body.begin(), body.begin() + static_cast<long>(n));
    };
    for (std::size_t k = 0; k < rec.size(); ++k) {
      const std::size_t end = k + 1 < rec.size() ? rec[k + 1] : body.size();
      if (k + 1 < rec.size()) refused(sealed(head(end)), "cut after record " + std::to_string(k), "[ERROR");
      refused(sealed(head((rec[k] + end) / 2)), "cut inside record " + std::to_string(k), "[ERROR");
    }
    std::vector<char> longer = body;
    longer.insert(longer.end(), {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0});
    refused(sealed(longer), "a record too many", "[ERROR");

    // V, F0, 4 sources, L1, L2, L3: the element count is L3's second item.
    const std::size_t l3 = rec[8];
    for (std::int32_t v : {-5, INT32_MAX}) {
      std::vector<char> bad = body;
      set_int(bad, 4, v);
      refused(sealed(bad), "source count " + std::to_string(v),
              v < 0 ? "CANNOT READ DIGESTED FILE LATTICE GLOBALS." : "CANNOT READ DIGESTED FILE FILE AND DATE.");
      bad = body;
      set_int(bad, l3 + 4 + 4, v);
      refused(sealed(bad), "element count " + std::to_string(v), "CANNOT READ DIGESTED FILE BRANCH DATA.");
      bad = body;
      set_int(bad, l3 + 4 + 8 + 32, v);
      refused(sealed(bad), "control count " + std::to_string(v), "CANNOT READ DIGESTED FILE BRANCH DATA.");
    }
    // Unsealed, the same damage is found by the sum first.
    const std::string damaged = "NOTE: DIGESTED FILE DAMAGED (CHECKSUM DOES NOT MATCH):";
    std::vector<char> bad = good;
    set_int(bad, l3 + 4 + 4, -5);
    refused(bad, "element count, unsealed", damaged);
    refused(head(body.size() / 2), "cut, no sum", damaged);
    refused(std::vector<char>(good.begin(), good.end() - 1), "last byte cut", damaged);
    deallocate_lat_pointers(lat);
  });
}

// ------------------------------------------------- parsed and digested

// Every kind of controller: an expression overlay, a spline overlay whose
// knots lie on the line y = x / 2 (so its Akima spline is that line), a
// group, a girder and a field overlap.
constexpr std::string_view controller_lattice =
    "parameter[particle] = antimuon\n"
    "parameter[p0c] = 3e9\n"
    "parameter[geometry] = open\n"
    "D1: drift, l = 1\n"
    "Q1: quadrupole, l = 0.5, k1 = 0.1\n"
    "Q2: quadrupole, l = 0.5, k1 = 0.2\n"
    "S1: sextupole, l = 0.5, field_overlaps = {Q2}\n"
    "O1: overlay = {Q1[k1]: 2*A}, var = {A}, A = 0.1\n"
    "G1: group = {Q2[k1]: 3*B}, var = {B}\n"
    "O2: overlay = {S1[k2]: {0, 0.5, 1, 1.5}}, var = {C}, x_knot = {0, 1, 2, 3}\n"
    "GD: girder = {Q2, D1, S1}\n"
    "LN: line = (D1, Q1, D1, Q2, D1, S1, D1)\n"
    "use, LN\n";

struct parse_scene {
  std::string lat_file, digested;
  explicit parse_scene(std::string_view text = controller_lattice, const std::string& name = "controllers.lat") {
    lat_file = test_support::temp_path(name);
    std::ofstream(lat_file) << text;
    form_digested_kesp_file_name(lat_file, digested);
    // A digested file left by an earlier run of the test would be read in
    // place of the parse that the test starts from.
    std::filesystem::remove(digested);
  }
  // kesp_parser on the file: true without error; from_digested tells where
  // the lattice came from.
  bool parse(lat_struct& lat, bool& from_digested) const {
    bool err = true;
    kesp_parser(lat_file, lat, true, &from_digested, "", &err);
    return !err;
  }
};

ele_struct& named(lat_struct& lat, std::string_view name) {
  for (int i = 0; i <= lat.n_ele_max; ++i)
    if (lat.ele[static_cast<std::size_t>(i)].name == name) return lat.ele[static_cast<std::size_t>(i)];
  ADD_FAILURE() << "no element " << name;
  return lat.ele[0];
}

// Field by field, naming the part that differs; the spare slots of the
// element and control arrays aside (their number is room, not lattice).
void expect_same_lattice_parts(const lat_struct& a, const lat_struct& b) {
  EXPECT_EQ(a.use_name, b.use_name);
  EXPECT_EQ(a.lattice, b.lattice);
  EXPECT_EQ(a.input_file_name, b.input_file_name);
  EXPECT_EQ(a.title, b.title);
  EXPECT_EQ(a.constant.allocated, b.constant.allocated);
  ASSERT_EQ(a.constant.size(), b.constant.size());
  for (int i = 1; i <= a.constant.size(); ++i) EXPECT_TRUE(eq_expression_atom(a.constant(i), b.constant(i)));
  EXPECT_TRUE(a.a == b.a && a.b == b.b && a.z == b.z) << "mode summaries";
  EXPECT_TRUE(a.param == b.param) << "param";
  EXPECT_TRUE(a.lord_state == b.lord_state) << "lord_state";
  EXPECT_TRUE(eq_ele(a.ele_init, b.ele_init)) << "ele_init";
  EXPECT_EQ(static_cast<bool>(a.surface), static_cast<bool>(b.surface));
  EXPECT_TRUE(a.beam_start == b.beam_start) << "beam_start";
  EXPECT_TRUE(a.pre_tracker == b.pre_tracker) << "pre_tracker";
  EXPECT_EQ(a.custom.allocated, b.custom.allocated);
  EXPECT_EQ(a.custom.v, b.custom.v);
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.n_ele_track, b.n_ele_track);
  EXPECT_EQ(a.input_taylor_order, b.input_taylor_order);
  EXPECT_EQ(a.photon_type, b.photon_type);
  EXPECT_EQ(a.absolute_time_tracking, b.absolute_time_tracking);
  EXPECT_EQ(a.vok_hard_edge_drifts, b.vok_hard_edge_drifts);
  ASSERT_EQ(a.n_ele_max, b.n_ele_max);
  for (int i = 0; i <= a.n_ele_max; ++i) {
    const ele_struct& ea = a.ele[static_cast<std::size_t>(i)];
    const ele_struct& eb = b.ele[static_cast<std::size_t>(i)];
    EXPECT_TRUE(eq_ele(ea, eb)) << "element " << i << " " << ea.name;
  }
  ASSERT_EQ(a.n_control_max, b.n_control_max);
  for (int c = 1; c <= a.n_control_max; ++c) EXPECT_TRUE(eq_control(a.control(c), b.control(c))) << "control " << c;
  ASSERT_EQ(a.n_ic_max, b.n_ic_max);
  for (int i = 1; i <= a.n_ic_max; ++i) EXPECT_EQ(a.ic(i), b.ic(i)) << "ic " << i;
  ASSERT_EQ(a.branch.size(), b.branch.size());
  for (std::size_t ib = 0; ib < a.branch.size(); ++ib) {
    const branch_struct& ba = a.branch[ib];
    const branch_struct& bb = b.branch[ib];
    EXPECT_EQ(ba.name, bb.name);
    EXPECT_EQ(ba.ix_branch, bb.ix_branch);
    EXPECT_EQ(ba.ix_from_branch, bb.ix_from_branch);
    EXPECT_EQ(ba.ix_from_ele, bb.ix_from_ele);
    EXPECT_EQ(*ba.n_ele_track, *bb.n_ele_track);
    EXPECT_TRUE(*ba.param == *bb.param) << "branch " << ib;
    EXPECT_EQ(static_cast<bool>(ba.wall3d), static_cast<bool>(bb.wall3d));
  }
}

TEST_F(DigestedFile, ControllersSurviveTheFile) {
  IN_CHILD({
    const parse_scene scene;
    lat_struct parsed, digested;
    bool from_digested = true;
    ASSERT_TRUE(scene.parse(parsed, from_digested)) << captured();
    ASSERT_FALSE(from_digested);
    ASSERT_TRUE(fs::exists(scene.digested)) << captured();
    ASSERT_TRUE(scene.parse(digested, from_digested)) << captured();
    ASSERT_TRUE(from_digested) << captured();
    EXPECT_EQ(named(digested, "O2").control->interpolation, spline);
    expect_same_lattice_parts(parsed, digested);

    // The same changes of the variables, then the bookkeeper on each.
    for (lat_struct* lat : {&parsed, &digested}) {
      sim_utils::out_io_buffer_reset();
      for (const auto& [lord, value] : {std::pair{"O1", 0.3}, {"G1", 0.1}, {"O2", 1.5}}) {
        ele_struct& e = named(*lat, lord);
        e.control->var(1).value = value;
        set_flags_for_changed_real_attribute(e, &e.control->var(1).value);
      }
      bool err = true;
      lattice_bookkeeper(*lat, &err);
      EXPECT_FALSE(err) << captured();
      EXPECT_EQ(captured().find("OUTSIDE OF SPLINE KNOT RANGE"), std::string::npos) << captured();
      // 2 x 0.3; 0.2 + 3 x 0.1; 1.5 / 2.
      EXPECT_DOUBLE_EQ(named(*lat, "Q1").value[k1], 0.6);
      EXPECT_DOUBLE_EQ(named(*lat, "Q2").value[k1], 0.5);
      EXPECT_DOUBLE_EQ(named(*lat, "S1").value[k2], 0.75);
    }
    expect_same_lattice_parts(parsed, digested);
    deallocate_lat_pointers(parsed);
    deallocate_lat_pointers(digested);
  });
}

// A byte changed in place (same size, same inode, so the sources still look
// current) or a file cut short: the reader says so and the parser parses,
// giving the lattice of a clean parse, and writes a whole file again.
TEST_F(DigestedFile, DamagedBytesAreFoundAndTheLatticeParsedAgain) {
  IN_CHILD({
    const parse_scene scene;
    lat_struct clean;
    bool from_digested = true;
    ASSERT_TRUE(scene.parse(clean, from_digested)) << captured();
    const std::vector<char> good = slurp(scene.digested);
    ASSERT_GT(good.size(), 2000u);
    struct damage {
      std::string what;
      std::function<void()> apply;
    };
    const auto flip = [&](std::size_t at, unsigned char mask) {
      return [&, at, mask] {
        std::fstream f(scene.digested, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(static_cast<std::streamoff>(at));
        const char c = static_cast<char>(f.get());
        f.seekp(static_cast<std::streamoff>(at));
        f.put(static_cast<char>(c ^ static_cast<char>(mask)));
      };
    };
    for (const damage& d : std::vector<damage>{
             {"one bit past the header", flip(700, 0x01)},
             {"one byte in the middle", flip(good.size() / 2, 0xff)},
             {"the sum itself", flip(good.size() - 6, 0x80)},
             {"cut short", [&] { fs::resize_file(scene.digested, good.size() - 100); }},
         }) {
      const auto inode_before = status_inode(scene.digested);
      d.apply();
      ASSERT_EQ(status_inode(scene.digested), inode_before) << d.what;
      sim_utils::out_io_buffer_reset();
      lat_struct back;
      int version = 0;
      bool err = false;
      read_digested_kesp_file(scene.digested, back, version, err, true);
      EXPECT_TRUE(err) << d.what;
      EXPECT_NE(captured().find("[INFO] read_digested_kesp_file"), std::string::npos) << d.what << captured();
      EXPECT_NE(captured().find("NOTE: DIGESTED FILE DAMAGED (CHECKSUM DOES NOT MATCH):"), std::string::npos)
          << d.what << ":\n" << captured();
      deallocate_lat_pointers(back);

      sim_utils::out_io_buffer_reset();
      lat_struct again;
      ASSERT_TRUE(scene.parse(again, from_digested)) << d.what << captured();
      EXPECT_FALSE(from_digested) << d.what;
      EXPECT_TRUE(eq_lat(clean, again)) << d.what;
      EXPECT_NE(captured().find("Created new digested file"), std::string::npos) << d.what;
      EXPECT_EQ(slurp(scene.digested).size(), good.size()) << d.what;
      deallocate_lat_pointers(again);
    }
    deallocate_lat_pointers(clean);
  });
}

// A lattice file rewritten in place within the second the digested file
// was made keeps its inode, size and modification time: its bytes tell, and
// the lattice is parsed again with the new value.
TEST_F(DigestedFile, LatticeEditedWithinTheSecondIsParsedAgain) {
  IN_CHILD({
    const parse_scene scene;
    lat_struct first;
    bool from_digested = true;
    ASSERT_TRUE(scene.parse(first, from_digested)) << captured();
    ASSERT_FALSE(from_digested);
    const auto made = fs::last_write_time(scene.lat_file);
    const auto inode = status_inode(scene.lat_file);
    std::string text(controller_lattice);
    text.replace(text.find("k1 = 0.2"), 8, "k1 = 0.7");
    std::ofstream(scene.lat_file) << text;
    fs::last_write_time(scene.lat_file, made);
    ASSERT_EQ(status_inode(scene.lat_file), inode);
    ASSERT_EQ(fs::file_size(scene.lat_file), controller_lattice.size());

    sim_utils::out_io_buffer_reset();
    lat_struct edited;
    ASSERT_TRUE(scene.parse(edited, from_digested)) << captured();
    EXPECT_FALSE(from_digested);
    EXPECT_DOUBLE_EQ(named(edited, "Q2").value[k1], 0.7);
    // The note, and on its next line the file.
    const std::string out = captured();
    const auto note = out.find("NOTE: DIGESTED FILE OUT OF DATE (LATTICE FILE CONTENTS CHANGED):\n");
    ASSERT_NE(note, std::string::npos) << out;
    const auto next_line = out.find('\n', note) + 1;
    EXPECT_NE(out.substr(next_line, out.find('\n', next_line) - next_line).find(scene.lat_file), std::string::npos)
        << out;
    // The file made from the edited lattice is current again.
    lat_struct again;
    ASSERT_TRUE(scene.parse(again, from_digested)) << captured();
    EXPECT_TRUE(from_digested);
    EXPECT_DOUBLE_EQ(named(again, "Q2").value[k1], 0.7);
    for (lat_struct* l : {&first, &edited, &again}) deallocate_lat_pointers(*l);
  });
}

// --------------------------------------- names, bytes read, indices

// A ring whose one quadrupole takes its strength from the variable N_INDEX,
// which `source` sets or calls a file to set; with `custom` a marker that
// the hook of custom elements is called for.
std::string ring_text(std::string_view source, bool custom = false) {
  return "parameter[particle] = antimuon\n"
         "parameter[p0c] = 3e9\n"
         "parameter[geometry] = open\n" +
         std::string(source) +
         "\n"
         "Q1: quadrupole, l = 0.5, k1 = n_index\n" +
         (custom ? "M1: marker, tracking_method = custom\n" : "M1: marker\n") +
         "LN: line = (Q1, M1)\n"
         "use, LN\n";
}

// The lattice ring.lat in a folder of its own, parsed by kesp_parser.
struct folder_scene {
  fs::path dir = test_support::test_temp_dir() / "rings";
  folder_scene() {
    fs::remove_all(dir);
    for (const char* sub : {"store", "dirA", "dirB"}) fs::create_directories(dir / sub);
  }
  std::string path(const std::string& rel) const { return (dir / rel).string(); }
  void put(const std::string& rel, std::string_view text) const { std::ofstream(dir / rel) << text; }
  void link(const std::string& rel, const std::string& target) const {
    fs::remove(dir / rel);
    fs::create_symlink(target, dir / rel);
  }
  // k1 of Q1, or -1 when the parse failed; from_digested as kesp_parser says.
  double parse(bool& from_digested) const {
    lat_struct lat;
    bool err = true;
    kesp_parser(path("ring.lat"), lat, false, &from_digested, "", &err);
    const double k = err ? -1 : named(lat, "Q1").value[k1];
    deallocate_lat_pointers(lat);
    return k;
  }
};

// A name that has come to lead to another file (a link set anew, also to a
// file of the same size and time; a variable set otherwise): the lattice is
// parsed again with what the name leads to now, and the note names it.
TEST_F(DigestedFile, NamesThatNowLeadElsewhereAreParsedAgain) {
  IN_CHILD({
    struct name_case {
      std::string what;
      std::function<void(const folder_scene&)> set_up, change;
      std::string now;  // where the name leads after the change
    };
    const auto same_time = [](const folder_scene& s, const std::string& a, const std::string& b) {
      ASSERT_EQ(fs::file_size(s.path(a)), fs::file_size(s.path(b)));
      fs::last_write_time(s.path(b), fs::last_write_time(s.path(a)));
    };
    for (const name_case& c : std::vector<name_case>{
             {"the main lattice behind a link set anew",
              [](const folder_scene& s) {
                s.put("store/v1.lat", ring_text("n_index = 0.137"));
                s.put("store/v2.lat", ring_text("n_index = 0.150"));
                s.link("ring.lat", "store/v1.lat");
              },
              [](const folder_scene& s) { s.link("ring.lat", "store/v2.lat"); }, "store/v2.lat"},
             {"a called file behind a link set anew to one of the same size and time",
              [&](const folder_scene& s) {
                s.put("ring.lat", ring_text("call, file = params.lat"));
                s.put("store/p1.lat", "n_index = 0.137\n");
                s.put("store/p2.lat", "n_index = 0.150\n");
                same_time(s, "store/p1.lat", "store/p2.lat");
                s.link("params.lat", "store/p1.lat");
              },
              [](const folder_scene& s) { s.link("params.lat", "store/p2.lat"); }, "store/p2.lat"},
             {"a called file named through a variable set otherwise",
              [&](const folder_scene& s) {
                s.put("ring.lat", ring_text("call, file = $RING_PARAMS_DIR/params.lat"));
                s.put("dirA/params.lat", "n_index = 0.137\n");
                s.put("dirB/params.lat", "n_index = 0.150\n");
                same_time(s, "dirA/params.lat", "dirB/params.lat");
                ::setenv("RING_PARAMS_DIR", s.path("dirA").c_str(), 1);
              },
              [](const folder_scene& s) { ::setenv("RING_PARAMS_DIR", s.path("dirB").c_str(), 1); },
              "dirB/params.lat"},
         }) {
      const folder_scene scene;
      c.set_up(scene);
      bool from_digested = true;
      ASSERT_EQ(scene.parse(from_digested), 0.137) << c.what << captured();
      ASSERT_FALSE(from_digested) << c.what;
      ASSERT_EQ(scene.parse(from_digested), 0.137) << c.what << captured();
      ASSERT_TRUE(from_digested) << c.what << ": current while nothing changed\n" << captured();

      c.change(scene);
      sim_utils::out_io_buffer_reset();
      EXPECT_EQ(scene.parse(from_digested), 0.15) << c.what << captured();
      EXPECT_FALSE(from_digested) << c.what;
      const std::string out = captured();
      const auto note = out.find("NOTE: DIGESTED FILE OUT OF DATE (LATTICE FILE NAME NOW LEADS ELSEWHERE):\n");
      ASSERT_NE(note, std::string::npos) << c.what << ":\n" << out;
      const auto next_line = out.find('\n', note) + 1;
      EXPECT_NE(out.substr(next_line, out.find('\n', next_line) - next_line).find(scene.path(c.now)),
                std::string::npos)
          << c.what << ":\n" << out;
      // Made from the file the name leads to now, the new file is current.
      EXPECT_EQ(scene.parse(from_digested), 0.15) << c.what << captured();
      EXPECT_TRUE(from_digested) << c.what << captured();
    }
    ::unsetenv("RING_PARAMS_DIR");
  });
}

// The folder that holds the lattice files and the digested file moved as a
// whole: every name, taken again in the new place, leads where it led, and
// the file stays current.
TEST_F(DigestedFile, AMovedFolderOfLatticeAndDigestedFileStaysCurrent) {
  IN_CHILD({
    const folder_scene scene;
    scene.put("ring.lat", ring_text("call, file = store/params.lat"));
    scene.put("store/params.lat", "n_index = 0.137\n");
    bool from_digested = true;
    ASSERT_EQ(scene.parse(from_digested), 0.137) << captured();
    ASSERT_FALSE(from_digested);
    const fs::path moved = scene.dir.parent_path() / "moved";
    fs::remove_all(moved);
    fs::rename(scene.dir, moved);
    lat_struct lat;
    bool err = true;
    sim_utils::out_io_buffer_reset();
    kesp_parser((moved / "ring.lat").string(), lat, false, &from_digested, "", &err);
    EXPECT_FALSE(err) << captured();
    EXPECT_TRUE(from_digested) << captured();
    EXPECT_EQ(named(lat, "Q1").value[k1], 0.137);
    deallocate_lat_pointers(lat);
  });
}

// A custom attribute stored under an index past the table's: the reader
// names the record and the index, and the lattice is parsed again.
TEST_F(DigestedFile, ACustomAttributeIndexPastTheTableIsParsedAgain) {
  IN_CHILD({
    const folder_scene scene;
    scene.put("ring.lat", "parameter[custom_attribute2] = \"quadrupole::q_gain\"\n" + ring_text("n_index = 0.137"));
    bool from_digested = true;
    ASSERT_EQ(scene.parse(from_digested), 0.137) << captured();
    ASSERT_EQ(scene.parse(from_digested), 0.137) << captured();
    ASSERT_TRUE(from_digested) << captured();
    const std::string digested = scene.path("ring.lat.digested" + std::to_string(digested_file_version));
    std::vector<char> body = unsealed(slurp(digested));
    // The name list's entry: the index, then the name in 100 characters.
    std::size_t entry = 0;
    for (std::size_t at : record_offsets(body))
      if (int_at(body, at) == 104 && std::string(body.begin() + static_cast<long>(at) + 8,
                                                 body.begin() + static_cast<long>(at) + 108)
                                             .find("Q_GAIN") != std::string::npos)
        entry = at;
    ASSERT_NE(entry, 0u) << "no name-list entry";
    ASSERT_EQ(int_at(body, entry + 4), 2);
    set_int(body, entry + 4, n_custom_attribute_max + 1);
    spill(digested, sealed(body));
    sim_utils::out_io_buffer_reset();
    EXPECT_EQ(scene.parse(from_digested), 0.137) << captured();
    EXPECT_FALSE(from_digested);
    const std::string out = captured();
    EXPECT_NE(out.find("NOTE: DIGESTED FILE UNREADABLE (A RECORD DOES NOT FIT THE LATTICE):"), std::string::npos) << out;
    EXPECT_NE(out.find(": CUSTOM ATTRIBUTE INDEX = " + std::to_string(n_custom_attribute_max + 1)), std::string::npos)
        << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  });
}

// The lattice named `name` (relative to the current folder) parsed by
// kesp_parser: k1 of Q1, or -1 when the parse failed.
double k1_of_parse(const std::string& name, bool& from_digested) {
  lat_struct lat;
  bool err = true;
  kesp_parser(name, lat, false, &from_digested, "", &err);
  const double k = err ? -1 : named(lat, "Q1").value[k1];
  deallocate_lat_pointers(lat);
  return k;
}

// Names taken as the system takes them, the same for the digested file's
// name, the parser and the reader: ".." after a link leaves the link's
// target; with use_local_lat_file a called file is looked for in the folder
// the run starts in.
TEST_F(DigestedFile, NamesAreTakenAsTheSystemTakesThem) {
  IN_CHILD({
    struct name_case {
      std::string what;
      std::function<void(const folder_scene&)> set_up;
      std::string first_folder, first_name;    // the first run: where and which name
      std::string second_folder, second_name;  // the second run
      double first, second;                    // the values due
    };
    const auto link_to_b = [](const folder_scene& s) {
      fs::create_directories(s.dir / "dirB" / "sub");
      s.link("dirA/lnk", "../dirB/sub");
    };
    for (const name_case& c : std::vector<name_case>{
             {"the main lattice named through a link and \"..\"",
              [&](const folder_scene& s) {
                s.put("dirA/ring.lat", ring_text("n_index = 0.137"));
                s.put("dirB/ring.lat", ring_text("n_index = 0.150"));
                link_to_b(s);
              },
              "dirA", "ring.lat", "dirA", "lnk/../ring.lat", 0.137, 0.15},
             {"a lattice calling a file, named through a link and \"..\"",
              [&](const folder_scene& s) {
                s.put("dirA/ring.lat", ring_text("call, file = params.lat"));
                s.put("dirA/params.lat", "n_index = 0.137\n");
                s.put("dirB/ring.lat", ring_text("call, file = params.lat"));
                s.put("dirB/params.lat", "n_index = 0.150\n");
                link_to_b(s);
              },
              "dirA", "lnk/../ring.lat", "dirA", "lnk/../ring.lat", 0.15, 0.15},
             {"a local copy in the second run's folder",
              [](const folder_scene& s) {
                s.put("store/ring.lat", ring_text("use_local_lat_file\ncall, file = params.lat"));
                s.put("store/params.lat", "n_index = 0.137\n");
                s.put("dirB/params.lat", "n_index = 0.150\n");
              },
              "dirA", "../store/ring.lat", "dirB", "../store/ring.lat", 0.137, 0.15},
             {"a local copy in the first run's folder only",
              [](const folder_scene& s) {
                s.put("store/ring.lat", ring_text("use_local_lat_file\ncall, file = params.lat"));
                s.put("store/params.lat", "n_index = 0.150\n");
                s.put("dirA/params.lat", "n_index = 0.137\n");
              },
              "dirA", "../store/ring.lat", "dirB", "../store/ring.lat", 0.137, 0.15},
         }) {
      const folder_scene scene;
      c.set_up(scene);
      bool from_digested = true;
      fs::current_path(scene.dir / c.first_folder);
      ASSERT_EQ(k1_of_parse(c.first_name, from_digested), c.first) << c.what << captured();
      ASSERT_FALSE(from_digested) << c.what;
      ASSERT_EQ(k1_of_parse(c.first_name, from_digested), c.first) << c.what << captured();
      ASSERT_TRUE(from_digested) << c.what << ": current while nothing changed\n" << captured();
      fs::current_path(scene.dir / c.second_folder);
      std::string digested;
      form_digested_kesp_file_name(c.second_name, digested);
      EXPECT_EQ(k1_of_parse(c.second_name, from_digested), c.second) << c.what << captured();
      EXPECT_EQ(from_digested, c.first == c.second && c.first_name == c.second_name) << c.what << captured();
      // The digested file stands beside the file the system opened.
      EXPECT_EQ(fs::path(digested).parent_path(), fs::canonical(fs::path(c.second_name).parent_path()))
          << c.what << ": " << digested;
      EXPECT_EQ(k1_of_parse(c.second_name, from_digested), c.second) << c.what << captured();
      EXPECT_TRUE(from_digested) << c.what << captured();
      fs::current_path(scene.dir);
    }
  });
}

// A binary field map replaced while the lattice is parsed, after it was
// read: its status is the one of the file opened and its sum that of the
// bytes read, so the next run parses the new map. Its name keeps its case.
std::string replace_meanwhile_from, replace_meanwhile_to;
void replace_meanwhile(ele_struct&, bool& err_flag) {
  err_flag = false;
  if (replace_meanwhile_from.empty()) return;
  fs::rename(replace_meanwhile_from, replace_meanwhile_to);
  replace_meanwhile_from.clear();
}

TEST_F(DigestedFile, ABinaryMapReplacedDuringTheParseIsParsedAgain) {
  IN_CHILD({
    const folder_scene scene;
    scene.put("ring.lat",
              "parameter[particle] = antimuon\nparameter[p0c] = 3e9\nparameter[geometry] = open\n"
              "Q1: quadrupole, l = 0.5, k1 = 0.137\n"
              "G1: em_field, l = 0.5, grid_field = binary::Infl.bin\n"
              "M1: marker, tracking_method = custom\n"
              "LN: line = (Q1, G1, M1)\nuse, LN\n");
    const auto write_map = [&](const std::string& rel, double scale) {
      ele_struct e;
      e.key = em_field;
      grid_field_struct g;
      g.geometry = xyz;
      g.field_type = mixed;
      g.field_scale = scale;
      g.ptr.reset(new grid_field_pt_struct{});
      g.ptr->pt.resize({0, 0, 0}, {1, 1, 1});
      bool err = true;
      write_binary_grid_field(scene.path(rel), e, g, err);
      // The map does not own its record here.
      delete g.ptr.get();
      ASSERT_FALSE(err) << captured();
    };
    write_map("Infl.bin", 1.0);
    write_map("store/new.bin", 2.0);
    const auto scale_of_parse = [&](bool& from_digested) {
      lat_struct lat;
      bool err = true;
      kesp_parser(scene.path("ring.lat"), lat, false, &from_digested, "", &err);
      const double v = err ? -1 : named(lat, "G1").grid_field(1).field_scale;
      deallocate_lat_pointers(lat);
      return v;
    };
    replace_meanwhile_from = scene.path("store/new.bin");
    replace_meanwhile_to = scene.path("Infl.bin");
    const auto hook = kesp_hooks.init_custom;
    kesp_hooks.init_custom = &replace_meanwhile;
    bool from_digested = true;
    EXPECT_EQ(scale_of_parse(from_digested), 1.0) << captured();
    EXPECT_FALSE(from_digested);
    ASSERT_TRUE(replace_meanwhile_from.empty()) << "the map was replaced during the parse";
    sim_utils::out_io_buffer_reset();
    EXPECT_EQ(scale_of_parse(from_digested), 2.0) << captured();
    EXPECT_FALSE(from_digested) << captured();
    EXPECT_EQ(scale_of_parse(from_digested), 2.0) << captured();
    EXPECT_TRUE(from_digested) << captured();
    kesp_hooks.init_custom = hook;
  });
}

// Saves the called file anew, once, while the lattice is being parsed: the
// hook of custom elements runs after every file has been read and before
// the digested file is written.
std::string save_meanwhile_path;
void save_meanwhile(ele_struct&, bool& err_flag) {
  err_flag = false;
  if (save_meanwhile_path.empty()) return;
  const auto t = fs::last_write_time(save_meanwhile_path);
  std::ofstream(save_meanwhile_path) << "n_index = 0.150\n";
  fs::last_write_time(save_meanwhile_path, t);
  save_meanwhile_path.clear();
}

// A lattice file saved in place while it is parsed, at the same size and
// time: the digested file holds the sum of the bytes parsed, so the next
// run parses the new bytes instead of taking the model of the old ones.
TEST_F(DigestedFile, ALatticeSavedDuringTheParseIsParsedAgain) {
  IN_CHILD({
    const folder_scene scene;
    scene.put("ring.lat", ring_text("call, file = params.lat", true));
    scene.put("params.lat", "n_index = 0.137\n");
    const auto inode = status_inode(scene.path("params.lat"));
    save_meanwhile_path = scene.path("params.lat");
    const auto hook = kesp_hooks.init_custom;
    kesp_hooks.init_custom = &save_meanwhile;
    bool from_digested = true;
    EXPECT_EQ(scene.parse(from_digested), 0.137) << captured();
    EXPECT_FALSE(from_digested);
    ASSERT_TRUE(save_meanwhile_path.empty()) << "the file was saved during the parse";
    ASSERT_EQ(status_inode(scene.path("params.lat")), inode);
    ASSERT_TRUE(fs::exists(scene.path("ring.lat.digested" + std::to_string(digested_file_version))));

    sim_utils::out_io_buffer_reset();
    EXPECT_EQ(scene.parse(from_digested), 0.15) << captured();
    EXPECT_FALSE(from_digested);
    const std::string out = captured();
    const auto note = out.find("NOTE: DIGESTED FILE OUT OF DATE (LATTICE FILE CONTENTS CHANGED):\n");
    ASSERT_NE(note, std::string::npos) << out;
    EXPECT_NE(out.find(scene.path("params.lat"), note), std::string::npos) << out;
    EXPECT_EQ(scene.parse(from_digested), 0.15) << captured();
    EXPECT_TRUE(from_digested);
    kesp_hooks.init_custom = hook;
  });
}

// One field of a lattice that its file holds, a value the parser would not
// have given it, and the field the reader's note names.
struct index_case {
  std::string what;
  std::function<int&(lat_struct&)> field;
  int bad;
  std::string said;
};

// Each case: the file as the library writes it for `clean`, current for the
// parser, with the bytes of the one field changed and sealed again. The
// reader names the record and the field, takes nothing from the file, and
// the lattice is parsed again, nothing stopping it.
void expect_each_refused(const parse_scene& scene, lat_struct& clean, const std::vector<index_case>& cases,
                         const std::function<std::string()>& captured) {
  sim_utils::bounded_array<std::string> names;
  names.allocated = true;
  names.v = {scene.lat_file};
  const auto write = [&](const std::string& path) {
    bool err = true;
    write_digested_kesp_file(path, clean, 1, &names, nullptr, err);
    EXPECT_FALSE(err) << captured();
    return slurp(path);
  };
  bool from_digested = false;
  for (const index_case& c : cases) {
    const std::vector<char> good = write(scene.digested);
    {
      lat_struct taken;
      ASSERT_TRUE(scene.parse(taken, from_digested)) << c.what << captured();
      ASSERT_TRUE(from_digested) << c.what << ": the file as written is current\n" << captured();
      deallocate_lat_pointers(taken);
    }
    int& f = c.field(clean);
    const int kept = f;
    f = c.bad;
    // Under a name of the same length, so that the records line up.
    const std::vector<char> changed = write(scene.digested.substr(0, scene.digested.size() - 1) + "X");
    f = kept;
    // The records from the lattice globals on: the file's own name, inode
    // and time in the first records are not the field.
    const std::vector<std::size_t> rec = record_offsets(good);
    ASSERT_EQ(rec, record_offsets(changed)) << c.what;
    std::vector<char> bad = good;
    std::vector<std::size_t> at;
    for (std::size_t i = rec[3]; i < good.size() - 16; ++i)
      if (good[i] != changed[i]) at.push_back(i);
    ASSERT_FALSE(at.empty()) << c.what;
    ASSERT_LT(at.back() - at.front(), 4u) << c.what << ": one field";
    for (std::size_t i : at) bad[i] = changed[i];
    spill(scene.digested, sealed(unsealed(bad)));

    sim_utils::out_io_buffer_reset();
    lat_struct again;
    ASSERT_TRUE(scene.parse(again, from_digested)) << c.what << captured();
    EXPECT_FALSE(from_digested) << c.what;
    const std::string out = captured();
    const auto note = out.find("NOTE: DIGESTED FILE UNREADABLE (A RECORD DOES NOT FIT THE LATTICE):\n");
    ASSERT_NE(note, std::string::npos) << c.what << ":\n" << out;
    // The digested file's name, then the record and the field.
    const auto line3 = out.find('\n', out.find('\n', note) + 1) + 1;
    const std::string record = out.substr(line3, out.find('\n', line3) - line3);
    EXPECT_NE(record.find("RECORD "), std::string::npos) << c.what << ":\n" << out;
    EXPECT_NE(record.find(": " + c.said), std::string::npos) << c.what << ":\n" << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << c.what << ": a note, no error\n" << out;
    EXPECT_EQ(out.find("ABORT"), std::string::npos) << c.what << ": nothing stops the run\n" << out;
    EXPECT_TRUE(eq_lat(clean, again)) << c.what;
    deallocate_lat_pointers(again);
  }
}

// A digested file whole (its closing sum taken again) but with one index or
// code that the lattice does not have: the reader names the record and the
// field, takes nothing from the file, and the lattice is parsed again.
TEST_F(DigestedFile, RecordsWithIndicesThatDoNotFitAreParsedAgain) {
  IN_CHILD({
    const parse_scene scene;
    lat_struct clean;
    bool from_digested = true;
    ASSERT_TRUE(scene.parse(clean, from_digested)) << captured();
    const int n_control = clean.n_control_max;
    const int n_ic = clean.n_ic_max;
    ASSERT_GT(n_control, 3);
    ASSERT_GT(n_ic, 3);
    const auto ele = [](std::string name, int ele_struct::*f) {
      return [name, f](lat_struct& l) -> int& { return named(l, name).*f; };
    };
    // The type of the first atom of the first control with a stack.
    const auto first_atom_type = [](lat_struct& l) -> int& {
      for (int c = 1; c <= l.n_control_max; ++c)
        if (l.control(c).stack.size() > 0) return l.control(c).stack(1).type;
      ADD_FAILURE() << "no control with a stack";
      return l.control(1).lord.ix_ele;
    };
    expect_each_refused(scene, clean, {
             {"slave list past the controls", ele("O1", &ele_struct::ix_first_slave), n_control + 1,
              "IX_FIRST_SLAVE"},
             {"overlap slaves past the controls", ele("S1", &ele_struct::n_slave_overlap), 3591084, "IX_FIRST_SLAVE"},
             {"slave count below zero", ele("G1", &ele_struct::n_slave), -2, "N_SLAVE"},
             {"lord list past the lord list", ele("Q2", &ele_struct::ic_first_lord), n_ic, "IC_FIRST_LORD"},
             {"overlap lords past the lord list", ele("Q2", &ele_struct::n_lord_overlap), 3591084, "IC_FIRST_LORD"},
             {"lord count below zero", ele("Q1", &ele_struct::n_lord), -1, "N_LORD"},
             {"another element's index", ele("Q1", &ele_struct::ix_ele), named(clean, "Q1").ix_ele + 1, "IX_ELE"},
             {"another branch", ele("Q1", &ele_struct::ix_branch), 1, "IX_BRANCH"},
             {"key beyond the keys", ele("D1", &ele_struct::key), n_key + 1, "KEY"},
             {"matrix method of no name", ele("Q1", &ele_struct::mat6_calc_method), 3, "MAT6_CALC_METHOD"},
             {"tracking method of no name", ele("Q1", &ele_struct::tracking_method), 5, "TRACKING_METHOD"},
             {"spin tracking method 0", ele("Q1", &ele_struct::spin_tracking_method), 0, "SPIN_TRACKING_METHOD"},
             {"field calculation beyond the table", ele("S1", &ele_struct::field_calc), 99, "FIELD_CALC"},
             {"lord status 0", ele("O1", &ele_struct::lord_status), 0, "LORD_STATUS"},
             {"slave status beyond the table", ele("Q1", &ele_struct::slave_status), 13, "SLAVE_STATUS"},
             {"a control's lord past the elements", [](lat_struct& l) -> int& { return l.control(1).lord.ix_ele; },
              clean.n_ele_max + 1, "LORD"},
             {"a control's slave in no branch", [](lat_struct& l) -> int& { return l.control(2).slave.ix_branch; },
              1, "SLAVE"},
             {"a lord-list entry past the controls", [](lat_struct& l) -> int& { return l.ic(1); }, n_control + 1,
              "CONTROL INDEX"},
             // Codes that fit no table, or their table but not the element.
             {"a species of no mass", [](lat_struct& l) -> int& { return l.param.particle; }, 1000, "PARTICLE"},
             {"a tracking species of no mass", [](lat_struct& l) -> int& { return l.param.default_tracking_species; },
              1000, "DEFAULT_TRACKING_SPECIES"},
             {"a Taylor order the library refuses", [](lat_struct& l) -> int& { return l.input_taylor_order; },
              largest_taylor_order() + 1, "INPUT_TAYLOR_ORDER"},
             {"a stack atom of no type", first_atom_type, 99, "CONTROL STACK"},
             {"a stack atom of an old variable value", first_atom_type, 1001, "CONTROL STACK"},
             {"a tracking method the drift does not have", ele("D1", &ele_struct::tracking_method), symp_lie_kesp,
              "TRACKING_METHOD"},
             {"a matrix method the drift does not have", ele("D1", &ele_struct::mat6_calc_method), symp_lie_kesp,
              "MAT6_CALC_METHOD"},
             {"a field map calculation without a map", ele("Q1", &ele_struct::field_calc), fieldmap, "FIELD_CALC"},
             {"a species whose charge the tables do not hold", [](lat_struct& l) -> int& { return l.param.particle; },
              INT_MIN, "PARTICLE"},
             {"a tracking species of no charge", [](lat_struct& l) -> int& { return l.param.default_tracking_species; },
              999, "DEFAULT_TRACKING_SPECIES"},
             {"an orbit of a species of no charge", [](lat_struct& l) -> int& { return named(l, "Q1").ref_orb_in.species; },
              INT_MIN, "ORBIT SPECIES"},
             {"a beam start going neither way", [](lat_struct& l) -> int& { return l.beam_start.direction; }, 0,
              "BEAM_START DIRECTION"},
             {"an integration type of no name", ele("Q1", &ele_struct::vok_integration_type), 0,
              "VOK_INTEGRATION_TYPE"},
             // Codes that name-table lookups would take out of their tables.
             {"an orbit location of no name", [](lat_struct& l) -> int& { return named(l, "Q1").ref_orb_out.location; },
              7, "ORBIT LOCATION"},
             {"a photon type of no name", [](lat_struct& l) -> int& { return l.photon_type; }, 0, "PHOTON_TYPE"},
             {"a pre-tracker of no name", [](lat_struct& l) -> int& { return l.pre_tracker.who; }, 9, "PRE_TRACKER WHO"},
             {"a controller interpolation of no name",
              [](lat_struct& l) -> int& { return named(l, "O2").control->interpolation; }, 17,
              "CONTROLLER INTERPOLATION"},
         }, [] { return captured(); });
    deallocate_lat_pointers(clean);
  });
}

// The list starts of an element without lords or slaves at the ends of the
// int range, in a file sealed with its own sum: never used, they make no
// sum that wraps, and the run goes on (from the file, which holds them).
TEST_F(DigestedFile, ListStartsAtTheEndsOfTheIntRangeAreNeverSummed) {
  IN_CHILD({
    const parse_scene scene;
    lat_struct clean;
    bool from_digested = true;
    ASSERT_TRUE(scene.parse(clean, from_digested)) << captured();
    ASSERT_EQ(named(clean, "D1").n_lord + named(clean, "D1").n_lord_overlap, 0);
    ASSERT_EQ(named(clean, "D1").n_slave + named(clean, "D1").n_slave_overlap, 0);
    sim_utils::bounded_array<std::string> names;
    names.allocated = true;
    names.v = {scene.lat_file};
    for (const int end : {INT_MIN, INT_MAX}) {
      named(clean, "D1").ic_first_lord = end;
      named(clean, "D1").ix_first_slave = end;
      bool err = true;
      write_digested_kesp_file(scene.digested, clean, 1, &names, nullptr, err);
      ASSERT_FALSE(err) << captured();
      sim_utils::out_io_buffer_reset();
      lat_struct again;
      ASSERT_TRUE(scene.parse(again, from_digested)) << end << captured();
      EXPECT_TRUE(from_digested) << end << captured();
      EXPECT_EQ(named(again, "D1").ic_first_lord, end);
      deallocate_lat_pointers(again);
    }
    deallocate_lat_pointers(clean);
  });
}

// RF maps the parser refuses: a grid with a harmonic on an element without
// an RF frequency (the parse stops in its first tracking through it, and so
// would the run), a harmonic on a grid that is not of both fields, a phase
// on a DC map. Each is refused on reading and the lattice parsed again.
constexpr std::string_view rf_map_lattice =
    "parameter[particle] = antimuon\n"
    "parameter[p0c] = 3e9\n"
    "parameter[geometry] = open\n"
    "D1: drift, l = 1\n"
    "INF: em_field, l = 0.2, tracking_method = runge_kutta, field_calc = fieldmap,\n"
    "  grid_field = {geometry = xyz, field_type = mixed, ele_anchor_pt = beginning, field_scale = 1,\n"
    "    dr = (0.1, 0.1, 0.2), r0 = (0, 0, 0),\n"
    "    pt(0, 0, 0) = (0, 0, 0, 0, 0.01, 0), pt(1, 0, 0) = (0, 0, 0, 0, 0.01, 0),\n"
    "    pt(0, 1, 0) = (0, 0, 0, 0, 0.01, 0), pt(1, 1, 0) = (0, 0, 0, 0, 0.01, 0),\n"
    "    pt(0, 0, 1) = (0, 0, 0, 0, 0.01, 0), pt(1, 0, 1) = (0, 0, 0, 0, 0.01, 0),\n"
    "    pt(0, 1, 1) = (0, 0, 0, 0, 0.01, 0), pt(1, 1, 1) = (0, 0, 0, 0, 0.01, 0)}\n"
    "CAV: em_field, l = 0.2, rf_frequency = 1e8, tracking_method = runge_kutta, field_calc = fieldmap,\n"
    "  grid_field = {geometry = xyz, field_type = magnetic, ele_anchor_pt = beginning, field_scale = 1,\n"
    "    dr = (0.1, 0.1, 0.2), r0 = (0, 0, 0),\n"
    "    pt(0, 0, 0) = (0, 0.01, 0), pt(1, 0, 0) = (0, 0.01, 0), pt(0, 1, 0) = (0, 0.01, 0), pt(1, 1, 0) = (0, 0.01, 0),\n"
    "    pt(0, 0, 1) = (0, 0.01, 0), pt(1, 0, 1) = (0, 0.01, 0), pt(0, 1, 1) = (0, 0.01, 0), pt(1, 1, 1) = (0, 0.01, 0)}\n"
    "LN: line = (D1, INF, D1, CAV)\n"
    "use, LN\n";

TEST_F(DigestedFile, RfMapsTheParserRefusesAreParsedAgain) {
  IN_CHILD({
    const parse_scene scene(rf_map_lattice, "rf_maps.lat");
    lat_struct clean;
    bool from_digested = true;
    ASSERT_TRUE(scene.parse(clean, from_digested)) << captured();
    ASSERT_EQ(named(clean, "INF").value[rf_frequency], 0);
    ASSERT_EQ(named(clean, "CAV").grid_field.size(), 1);
    const auto harmonic = [](std::string name) {
      return [name](lat_struct& l) -> int& { return named(l, name).grid_field(1).harmonic; };
    };
    expect_each_refused(scene, clean, {
        {"a harmonic on an element without a frequency", harmonic("INF"), 1, "GRID_FIELD HARMONIC = 1"},
        {"a harmonic on a grid of one field", harmonic("CAV"), 2, "GRID_FIELD HARMONIC = 2"},
    }, [] { return captured(); });
    // The phase is a real; the DC grid's (harmonic 0) put into the file.
    grid_field_struct& dc = named(clean, "CAV").grid_field(1);
    ASSERT_EQ(dc.phi0_fieldmap, 0);
    sim_utils::bounded_array<std::string> names;
    names.allocated = true;
    names.v = {scene.lat_file};
    dc.phi0_fieldmap = 0.25;
    bool err = true;
    write_digested_kesp_file(scene.digested, clean, 1, &names, nullptr, err);
    ASSERT_FALSE(err) << captured();
    dc.phi0_fieldmap = 0;
    sim_utils::out_io_buffer_reset();
    lat_struct again;
    ASSERT_TRUE(scene.parse(again, from_digested)) << captured();
    EXPECT_FALSE(from_digested);
    EXPECT_NE(captured().find(": GRID_FIELD PHI0_FIELDMAP: SET ON A DC MAP"), std::string::npos) << captured();
    EXPECT_TRUE(eq_lat(clean, again));
    for (lat_struct* l : {&clean, &again}) deallocate_lat_pointers(*l);
  });
}

// A name list that the attribute table does not take as listed (one name
// moved to an index that another takes): the file is refused with the note,
// the names it declared are taken back, and the parse that follows, and a
// later run reading the file it writes, take the lattice. Each run is a
// process of its own, as a run of the program is.
TEST_F(DigestedFile, ARefusedNameListLeavesNoNameBehind) {
  // A run: a process of its own, from this one, which has parsed nothing.
  const auto run = [](const std::function<void()>& body) {
    EXPECT_EQ(child_or_skip::run([&] {
                body();
                return std::string();
              }),
              "");
  };
  IN_CHILD({
    const folder_scene scene;
    scene.put("ring.lat", "parameter[custom_attribute1] = \"quadrupole::q_gain\"\n"
                          "parameter[custom_attribute5] = \"quadrupole::q_loss\"\n"
                          "kesp_com[max_aperture_limit] = 7\n" +
                              ring_text("n_index = 0.137"));
    const std::string digested = scene.path("ring.lat.digested" + std::to_string(digested_file_version));
    run([&] {
      bool from_digested = true;
      ASSERT_EQ(scene.parse(from_digested), 0.137) << captured();
      ASSERT_FALSE(from_digested);
    });
    ASSERT_TRUE(fs::exists(digested));
    std::vector<char> body = unsealed(slurp(digested));
    std::size_t entry = 0;
    for (std::size_t at : record_offsets(body))
      if (int_at(body, at) == 104 && std::string(body.begin() + static_cast<long>(at) + 8,
                                                 body.begin() + static_cast<long>(at) + 108)
                                             .find("Q_GAIN") != std::string::npos)
        entry = at;
    ASSERT_NE(entry, 0u) << "no name-list entry";
    ASSERT_EQ(int_at(body, entry + 4), 1);
    set_int(body, entry + 4, 5);
    spill(digested, sealed(body));

    run([&] {
      const int slot = custom_attribute0 + 5;
      const kesp_common_struct com_before = kesp_com;
      lat_struct lat;
      int version = 0;
      bool err = false;
      read_digested_kesp_file(digested, lat, version, err, true);
      EXPECT_TRUE(err);
      const std::string out = captured();
      EXPECT_NE(out.find("NOTE: DIGESTED FILE UNREADABLE (A RECORD DOES NOT FIT THE LATTICE):"), std::string::npos)
          << out;
      EXPECT_NE(out.find(": CUSTOM ATTRIBUTE Quadrupole::Q_LOSS AT INDEX 5"), std::string::npos) << out;
      EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
      // Nothing of the file stays: no name in the table, no setting.
      EXPECT_EQ(attribute_name1(quadrupole, slot), "!NULL");
      EXPECT_EQ(attribute_name1(quadrupole, custom_attribute0 + 1), "!NULL");
      EXPECT_TRUE(kesp_com == com_before);
      deallocate_lat_pointers(lat);

      sim_utils::out_io_buffer_reset();
      bool from_digested = true;
      EXPECT_EQ(scene.parse(from_digested), 0.137) << captured();
      EXPECT_FALSE(from_digested);
      EXPECT_EQ(attribute_name1(quadrupole, slot), "Q_LOSS");
      EXPECT_EQ(kesp_com.max_aperture_limit, 7);
    });
    run([&] {
      bool from_digested = false;
      EXPECT_EQ(scene.parse(from_digested), 0.137) << captured();
      EXPECT_TRUE(from_digested) << captured();
      EXPECT_EQ(attribute_name1(quadrupole, custom_attribute0 + 1), "Q_GAIN");
      EXPECT_EQ(attribute_name1(quadrupole, custom_attribute0 + 5), "Q_LOSS");
    });
  });
}

// In a folder of 250 characters the first run writes the digested file and
// the next one takes the lattice from it.
// The lattice `lat_file` parsed twice from no digested file: the first parse
// writes it without a note, the second reads it.
void DigestedFile::expect_digested_file_kept(const std::string& lat_file, const std::string& digested) {
  fs::remove(digested);
  for (const bool from_file : {false, true}) {
    sim_utils::out_io_buffer_reset();
    bool from_digested = !from_file;
    EXPECT_EQ(k1_of_parse(lat_file, from_digested), 0.137) << captured();
    EXPECT_EQ(from_digested, from_file) << captured();
    EXPECT_EQ(captured().find("NOTE"), std::string::npos) << captured();
    EXPECT_TRUE(fs::is_regular_file(digested)) << captured();
  }
}

TEST_F(DigestedFile, AFolderOfAnyDepthKeepsItsDigestedFile) {
  IN_CHILD({
    fs::path dir = test_support::test_temp_dir();
    while (dir.string().size() < 250) dir /= std::string(std::min<std::size_t>(60, 251 - dir.string().size()), 'd');
    fs::create_directories(dir);
    const std::string lat_file = (dir / "ring.lat").string();
    std::ofstream(lat_file) << ring_text("n_index = 0.137");
    std::string digested;
    form_digested_kesp_file_name(lat_file, digested);
    ASSERT_GT(digested.size(), 260u);
    expect_digested_file_kept(lat_file, digested);
  });
}

// A lattice of 240 bytes' name: its digested file's name fits the system's
// limit, so the file is written, and the next parse reads it.
TEST_F(DigestedFile, ALatticeNameNearTheLimitKeepsItsDigestedFile) {
  IN_CHILD({
    const fs::path dir = test_support::test_temp_dir();
    const std::string lat_file = (dir / (std::string(236, 'r') + ".lat")).string();
    std::ofstream(lat_file) << ring_text("n_index = 0.137");
    std::string digested;
    form_digested_kesp_file_name(lat_file, digested);
    ASSERT_EQ(fs::path(digested).filename().string().size(), 252u);
    expect_digested_file_kept(lat_file, digested);
  });
}

// A working folder deeper than the system's limit on a path: the lattice
// cannot be opened by its absolute name, and the message says which file
// and why, whole.
TEST_F(DigestedFile, AFolderDeeperThanThePathLimitIsNamedWholeWithTheReason) {
  IN_CHILD({
    fs::current_path(test_support::test_temp_dir());
    std::string full = fs::current_path().string();
    const std::string level(200, 'd');
    while (full.size() <= PATH_MAX) {
      ASSERT_EQ(::mkdir(level.c_str(), 0700) == 0 || errno == EEXIST, true);
      ASSERT_EQ(::chdir(level.c_str()), 0);
      full += "/" + level;
    }
    std::ofstream("ring.lat") << ring_text("n_index = 0.137");
    full += "/ring.lat";
    lat_struct lat;
    bool err = false;
    // As printed: the captured lines keep 300 characters.
    sim_utils::out_io_print_and_capture_setup(true, "OFF", false);
    testing::internal::CaptureStdout();
    kesp_parser("ring.lat", lat, false, nullptr, "", &err);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(err);
    EXPECT_NE(printed.find("UNABLE TO OPEN FILE: " + full + "\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("cannot open \"" + full + "\": File name too long\n"), std::string::npos) << printed;
    deallocate_lat_pointers(lat);
  });
}

// A text the parser never takes, a NUL byte (here the first of the title),
// put into a file that is otherwise current: the file is not read, and the
// lattice is parsed again.
TEST_F(DigestedFile, ATextHoldingANulByteIsParsedAgain) {
  IN_CHILD({
    const folder_scene scene;
    scene.put("ring.lat", ring_text("n_index = 0.137") + "title, \"ABC\"\n");
    const std::string lat_file = scene.path("ring.lat");
    lat_struct lat;
    bool err = true, from_digested = true;
    kesp_parser(lat_file, lat, false, &from_digested, "", &err);
    ASSERT_FALSE(err) << captured();
    ASSERT_EQ(lat.title, "ABC");
    deallocate_lat_pointers(lat);
    std::string digested;
    form_digested_kesp_file_name(lat_file, digested);
    std::vector<char> body = unsealed(slurp(digested));
    const std::string title = {'\3', '\0', '\0', '\0', 'A', 'B', 'C'};
    const auto at = std::search(body.begin(), body.end(), title.begin(), title.end());
    ASSERT_NE(at, body.end());
    *(at + 4) = '\0';
    spill(digested, sealed(body));
    sim_utils::out_io_buffer_reset();
    kesp_parser(lat_file, lat, false, &from_digested, "", &err);
    EXPECT_FALSE(err) << captured();
    EXPECT_FALSE(from_digested);
    EXPECT_EQ(lat.title, "ABC");
    deallocate_lat_pointers(lat);
  });
}

// A file whose lattice was used by another USE line than the one asked
// for: refused with the note, and the line asked for is parsed.
TEST_F(DigestedFile, AnotherUseLineIsRefusedWithTheNote) {
  IN_CHILD({
    const folder_scene scene;
    scene.put("ring.lat", ring_text("n_index = 0.137") + "LM: line = (Q1)\n");
    const std::string lat_file = scene.path("ring.lat");
    lat_struct lat;
    bool err = true, from_digested = true;
    kesp_parser(lat_file, lat, false, &from_digested, "LN", &err);
    ASSERT_FALSE(err) << captured();
    deallocate_lat_pointers(lat);
    std::string digested;
    form_digested_kesp_file_name(lat_file, digested, nullptr, "LN");
    std::vector<char> body = unsealed(slurp(digested));
    // The first record of the lattice globals begins with its USE line, its
    // length and then its letters.
    const std::size_t at = record_offsets(body)[3] + 4;
    ASSERT_EQ(int_at(body, at), 2);
    ASSERT_EQ(std::string(body.begin() + static_cast<long>(at) + 4, body.begin() + static_cast<long>(at) + 6), "LN");
    body[at + 5] = 'M';
    spill(digested, sealed(body));
    sim_utils::out_io_buffer_reset();
    kesp_parser(lat_file, lat, false, &from_digested, "LN", &err);
    EXPECT_FALSE(err) << captured();
    EXPECT_FALSE(from_digested);
    EXPECT_EQ(lat.use_name, "LN");
    EXPECT_NE(captured().find("THE LATTICE: USE LINE LM: NOT THE LINE LN ASKED FOR"), std::string::npos) << captured();
    deallocate_lat_pointers(lat);
  });
}

// Values the parser's sanity check refuses, put into a file that is
// otherwise current: the reader runs that check too, and the lattice is
// parsed again.
TEST_F(DigestedFile, ValuesTheSanityCheckRefusesAreParsedAgain) {
  IN_CHILD({
    const parse_scene scene;
    lat_struct clean;
    bool from_digested = true;
    ASSERT_TRUE(scene.parse(clean, from_digested)) << captured();
    sim_utils::bounded_array<std::string> names;
    names.allocated = true;
    names.v = {scene.lat_file};
    struct value_case {
      std::string what;
      int ix;
      double bad;
      std::string said;
    };
    for (const value_case& c : std::vector<value_case>{
             {"a fringe type of no name", fringe_type, 99, "HAS INVALID FRINGE_TYPE ATTRIBUTE"},
             {"a quadrupole of negative length", l, -0.5, "HAS A NEGATIVE LENGTH"},
         }) {
      double& v = named(clean, "Q1").value[static_cast<std::size_t>(c.ix)];
      const double kept = v;
      v = c.bad;
      bool err = true;
      write_digested_kesp_file(scene.digested, clean, 1, &names, nullptr, err);
      v = kept;
      ASSERT_FALSE(err) << c.what << captured();
      sim_utils::out_io_buffer_reset();
      lat_struct again;
      ASSERT_TRUE(scene.parse(again, from_digested)) << c.what << captured();
      EXPECT_FALSE(from_digested) << c.what;
      const std::string out = captured();
      EXPECT_NE(out.find("NOTE: DIGESTED FILE UNREADABLE (A RECORD DOES NOT FIT THE LATTICE):"), std::string::npos)
          << c.what << out;
      EXPECT_NE(out.find("THE LATTICE: ITS SANITY CHECK: ELEMENT: Q1"), std::string::npos) << c.what << out;
      EXPECT_NE(out.find(c.said), std::string::npos) << c.what << out;
      EXPECT_EQ(out.find("FATAL"), std::string::npos) << c.what << ": a note, no error\n" << out;
      EXPECT_TRUE(eq_lat(clean, again)) << c.what;
      deallocate_lat_pointers(again);
    }
    deallocate_lat_pointers(clean);
  });
}

}  // namespace
