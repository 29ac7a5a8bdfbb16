# A genotype table of one locus pair: N individuals (default 200,000), K
# alleles at each locus (default 50), haplotypes in linkage disequilibrium
# (allele frequencies falling off like 1/rank, each allele of locus 1 tied to
# one of locus 2 with weight 0.35), seeded.
#
#   Rscript make_large_pair.R OUT.tsv [N] [K] [SEED]
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 2) as.integer(args[2]) else 200000L
k <- if (length(args) >= 3) as.integer(args[3]) else 50L
set.seed(if (length(args) >= 4) as.integer(args[4]) else 1L)
p <- (1 / seq_len(k)) / sum(1 / seq_len(k))
partner <- sample.int(k, k, replace = TRUE)
h <- 0.65 * outer(p, p)
h[cbind(seq_len(k), partner)] <- h[cbind(seq_len(k), partner)] + 0.35 * p
draw <- function() sample.int(k * k, n, replace = TRUE, prob = as.vector(h)) - 1L
one <- draw(); two <- draw()  # haplotype index = (j - 1) * k + (i - 1), column-major
out <- data.frame(id = sprintf("s%06d", seq_len(n)),
                  L1_1 = one %% k + 1L, L1_2 = two %% k + 1L,
                  L2_1 = one %/% k + 1L, L2_2 = two %/% k + 1L)
write.table(out, args[1], sep = "\t", quote = FALSE, row.names = FALSE)
