#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kesp/modules/attribute_mod.hpp"
#include "tests/kesp/attribute_state.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

using kesp_test::attribute_state;

void clear_custom_slots() {
  init_attribute_name_array();
  for (int k = 1; k <= n_key; ++k) {
    for (int c = 1; c <= n_custom_attribute_max; ++c) attrib_array[k][custom_attribute0 + c] = attrib_entry_struct{};
    init_short_attrib_array(k);
  }
}

using custom_table = std::array<std::array<std::string, n_custom_attribute_max + 1>, n_key + 1>;

custom_table custom_names() {
  custom_table t;
  for (int k = 1; k <= n_key; ++k)
    for (int c = 1; c <= n_custom_attribute_max; ++c) t[k][c] = attribute_name1(k, custom_attribute0 + c).str();
  return t;
}

using listing = std::vector<std::pair<int, std::string>>;

listing list_definitions() {
  sim_utils::bounded_array<int> ix;
  sim_utils::bounded_array<std::string> names;
  custom_ele_attrib_name_list(ix, names);
  EXPECT_EQ(ix.lbound(), 1);
  EXPECT_EQ(ix.size(), names.size());
  listing out;
  for (int i = 1; i <= ix.size(); ++i) out.emplace_back(ix(i), names(i));
  return out;
}

bool excluded_from_common(int k) {
  return k == bend_sol_ || k == def_mad_beam || k == def_parameter || k == line_ele || k == def_beam_start;
}

class CustomAttributes : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    clear_custom_slots();
  }
  // Defines and expects success.
  static void define(const std::string& text, int index) {
    bool err = true;
    set_custom_attribute_name(text, err, index);
    EXPECT_FALSE(err) << text << " at " << index << "\n" << captured();
  }

private:
  attribute_state saved_;
};

}  // namespace

TEST_F(CustomAttributes, KeyDefinitionNamesOneSlotOfThatKey) {
  define("taylor::x_angle", 3);
  for (int k = 1; k <= n_key; ++k) {
    EXPECT_EQ(attribute_name1(k, 236), k == taylor ? "X_ANGLE" : "!NULL") << key_name[k];
    EXPECT_EQ(custom_attribute_ubound_index(k), k == taylor ? 3 : 0) << key_name[k];
  }
  EXPECT_EQ(attribute_index2(taylor, "X_ANGLE"), 236);
  EXPECT_EQ(attribute_index2(taylor, "X_ANG"), 236);  // lookups treat it like any name
  EXPECT_EQ(list_definitions(), (listing{{3, "Taylor::X_ANGLE"}}));
  EXPECT_TRUE(captured().empty()) << captured();
}

TEST_F(CustomAttributes, ClasslessDefinitionReachesEveryKeyButFive) {
  define("my_val", 1);
  for (int k = 1; k <= n_key; ++k) {
    EXPECT_EQ(attribute_name1(k, 234), excluded_from_common(k) ? "!NULL" : "MY_VAL") << key_name[k];
    if (!excluded_from_common(k)) {
      EXPECT_EQ(attrib_array[k][234].state, attrib_free);
    }
  }
  EXPECT_EQ(attribute_index2(0, "MY_VAL", nullptr, false), 234);
  EXPECT_EQ(list_definitions(), (listing{{1, "MY_VAL"}}));
}

TEST_F(CustomAttributes, KeyNameMadeBeforeClasslessNameIsKeptAndListedAfterIt) {
  define("Sbend::OTHER", 1);
  define("MY_VAL", 1);
  EXPECT_EQ(attribute_name1(sbend, 234), "OTHER");
  EXPECT_EQ(attribute_name1(quadrupole, 234), "MY_VAL");
  EXPECT_EQ(attribute_name1(rbend, 234), "MY_VAL");
  EXPECT_EQ(list_definitions(), (listing{{1, "MY_VAL"}, {1, "Sbend::OTHER"}}));
}

TEST_F(CustomAttributes, RedefinitionIsRefusedWithWarning) {
  struct Case {
    std::string first, second;
    std::vector<std::string> warning;  // lines after the header
    int key;                            // key whose slot 234 is checked
    std::string kept;
  };
  const Case cases[] = {
      {"MY_VAL", "Sbend::OTHER",
       {"A CUSTOM_ATTRIBUTE IS BEING REDEFINED: Sbend::OTHER", "FOR ELEMENT CLASS: Sbend", "FROM: MY_VAL",
        "TO:   OTHER"},
       sbend, "MY_VAL"},
      {"Sbend::OTHER", "sbend::third",
       {"A CUSTOM_ATTRIBUTE IS BEING REDEFINED: sbend::third", "FOR ELEMENT CLASS: Sbend", "FROM: OTHER",
        "TO:   THIRD"},
       sbend, "OTHER"},
      {"MY_VAL", "new_val", {"A CUSTOM_ATTRIBUTE IS BEING REDEFINED: new_val", "FROM: MY_VAL", "TO:   NEW_VAL"},
       drift, "MY_VAL"},
  };
  for (const Case& c : cases) {
    clear_custom_slots();
    define(c.first, 1);
    const custom_table before = custom_names();
    sim_utils::out_io_buffer_reset();
    bool err = false;
    set_custom_attribute_name(c.second, err, 1);
    EXPECT_TRUE(err) << c.second;
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), c.warning.size() + 1) << captured();
    EXPECT_NE(got[0].find("[WARNING"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("set_custom_attribute_name"), std::string::npos) << got[0];
    for (std::size_t i = 0; i < c.warning.size(); ++i) EXPECT_EQ(got[i + 1], "    " + c.warning[i]);  // lines under a header are indented
    EXPECT_EQ(attribute_name1(c.key, 234), c.kept);
    EXPECT_EQ(custom_names(), before) << c.second;
  }
}

TEST_F(CustomAttributes, SameNameAgainIsQuiet) {
  define("MY_VAL", 1);
  define("my_val", 1);
  define("Sbend::OTHER", 2);
  define("SBEND::OTHER", 2);
  define("Quadrupole::MY_VAL", 1);  // the class-less name already there
  define("parameter::MY_VAL", 1);   // Def_Parameter is not reached by it: listed
  EXPECT_TRUE(captured().empty()) << captured();
  EXPECT_EQ(list_definitions(), (listing{{1, "MY_VAL"}, {1, "Parameter::MY_VAL"}, {2, "Sbend::OTHER"}}));
}

TEST_F(CustomAttributes, ParameterAndAbbreviatedClasses) {
  define("parameter::n_x", 2);
  define("QUAD::K1X", 4);
  EXPECT_EQ(attribute_name1(def_parameter, 235), "N_X");
  EXPECT_EQ(custom_attribute_ubound_index(def_parameter), 2);
  EXPECT_EQ(attribute_name1(quadrupole, 237), "K1X");
  EXPECT_EQ(list_definitions(), (listing{{2, "Parameter::N_X"}, {4, "Quadrupole::K1X"}}));
}

TEST_F(CustomAttributes, BadDefinitionsFailAndLeaveTheTable) {
  struct Case {
    std::string text;
    int index;
    std::string message;
  };
  const Case cases[] = {
      {"NOKEY::A", 1, "ELEMENT CLASS NOT RECOGNIZED: NOKEY::A"},
      {"*::A", 1, "ELEMENT CLASS NOT RECOGNIZED: *::A"},
      {"Sbend::A-B", 1, "CUSTOM NAME HAS INVALID CHARACTERS: A-B"},
      {"my val", 1, "CUSTOM NAME HAS INVALID CHARACTERS: MY VAL"},
      {"Sbend::", 1, "CUSTOM NAME HAS INVALID CHARACTERS:"},
      {"MY_VAL", 41, "INDEX NUMBER FOR CUSTOM_ATTRIBUTE OUT OF RANGE: 41"},
      {"MY_VAL", -1, "INDEX NUMBER FOR CUSTOM_ATTRIBUTE OUT OF RANGE: -1"},
  };
  const custom_table before = custom_names();
  for (const Case& c : cases) {
    sim_utils::out_io_buffer_reset();
    bool err = false;
    set_custom_attribute_name(c.text, err, c.index);
    EXPECT_TRUE(err) << c.text;
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 2u) << captured();
    EXPECT_NE(got[0].find("[ERROR"), std::string::npos) << got[0];
    EXPECT_EQ(got[1], "    " + c.message);
    EXPECT_EQ(custom_names(), before) << c.text;
  }
}

TEST_F(CustomAttributes, BadDefinitionStopsWhenStopOnErrorIsSet) {
  EXPECT_DEATH(
      {
        sim_utils::global_com.stop_on_error = true;
        bool err = false;
        set_custom_attribute_name("NOKEY::A", err, 1);
      },
      "");
}

TEST_F(CustomAttributes, WithoutIndexTheFirstFreeIndexOfTheClassIsTaken) {
  define("Sbend::A1", 0);
  EXPECT_EQ(attribute_name1(sbend, 234), "A1");
  define("Sbend::A2", 0);
  EXPECT_EQ(attribute_name1(sbend, 235), "A2");
  define("COMMON", 0);  // index 1 is free for the class-less record
  EXPECT_EQ(attribute_name1(null_ele, 234), "COMMON");
  EXPECT_EQ(attribute_name1(sbend, 234), "A1");
  define("Sbend::A3", 0);  // index 1 and 2 are taken for Sbend
  EXPECT_EQ(attribute_name1(sbend, 236), "A3");

  for (int c = 2; c <= n_custom_attribute_max; ++c) define(std::string("V").append(std::to_string(c)), c);
  EXPECT_EQ(custom_attribute_ubound_index(drift), 40);
  const custom_table before = custom_names();
  sim_utils::out_io_buffer_reset();
  bool err = false;
  set_custom_attribute_name("one_more", err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("NO BLANK SLOT FOUND FOR PUTTING THIS CUSTOM ATTRIBUTE: one_more"), std::string::npos)
      << captured();
  EXPECT_EQ(custom_names(), before);
}

TEST_F(CustomAttributes, OrdinaryAttributeKeepsItsNameAgainstACustomOne) {
  define("Quadrupole::K1", 5);
  EXPECT_EQ(attribute_name1(quadrupole, 238), "K1");
  EXPECT_EQ(attribute_index2(quadrupole, "K1"), k1);
}

TEST_F(CustomAttributes, UboundOfKeyOutsideRange) {
  EXPECT_EQ(custom_attribute_ubound_index(0), 40);
  EXPECT_EQ(custom_attribute_ubound_index(n_key + 1), 40);
}

// The saved list, replayed into an empty table, gives back the table it was
// made from, also where a key's own name came before the class-less one.
TEST_F(CustomAttributes, ListReplayRestoresTheTable) {
  const std::string long_name = "A_NAME_OF_THIRTY_FOUR_CHARACTERS_X";  // too long for a 40-character definition
  define("Sbend::OTHER", 1);
  define("MY_VAL", 1);
  define("parameter::n_x", 2);
  define("parameter::MY_VAL", 1);  // the class-less name does not reach Def_Parameter
  define("multil::" + long_name, 3);
  define("DIFFRACTION_PLATE::PLATE_ONLY", 3);
  define("COMMON5", 5);
  bool refused = false;
  set_custom_attribute_name("Quadrupole::Q5", refused, 5);  // the class-less name holds the slot
  EXPECT_TRUE(refused);
  define("Drift::D40", 40);
  EXPECT_EQ(attribute_name1(multilayer_mirror, 236), long_name);

  const custom_table saved = custom_names();
  sim_utils::bounded_array<int> ix;
  sim_utils::bounded_array<std::string> names;
  custom_ele_attrib_name_list(ix, names);

  clear_custom_slots();
  sim_utils::out_io_buffer_reset();
  bool err = true;
  set_custom_attribute_names_from_list(ix, names, err);
  EXPECT_FALSE(err);
  EXPECT_TRUE(captured().empty()) << captured();
  EXPECT_EQ(custom_names(), saved);
}
