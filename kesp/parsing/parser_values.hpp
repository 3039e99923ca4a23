#pragma once
// Values of the lattice language: an expression taken from the parse stream
// and evaluated, the names inside it resolved (variables, constants,
// element[attribute]), variable definitions and the variable table's growth,
// and the small readers of logicals, integers and array indices.
//
// The variable table is bp_com.const_k (from 1); its `indexx` fields are the
// sort permutation of the names, so that lookups bisect and additions only
// shift the permutation, never re-sort it.

#include <optional>
#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Longest gathered value text and longest expression-engine message.
inline constexpr std::size_t value_text_len = 200;

// Reads one value (from the parse stream, or from `str_in`) and evaluates it.
// `delim`/`delim_found` tell what ended it. With `end_delims` the value must
// end at one of those characters. With `string_out` the gathered text is
// returned there unevaluated. `err_flag` true: nothing stored in `value`.
void parse_evaluate_value(std::string_view err_str, double& value, lat_struct& lat, char& delim, bool& delim_found,
                          bool& err_flag, std::optional<std::string_view> end_delims = std::nullopt,
                          std::string* string_out = nullptr, std::optional<std::string_view> str_in = std::nullopt);

// Value of one number, variable or element[attribute] of an expression. An
// undefined variable warns once, is entered into the table and reads as 0.
void word_to_value(std::string_view word, lat_struct& lat, double& value, bool& err_flag);

// Defines the variable `word` (upper case) from the expression after "=".
void parser_add_constant(std::string_view word, lat_struct& lat);

// Grows the variable table to num_const + 100 entries, keeping every entry.
void reallocate_bp_com_const();

// Index in bp_com.const_k of the variable `name` (compared upper case as
// stored), 0 when absent.
int find_parser_constant(std::string_view name);

// Truth value of a word; iostat 0 when it is a logical word, else -1.
bool evaluate_logical(std::string_view word, int& iostat);

// Reads one integer; err_str1/err_str2 replace the standard message.
void parser_get_integer(int& int_val, std::string& word, int& ix_word, char& delim, bool& delim_found, bool& err_flag,
                        std::optional<std::string_view> err_str1 = std::nullopt,
                        std::optional<std::string_view> err_str2 = std::nullopt);

// Reads one logical switch value for `attrib_name` of `ele`.
void parser_get_logical(const ele_struct& ele, std::string_view attrib_name, bool& logic_val, std::string& word,
                        int& ix_word, char& delim, bool& delim_found, bool& err_flag);

// Reads an integer index ended by a delimiter of delim_list1, then the word
// after it (delimiter in delim2). -1 when no index was read.
int evaluate_array_index(bool& err_flag, std::string_view delim_list1, std::string& word2,
                         std::string_view delim_list2, char& delim2);

}  // namespace kesp
