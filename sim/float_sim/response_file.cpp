#include "response_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace floatsim {

namespace {

constexpr int kMaxDepth = 16;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string expand(const std::string& word, int depth, std::vector<std::string>& out) {
  if (word.size() < 2 || word[0] != '@') {
    out.push_back(word);
    return {};
  }
  const std::string path = word.substr(1);
  if (depth >= kMaxDepth) return "scenario file " + path + " is nested more than 16 deep (does it read itself?)";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read scenario file " + path + ": " + std::strerror(errno);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot read scenario file " + path + ": " + std::strerror(errno);
  std::vector<std::string> words;
  const std::string err = split_response_text(text, words);
  if (!err.empty()) return "scenario file " + path + ": " + err;
  for (const auto& w : words) {
    const std::string e = expand(w, depth + 1, out);
    if (!e.empty()) return e;
  }
  return {};
}

}  // namespace

std::string split_response_text(const std::string& text, std::vector<std::string>& out) {
  std::size_t i = 0;
  int line = 1;
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) {
      if (text[i] == '\n') ++line;
      ++i;
    }
    if (i >= text.size()) break;
    if (text[i] == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    std::string word;
    const int word_line = line;
    while (i < text.size() && !space(text[i])) {
      const char c = text[i];
      if (c == '\\') {
        if (i + 1 >= text.size()) return "a backslash ends the file (line " + std::to_string(word_line) + ")";
        if (text[i + 1] == '\n') ++line;
        word += text[i + 1];
        i += 2;
      } else if (c == '\'' || c == '"') {
        const std::size_t close = text.find(c, i + 1);
        if (close == std::string::npos)
          return std::string("the quote ") + c + " opened on line " + std::to_string(word_line) + " is never closed";
        for (std::size_t k = i + 1; k < close; ++k)
          if (text[k] == '\n') ++line;
        word.append(text, i + 1, close - i - 1);
        i = close + 1;
      } else {
        word += c;
        ++i;
      }
    }
    out.push_back(word);
  }
  return {};
}

std::string expand_response_files(int argc, char** argv, std::vector<std::string>& out) {
  out.clear();
  if (argc > 0) out.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string e = expand(argv[i], 0, out);
    if (!e.empty()) return e;
  }
  return {};
}

}  // namespace floatsim
