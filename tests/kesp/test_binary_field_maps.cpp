// Binary field-map files: bit-exact round trips of the four kinds, the record
// layout, and damaged files refused whole.

#include <gtest/gtest.h>

#include <bit>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "kesp/code/binary_field_maps.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "record_io/units.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace kesp;

namespace {

using bytes_t = std::vector<char>;

// Values whose bits a decimal or single-precision detour would change.
const double odd1 = 0.1;
const double odd2 = -0.0;
const double odd3 = std::numeric_limits<double>::denorm_min();
const double odd4 = 1.0 / 3.0;

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_bits(std::complex<double> a, std::complex<double> b) {
  return same_bits(a.real(), b.real()) && same_bits(a.imag(), b.imag());
}

class BinaryFieldMaps : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    wig.key = wiggler;
    wig.name = "W1";
  }

  static std::string path(const std::string& name) { return test_support::temp_path(name); }
  static bytes_t load(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return bytes_t(std::istreambuf_iterator<char>(in), {});
  }
  static void store(const std::string& file, const bytes_t& b) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  // Offsets of the records (their leading length marker) and their payload lengths.
  static std::vector<std::pair<std::size_t, std::size_t>> records(const bytes_t& b) {
    std::vector<std::pair<std::size_t, std::size_t>> r;
    for (std::size_t at = 0; at + 4 <= b.size();) {
      std::uint32_t n = 0;
      std::memcpy(&n, b.data() + at, 4);
      r.emplace_back(at, n);
      at += 8 + n;
    }
    return r;
  }
  static void put_i32(bytes_t& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); }
  static bool no_unit_open() {
    for (int u = 30; u <= 60; ++u)
      if (record_io::unit_is_open(u)) return false;
    return true;
  }
  static std::string last_line() {
    const auto l = lines();
    return l.empty() ? std::string{} : l.back();
  }

  cartesian_map_struct cartesian() {
    cartesian_map_struct m;
    m.field_scale = odd1;
    m.r0 = {odd2, odd3, odd4};
    m.master_parameter = polarity;
    m.ele_anchor_pt = 3;
    m.field_type = 2;
    m.ptr.reset(new cartesian_map_term_struct{});
    m.ptr->term.allocated = true;
    m.ptr->term.v = {{odd1, 3, 4, 5, odd2, odd3, odd4, family_sq, hyper_xy}, {-1e300, 0, 1, 1, 0, 0, 0, 1, 1}};
    return m;
  }
  cylindrical_map_struct cylindrical() {
    cylindrical_map_struct m;
    m.m = -2;
    m.harmonic = 3;
    m.phi0_fieldmap = odd4;
    m.theta0_azimuth = odd1;
    m.field_scale = odd3;
    m.ele_anchor_pt = 2;
    m.dz = odd2;
    m.r0 = {1, odd1, 3};
    m.ptr.reset(new cylindrical_map_term_struct{});
    m.ptr->term.allocated = true;
    m.ptr->term.v = {{{odd1, odd2}, {odd3, odd4}}, {{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}};
    return m;
  }
  grid_field_struct grid() {
    grid_field_struct g;
    g.geometry = 2;
    g.harmonic = 1;
    g.phi0_fieldmap = odd1;
    g.field_scale = odd4;
    g.field_type = 3;
    g.master_parameter = polarity;
    g.ele_anchor_pt = 2;
    g.dr = {odd1, odd2, odd3};
    g.r0 = {odd4, 2, 3};
    g.curved_ref_frame = true;
    g.ptr.reset(new grid_field_pt_struct{});
    g.ptr->pt.resize({1, 1, 0}, {3, 4, 1});
    double v = 0.5;
    for (auto& p : g.ptr->pt.v) {
      for (auto& c : p.e) c = {v, -v / 3};
      for (auto& c : p.b) c = {odd1 * v, v};
      v += 1;
    }
    return g;
  }
  taylor_field_struct taylor() {
    taylor_field_struct t;
    t.ele_anchor_pt = 3;
    t.field_type = 2;
    t.dz = odd1;
    t.r0 = {odd2, odd3, odd4};
    t.field_scale = 2;
    t.curved_ref_frame = true;
    t.canonical_tracking = true;
    t.ptr.reset(new taylor_field_plane_struct{});
    auto& planes = t.ptr->plane;
    planes.allocated = true;
    planes.lb = 1;
    planes.v.resize(2);
    planes.v[0].field[1].term.allocated = true;
    planes.v[0].field[1].term.v = {{odd1, {2, 1}}, {odd4, {0, 3}}};
    planes.v[1].field[2].term.allocated = true;
    planes.v[1].field[2].term.v = {{-odd3, {1, 0}}};
    return t;
  }

  ele_struct wig;
};

// -------------------------------------------------------------- round trips

TEST_F(BinaryFieldMaps, CartesianMapRoundTripsBitExactly) {
  cartesian_map_struct m = cartesian();
  const std::string file = path("c.bin");
  bool err = true;
  write_binary_cartesian_map(file, wig, m, err);
  ASSERT_FALSE(err) << captured();
  cartesian_map_struct r;
  read_binary_cartesian_map(file, wig, r, err);
  ASSERT_FALSE(err) << captured();
  EXPECT_TRUE(same_bits(r.field_scale, m.field_scale));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(r.r0[i], m.r0[i]));
  EXPECT_EQ(r.master_parameter, polarity);
  EXPECT_EQ(r.ele_anchor_pt, 3);
  EXPECT_EQ(r.field_type, 2);
  ASSERT_TRUE(r.ptr);
  EXPECT_EQ(r.ptr->n_link, 1);
  EXPECT_TRUE(r.ptr.counted());
  EXPECT_EQ(r.ptr->file, file);
  ASSERT_EQ(r.ptr->term.size(), 2);
  for (int i = 1; i <= 2; ++i) {
    const auto& a = r.ptr->term(i);
    const auto& b = m.ptr->term(i);
    for (auto f : {&cartesian_map_term1_struct::coef, &cartesian_map_term1_struct::kx, &cartesian_map_term1_struct::ky,
                   &cartesian_map_term1_struct::kz, &cartesian_map_term1_struct::x0, &cartesian_map_term1_struct::y0,
                   &cartesian_map_term1_struct::phi_z})
      EXPECT_TRUE(same_bits(a.*f, b.*f));
    EXPECT_EQ(a.family, b.family);
    EXPECT_EQ(a.form, b.form);
  }
  // Reading again replaces the record: the one read first loses its only link.
  read_binary_cartesian_map(file, wig, r, err);
  ASSERT_FALSE(err);
  EXPECT_EQ(r.ptr->n_link, 1);

  // No terms: an allocated, empty list; slot 0 goes out as "!NULL" and back.
  cartesian_map_struct e;
  e.ptr.reset(new cartesian_map_term_struct{});
  write_binary_cartesian_map(file, wig, e, err);
  ASSERT_FALSE(err);
  cartesian_map_struct re;
  re.master_parameter = 5;
  read_binary_cartesian_map(file, wig, re, err);
  ASSERT_FALSE(err);
  EXPECT_TRUE(re.ptr->term.allocated);
  EXPECT_EQ(re.ptr->term.size(), 0);
  EXPECT_EQ(re.master_parameter, 0);
  const bytes_t b = load(file);
  EXPECT_NE(std::string(b.begin(), b.end()).find("!NULL"), std::string::npos);

  for (auto* p : {&m, &r, &e, &re}) {
    sim_utils::bounded_array<cartesian_map_struct> list;
    list.allocated = true;
    list.v.push_back(std::move(*p));
    unlink_fieldmap(&list);
  }
  EXPECT_TRUE(no_unit_open());
}

TEST_F(BinaryFieldMaps, CylindricalMapRoundTripsBitExactly) {
  cylindrical_map_struct m = cylindrical();
  const std::string file = path("cyl.bin");
  bool err = true;
  write_binary_cylindrical_map(file, wig, m, err);
  ASSERT_FALSE(err) << captured();
  cylindrical_map_struct r;
  read_binary_cylindrical_map(file, wig, r, err);
  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(r.m, -2);
  EXPECT_EQ(r.harmonic, 3);
  EXPECT_TRUE(same_bits(r.phi0_fieldmap, m.phi0_fieldmap));
  EXPECT_TRUE(same_bits(r.theta0_azimuth, m.theta0_azimuth));
  EXPECT_TRUE(same_bits(r.field_scale, m.field_scale));
  EXPECT_TRUE(same_bits(r.dz, m.dz));
  EXPECT_EQ(r.ele_anchor_pt, 2);
  EXPECT_EQ(r.master_parameter, 0);
  EXPECT_EQ(r.r0, m.r0);
  ASSERT_EQ(r.ptr->term.size(), 3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(same_bits(r.ptr->term(i).e_coef, m.ptr->term(i).e_coef)) << i;
    EXPECT_TRUE(same_bits(r.ptr->term(i).b_coef, m.ptr->term(i).b_coef)) << i;
  }
  delete m.ptr.get();
  delete r.ptr.get();
}

TEST_F(BinaryFieldMaps, GridFieldRoundTripsPlaneByPlane) {
  grid_field_struct g = grid();
  const std::string file = path("grid.bin");
  bool err = true;
  write_binary_grid_field(file, wig, g, err);
  ASSERT_FALSE(err) << captured();

  // Version, header, bounds, then one record per third index of 3 x 4 points
  // of 96 bytes each.
  const auto recs = records(load(file));
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs[0].second, 4u);
  EXPECT_EQ(recs[2].second, 6 * 4 + 200u);
  EXPECT_EQ(recs[3].second, 1152u);
  EXPECT_EQ(recs[4].second, 1152u);

  grid_field_struct r;
  read_binary_grid_field(file, wig, r, err);
  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(r.geometry, 2);
  EXPECT_EQ(r.harmonic, 1);
  EXPECT_EQ(r.field_type, 3);
  EXPECT_EQ(r.master_parameter, polarity);
  EXPECT_EQ(r.ele_anchor_pt, 2);
  EXPECT_TRUE(r.curved_ref_frame);
  EXPECT_TRUE(same_bits(r.phi0_fieldmap, g.phi0_fieldmap));
  EXPECT_TRUE(same_bits(r.field_scale, g.field_scale));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(same_bits(r.dr[i], g.dr[i]));
    EXPECT_TRUE(same_bits(r.r0[i], g.r0[i]));
  }
  EXPECT_EQ(r.ptr->pt.lb, (std::array<int, 3>{1, 1, 0}));
  EXPECT_EQ(r.ptr->pt.ub, (std::array<int, 3>{3, 4, 1}));
  ASSERT_EQ(r.ptr->pt.v.size(), g.ptr->pt.v.size());
  for (int k = 0; k <= 1; ++k)
    for (int j = 1; j <= 4; ++j)
      for (int i = 1; i <= 3; ++i)
        for (int c = 0; c < 3; ++c) {
          EXPECT_TRUE(same_bits(r.ptr->pt(i, j, k).e[c], g.ptr->pt(i, j, k).e[c]));
          EXPECT_TRUE(same_bits(r.ptr->pt(i, j, k).b[c], g.ptr->pt(i, j, k).b[c]));
        }
  delete g.ptr.get();
  delete r.ptr.get();
}

TEST_F(BinaryFieldMaps, TaylorFieldRoundTripsComponentByComponent) {
  taylor_field_struct t = taylor();
  const std::string file = path("tf.bin");
  bool err = true;
  write_binary_taylor_field(file, wig, t, err);
  ASSERT_FALSE(err) << captured();
  // Version, header, bounds, then 2 planes x 3 counts with 2 + 1 terms after them.
  const auto recs = records(load(file));
  ASSERT_EQ(recs.size(), 3u + 6u + 3u);
  EXPECT_EQ(recs[4].second, 4u);
  EXPECT_EQ(recs[5].second, 16u);

  taylor_field_struct r;
  read_binary_taylor_field(file, wig, r, err);
  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(r.ele_anchor_pt, 3);
  EXPECT_EQ(r.field_type, 2);
  EXPECT_TRUE(r.curved_ref_frame);
  EXPECT_TRUE(r.canonical_tracking);
  EXPECT_TRUE(same_bits(r.dz, t.dz));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(r.r0[i], t.r0[i]));
  // The data record equals the original once it carries the file's name.
  t.ptr->file = file;
  EXPECT_TRUE(*r.ptr == *t.ptr);
  EXPECT_TRUE(same_bits(r.ptr->plane(2).field[2].term(1).coef, -odd3));
  delete t.ptr.get();
  delete r.ptr.get();
}

// ----------------------------------------------------------------- damage

TEST_F(BinaryFieldMaps, DamagedFilesAreRefusedWholeAndClosed) {
  struct kind {
    const char* name;
    std::function<void(const std::string&, bool&)> write;
    std::function<bool(const std::string&, bool&)> read_untouched;  // read; true when the map stayed as it was
  };
  cartesian_map_struct cm = cartesian();
  cylindrical_map_struct ym = cylindrical();
  grid_field_struct gm = grid();
  taylor_field_struct tm = taylor();
  const std::vector<kind> kinds = {
      {"read_binary_cartesian_map", [&](const std::string& f, bool& e) { write_binary_cartesian_map(f, wig, cm, e); },
       [&](const std::string& f, bool& e) {
         cartesian_map_struct m;
         m.field_scale = 7;
         read_binary_cartesian_map(f, wig, m, e);
         return !m.ptr && m.field_scale == 7;
       }},
      {"read_binary_cylindrical_map",
       [&](const std::string& f, bool& e) { write_binary_cylindrical_map(f, wig, ym, e); },
       [&](const std::string& f, bool& e) {
         cylindrical_map_struct m;
         read_binary_cylindrical_map(f, wig, m, e);
         return !m.ptr && m.harmonic == 0;
       }},
      {"read_binary_grid_field", [&](const std::string& f, bool& e) { write_binary_grid_field(f, wig, gm, e); },
       [&](const std::string& f, bool& e) {
         grid_field_struct m;
         read_binary_grid_field(f, wig, m, e);
         return !m.ptr && m.geometry == 0;
       }},
      {"read_binary_taylor_field", [&](const std::string& f, bool& e) { write_binary_taylor_field(f, wig, tm, e); },
       [&](const std::string& f, bool& e) {
         taylor_field_struct m;
         read_binary_taylor_field(f, wig, m, e);
         return !m.ptr && m.field_type == 1;
       }},
  };

  for (const kind& k : kinds) {
    const std::string good = path(std::string(k.name) + ".bin");
    const std::string bad = path(std::string(k.name) + "_bad.bin");
    bool err = true;
    k.write(good, err);
    ASSERT_FALSE(err) << k.name;
    const bytes_t whole = load(good);
    const auto recs = records(whole);

    auto refused = [&](const bytes_t& b, const std::string& text, const std::string& what) {
      store(bad, b);
      sim_utils::out_io_buffer_reset();
      bool e = false;
      EXPECT_TRUE(k.read_untouched(bad, e)) << k.name << " " << what;
      EXPECT_TRUE(e) << k.name << " " << what;
      EXPECT_EQ(last_line(), "    " + text + bad) << what << "\n" << captured();
      EXPECT_NE(captured().find(std::string("[ERROR | ")), std::string::npos);
      EXPECT_NE(captured().find(std::string("] ") + k.name + ":"), std::string::npos) << captured();
      EXPECT_TRUE(no_unit_open()) << k.name << " " << what;
    };

    // Cut at every record boundary and in the middle of every record.
    for (std::size_t i = 0; i < recs.size(); ++i) {
      const auto [at, n] = recs[i];
      const std::string text = i == 0 ? "ERROR READING VERSION NUMBER FROM BINARY FILE. FILE: "
                                      : "ERROR READING BINARY FIELDMAP FILE. FILE: ";
      refused(bytes_t(whole.begin(), whole.begin() + static_cast<long>(at)), text,
              "cut before record " + std::to_string(i));
      refused(bytes_t(whole.begin(), whole.begin() + static_cast<long>(at + 4 + n / 2)), text,
              "cut inside record " + std::to_string(i));
    }

    // The count of terms, or the (first) upper bound: -5 and 2^31 - 1.
    const std::string name = k.name;
    const std::size_t count_at = recs[2].first + 4 + (name == "read_binary_grid_field"     ? 12
                                                      : name == "read_binary_taylor_field" ? 4
                                                                                           : 0);
    for (const std::int32_t c : {-5, std::numeric_limits<std::int32_t>::max()}) {
      bytes_t b = whole;
      put_i32(b, count_at, c);
      refused(b, "ERROR READING BINARY FIELDMAP FILE. FILE: ", "count " + std::to_string(c));
    }
    // A record whose payload is longer than its fields.
    {
      bytes_t b = whole;
      const auto [at, n] = recs[1];
      b.insert(b.begin() + static_cast<long>(at + 4 + n), 4, '\0');
      put_i32(b, at, static_cast<std::int32_t>(n + 4));
      put_i32(b, at + 8 + n, static_cast<std::int32_t>(n + 4));
      refused(b, "ERROR READING BINARY FIELDMAP FILE. FILE: ", "long header");
    }
    // Version 2.
    {
      bytes_t b = whole;
      put_i32(b, 4, 2);
      refused(b, "VERSION NUMBER NOT RECOGNIZED. FILE: ", "version 2");
    }
    // Nothing there.
    std::filesystem::remove(bad);
    sim_utils::out_io_buffer_reset();
    bool e = false;
    EXPECT_TRUE(k.read_untouched(bad, e));
    EXPECT_TRUE(e);
    EXPECT_NE(captured().find("    CANNOT OPEN FILE: " + bad + "\n    does not exist"), std::string::npos) << captured();
  }
  delete cm.ptr.get();
  delete ym.ptr.get();
  delete gm.ptr.get();
  delete tm.ptr.get();
}

TEST_F(BinaryFieldMaps, WriterReportsAFileItCannotOpen) {
  grid_field_struct g;
  bool err = false;
  const std::string file = path("no_such_dir/g.bin");
  write_binary_grid_field(file, wig, g, err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("    CANNOT OPEN FILE: " + file + "\n    cannot open a temporary file for"), std::string::npos)
      << captured();
  EXPECT_NE(captured().find("] write_binary_grid_field:"), std::string::npos) << captured();
}

}  // namespace
