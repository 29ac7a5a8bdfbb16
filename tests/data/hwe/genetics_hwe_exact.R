suppressMessages(library(genetics))
cases <- list(c(3,2,1), c(30,40,30), c(10,0,10), c(1,58,1), c(50,10,2), c(0,25,75), c(2,12,86), c(14,32,14))
for (x in cases) {
  g <- genotype(c(rep("A/A", x[1]), rep("A/B", x[2]), rep("B/B", x[3])))
  p <- HWE.exact(g)$p.value
  cat(sprintf("%d %d %d %.17g\n", x[1], x[2], x[3], p))
}
