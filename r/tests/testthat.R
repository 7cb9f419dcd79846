library(testthat)
library(zefra)
test_check("zefra")
