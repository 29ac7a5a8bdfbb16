// Benchmark helper: a tab-separated table of genotypes (an id column, then
// LOCUS_1 and LOCUS_2 for each locus, missing alleles coded 0) read into loci,
// and the counted cells of a locus pair over the individuals typed at both.
#pragma once

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/counted_cells.h"
#include "model/natural_order.h"

namespace hapdis::bench {

struct GenotypeLocus {
  std::string name;                        // column stem
  std::vector<std::string> first, second;  // the two allele names of each individual
};

inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '\t')) fields.push_back(field);
  return fields;
}

inline std::vector<GenotypeLocus> read_genotype_tsv(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = split_tabs(line);
  std::vector<GenotypeLocus> loci;
  for (std::size_t c = 1; c + 1 < header.size(); c += 2) {
    const std::string& name = header[c];
    if (name.size() < 3 || name.substr(name.size() - 2) != "_1") throw std::runtime_error("bad header in " + path);
    loci.push_back({name.substr(0, name.size() - 2), {}, {}});
  }
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = split_tabs(line);
    if (fields.size() != 1 + 2 * loci.size()) throw std::runtime_error("bad line in " + path + ": " + line);
    for (std::size_t l = 0; l < loci.size(); ++l) {
      loci[l].first.push_back(fields[1 + 2 * l]);
      loci[l].second.push_back(fields[2 + 2 * l]);
    }
  }
  return loci;
}

struct NamedPair {
  testing::PairData data;                     // counted cells and allele frequencies
  std::vector<std::string> names1, names2;    // allele index -> name at each locus
};

// The individuals typed at all four alleles of the two loci, allele names
// numbered in natural order.
inline NamedPair pair_data(const GenotypeLocus& locus1, const GenotypeLocus& locus2,
                                   const std::string& missing = "0") {
  const std::size_t n = locus1.first.size();
  std::vector<std::size_t> complete;
  for (std::size_t i = 0; i < n; ++i) {
    if (locus1.first[i] != missing && locus1.second[i] != missing && locus2.first[i] != missing &&
        locus2.second[i] != missing) {
      complete.push_back(i);
    }
  }
  auto numbering = [&](const GenotypeLocus& locus) {
    std::vector<std::string> names;
    for (const std::size_t i : complete) {
      names.push_back(locus.first[i]);
      names.push_back(locus.second[i]);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return natural_less(a, b); });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::map<std::string, int> index;
    for (std::size_t k = 0; k < names.size(); ++k) index[names[k]] = static_cast<int>(k);
    return std::make_pair(names, index);
  };
  const auto [names1, index1] = numbering(locus1);
  const auto [names2, index2] = numbering(locus2);
  std::vector<testing::Genotype> individuals;
  for (const std::size_t i : complete) {
    individuals.push_back({index1.at(locus1.first[i]), index1.at(locus1.second[i]),
                           index2.at(locus2.first[i]), index2.at(locus2.second[i])});
  }
  return {testing::pair_from_genotypes(static_cast<int>(names1.size()), static_cast<int>(names2.size()), individuals),
          names1, names2};
}

}  // namespace hapdis::bench
