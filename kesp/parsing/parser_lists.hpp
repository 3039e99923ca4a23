#pragma once
// Readers of list values from the parse stream: delimited lists of reals or
// integers (each item any expression), braced lists of real lists, name
// lists, and switch names turned into their codes.
//
// Every reader reports through parser_error and returns at the first error
// with failure; items stored before it stay in the table.

#include <span>
#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

// Width of a switch word.
inline constexpr std::size_t switch_word_len = 60;

// A delimited list into a table from 1 that holds at least num_expected
// entries, all set to default_value first; when item n does not fit the
// table grows to 2n. True when the list ended with close_delim.
bool parse_real_list2(lat_struct& lat, std::string_view err_str, sim_utils::bounded_array<double>& table,
                      int& num_found, int num_expected, char open_delim = '(', char separator = ',',
                      char close_delim = ')', double default_value = 0);

// As parse_real_list2 for integers; a blank open_delim reads no opening
// delimiter. Values more than 1e-10 from an integer are refused.
bool parse_integer_list2(std::string_view err_str, lat_struct& lat, sim_utils::bounded_array<int>& table,
                         int& num_found, int num_expected, char open_delim = '(', char separator = ',',
                         char close_delim = ')', int default_value = 0);

// A list into a fixed array: more items than it holds, or (exact_size) fewer,
// is an error. Places after the items read are left as they were.
bool parse_real_list(lat_struct& lat, std::string_view err_str, std::span<double> real_array, bool exact_size,
                     char open_delim = '(', char separator = ',', char close_delim = ')', double default_value = 0);
bool parse_integer_list(std::string_view err_str, lat_struct& lat, std::span<int> int_array, bool exact_size,
                        char open_delim = '(', char separator = ',', char close_delim = ')', int default_value = 0);

// {(..), (..), ...}: lists of exactly num_expected reals, one row each;
// the table ends with exactly as many rows as lists.
bool parse_real_lists(lat_struct& lat, const ele_struct& ele, std::string_view err_str,
                      sim_utils::array2d<double>& table, int num_expected);

// One name, or {A, B, ...}. The list (from 1) ends exactly as long as the
// names read. err_flag false on success.
void get_list_of_names(std::string_view err_str, sim_utils::string_array& name_list, char& delim, bool& delim_found,
                       bool& err_flag);

// A switch name looked up whole, ignoring case, in name_list (its first
// entry is code 1), or element[name] taking that element's value.
void get_switch(std::string_view name, std::span<const std::string_view> name_list, int& switch_value,
                bool& err_flag, const ele_struct& ele, char& delim, bool& delim_found);

}  // namespace kesp
