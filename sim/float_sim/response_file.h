// float-sim @FILE: arguments read from a file, in the GNU response-file
// manner, so that a scenario with many --at lines lives under version
// control.
//
// The file's words are separated by white space (line ends included). A
// word may be quoted with '...' or "..." (quotes join to the letters beside
// them, as in a shell), and a backslash takes the next character as it is.
// A word that starts with # begins a comment up to the end of its line.
// An @FILE among the file's words is read in its turn, up to 16 deep.
// Unlike GCC, a file that cannot be read is an error, not a literal word.
#pragma once

#include <string>
#include <vector>

namespace floatsim {

// Splits a file's text into words. Returns an error text (an unclosed
// quote, a backslash at the end), empty when fine.
std::string split_response_text(const std::string& text, std::vector<std::string>& out);

// argv with every @FILE replaced by the file's words; argv[0] is kept.
// Returns an error text naming the file and the reason, empty when fine.
std::string expand_response_files(int argc, char** argv, std::vector<std::string>& out);

}  // namespace floatsim
