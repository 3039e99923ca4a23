#pragma once
// Fibres built from keys at p0c 3 GeV with the construction switches at their
// usual values; the switches are given back and the fibres freed afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status.hpp"

namespace key_test {

namespace mk = vok::madx_keywords;
namespace ml = vok::mad_like;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;
namespace fb = vok::s_fibre_bundle;

// Standard input taken from /dev/null while it lives, so that no pause can
// wait for a terminal even when the tests are run from one.
class stdin_from_null {
 public:
  stdin_from_null() : saved_(dup(STDIN_FILENO)) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      close(null_fd);
    }
  }
  ~stdin_from_null() {
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
    }
  }
  stdin_from_null(const stdin_from_null&) = delete;
  stdin_from_null& operator=(const stdin_from_null&) = delete;

 private:
  int saved_;
};

class KeyBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ss::make_states_0(false);
    ml::set_madx(std::nullopt, std::nullopt, 3.0);
    ml::madx = false;
    ml::madx_magnet_only = false;
    ml::fibre_dir = 1;
    ml::fibre_flip = true;
    ss::exact_model = false;
    ss::mad = false;
    ss::madkind2 = 32;
  }
  void TearDown() override {
    for (vok::fibre* f : made_) {
      fb::zero_fibre(*f, -1);
      delete f;
    }
    ml::madx = madx_;
    ml::madx_magnet_only = only_;
    ml::fibre_dir = dir_;
    ml::fibre_flip = flip_;
    ss::exact_model = exact_;
    ss::mad = mad_;
    ss::madlength = madlength_;
    ss::madkind2 = madkind2_;
    pc::sixtrack_compatible = sixtrack_;
    pc::lielib_print = lielib_print_;
    pc::a_particle = a_particle_;
    pc::c_ = c_;
    ss::electron = electron_;
    ss::crad = crad_;
    ss::cfluc = cfluc_;
    ml::curved_element = ml::likemad = ml::set_ap = ml::madkick = false;
  }
  // A key of the drift-kick model for the named kind, length and magnet name.
  static mk::fibre_key key(std::string_view magnet, double l = 1.0, std::string_view name = "M1") {
    mk::fibre_key k;
    mk::zero_key(k);
    k.model = "DRIFT_KICK";
    k.magnet = std::string(magnet);
    k.list.l = l;
    k.list.name = std::string(name);
    return k;
  }
  vok::fibre& build(mk::fibre_key& k, int& exception) {
    made_.push_back(new vok::fibre{});
    mk::create_fibre(*made_.back(), k, exception);
    return *made_.back();
  }
  vok::fibre& build(mk::fibre_key& k) {
    int exception = 0;
    return build(k, exception);
  }
  std::vector<vok::fibre*> made_;
  bool madx_ = ml::madx, only_ = ml::madx_magnet_only, flip_ = ml::fibre_flip, exact_ = ss::exact_model;
  bool mad_ = ss::mad, madlength_ = ss::madlength, sixtrack_ = pc::sixtrack_compatible;
  int dir_ = ml::fibre_dir, madkind2_ = ss::madkind2;
  std::array<int, 16> lielib_print_ = pc::lielib_print;
  double a_particle_ = pc::a_particle;
  pc::global_switches c_ = pc::c_;
  bool electron_ = ss::electron;
  double crad_ = ss::crad, cfluc_ = ss::cfluc;
};

}  // namespace key_test
