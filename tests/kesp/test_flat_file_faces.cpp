// A ring's layout written to the Taylor library's flat files (the classic
// form, as the program writes it, and the name = value form) and read back
// is the ring that was tracked: the bends' hooked faces (the standard
// method's) and the reversed fibres' mirrored spin frames come back, so one
// turn, orbit and spin, and the one-turn maps agree with the layout written,
// for every fringe type, forward and reversed. A file holding hooked faces
// that no registered factory rebuilds is refused, naming file, line and
// element; faces that cannot be written are refused before a file is made.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kesp/code/track_all.hpp"
#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/interface/vok_interface_maps.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/interface/vok_normal.hpp"
#include "kesp/interface/vok_standard_faces.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "tests/kesp/vok_bridge_ring_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/flat_files/madx_keywords_namelist.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_face_hook.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

using namespace kesp;
using vok_bridge_ring::VokBridgeRing;
namespace mk = vok::madx_keywords;

constexpr std::array<const char*, 6> face_types = {"basic_bend", "linear_edge", "soft_edge_only",
                                                   "full",       "sad_full",    "hard_edge_only"};
constexpr std::array<double, 2> amplitudes = {1e-3, 2e-2};

enum class form { classic, namelist };

// The ring's bends with the faces of `type` (fint 0.5, hgap 0.02 at the
// entrance, 0.4 and 0.03 at the exit), edge angles 0.05 and 0.03 and a skew
// gradient at them, tracked by the library's own method; met from their
// exits when `reversed`.
std::string ring_text(const std::string& type, bool reversed) {
  return vok_bridge_ring::faced_ring_text(type, reversed,
                                          ", e1 = 0.05, e2 = 0.03, a1 = 2e-3, tracking_method = symp_lie_vok, "
                                          "spin_tracking_method = symp_lie_vok");
}

std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The number of the first line holding `what`, 0 when none does.
int line_holding(const std::filesystem::path& p, const std::string& what) {
  const std::vector<std::string> ls = lines_of(p);
  for (std::size_t i = 0; i < ls.size(); ++i)
    if (ls[i].find(what) != std::string::npos) return static_cast<int>(i) + 1;
  return 0;
}

struct turn_end {
  std::array<double, 6> orbit{};
  std::array<double, 4> quat{};
  bool lost = true;
};

// One turn of the layout from `start` by the library's probe walk, orbit and
// spin, in the library's units.
turn_end turn_from(vok::fibre* start, double a) {
  vok::tree_element_module::probe p;
  const std::array<double, 6> x = {a, -0.1 * a, a, 0.05 * a, 1e-3, 0};
  vok::tree_element_module::equal_probe_real6(p, x);
  p.spin_as_quaternion = true;
  p.quat.x = {0.9, 0.1, -0.3, std::sqrt(1 - 0.81 - 0.01 - 0.09)};
  vok::vok_spin::track_node_layout_flag_pr_t12_r(p, vok::s_status::default_k + vok::s_status::spin0, start);
  turn_end e;
  e.orbit = p.orbit;
  for (int k = 0; k < 4; ++k) e.quat[static_cast<std::size_t>(k)] = p.quat.x[k];
  e.lost = p.lost;
  return e;
}

// The layout's one-turn orbit and spin maps of `order` at the end of element
// n, its fibre taken as `fibre`, evaluated at the start vectors of both
// amplitudes: the orbit's six components, then the spin's quaternion.
std::vector<std::array<double, 10>> one_turn_map_at(ele_struct& end, vok::fibre* fibre, int order) {
  vok::fibre* const own = end.vok_fibre;
  end.vok_fibre = fibre;
  std::array<taylor_struct, 6> m;
  std::array<taylor_struct, 4> spin;
  vok_one_turn_map_at_ele(end, m, &spin, std::nullopt, order);
  end.vok_fibre = own;
  std::array<double, 6> ref{};
  for (std::size_t i = 0; i < 6; ++i) ref[i] = m[i].ref;
  std::vector<std::array<double, 10>> out;
  for (const double a : amplitudes) {
    const std::array<double, 6> at = {a, -0.1 * a, a, 0.05 * a, 0, 1e-3};
    const std::array<double, 6> x = track_taylor(at, m);
    std::array<double, 4> q{};
    track_taylor(at, spin, q, &ref);
    std::array<double, 10> v{};
    for (std::size_t i = 0; i < 6; ++i) v[i] = x[i];
    for (std::size_t i = 0; i < 4; ++i) v[6 + i] = q[i];
    out.push_back(v);
  }
  return out;
}

int index_in(const vok::layout& l, const vok::fibre* f) {
  const vok::fibre* p = l.start;
  for (int i = 1; i <= l.n.value_or(0) && p != nullptr; ++i, p = p->next)
    if (p == f) return i;
  return 0;
}

vok::fibre* fibre_at(const vok::layout& l, int i) {
  vok::fibre* p = l.start;
  for (int k = 1; k < i && p != nullptr; ++k) p = p->next;
  return p;
}

class FlatFileFaces : public VokBridgeRing {
 protected:
  void SetUp() override {
    VokBridgeRing::SetUp();
    vok::s_fibre_bundle::set_up_universe(u_);
  }
  void TearDown() override {
    vok::s_fibre_bundle::kill_universe(u_);
    VokBridgeRing::TearDown();
  }

  // The branch's tracking layout written in form f and read back into u_.
  vok::layout& written_and_read(form f, const branch_struct& b, const std::filesystem::path& file) {
    if (f == form::classic) {
      write_vok_flat_file_lattice(file.string(), b);
      mk::read_and_append_virgin_layout(u_, file.string());
    } else {
      mk::print_new_flat(*b.vok.m_t_layout, file.string());
      mk::read_lattice_append(u_, file.string());
    }
    vok::layout& back = *u_.end;
    vok::vok_multiparticle::make_node_layout(back);
    return back;
  }

  vok::mad_universe u_;
};

// Both files give back the layout's numbers bit for bit, so the turn read
// back is the turn written to rounding (1e-16 of the amplitude over a few
// thousand operations: 3e-13 at 1 mm, as the layout's own tracking against
// the ring's). Without the faces' records the bends lost their fint and edge
// focusing (x 4.9 mm off after a turn from 1 mm), without the mirror record
// the reversed fibres their spin frame (0.06 in the spin's quaternion).
// One case a form, a fringe type and an orientation, each a test of its own:
// under the sanitizers a case takes minutes.
class FlatFileFacesIn : public FlatFileFaces,
                        public ::testing::WithParamInterface<std::tuple<form, std::string, bool>> {};

TEST_P(FlatFileFacesIn, LayoutReadBackTracksAsTheLayoutWritten) {
  vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  kesp_com.spin_tracking_on = true;
  const auto [f, type, reversed] = GetParam();
  const std::string name = type + (reversed ? "_r" : "") + (f == form::classic ? "_c" : "_n");
  SCOPED_TRACE(name);
  lat_struct faced;
  ASSERT_TRUE(parse("flat_faces_" + name + ".lat", ring_text(type, reversed), faced)) << captured();
  lat_to_vok_layout(faced);
  branch_struct& b = faced.branch[0];
  const int n = *b.n_ele_track;
  const vok::layout& written = *b.vok.m_t_layout;
  // full keeps the library's own faces, which the files always held
  EXPECT_EQ(b.ele[1].vok_fibre->mag->face != nullptr, type != "full");
  EXPECT_EQ(b.ele[1].vok_fibre->mag->spin_mirrored, reversed);

  const int end_at = index_in(written, b.ele[n].vok_fibre);
  ASSERT_GT(end_at, 0);
  // Both layouts are tracked after the read.
  vok::layout& back = written_and_read(f, b, test_support::temp_path("flat_faces_" + name + ".txt"));
  ASSERT_EQ(back.n.value_or(0), written.n.value_or(0));
  for (const double a : amplitudes) {
    SCOPED_TRACE(a);
    const turn_end before = turn_from(written.start, a), after = turn_from(back.start, a);
    ASSERT_FALSE(before.lost);
    ASSERT_FALSE(after.lost);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(after.orbit[k], before.orbit[k], 3e-13 * a / 1e-3) << k;
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(after.quat[k], before.quat[k], 1e-12) << k;
  }
  // third order, orbit and spin: its terms hold those of the lower orders
  {
    const int order = 3;
    set_vok(b.ele[0].value[e_tot], sim_utils::antimuon, order);
    const auto maps_before = one_turn_map_at(b.ele[n], b.ele[n].vok_fibre, order);
    const auto maps_after = one_turn_map_at(b.ele[n], fibre_at(back, end_at), order);
    for (std::size_t i = 0; i < amplitudes.size(); ++i)
      for (std::size_t k = 0; k < 10; ++k)
        EXPECT_NEAR(maps_after[i][k], maps_before[i][k], k < 6 ? 3e-13 * amplitudes[i] / 1e-3 : 1e-12)
            << amplitudes[i] << " " << k;
  }
  vok::s_fibre_bundle::kill_universe(u_);
  vok::s_fibre_bundle::set_up_universe(u_);
  kill_vok_layouts(faced);
  deallocate_lat_pointers(faced);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFringeType, FlatFileFacesIn,
    ::testing::Combine(::testing::Values(form::classic, form::namelist),
                       ::testing::ValuesIn(std::vector<std::string>(face_types.begin(), face_types.end())),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<form, std::string, bool>>& i) {
      return std::string(std::get<0>(i.param) == form::classic ? "Classic_" : "NameValue_") + std::get<1>(i.param) +
             (std::get<2>(i.param) ? "_reversed" : "_forward");
    });

// A straight magnet's faces have no multipole fringe of the dipole order (its
// kicks, a0, b0): its chart's switch is written with it. Before, both files
// left it out, and the layout read back took that fringe again: 7.3e-6 m in
// y and 6.8e-6 in the spin's quaternion after a turn from 2 cm with these
// kicks. A file without the switch reads as before.
TEST_F(FlatFileFaces, AStraightMagnetsFacesKeepTheirFringeOrders) {
  vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  kesp_com.spin_tracking_on = true;
  std::string text = vok_bridge_ring::lattice_text();
  const std::string ring = "RING: line = (16*ARC)";
  text.replace(text.find(ring), ring.size(),
               "Q: quadrupole, l = 0.3, k1 = 0.02, hkick = 2e-4, vkick = 3e-4, a0 = 4e-5, b0 = -3e-5,\n"
               "  scale_multipoles = F, fringe_type = full\n"
               "CELL: line = (ARC, Q)\nRING: line = (16*CELL)");
  const std::string arc = "ds_step = 0.1";
  text.replace(text.find(arc), arc.size(), arc + ", tracking_method = symp_lie_vok");
  for (const form f : {form::classic, form::namelist}) {
    SCOPED_TRACE(f == form::classic ? "classic" : "name = value");
    lat_struct kicked;
    ASSERT_TRUE(parse("flat_kicked.lat", text, kicked)) << captured();
    lat_to_vok_layout(kicked);
    branch_struct& b = kicked.branch[0];
    const vok::layout& written = *b.vok.m_t_layout;
    ASSERT_FALSE(b.ele[2].vok_fibre->mag->p->dipole_multipole_fringe);
    const std::filesystem::path file = test_support::temp_path(f == form::classic ? "kicked_c.txt" : "kicked_n.txt");
    vok::layout& back = written_and_read(f, b, file);
    ASSERT_EQ(back.n.value_or(0), written.n.value_or(0));
    const vok::fibre* q = fibre_at(back, index_in(written, b.ele[2].vok_fibre));
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(q->mag->p->dipole_multipole_fringe);
    EXPECT_FALSE(q->magp->p->dipole_multipole_fringe);
    for (const double a : amplitudes) {
      SCOPED_TRACE(a);
      const turn_end before = turn_from(written.start, a), after = turn_from(back.start, a);
      ASSERT_FALSE(before.lost);
      ASSERT_FALSE(after.lost);
      // the classic file to the last bit; the name = value file takes the
      // reference velocity from 1 / gamma, a few bits off in the time
      for (std::size_t k = 0; k < 6; ++k) {
        if (f == form::classic || k != 5)
          EXPECT_EQ(after.orbit[k], before.orbit[k]) << k;
        else
          EXPECT_NEAR(after.orbit[k], before.orbit[k], 1e-14) << k;
      }
      for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(after.quat[k], before.quat[k]) << k;
    }
    // The file as written before the switch: the line or the group without it.
    std::vector<std::string> ls = lines_of(file);
    bool dropped = false;
    for (std::string& l : ls) {
      const std::size_t at = l.find(f == form::classic ? "dipole_multipole_fringe" : "NO_DIPOLE_MULTIPOLE_FRINGE");
      if (at == std::string::npos) continue;
      if (f == form::classic) {
        std::istringstream in(l);
        std::string kin, kex, bend;
        in >> kin >> kex >> bend;
        l = " " + kin + " " + kex + " " + bend + " Kill_ent_fringe, kill_exi_fringe, bend_fringe ";
      } else {
        l.clear();
      }
      dropped = true;
    }
    ASSERT_TRUE(dropped);
    {
      std::ofstream out(file);
      for (const std::string& l : ls) out << l << "\n";
    }
    vok::s_fibre_bundle::kill_universe(u_);
    vok::s_fibre_bundle::set_up_universe(u_);
    if (f == form::classic)
      mk::read_and_append_virgin_layout(u_, file.string());
    else
      mk::read_lattice_append(u_, file.string());
    vok::layout& old = *u_.end;
    vok::vok_multiparticle::make_node_layout(old);
    const vok::fibre* q_old = fibre_at(old, index_in(written, b.ele[2].vok_fibre));
    ASSERT_NE(q_old, nullptr);
    EXPECT_TRUE(q_old->mag->p->dipole_multipole_fringe);
    EXPECT_FALSE(turn_from(old.start, amplitudes[1]).lost);
    vok::s_fibre_bundle::kill_universe(u_);
    vok::s_fibre_bundle::set_up_universe(u_);
    kill_vok_layouts(kicked);
    deallocate_lat_pointers(kicked);
  }
}

// A reader sets the library's tables up again for its file; the caller's
// tracking states come back, and with the name = value file, whose fibres
// carry their particle, the caller's particle too. So a layout built before
// the read turns as it did. Without that the muon's anomaly became the
// proton's and the state lost its nocavity: orbit and spin moved.
TEST_F(FlatFileFaces, ReadKeepsTheCallersParticleAndStates) {
  for (const form f : {form::classic, form::namelist}) {
    SCOPED_TRACE(f == form::classic ? "classic" : "name = value");
    lat_struct faced;
    ASSERT_TRUE(parse("flat_faces_kept.lat", ring_text("linear_edge", false), faced)) << captured();
    lat_to_vok_layout(faced);
    kesp_com.spin_tracking_on = true;
    vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
    const vok::s_status::internal_state state = vok::s_status::default_k;
    const vok::s_status::internal_state spin_state = vok::s_status::spin;
    const double a = vok::precision_constants::a_particle;
    ASSERT_NEAR(a, 0.00116592, 1e-8);
    const vok::layout& built = *faced.branch[0].vok.m_t_layout;
    const turn_end before = turn_from(built.start, 1e-3);
    ASSERT_FALSE(before.lost);

    vok::s_status::spin = vok::s_status::spin + vok::s_status::nocavity0;
    const vok::s_status::internal_state spin_changed = vok::s_status::spin;
    written_and_read(f, faced.branch[0], test_support::temp_path("flat_faces_kept.txt"));

    EXPECT_EQ(vok::precision_constants::a_particle, a);
    EXPECT_TRUE(vok::s_status::default_k == state);
    EXPECT_TRUE(vok::s_status::spin == spin_changed);
    vok::s_status::spin = spin_state;
    const turn_end after = turn_from(built.start, 1e-3);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(after.orbit[k], before.orbit[k]) << k;
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(after.quat[k], before.quat[k]) << k;
    vok::s_fibre_bundle::kill_universe(u_);
    vok::s_fibre_bundle::set_up_universe(u_);
    kill_vok_layouts(faced);
    deallocate_lat_pointers(faced);
  }
}

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// Where the bridge has registered no factory, the reader meets the faces'
// record and refuses the file, naming it, the record's line and the bend;
// so does the factory a record it cannot rebuild from. The same file
// without the records reads as files written before them.
TEST_F(FlatFileFaces, HookedFacesThatCannotBeRebuiltAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  lat_struct faced;
  ASSERT_TRUE(parse("flat_faces_refused.lat", ring_text("linear_edge", false), faced)) << captured();
  lat_to_vok_layout(faced);
  const branch_struct& b = faced.branch[0];
  for (const form f : {form::classic, form::namelist}) {
    const std::string file_name = f == form::classic ? "refused_c.txt" : "refused_n.txt";
    const std::filesystem::path file = test_support::temp_path(file_name);
    if (f == form::classic)
      write_vok_flat_file_lattice(file.string(), b);
    else
      mk::print_new_flat(*b.vok.m_t_layout, file.string());
    const int at = line_holding(file, f == form::classic ? "FACE HOOK" : "&FACENAME");
    ASSERT_GT(at, 0);
    auto run = [&] {
      dup2(2, 1);
      vok::register_face_hook_factory("STANDARD_BEND_FACES", nullptr);
      if (f == form::classic)
        mk::read_and_append_virgin_layout(u_, file.string());
      else
        mk::read_lattice_append(u_, file.string());
    };
    EXPECT_EXIT(run(), failed,
                file_name + ", line " + std::to_string(at) +
                    ": element ARC: faces \"STANDARD_BEND_FACES\" are hooked, and no factory");

    // A record one value short is refused by the factory, naming the line.
    const std::vector<std::string> ls = lines_of(file);
    {
      const std::filesystem::path cut_file = test_support::temp_path("cut_" + file_name);
      std::ofstream out(cut_file);
      const std::regex count(f == form::classic ? R"(('STANDARD_BEND_FACES' +)([0-9]+))" : R"(^( N = )([0-9]+)$)");
      int n = 0;
      for (std::size_t i = 0; i < ls.size(); ++i) {
        std::smatch m;
        if (n == 0 && static_cast<int>(i) + 1 > at && std::regex_search(ls[i], m, count)) {
          n = std::stoi(m[2]);
          out << m.prefix() << m[1] << n - 1 << m.suffix() << "\n";
        } else {
          out << ls[i] << "\n";
        }
      }
      out.close();
      ASSERT_GT(n, 1);
      auto read_cut = [&] {
        dup2(2, 1);
        if (f == form::classic)
          mk::read_and_append_virgin_layout(u_, cut_file.string());
        else
          mk::read_lattice_append(u_, cut_file.string());
      };
      EXPECT_EXIT(read_cut(), failed,
                  "cut_" + file_name + ", line " + std::to_string(at) +
                      ": element ARC: faces \"STANDARD_BEND_FACES\" cannot be rebuilt: the record ends after " +
                      std::to_string(n - 1) + " values");
    }

    // Without the faces' records the file is one of before: it reads, and
    // its bends keep no hook.
    std::ofstream out(file);
    bool skipping = false;
    for (const std::string& l : ls) {
      if (l.find(f == form::classic ? "FACE HOOK" : "&FACENAME") != std::string::npos) skipping = true;
      if (skipping && f == form::classic && l.find("   END   ") != std::string::npos) skipping = false;
      if (!skipping) out << l << "\n";
      if (skipping && f == form::namelist && l == "/") skipping = false;
    }
    out.close();
    ASSERT_EQ(line_holding(file, f == form::classic ? "FACE HOOK" : "&FACENAME"), 0);
    if (f == form::classic)
      mk::read_and_append_virgin_layout(u_, file.string());
    else
      mk::read_lattice_append(u_, file.string());
    const vok::layout& back = *u_.end;
    ASSERT_EQ(back.n.value_or(0), b.vok.m_t_layout->n.value_or(0));
    int bends = 0;
    const vok::fibre* p = back.start;
    for (int i = 1; i <= back.n.value_or(0); ++i, p = p->next) {
      EXPECT_EQ(p->mag->face, nullptr) << i;
      bends += p->mag->name == "ARC";
    }
    EXPECT_EQ(bends, vok_bridge_ring::n_bends);
  }
  kill_vok_layouts(faced);
  deallocate_lat_pointers(faced);
}

// A hook that keeps no record of itself.
struct unwritable_faces final : vok::face_hook {
  void on(const vok::integration_node&, vok::tree_element_module::probe&,
          const vok::s_status::internal_state&) const override {}
  void on(const vok::integration_node&, vok::tree_element_module::probe_8&,
          const vok::s_status::internal_state&) const override {}
};

// Faces that cannot be written stop the writer before the file is made:
// a file without them would read back as another ring.
TEST_F(FlatFileFaces, FacesThatCannotBeWrittenAreRefusedBeforeTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  lat_to_vok_layout(lat);
  const branch_struct& b = ring();
  b.ele[1].vok_fibre->mag->face = std::make_shared<const unwritable_faces>();
  for (const form f : {form::classic, form::namelist}) {
    const std::filesystem::path file = test_support::temp_path(f == form::classic ? "unwritable_c.txt" : "unwritable_n.txt");
    auto run = [&] {
      dup2(2, 1);
      if (f == form::classic)
        write_vok_flat_file_lattice(file.string(), b);
      else
        mk::print_new_flat(*b.vok.m_t_layout, file.string());
    };
    EXPECT_EXIT(run(), failed, "element ARC: its faces are hooked by a model that cannot be written; nothing written");
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

}  // namespace
