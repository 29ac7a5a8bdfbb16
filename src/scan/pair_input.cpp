// Building one pair's input from the compact allele indices of a data set.
#include "scan/pair_input.h"

#include <array>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/two_allele_bits.h"
#include "model/input_error.h"
#include "model/message.h"

namespace hapdis {

namespace {

// Renumbers the alleles that occur to 0..K-1, keeping their order.
std::vector<std::uint32_t> present_alleles(std::vector<std::int32_t>& local) {
  // On entry an entry of local is -1 for an absent allele and 0 for one that was seen. {-1, 0, -1,
  // 0} becomes {-1, 0, -1, 1}, and the returned list {1, 3} leads back from the new numbers to the
  // old ones.
  std::vector<std::uint32_t> present;
  for (std::size_t a = 0; a < local.size(); ++a) {
    if (local[a] < 0) continue;
    local[a] = static_cast<std::int32_t>(present.size());
    present.push_back(static_cast<std::uint32_t>(a));
  }
  return present;
}

// Refuses a pair with more alleles present at a locus than are analysed.
void check_pair_alleles(const LocusData& locus1, const LocusData& locus2, const PairInput& input) {
  for (const auto& [locus, k] : {std::pair{&locus1, input.alleles1.size()}, std::pair{&locus2, input.alleles2.size()}}) {
    if (k > MAX_ANALYSED_ALLELES) {
      throw PairTooLarge("locus " + locus->name + " has " + std::to_string(k) + " alleles; at most " +
                         std::to_string(MAX_ANALYSED_ALLELES) + " are analysed");
    }
  }
}

// The larger allele goes first, so both orders of the same two alleles give one genotype.
Genotype genotype_of(std::int32_t x, std::int32_t y) { return x > y ? Genotype{x, y} : Genotype{y, x}; }

// The genotypes that occur, in genotype order, and the map to their index.
std::vector<Genotype> occurring_genotypes(std::vector<std::int32_t>& index_of, std::int32_t k) {
  std::vector<Genotype> genotypes;
  std::size_t order = 0;
  for (std::int32_t high = 0; high < k; ++high) {
    // order advances in the loop header, so continue cannot skip it. It numbers (0,0), (1,0),
    // (1,1), (2,0) as 0, 1, 2, 3 and has to agree with genotype_order, which is used to set the
    // marks.
    for (std::int32_t low = 0; low <= high; ++low, ++order) {
      if (index_of[order] < 0) continue;
      index_of[order] = static_cast<std::int32_t>(genotypes.size());
      genotypes.push_back({high, low});
    }
  }
  return genotypes;
}

// Sorts positions 0..n-1 stably by key[position] < buckets, from `order`
// (when not null) or from 0..n-1, into `sorted`.
void counting_sort(const std::vector<std::uint32_t>& key, std::size_t buckets, const std::vector<std::uint32_t>* order,
                   std::vector<std::uint32_t>& start, std::vector<std::uint32_t>& sorted) {
  const std::size_t n = key.size();
  start.assign(buckets + 1, 0);
  // Counts go one slot up, so that the running sum leaves in start[b] the first place of bucket b.
  // Keys {1, 0, 1} with two buckets give {0, 1, 3}.
  for (const std::uint32_t k : key) ++start[k + 1];
  for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  sorted.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t position = order != nullptr ? (*order)[i] : static_cast<std::uint32_t>(i);
    // start doubles as the write cursor and no longer holds the bucket beginnings afterwards. The
    // keys above give {1, 0, 2}; equal keys keep their order. sorted must not be the same vector
    // as order.
    sorted[start[key[position]]++] = position;
  }
}

// The cells that hold individuals, in table order, with their counts: the
// individuals sorted by column and then, stably, by row, so that a table of
// millions of mostly empty cells is never laid out.
void count_cells(PairInput& input) {
  const std::size_t columns = input.columns.size();
  // The column, the minor key, is sorted first; the stable sort by row then keeps the column order
  // within each row.
  counting_sort(input.individual_column, columns, nullptr, input.bucket_start, input.by_column);
  counting_sort(input.individual_row, input.rows.size(), &input.by_column, input.bucket_start, input.by_cell);
  input.cells.clear();
  input.cell_counts.clear();
  for (const std::uint32_t i : input.by_cell) {
    const std::size_t cell = input.individual_row[i] * columns + input.individual_column[i];
    // Individuals of one cell are neighbours after sorting, so comparing with the last cell is
    // enough.
    if (!input.cells.empty() && input.cells.back() == cell) {
      input.cell_counts.back() += 1;
    } else {
      input.cells.push_back(cell);
      input.cell_counts.push_back(1);
    }
  }
}

// The alleles of a two-allele site present in a pair, from their counts:
// present[a] is whether allele a occurs; fills the pair's list of them and
// the map from the site's alleles to the pair's.
void present_of_two(const bool present[2], std::vector<std::uint32_t>& alleles, std::vector<std::int32_t>& local) {
  alleles.clear();
  local.assign(2, -1);
  for (std::uint32_t a = 0; a < 2; ++a) {
    if (!present[a]) continue;
    local[a] = static_cast<std::int32_t>(alleles.size());
    alleles.push_back(a);
  }
}

// A pair of two-allele sites from their bit planes: the same table as the
// walk over individuals builds, without the per-individual lists.
void build_from_bit_planes(const LocusData& locus1, const LocusData& locus2, std::span<const std::uint64_t> among,
                           bool phased, PairInput& input) {
  input.individual_row.clear();
  input.individual_column.clear();
  input.haplotype_allele1.clear();
  input.haplotype_allele2.clear();
  if (phased) {
    const std::array<std::uint64_t, 4> count = two_allele_haplotype_counts(locus1.bit_planes, locus2.bit_planes, among);
    input.n_complete = static_cast<std::size_t>((count[0] + count[1] + count[2] + count[3]) / 2);
    const bool present1[2] = {count[0] + count[1] > 0, count[2] + count[3] > 0};
    const bool present2[2] = {count[0] + count[2] > 0, count[1] + count[3] > 0};
    present_of_two(present1, input.alleles1, input.local1);
    present_of_two(present2, input.alleles2, input.local2);
    input.haplotype_counts.clear();
    for (const std::uint32_t x : input.alleles1) {
      for (const std::uint32_t y : input.alleles2) input.haplotype_counts.push_back(static_cast<double>(count[2 * x + y]));
    }
    return;
  }
  // count[3 * d1 + d2], d the copies of allele 1: genotype 0/0, 1/0 or 1/1.
  const std::array<std::uint64_t, 9> count = two_allele_genotype_counts(locus1.bit_planes, locus2.bit_planes, among);
  input.on_bit_planes = true;
  input.dosage_counts = count;
  std::uint64_t row_total[3] = {}, column_total[3] = {}, total = 0;
  for (std::size_t d1 = 0; d1 < 3; ++d1) {
    for (std::size_t d2 = 0; d2 < 3; ++d2) {
      row_total[d1] += count[3 * d1 + d2];
      column_total[d2] += count[3 * d1 + d2];
      total += count[3 * d1 + d2];
    }
  }
  input.n_complete = static_cast<std::size_t>(total);
  const bool present1[2] = {row_total[0] + row_total[1] > 0, row_total[1] + row_total[2] > 0};
  const bool present2[2] = {column_total[0] + column_total[1] > 0, column_total[1] + column_total[2] > 0};
  present_of_two(present1, input.alleles1, input.local1);
  present_of_two(present2, input.alleles2, input.local2);
  // The genotypes that occur, in dosage order, which is genotype order in the
  // pair's alleles too (their renumbering keeps the order).
  const auto occurring = [](const std::uint64_t totals[3], const std::vector<std::int32_t>& local,
                            std::vector<Genotype>& genotypes, std::size_t dosages[3]) {
    genotypes.clear();
    std::size_t k = 0;
    for (std::size_t d = 0; d < 3; ++d) {
      if (totals[d] == 0) continue;
      const std::int32_t high = local[d == 0 ? 0 : 1], low = local[d == 2 ? 1 : 0];
      genotypes.push_back({high, low});
      dosages[k++] = d;
    }
    return k;
  };
  std::size_t row_dosage[3] = {}, column_dosage[3] = {};
  const std::size_t rows = occurring(row_total, input.local1, input.rows, row_dosage);
  const std::size_t columns = occurring(column_total, input.local2, input.columns, column_dosage);
  input.cells.clear();
  input.cell_counts.clear();
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::uint64_t n = count[3 * row_dosage[r] + column_dosage[c]];
      if (n == 0) continue;
      input.cells.push_back(r * columns + c);
      input.cell_counts.push_back(static_cast<double>(n));
    }
  }
}

// Whether the pair may be counted from bit planes: two prepared sites of the
// data set's individuals, and for a group, its prepared mask.
bool on_bit_planes(const Dataset& data, const PairJob& job) {
  const std::size_t words = bit_plane_words(data.individual_ids.size());
  const bool group_ready = job.group == ALL_GROUPS ||
                           (job.group < data.group_masks.size() && data.group_of.size() == data.individual_ids.size() &&
                            data.group_masks[job.group].size() == words / BIT_PLANES);
  return group_ready && data.loci[job.locus1].bit_planes.size() == words &&
         data.loci[job.locus2].bit_planes.size() == words && words > 0;
}

// Calls f(codes, missing) with a locus's alleles in the width they are held
// in (two per individual) and the value that marks an untyped one; false when
// it holds them as bit planes only.
template <typename F>
bool with_codes(const LocusData& locus, std::size_t individuals, F&& f) {
  if (locus.alleles.size() == 2 * individuals) return f(locus.alleles.data(), MISSING_ALLELE);
  if (locus.codes8.size() == 2 * individuals) return f(locus.codes8.data(), std::numeric_limits<std::uint8_t>::max());
  if (locus.codes16.size() == 2 * individuals) return f(locus.codes16.data(), std::numeric_limits<std::uint16_t>::max());
  return false;
}

// Most cells of a table of the two loci's allele names counted straight from
// their codes.
constexpr std::size_t MOST_NAME_CELLS = std::size_t{1} << 16;

// Phased haplotype counts straight from the codes: each complete individual
// adds its two haplotypes to a table of the loci's allele names, whose
// occupied rows and columns are then the pair's alleles. The same counts as
// the walk that lists individuals, without the lists.
template <typename Code1, typename Code2>
void count_haplotypes(const Dataset& data, const PairJob& job, const Code1* codes1, Code1 missing1,
                      const Code2* codes2, Code2 missing2, PairInput& input) {
  const std::size_t individuals = data.individual_ids.size();
  const std::size_t names1 = data.loci[job.locus1].allele_names.size();
  const std::size_t names2 = data.loci[job.locus2].allele_names.size();
  std::vector<std::uint32_t>& table = input.name_counts;
  table.assign(names1 * names2, 0);
  std::size_t in_group = 0, complete = 0;
  const auto count = [&](std::size_t i) {
    const Code1 a = codes1[2 * i], b = codes1[2 * i + 1];
    const Code2 c = codes2[2 * i], d = codes2[2 * i + 1];
    // One branch for the four tests (most individuals are typed).
    if ((a == missing1) | (b == missing1) | (c == missing2) | (d == missing2)) return;
    ++complete;
    ++table[a * names2 + c];
    ++table[b * names2 + d];
  };
  if (job.group == ALL_GROUPS) {
    in_group = individuals;
    for (std::size_t i = 0; i < individuals; ++i) count(i);
  } else {
    for (std::size_t i = 0; i < individuals; ++i) {
      if (data.group_of[i] != job.group) continue;
      ++in_group;
      count(i);
    }
  }
  input.n_individuals = in_group;
  input.n_complete = complete;
  input.local1.assign(names1, -1);
  input.local2.assign(names2, -1);
  for (std::size_t x = 0; x < names1; ++x) {
    for (std::size_t y = 0; y < names2; ++y) {
      if (table[x * names2 + y] == 0) continue;
      input.local1[x] = input.local2[y] = 0;
    }
  }
  input.alleles1 = present_alleles(input.local1);
  input.alleles2 = present_alleles(input.local2);
  const std::size_t k2 = input.alleles2.size();
  input.haplotype_counts.resize(input.alleles1.size() * k2);
  for (std::size_t x = 0; x < input.alleles1.size(); ++x) {
    for (std::size_t y = 0; y < k2; ++y) {
      input.haplotype_counts[x * k2 + y] = table[input.alleles1[x] * names2 + input.alleles2[y]];
    }
  }
}

// Counts a phased pair straight from its codes, when both loci hold them and
// their names' table is small; false otherwise.
bool counted_from_codes(const Dataset& data, const PairJob& job, PairInput& input) {
  const LocusData& locus1 = data.loci[job.locus1];
  const LocusData& locus2 = data.loci[job.locus2];
  const std::size_t names1 = locus1.allele_names.size(), names2 = locus2.allele_names.size();
  if (names1 == 0 || names2 == 0 || names1 > MOST_NAME_CELLS / names2) return false;
  const std::size_t individuals = data.individual_ids.size();
  return with_codes(locus1, individuals, [&](const auto* codes1, auto missing1) {
    return with_codes(locus2, individuals, [&](const auto* codes2, auto missing2) {
      count_haplotypes(data, job, codes1, missing1, codes2, missing2, input);
      return true;
    });
  });
}

}  // namespace

void check_allele_counts(const Dataset& data, std::span<const PairJob> jobs) {
  std::vector<bool> checked(data.loci.size(), false);
  for (const PairJob& job : jobs) {
    for (const std::size_t l : {job.locus1, job.locus2}) {
      // A compound's haplotypes are bounded when it is made, and those of
      // positive frequency in each pair's estimate.
      if (checked[l] || !data.loci[l].members.empty()) continue;
      checked[l] = true;
      const std::size_t alleles = data.loci[l].allele_names.size();
      if (alleles > MAX_ANALYSED_ALLELES) {
        throw InputError(message_at({.file = data.source}) + "locus " + data.loci[l].name + " has " +
                         std::to_string(alleles) + " alleles; at most " + std::to_string(MAX_ANALYSED_ALLELES) +
                         " are analysed");
      }
    }
  }
}

void build_pair_input(const Dataset& data, const PairJob& job, bool phased, PairInput& input,
                      bool per_individual) {
  const LocusData& locus1 = data.loci[job.locus1];
  const LocusData& locus2 = data.loci[job.locus2];
  const std::size_t individuals = data.individual_ids.size();
  input.phased = phased;
  input.on_bit_planes = false;
  if (!per_individual && on_bit_planes(data, job)) {
    std::span<const std::uint64_t> among;
    input.n_individuals = individuals;
    if (job.group != ALL_GROUPS) {
      among = data.group_masks[job.group];
      input.n_individuals = 0;
      for (const std::uint64_t word : among) input.n_individuals += static_cast<std::size_t>(__builtin_popcountll(word));
    }
    build_from_bit_planes(locus1, locus2, among, phased, input);
    return;
  }
  if (phased && !per_individual && counted_from_codes(data, job, input)) {
    input.haplotype_allele1.clear();
    input.haplotype_allele2.clear();
    check_pair_alleles(locus1, locus2, input);
    return;
  }
  const std::uint32_t* const alleles1 = alleles_of(locus1, individuals, input.decoded1);
  const std::uint32_t* const alleles2 = alleles_of(locus2, individuals, input.decoded2);
  input.local1.assign(locus1.allele_names.size(), -1);
  input.local2.assign(locus2.allele_names.size(), -1);
  input.complete.clear();
  input.n_individuals = 0;
  for (std::size_t i = 0; i < individuals; ++i) {
    if (job.group != ALL_GROUPS && data.group_of[i] != job.group) continue;
    ++input.n_individuals;
    const std::uint32_t a = alleles1[2 * i], b = alleles1[2 * i + 1];
    const std::uint32_t c = alleles2[2 * i], d = alleles2[2 * i + 1];
    if (a == MISSING_ALLELE || b == MISSING_ALLELE || c == MISSING_ALLELE || d == MISSING_ALLELE) {
      continue;
    }
    input.complete.push_back(static_cast<std::uint32_t>(i));
    input.local1[a] = input.local1[b] = 0;
    input.local2[c] = input.local2[d] = 0;
  }
  input.n_complete = input.complete.size();
  input.alleles1 = present_alleles(input.local1);
  input.alleles2 = present_alleles(input.local2);
  check_pair_alleles(locus1, locus2, input);
  const std::int32_t k1 = input.k1(), k2 = input.k2();

  if (phased) {
    input.haplotype_counts.assign(static_cast<std::size_t>(k1) * static_cast<std::size_t>(k2), 0.0);
    input.haplotype_allele1.clear();
    input.haplotype_allele2.clear();
    for (const std::uint32_t i : input.complete) {
      for (std::size_t h = 0; h < 2; ++h) {
        const auto x = static_cast<std::size_t>(input.local1[alleles1[2 * i + h]]);
        const auto y = static_cast<std::size_t>(input.local2[alleles2[2 * i + h]]);
        input.haplotype_counts[x * static_cast<std::size_t>(k2) + y] += 1;
        input.haplotype_allele1.push_back(static_cast<std::uint32_t>(x));
        input.haplotype_allele2.push_back(static_cast<std::uint32_t>(y));
      }
    }
    return;
  }

  // The genotypes that occur at each locus become the rows and the columns.
  input.row_of.assign(static_cast<std::size_t>(genotype_count(k1)), -1);
  input.column_of.assign(static_cast<std::size_t>(genotype_count(k2)), -1);
  for (const std::uint32_t i : input.complete) {
    const Genotype g1 = genotype_of(input.local1[alleles1[2 * i]], input.local1[alleles1[2 * i + 1]]);
    const Genotype g2 = genotype_of(input.local2[alleles2[2 * i]], input.local2[alleles2[2 * i + 1]]);
    input.row_of[genotype_order(g1)] = 0;
    input.column_of[genotype_order(g2)] = 0;
  }
  input.rows = occurring_genotypes(input.row_of, k1);
  input.columns = occurring_genotypes(input.column_of, k2);
  const std::size_t rows = input.rows.size(), columns = input.columns.size();
  if (columns != 0 && rows > MAX_TABLE_CELLS / columns) {
    throw PairTooLarge("its genotype table would have " + std::to_string(rows) + " x " +
                       std::to_string(columns) + " cells, more than the " +
                       std::to_string(MAX_TABLE_CELLS) + " that fit in memory");
  }
  input.individual_row.clear();
  input.individual_column.clear();
  for (const std::uint32_t i : input.complete) {
    const Genotype g1 = genotype_of(input.local1[alleles1[2 * i]], input.local1[alleles1[2 * i + 1]]);
    const Genotype g2 = genotype_of(input.local2[alleles2[2 * i]], input.local2[alleles2[2 * i + 1]]);
    const auto r = static_cast<std::size_t>(input.row_of[genotype_order(g1)]);
    const auto c = static_cast<std::size_t>(input.column_of[genotype_order(g2)]);
    input.individual_row.push_back(static_cast<std::uint32_t>(r));
    input.individual_column.push_back(static_cast<std::uint32_t>(c));
  }
  count_cells(input);
}

}  // namespace hapdis
