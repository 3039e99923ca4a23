#include "q-5/code/record/input_item_lines.hpp"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

// One part of a designator: "KICK(2:4)" is the name KICK and the index 2:4.
struct designator_part {
  std::string name;
  std::string index;  // empty: the whole array, or no array
};

std::vector<designator_part> designator_parts(std::string_view d) {
  std::vector<designator_part> parts;
  std::size_t b = 0;
  while (b <= d.size()) {
    std::size_t e = d.find('%', b);
    if (e == std::string_view::npos) e = d.size();
    const std::string_view p = d.substr(b, e - b);
    const std::size_t open = p.find('(');
    designator_part part{std::string(p.substr(0, open)), {}};
    if (open != std::string_view::npos) part.index = std::string(p.substr(open + 1, p.find(')', open) - open - 1));
    parts.push_back(std::move(part));
    b = e + 1;
  }
  return parts;
}

// Whether the index text `given` ("3", "2:4", ":", "", "1:4:2") covers the
// single index `asked`; a text not read as bounds covers it.
bool index_covers(const std::string& given, const std::string& asked) {
  if (given.empty() || asked.empty() || given == asked) return true;
  const auto number = [](const std::string& t, long& v) {
    char* end = nullptr;
    v = std::strtol(t.c_str(), &end, 10);
    return !t.empty() && end != nullptr && *end == '\0';
  };
  long k = 0;
  if (!number(asked, k)) return true;
  const std::size_t c = given.find(':');
  if (c == std::string::npos) {
    long g = 0;
    return !number(given, g) || g == k;
  }
  const std::string lo = given.substr(0, c), rest = given.substr(c + 1);
  const std::string hi = rest.substr(0, rest.find(':'));
  long l = 0, h = 0;
  if (!lo.empty() && number(lo, l) && k < l) return false;
  if (!hi.empty() && number(hi, h) && k > h) return false;
  return true;
}

// Whether the parts `outer` hold the parts `inner` (or are them).
bool holds(const std::vector<designator_part>& outer, const std::vector<designator_part>& inner) {
  if (outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i)
    if (outer[i].name != inner[i].name || !index_covers(outer[i].index, inner[i].index)) return false;
  return true;
}

}  // namespace

item_lines find_item_lines(std::string_view all, const std::vector<std::pair<std::string, long>>& designators,
                           std::string_view item) {
  item_lines l;
  const std::vector<designator_part> want = designator_parts(sim_utils::upcase(item));
  for (const auto& [d, line] : designators) {
    const std::vector<designator_part> have = designator_parts(d);
    if (holds(have, want)) l.given = line;
    else if (want.size() < have.size() && holds(want, have)) l.part = line;
  }
  std::istringstream records{std::string(all)};
  std::string record;
  for (long n = 1; std::getline(records, record); ++n) {
    const std::string r = sim_utils::upcase(sim_utils::trim_blanks(record));
    if (r.rfind("&INPUT", 0) == 0 && (r.size() == 6 || std::isalnum(static_cast<unsigned char>(r[6])) == 0)) {
      l.group = n;
      break;
    }
  }
  return l;
}

}  // namespace q5
