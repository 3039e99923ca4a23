#pragma once
// Shared set-up of the DA store tests: the engine's switches are saved and
// restored, files land in a scratch directory, and the pauses of the error
// paths read from a file of zeros.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"

namespace da_test {

using exps = std::vector<int>;
// A series as the test sees it: exponents of variables 1..nv -> coefficient.
using poly = std::map<exps, double>;

inline std::size_t ux(int i) { return static_cast<std::size_t>(i); }

inline void feed_stdin(const std::string& text) {
  const std::string path = test_support::temp_path("vok_da_stdin.txt");
  std::ofstream(path) << text;
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  // The answers of the pauses come from there (a run reads none).
  vok::pause_answer_unit = record_io::stdin_unit;
}

// Answers for up to 50 pauses.
inline void feed_zeros() {
  std::string z;
  for (int i = 0; i < 50; ++i) z += "0\n";
  feed_stdin(z);
}

inline std::vector<std::string> lines_of(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

inline bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

class Store : public ::testing::Test {
protected:
  // The engine is restarted beneath the library here: what an earlier test
  // left started is stopped first, as in a process of its own. Knob
  // temporaries of a package whose engine was set up again beneath it name
  // nothing of the store any more and are dropped rather than released.
  static void stop_package() {
    const auto& st = vok::da_arrays::store;
    const auto held = [&](int h) {
      return h > st.nomax + 2 && h <= st.nda_dab && ux(h) < st.allvec.size() && st.allvec[ux(h)];
    };
    namespace df = vok::definition;
    for (vok::tpsa::taylor* t : {&df::varc1.r, &df::varc1.i, &df::varc2.r, &df::varc2.i})
      if (!held(t->i)) t->i = 0;
    vok::polymorphic_complextaylor::kill_tpsa();
  }
  void SetUp() override {
    namespace pc = vok::precision_constants;
    // Taken before the stop, which may clear the flags itself.
    saved_ = {pc::stable_da, pc::watch_user, pc::printdainfo, pc::tobrean_kolp, pc::check_stable};
    stop_package();
    saved_eps_ = pc::eps;
    saved_lda_used_ = vok::da_arrays::lda_used;
    saved_cwd_ = std::filesystem::current_path();
    dir_ = test_support::test_temp_dir() / "vok_da_store";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    pc::stable_da = true;
    pc::watch_user = false;
    pc::printdainfo = false;
    pc::tobrean_kolp = false;
  }
  void TearDown() override {
    namespace pc = vok::precision_constants;
    pc::stable_da = saved_[0];
    pc::watch_user = saved_[1];
    pc::printdainfo = saved_[2];
    pc::tobrean_kolp = saved_[3];
    // A refused operation clears the tracking flag too.
    pc::check_stable = saved_[4];
    pc::eps = saved_eps_;
    vok::da_arrays::lda_used = saved_lda_used_;
    std::filesystem::current_path(saved_cwd_);
  }
  std::filesystem::path dir_;

private:
  std::array<bool, 5> saved_{};
  double saved_eps_ = 0;
  int saved_lda_used_ = 0;
  std::filesystem::path saved_cwd_;
};

// An engine of order no in nv variables and the stored terms of its vectors.
class Engine : public Store {
protected:
  void init(int no, int nv) {
    no_ = no;
    nv_ = nv;
    vok::dabnew::daini(no, nv, 0);
    ASSERT_TRUE(vok::precision_constants::stable_da);
  }
  int fresh(std::string_view name = "test      ") {
    int h = 0;
    vok::dabnew::daall1(h, name, no_, nv_);
    return h;
  }
  // Exponents of a stored term, decoded digit by digit (base no+1; variables
  // 1..m in the lower code, the rest in the upper code).
  exps decode(int c1, int c2) const {
    const int base = no_ + 1;
    const int m = (nv_ + 1) / 2;
    exps e(ux(nv_), 0);
    for (int v = 0; v < m; ++v, c1 /= base) e[ux(v)] = c1 % base;
    for (int v = m; v < nv_; ++v, c2 /= base) e[ux(v)] = c2 % base;
    return e;
  }
  poly read(int h) const {
    namespace da = vok::da_arrays;
    poly r;
    const int p = da::idapo[ux(h)];
    if (no_ == 1) {  // dense: the constant, then one slot a variable
      for (int v = 0; v <= nv_; ++v) {
        exps e(ux(nv_), 0);
        if (v > 0) e[ux(v - 1)] = 1;
        if (da::cc[p + v] != 0.0) r[e] = da::cc[p + v];
      }
      return r;
    }
    for (int i = p; i < p + da::idall[ux(h)]; ++i) r[decode(da::i_1[i], da::i_2[i])] = da::cc[i];
    return r;
  }
  void write(int h, const poly& p) {
    vok::dabnew::dacon(h, 0.0);
    for (const auto& [e, c] : p) vok::dabnew::dapok(h, e, c);
  }

  int no_ = 0;
  int nv_ = 0;
};

}  // namespace da_test
