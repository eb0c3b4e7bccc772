#ifndef TINCTOR_TESTS_TOOLS_FILETEXT_H
#define TINCTOR_TESTS_TOOLS_FILETEXT_H

// Whole files and printed text, as the tool tests compare them.

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace file_text {

// The bytes of a file, or "" when it cannot be read.
inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a text, without their newlines.
inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

}  // namespace file_text

#endif
