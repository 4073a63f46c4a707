Line one
Line 100% done %9 %%1
;commentLast %8