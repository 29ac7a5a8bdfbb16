// The limits of hapdis FILE's input formats, which its report prints.
#pragma once



namespace hapdis {

inline constexpr int MAX_ALLELES = 50;     // most alleles per locus in a file, numbered 1..50

inline constexpr int MAX_GENOTYPES = 1275; // unordered genotypes of 50 alleles, 50*51/2

}  // namespace hapdis
