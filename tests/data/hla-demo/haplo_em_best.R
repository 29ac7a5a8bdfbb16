# The best haplotype estimate that haplo.em (R's haplo.stats) finds for every
# pair of loci of a genotype table, and the statistics of that estimate,
# computed here from their textbook formulas.
#
#   Rscript haplo_em_best.R GENOTYPES.tsv OUT.tsv [TRIES] [SEED] [RUNS]
#
# GENOTYPES.tsv: an id column, then LOCUS_1 and LOCUS_2 for each locus, 0 for
# an untyped allele. Each pair is estimated over the individuals typed at all
# four alleles, by haplo.em with TRIES tries (default 100) at a tight tolerance;
# RUNS (default 3) such runs from the seeds SEED, SEED + 1, ... are made and the
# best kept. Columns of OUT.tsv:
#   loglik     sum over individuals of ln P(genotype) at the estimate, with
#              P = 2 h(a,c) h(b,d) + 2 h(a,d) h(b,c) for a/b c/d heterozygous at
#              both loci, 2 h(a,c) h(b,d) at one, h(a,c)^2 at none
#   loglik_le  the same at linkage equilibrium h = p q
#   lrt        2 (loglik - loglik_le)
#   global_dprime  sum p_i q_j |D'_ij|, D' = D / Dmax, Dmax = min(pq, (1-p)(1-q))
#              for D < 0 and min(p(1-q), (1-p)q) for D > 0
#   cramers_v  sqrt(sum D^2 / (p q) / (min(k1, k2) - 1)), k the alleles present
#   haplo_em_lnlike  haplo.em's own lnlike of the best run
#   runs_at_best     runs whose loglik is within 1e-6 of the best
#   spread     largest |h difference| between the best run's estimate and
#              another run at the best loglik (0 when only one reached it)
#   spread_dprime, spread_v  the same for global D' and Cramer's V
suppressMessages(library(haplo.stats))

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2) stop("usage: Rscript haplo_em_best.R GENOTYPES.tsv OUT.tsv [TRIES] [SEED] [RUNS]")
tries <- if (length(args) >= 3) as.integer(args[3]) else 100L
seed <- if (length(args) >= 4) as.integer(args[4]) else 1L
runs <- if (length(args) >= 5) as.integer(args[5]) else 3L

g <- read.delim(args[1], colClasses = "character", check.names = FALSE)
loci <- sub("_1$", "", names(g)[seq(2, ncol(g), 2)])

# The statistics of haplotype frequencies h (a k1 x k2 matrix named by
# alleles) for the genotypes x (columns a1 a2 b1 b2).
statistics <- function(h, x) {
  p <- rowSums(h)
  q <- colSums(h)
  loglik_at <- function(f) {
    a <- x[, 1]; b <- x[, 2]; c <- x[, 3]; d <- x[, 4]
    one <- f[cbind(a, c)] * f[cbind(b, d)]
    two <- f[cbind(a, d)] * f[cbind(b, c)]
    prob <- ifelse(a != b & c != d, 2 * one + 2 * two, ifelse(a == b & c == d, one, 2 * one))
    sum(log(prob))
  }
  le <- outer(p, q)
  d <- h - le
  dmax <- ifelse(d < 0, pmin(le, outer(1 - p, 1 - q)), pmin(outer(p, 1 - q), outer(1 - p, q)))
  dprime <- ifelse(dmax > 0, d / dmax, 0)
  loglik <- loglik_at(h)
  loglik_le <- loglik_at(le)
  c(loglik = loglik, loglik_le = loglik_le, lrt = 2 * (loglik - loglik_le),
    global_dprime = sum(le * abs(dprime)),
    cramers_v = sqrt(sum(d^2 / le) / (min(length(p), length(q)) - 1)))
}

# haplo.em's haplotype frequencies as a full matrix over the alleles present.
frequency_matrix <- function(fit, alleles1, alleles2) {
  h <- matrix(0, length(alleles1), length(alleles2), dimnames = list(alleles1, alleles2))
  hap <- fit$haplotype
  for (k in seq_len(nrow(hap))) {
    h[as.character(hap[k, 1]), as.character(hap[k, 2])] <-
      h[as.character(hap[k, 1]), as.character(hap[k, 2])] + fit$hap.prob[k]
  }
  h / sum(h)
}

rows <- list()
for (i in seq_len(length(loci) - 1)) {
  for (j in (i + 1):length(loci)) {
    cols <- c(paste0(loci[i], c("_1", "_2")), paste0(loci[j], c("_1", "_2")))
    x <- as.matrix(g[, cols])
    x <- x[rowSums(x == "0") == 0, , drop = FALSE]
    alleles1 <- sort(unique(c(x[, 1], x[, 2])))
    alleles2 <- sort(unique(c(x[, 3], x[, 4])))
    fits <- lapply(seq_len(runs), function(r) {
      fit <- haplo.em(x, locus.label = loci[c(i, j)], miss.val = "0",
                      control = haplo.em.control(n.try = tries, tol = 1e-10, max.iter = 100000,
                                                 min.posterior = 1e-12, iseed = seed + r - 1))
      h <- frequency_matrix(fit, alleles1, alleles2)
      list(fit = fit, h = h, stats = statistics(h, x))
    })
    logliks <- sapply(fits, function(f) f$stats[["loglik"]])
    best <- which.max(logliks)
    at_best <- which(logliks >= logliks[best] - 1e-6)
    spread <- function(value) max(sapply(at_best, function(r) max(abs(value(fits[[r]]) - value(fits[[best]])))))
    s <- fits[[best]]$stats
    rows[[length(rows) + 1]] <- data.frame(
      locus1 = loci[i], locus2 = loci[j], n = nrow(x), k1 = length(alleles1), k2 = length(alleles2),
      loglik = s[["loglik"]], loglik_le = s[["loglik_le"]], lrt = s[["lrt"]],
      global_dprime = s[["global_dprime"]], cramers_v = s[["cramers_v"]],
      haplo_em_lnlike = fits[[best]]$fit$lnlike, runs_at_best = length(at_best),
      spread = spread(function(f) f$h),
      spread_dprime = spread(function(f) f$stats[["global_dprime"]]),
      spread_v = spread(function(f) f$stats[["cramers_v"]]))
    cat(loci[i], loci[j], sprintf("%.10f", s[["loglik"]]), "\n", file = stderr())
  }
}
out <- do.call(rbind, rows)
for (column in names(out)) {
  if (is.double(out[[column]])) out[[column]] <- sprintf("%.17g", out[[column]])
}
write.table(out, args[2], sep = "\t", quote = FALSE, row.names = FALSE)
