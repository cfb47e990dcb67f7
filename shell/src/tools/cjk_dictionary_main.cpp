// corvina-cjk-dictionary FOLDER: writes the hunspell dictionary that accepts any run of CJK
// characters (und_CJK.aff and und_CJK.dic) into FOLDER.
#include <fstream>
#include <iostream>
#include <string>

#include "core/cjk_dictionary.h"

namespace {

bool write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::cerr << "corvina-cjk-dictionary: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: corvina-cjk-dictionary FOLDER\n";
    return 2;
  }
  const std::string base = std::string(argv[1]) + "/" + std::string(corvina::kCjkSpellingTag);
  const bool written =
      write(base + ".aff", corvina::cjk_affix_file()) && write(base + ".dic", corvina::cjk_word_list());
  return written ? 0 : 1;
}
