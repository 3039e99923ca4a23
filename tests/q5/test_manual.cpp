// The user's manual stays whole: every item of the configuration group is
// described in docs/input.md, and every file a run of the bundled examples
// (or one of the optional-file switches) writes is described in
// docs/results.md.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "q-5/code/run_config.hpp"
#include "tests/support/build_paths.hpp"

namespace {

namespace fs = std::filesystem;

// The checkout, found as the whole-run tests find "examples/".
fs::path checkout_dir() { return fs::path(test_support::test_data_dir).parent_path().parent_path(); }

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every designator of the group, its parts from the item down
// ({"QUAD_PARAMS", "SHORT_QUAD_PLATE_INDEX", "INNER"}).
using designator = std::vector<std::string>;

void collect(const record_io::name_group_item& item, designator path, std::vector<designator>& out) {
  path.push_back(item.name);
  bool leaf = false;
  for (const auto& m : item.members) {
    if (m.nested) {
      // A nested record or array: its own members under its name.
      record_io::name_group_item inner = m.nested(item.lbound);
      inner.name = m.name;
      collect(inner, path, out);
    } else if (m.name.empty()) {
      leaf = true;
    } else {
      designator d = path;
      d.push_back(m.name);
      out.push_back(d);
    }
  }
  if (leaf) out.push_back(path);
}

std::vector<designator> input_designators_of_group() {
  q5::run_input_struct in;
  q5::run_shared_items s;
  std::vector<designator> out;
  for (const auto& item : q5::input_group(in, s).items) collect(item, {}, out);
  return out;
}

std::string joined(const designator& d) {
  std::string t;
  for (const auto& p : d) t += (t.empty() ? "" : "%") + p;
  return t;
}

// The texts in backquotes of a page, each without its indices
// ("QUAD_PARAMS%LONG_QUAD_PLATE_INDEX(k)%INNER" -> "...INDEX%INNER").
std::set<std::string> quoted_designators(const std::string& page) {
  std::set<std::string> out;
  for (std::size_t a = page.find('`'); a != std::string::npos;) {
    const std::size_t b = page.find('`', a + 1);
    if (b == std::string::npos) break;
    std::string t;
    int depth = 0;
    for (const char c : page.substr(a + 1, b - a - 1)) {
      if (c == '(') ++depth;
      if (depth == 0) t += c;
      if (c == ')' && depth > 0) --depth;
    }
    out.insert(t);
    a = page.find('`', b + 1);
  }
  return out;
}

// Designators `page` does not describe. An item is described by its name in
// backquotes, alone or with a member (`TWISS%BETAX`). A member is described
// by its whole designator, or, where its holder is described, by `%MEMBER`
// or `MEMBER` alone (a table of a record's members).
std::vector<std::string> undescribed_items(const std::string& page, const std::vector<designator>& items) {
  const std::set<std::string> quoted = quoted_designators(page);
  auto starts = [&quoted](const std::string& holder) {
    return std::any_of(quoted.begin(), quoted.end(), [&holder](const std::string& q) {
      return q == holder || q.rfind(holder + "%", 0) == 0;
    });
  };
  std::vector<std::string> missing;
  for (const designator& d : items) {
    const std::string whole = joined(d);
    bool ok = quoted.count(whole) > 0;
    if (!ok && d.size() > 1) {
      const designator holder(d.begin(), d.end() - 1);
      ok = starts(joined(holder)) && (quoted.count("%" + d.back()) > 0 || quoted.count(d.back()) > 0);
    }
    if (!ok && d.size() == 1) ok = starts(whole);
    if (!ok) missing.push_back(whole);
  }
  return missing;
}

// A file is described by its name in double quotes.
std::vector<std::string> undescribed_files(const std::string& page, const std::vector<std::string>& files) {
  std::vector<std::string> missing;
  for (const std::string& f : files)
    if (page.find('"' + f + '"') == std::string::npos) missing.push_back(f);
  return missing;
}

std::string listed(const std::vector<std::string>& names) {
  std::string t;
  for (const auto& n : names) t += "\n  " + n;
  return t;
}

// Files a run of a bundled example writes, as stored for the whole-run
// comparison (which keeps the stored set equal to what a run writes), by the
// names the manual gives them: the lattice copy as "<lattice file>".
std::vector<std::string> example_run_files() {
  std::set<std::string> names;
  const fs::path golden = fs::path(test_support::test_data_dir) / "golden";
  for (const auto& example : fs::directory_iterator(checkout_dir() / "examples")) {
    for (const char* place : {"run", "work"}) {
      const fs::path stored = golden / example.path().filename() / place;
      EXPECT_TRUE(fs::is_directory(stored)) << stored;
      if (!fs::is_directory(stored)) continue;
      for (const auto& f : fs::directory_iterator(stored)) {
        const fs::path name = f.path().filename();
        names.insert(fs::exists(example.path() / name) && name.extension() == ".lat" ? "<lattice file>"
                                                                                      : name.string());
      }
    }
  }
  return {names.begin(), names.end()};
}

// Files the optional-file switches add (found by runs of the small ring),
// by switch; names that vary are given as the manual writes them.
const std::vector<std::pair<std::string, std::vector<std::string>>>& optional_files() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {"NMUONS = 1",
       {"single_particle_tbt.dat", "single_particle_by_element.dat", "injection_line_trajectory.dat",
        "injection_line_twiss.dat", "fort.73"}},
      {"NMUONS = 1, MUON_DECAY_ON = F", {"betatron_tunes.dat", "spin_tunes.dat"}},
      {"WRITE_PHASE_SPACE_FILE = T", {"<element>_phase_space.dat"}},
      {"NEW_FILE", {"<NEW_FILE>_phase_space.dat"}},
      {"TIME_BIN_WIDTH", {"Time_Dep_Moments_at_<element>.dat"}},
      {"LOOP = T", {"VparamDependence.dat"}},
      {"TWISS_FILE = T",
       {"twiss_file.dat", "transfer_matrix_file_branch00.dat", "transfer_matrix_file_branch01.dat",
        "<element>_taylor.dat", "ARC_taylor.dat", "BACKLEG_START_taylor.dat", "D_BACKLEG_taylor.dat", "END_taylor.dat",
        "FORK_RING_taylor.dat", "INFLECTOR_taylor.dat", "Q5_taylor.dat"}},
      {"INT_BETACROSSE = T", {"BetaCrossE_turn.dat", "Trajectory_and_E.dat"}},
      {"ERROR_FIELDS = T", {"field_error.dat"}},
      {"MAKE_MOVIE = T",
       {"floor.dat", "QUAD_elements.dat", "KICKER_elements.dat", "INFLECTOR_elements.dat", "end_of_turn.dat",
        "decay_positrons.dat"}},
  };
  return files;
}

TEST(Manual, EveryInputItemIsDescribed) {
  const std::string page = read_text(checkout_dir() / "docs" / "input.md");
  ASSERT_FALSE(page.empty()) << checkout_dir() / "docs" / "input.md";
  const std::vector<designator> items = input_designators_of_group();
  // The walk reaches members of records and of arrays of records.
  const auto has = [&items](const std::string& d) {
    return std::any_of(items.begin(), items.end(), [&d](const designator& x) { return joined(x) == d; });
  };
  ASSERT_TRUE(has("NMUONS") && has("TWISS%BETAX") && has("KICKER_PARAMS%DTFALL") && has("RF_QUAD%T_MAX") &&
              has("QUAD_PARAMS%LONG_QUAD_PLATE_INDEX%TOP") && has("KICK"));
  const std::vector<std::string> missing = undescribed_items(page, items);
  EXPECT_TRUE(missing.empty()) << "docs/input.md does not describe:" << listed(missing);
}

TEST(Manual, EveryResultFileIsDescribed) {
  const std::string page = read_text(checkout_dir() / "docs" / "results.md");
  ASSERT_FALSE(page.empty()) << checkout_dir() / "docs" / "results.md";
  const std::vector<std::string> run_files = example_run_files();
  ASSERT_GT(run_files.size(), 20u);
  EXPECT_TRUE(undescribed_files(page, run_files).empty())
      << "docs/results.md does not describe these files of the bundled examples' runs:"
      << listed(undescribed_files(page, run_files));
  for (const auto& [set_by, files] : optional_files()) {
    const std::vector<std::string> missing = undescribed_files(page, files);
    EXPECT_TRUE(missing.empty()) << "docs/results.md does not describe these files of " << set_by << ":"
                                 << listed(missing);
  }
  // The digested lattice, whatever its format number.
  EXPECT_NE(page.find("\"<lattice file>.digested"), std::string::npos)
      << "docs/results.md does not describe the digested lattice file";
}

// The checks themselves: a page that leaves an item or a file out is told so,
// by name, and the forms a manual writes count as described.
TEST(Manual, ChecksNameWhatAPageLeavesOut) {
  const std::vector<designator> items = {{"SEED"},
                                         {"TWISS", "BETAX"},
                                         {"TWISS", "ALPHAX"},
                                         {"RF_QUAD", "AMP_H"},
                                         {"QUAD_PARAMS", "LONG_QUAD_PLATE_INDEX", "TOP"},
                                         {"INITIAL_OFFSETS", "TMEAN"}};
  const std::string page =
      "`SEED` `TWISS%BETAX` `RF_QUAD(2)` `AMP_H` `QUAD_PARAMS%LONG_QUAD_PLATE_INDEX(k)%INNER`, `%TOP`, `TMEAN`";
  EXPECT_EQ(undescribed_items(page, items), (std::vector<std::string>{"TWISS%ALPHAX", "INITIAL_OFFSETS%TMEAN"}));
  // A member's bare name counts only under its holder.
  EXPECT_EQ(undescribed_items("`AMP_H`", {{"RF_QUAD", "AMP_H"}}), std::vector<std::string>{"RF_QUAD%AMP_H"});
  // An item's name as part of a longer one is not the item.
  EXPECT_EQ(undescribed_items("`KICKER_TSTART`", {{"KICK"}}), std::vector<std::string>{"KICK"});

  EXPECT_EQ(undescribed_files("### \"log.dat\" and fort.54", {"log.dat", "fort.54"}),
            std::vector<std::string>{"fort.54"});
}

}  // namespace
