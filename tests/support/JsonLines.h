// The records of jsonl output, one JSON value per non-empty line:
// "{\"frame\":4}\n{\"frame\":9}\n" gives two objects.
#pragma once

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace ova::test {

inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) records.push_back(nlohmann::json::parse(line));
    }
    return records;
}

}  // namespace ova::test
