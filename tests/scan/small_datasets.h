// Data sets that the scan's tests build by hand, and loci found by name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/dataset.h"

namespace hapdis::test {

// A data set of the loci given as their alleles, two per individual: loci
// A, B, C, ... of alleles named 1 to `alleles`, individuals i0, i1, ...
inline Dataset data_of(const std::vector<std::vector<std::uint32_t>>& loci, std::uint32_t alleles) {
  Dataset data;
  data.source = "test";
  for (std::size_t i = 0; i < loci[0].size() / 2; ++i) data.individual_ids.push_back("i" + std::to_string(i));
  for (std::size_t l = 0; l < loci.size(); ++l) {
    LocusData locus;
    locus.name = std::string(1, static_cast<char>('A' + l));
    for (std::uint32_t a = 1; a <= alleles; ++a) locus.allele_names.push_back(std::to_string(a));
    locus.alleles = loci[l];
    data.loci.push_back(std::move(locus));
  }
  return data;
}

// The index of the locus of that name (a failure of the test when there is none).
inline std::size_t locus_named(const Dataset& data, const std::string& name) {
  for (std::size_t l = 0; l < data.loci.size(); ++l) {
    if (data.loci[l].name == name) return l;
  }
  ADD_FAILURE() << "no locus " << name;
  return 0;
}

}  // namespace hapdis::test
