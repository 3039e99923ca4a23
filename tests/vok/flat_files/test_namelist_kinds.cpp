// Kind groups of the name = value flat file: each written and read back into
// a fresh magnet, the layout of the fixed arrays, the sizing globals that a
// read leaves, and counts a record cannot hold.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "record_io/units.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/flat_files/madx_keywords_namelist.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_helical.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace de = vok::s_def_element;
namespace sk = vok::s_def_kind;
namespace mk = vok::madx_keywords;

int open_file(const std::string& name, bool write) {
  int mf = 0;
  vok::file_handler::kanalnummer(mf);
  record_io::open_options o;
  o.status = write ? record_io::file_status::replace : record_io::file_status::old;
  o.action = write ? record_io::file_action::write : record_io::file_action::read;
  EXPECT_EQ(record_io::open_unit(mf, name, o), 0);
  return mf;
}

std::string slurp(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put_text(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// Runs `what` in a child whose standard output goes to said.txt; the child
// must end with a failure status. Gives back what it said.
template <class F>
std::string said_failing(F what) {
  EXPECT_EXIT(
      {
        const int fd = ::open("said.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        what();
        std::exit(0);
      },
      failed, "");
  return slurp("said.txt");
}

class NamelistKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::test_temp_dir();
    here_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    vok::s_status::set_s_b();
    vok::s_status::set_s_e();
  }
  void TearDown() override {
    for (auto* e : made_) de::zero_el(*e, -1);
    for (auto* e : made_) delete e;
    sk::n_cav4_f = n_cav4_f_;
    sk::n_tovin = n_tovin_;
    sk::m_tovin = m_tovin_;
    std::filesystem::current_path(here_);
  }
  // A magnet of the kind with its kind object built.
  vok::element& magnet(int kind) {
    auto* e = new vok::element;
    made_.push_back(e);
    de::zero_el(*e, 4);
    e->kind = kind;
    e->name = "M" + std::to_string(kind);
    e->l = 0.5;
    e->p->exact = kind == 40;
    e->volt = 0.1;
    e->freq = 2e8;
    e->phas = 0.2;
    e->delta_e = 0.0;
    e->b_sol = 0.05;
    e->thin = false;
    de::setfamilyr(*e);
    return *e;
  }
  std::string write(vok::element& el, const std::string& name = "k.txt") {
    const int mf = open_file(name, true);
    mk::print_kind_group(el, true, mf);
    record_io::close_unit(mf);
    return slurp(name);
  }
  void read(vok::element& el, const std::string& name = "k.txt") {
    const int mf = open_file(name, false);
    mk::print_kind_group(el, false, mf);
    record_io::close_unit(mf);
  }

 private:
  std::filesystem::path dir_, here_;
  std::vector<vok::element*> made_;
  int n_cav4_f_ = sk::n_cav4_f, n_tovin_ = sk::n_tovin, m_tovin_ = sk::m_tovin;
};

// Distinct values in every member the group of the kind carries.
void fill(vok::element& el) {
  switch (el.kind) {
    case 33: {
      auto& o = *el.k3;
      o.thin_h_foc = 0.1, o.thin_v_foc = 0.2, o.thin_h_angle = 0.3, o.thin_v_angle = 0.4;
      o.hf = 0.5, o.vf = 0.6, o.ls = 0.7, o.patch = true;
      o.dx = 1e-3, o.dy = 2e-3, o.pitch_x = 3e-3, o.pitch_y = 4e-3;
      break;
    }
    case 34: {
      auto& o = *el.c4;
      o.n_bessel = 2, o.cavity_totalpath = 1, o.phase0 = 0.7, o.t = 0.3, o.always_on = true, o.a = 0.01, o.r = 0.02;
      for (int i = 1; i <= o.f.size(); ++i) o.f(i) = 1.0 / (i + 1), o.ph(i) = 0.1 * i;
      break;
    }
    case 35: el.s5->dx = 0.1, el.s5->dy = 0.2, el.s5->pitch_x = 0.3, el.s5->pitch_y = 0.4; break;
    case 40:
      el.mr10->driftkick = false;
      for (int i = 1; i <= el.mr10->ae.size(); ++i) el.mr10->ae(i) = 0.01 * i, el.mr10->be(i) = -0.02 * i;
      break;
    case 46:
    case 50: el.k16->driftkick = true, el.k16->likemad = true; break;
    case 51: el.cav21->psi = 0.4, el.cav21->dphas = 0.5, el.cav21->dvds = 0.6, el.cav21->always_on = true; break;
    case 52: el.he22->n_bessel = 3, el.he22->fake_shift = std::array<double, 6>{1, 2, 3, 4, 5, 6}; break;
    case 55: {
      auto& o = *el.wi;
      for (int i = 1; i <= o.internal.size(); ++i) o.internal(i) = 0.5 * i;
      auto& w = *o.w;
      vok::nebro_wiggler::pointers_wr(w, 5, 2);
      *w.offset = 0.25;
      for (int i = 1; i <= 24; ++i) w.ex(i) = i, w.ey(i) = -i;
      for (int i = 1; i <= 5; ++i) {
        w.a(i) = 0.1 * i, w.f(i) = 0.2 * i, w.form(i) = i;
        for (int r = 1; r <= 3; ++r) w.k(r, i) = 10 * r + i;
      }
      for (int i = 1; i <= 2; ++i) {
        w.ae(i) = 0.3 * i, w.fe(i) = 0.4 * i, w.forme(i) = i + 5;
        for (int r = 1; r <= 3; ++r) w.ke(r, i) = -10 * r - i;
      }
      break;
    }
    case 58: {
      auto& o = *el.tov;
      const int h = o.half();
      for (int i = 0; i <= *o.m; ++i) {
        for (int j = -h; j < h; ++j) o.bij(i, j) = {i + 0.5, j + 0.25};
        o.dz[static_cast<std::size_t>(i)] = 1 + i, o.t[static_cast<std::size_t>(i)] = 10 + i;
        o.te[static_cast<std::size_t>(i)] = 100 + i;
      }
      o.scale = 1.5, o.angc = 0.1, o.xc = 0.2, o.vc = 0.3, o.dc = 0.4, o.hc = 0.5;
      break;
    }
    default: break;
  }
}

TEST_F(NamelistKinds, EveryKindGroupReadsBackIntoAFreshMagnetAsWritten) {
  const std::vector<std::pair<int, std::string>> kinds = {
      {33, "&THIN30NAME"}, {34, "&CAVNAME"}, {35, "&SOL50NAME"}, {40, "&ML100NAME"}, {46, "&K160NAME"},
      {50, "&K160NAME"},   {51, "&TCAVNAME"}, {52, "&HELNAME"},   {55, "&WIGNAME"},   {58, "&TV0NAME"}};
  for (const auto& [kind, group] : kinds) {
    SCOPED_TRACE(kind);
    sk::n_cav4_f = 3;
    sk::n_tovin = 4;
    sk::m_tovin = 2;
    auto& a = magnet(kind);
    a.electric = kind == 40;
    fill(a);
    const std::string first = write(a);
    EXPECT_EQ(first.rfind(group, 0), 0u) << first.substr(0, 40);
    sk::n_cav4_f = 1;
    sk::n_tovin = 2;
    sk::m_tovin = 1;
    auto& b = magnet(kind);
    b.electric = a.electric;
    b.b_sol.reset();
    read(b);
    EXPECT_EQ(write(b, "again.txt"), first);
  }
}

TEST_F(NamelistKinds, ThinAndSolenoidReadsGiveAMissingSolenoidStrengthZero) {
  for (int kind : {33, 35}) {
    auto& a = magnet(kind);
    fill(a);
    write(a);
    auto& b = magnet(kind);
    b.b_sol.reset();
    read(b);
    ASSERT_TRUE(b.b_sol.has_value());
    EXPECT_EQ(*b.b_sol, 0.0);
  }
}

TEST_F(NamelistKinds, CavityHarmonicsFillTheirSlotsAndTheLastCountReadSizesLaterCavities) {
  sk::n_cav4_f = 3;
  auto& a = magnet(34);
  fill(a);
  write(a);
  const auto& r = mk::transfer.kinds.cav0;
  EXPECT_EQ(r.nf, 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(r.f[static_cast<std::size_t>(i)], 1.0 / (i + 1));
  int zeros = 0;
  for (int i = 4; i <= 20; ++i) zeros += r.f[static_cast<std::size_t>(i)] == 0 && r.ph[static_cast<std::size_t>(i)] == 0;
  EXPECT_EQ(zeros, 17);

  put_text("nf5.txt", "&CAVNAME\n CAV0%NF = 5\n/\n");
  auto& b = magnet(34);
  read(b, "nf5.txt");
  EXPECT_EQ(b.c4->f.size(), 5);
  EXPECT_EQ(sk::n_cav4_f, 5);
  auto& c = magnet(34);
  EXPECT_EQ(c.c4->f.size(), 5);
  EXPECT_EQ(c.c4->ph.size(), 5);
}

TEST_F(NamelistKinds, WigglerTermsSitColumnAfterColumnAndFewerTermsLeaveZeros) {
  auto& a = magnet(55);
  fill(a);
  write(a);
  const auto& r = mk::transfer.kinds.wig0;
  EXPECT_EQ(r.n, 5);
  int zeros = 0;
  for (int i = 6; i <= 200; ++i) zeros += r.a[static_cast<std::size_t>(i)] == 0;
  EXPECT_EQ(zeros, 195);
  // k(row, term) = 10 row + term at slot row + 3 (term - 1).
  for (int s = 1; s <= 15; ++s) EXPECT_EQ(r.k[static_cast<std::size_t>(s)], 10 * ((s - 1) % 3 + 1) + (s - 1) / 3 + 1);
  for (int s = 16; s <= 600; ++s) ASSERT_EQ(r.k[static_cast<std::size_t>(s)], 0.0);

  vok::nebro_wiggler::pointers_wr(*a.wi->w, 0, 7);
  for (int i = 1; i <= 7; ++i) a.wi->w->ae(i) = 1, a.wi->w->ke(3, i) = 1;
  write(a);
  vok::nebro_wiggler::pointers_wr(*a.wi->w, 0, 2);
  for (int i = 1; i <= 2; ++i) a.wi->w->ae(i) = 2;
  write(a);
  EXPECT_EQ(r.n, 0);
  EXPECT_EQ(r.ne, 2);
  for (int i = 3; i <= 200; ++i) ASSERT_EQ(r.ae[static_cast<std::size_t>(i)], 0.0);
  for (int s = 7; s <= 600; ++s) ASSERT_EQ(r.ke[static_cast<std::size_t>(s)], 0.0);
}

TEST_F(NamelistKinds, FieldMapTablesFollowTheirShiftedIndices) {
  sk::n_tovin = 4;
  sk::m_tovin = 2;
  auto& a = magnet(58);
  fill(a);
  write(a);
  const auto& r = mk::transfer.kinds.tv0;
  // Entry (i, j) of B is b(i - 1, j - 3): (i - 0.5, j - 2.75).
  for (int i = 1; i <= 22; ++i)
    for (int j = 1; j <= 22; ++j) {
      const std::complex<double> want = i <= 3 && j <= 4 ? std::complex<double>(i - 0.5, j - 2.75) : 0.0;
      ASSERT_EQ(r.b[static_cast<std::size_t>(i + 22 * (j - 1))], want) << i << " " << j;
      ASSERT_EQ(r.e[static_cast<std::size_t>(i + 22 * (j - 1))], 0.0);
    }
  const double dzt[] = {1, 2, 3, 10, 11, 12, 100, 101, 102};
  for (int s = 1; s <= 69; ++s) EXPECT_EQ(r.dz_t_te[static_cast<std::size_t>(s)], s <= 9 ? dzt[s - 1] : 0.0);

  sk::n_tovin = 5;  // odd: the same four columns
  auto& odd = magnet(58);
  fill(odd);
  write(odd);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NE(r.b[static_cast<std::size_t>(i + 22 * 3)], 0.0);
    EXPECT_EQ(r.b[static_cast<std::size_t>(i + 22 * 4)], 0.0);
  }

  put_text("nm.txt", "&TV0NAME\n TV0%N_M = 6, 3\n/\n");
  auto& b = magnet(58);
  read(b, "nm.txt");
  EXPECT_EQ(sk::n_tovin, 6);
  EXPECT_EQ(sk::m_tovin, 3);
  EXPECT_EQ(b.tov->b.size(), 4u * 6u);
}

TEST_F(NamelistKinds, KindsWithoutAGroupWriteNothingAndUnsupportedOnesTheirMessage) {
  auto& drift = magnet(31);
  EXPECT_EQ(write(drift), "");
  auto& other = magnet(57);
  const std::string t = write(other);
  EXPECT_NE(t.find(" not supported in print_specific_element"), std::string::npos);
  EXPECT_NE(t.find("57"), std::string::npos);
}

TEST_F(NamelistKinds, TheUnsupportedKindRecordIsSkippedAndTheApertureLineReadAfterIt) {
  auto& other = magnet(57);
  int mf = open_file("u57.txt", true);
  mk::print_elementlist(other, true, mf);
  record_io::write_record(mf, "NEXT");
  record_io::close_unit(mf);
  mk::transfer.aplist.on = true;
  mf = open_file("u57.txt", false);
  mk::read_elementlist(57, mf);
  std::string rest;
  record_io::read_record(mf, rest);
  record_io::close_unit(mf);
  EXPECT_EQ(rest, "NEXT");
  EXPECT_FALSE(mk::transfer.aplist.on);
}

TEST_F(NamelistKinds, CountsTheRecordCannotHoldStopTheReadNamingFileAndLine) {
  struct bad {
    int kind;
    std::string text;
    std::string said;
  };
  const std::vector<bad> cases = {{34, "&CAVNAME\n CAV0%NF = 25\n/\n", "c.txt, line 3: NF 25 above 20"},
                                  {55, "&WIGNAME\n WIG0%N = 300\n/\n", "c.txt, line 3: N 300 above 200"},
                                  {58, "&TV0NAME\n TV0%N_M = 4, 30\n/\n", "c.txt, line 3: M 30 above 21"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    put_text("c.txt", c.text);
    auto& el = magnet(c.kind);
    const std::string said = said_failing([&] { read(el, "c.txt"); });
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

TEST_F(NamelistKinds, NegativeCountsStopTheReadBeforeAnythingIsSized) {
  const std::vector<std::pair<int, std::string>> cases = {{34, "&CAVNAME\n CAV0%NF = -7\n/\n"},
                                                          {55, "&WIGNAME\n WIG0%NE = -1\n/\n"},
                                                          {58, "&TV0NAME\n TV0%N_M = 4, -3\n/\n"}};
  for (const auto& [kind, text] : cases) {
    SCOPED_TRACE(kind);
    put_text("c.txt", text);
    auto& el = magnet(kind);
    const std::string said = said_failing([&] { read(el, "c.txt"); });
    EXPECT_NE(said.find("c.txt, line 3: "), std::string::npos) << said;
    EXPECT_NE(said.find("below 0"), std::string::npos) << said;
  }
}

// One more than the group holds: refused when written, naming the magnet,
// rather than written cut or as zeros.
TEST_F(NamelistKinds, AnObjectTheGroupCannotHoldIsRefusedWhenWritten) {
  struct big {
    int kind;
    std::string said;
  };
  const std::vector<big> cases = {{58, "element M58: m 22 above 21; not written"},
                                  {34, "element M34: harmonics 21 above 20; not written"},
                                  {55, "element M55: magnetic terms 201 above 200; not written"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    sk::n_tovin = 4;
    sk::m_tovin = 22;
    sk::n_cav4_f = 21;
    auto& el = magnet(c.kind);
    if (c.kind == 55) vok::nebro_wiggler::pointers_wr(*el.wi->w, 201, 0);
    const std::string said = said_failing([&] { write(el, "big.txt"); });
    EXPECT_NE(said.find("big.txt: " + c.said), std::string::npos) << said;
    EXPECT_EQ(slurp("big.txt"), "");
  }
}

// The label names the first kind object the magnet carries, in the order of
// the objects; a magnet with none writes nothing.
TEST_F(NamelistKinds, TheTypeLabelNamesTheKindObjectTheMagnetCarries) {
  const std::vector<std::pair<int, std::string>> table = {
      {31, "TYPE(DRIFT1), POINTER :: D0"},      {32, "TYPE(DKD2), POINTER :: K2"},
      {33, "TYPE(KICKT3), POINTER :: K3"},      {34, "TYPE(CAV4), POINTER :: C4"},
      {35, "TYPE(SOL5), POINTER :: S5"},        {36, "TYPE(KTK), POINTER :: T6"},
      {37, "TYPE(TKTF), POINTER :: T7"},        {38, "TYPE(NSMI), POINTER :: S8"},
      {39, "TYPE(SSMI), POINTER :: S9"},        {40, "TYPE(MORLAN), POINTER :: ML10"},
      {41, "TYPE(MON), POINTER :: MON14"},      {44, "TYPE(MON), POINTER :: MON14"},
      {45, "TYPE(ESEPTUM), POINTER :: SEP15"},  {46, "TYPE(STREX), POINTER :: K16"},
      {50, "TYPE(STREX), POINTER :: K16"},      {47, "TYPE(ENGE), POINTER :: ENGE17"},
      {48, "TYPE(RCOL), POINTER :: RCOL18"},    {49, "TYPE(ECOL), POINTER :: ECOL19"},
      {51, "TYPE(CAV_TRAV), POINTER :: CAV21"}, {52, "TYPE(HELICAL_DIPOLE), POINTER :: HE22"},
      {55, "TYPE(NEBRO), POINTER :: WI"},       {57, "TYPE(SUPERDRIFT), POINTER :: SDR"},
      {58, ""}};
  for (const auto& [kind, label] : table) {
    SCOPED_TRACE(kind);
    vok::fibre f;
    f.mag = &magnet(kind);
    const int mf = open_file("type.txt", true);
    mk::specify_element_type(f, mf);
    record_io::close_unit(mf);
    f.mag = nullptr;
    std::istringstream in(slurp("type.txt"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (label.empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream line(lines[0]);
    int code = 0;
    line >> code;
    std::string rest;
    std::getline(line >> std::ws, rest);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    EXPECT_EQ(code, kind);
    EXPECT_EQ(rest, label);
  }
  // Two objects: the drift's comes first.
  auto& two = magnet(34);
  auto& drift = magnet(31);
  two.d0 = std::move(drift.d0);
  vok::fibre f;
  f.mag = &two;
  const int mf = open_file("type.txt", true);
  mk::specify_element_type(f, mf);
  record_io::close_unit(mf);
  f.mag = nullptr;
  EXPECT_NE(slurp("type.txt").find("TYPE(DRIFT1), POINTER :: D0"), std::string::npos) << slurp("type.txt");
}

}  // namespace
