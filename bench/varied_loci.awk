# A wide table of `individuals` individuals at `loci` loci with 2 to 40
# alleles each, so that pairs differ in cost by a factor of 400, and skewed
# allele frequencies, as at real STRs (the square of a uniform draw). The
# same bytes for the same awk on every run (seed 7).
#
#   awk -v loci=L -v individuals=N -f bench/varied_loci.awk > table.tsv
BEGIN {
  srand(7)
  printf "id"
  for (l = 1; l <= loci; l++) { alleles[l] = 2 + int(rand() * 39); printf "\tL%d_1\tL%d_2", l, l }
  printf "\n"
  for (i = 1; i <= individuals; i++) {
    printf "ind%d", i
    for (l = 1; l <= loci; l++) {
      a = 1 + int(rand() * rand() * alleles[l]); b = 1 + int(rand() * rand() * alleles[l])
      printf "\t%d\t%d", a, b
    }
    printf "\n"
  }
}
