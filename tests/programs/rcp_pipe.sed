# The report of the exception the server's method lets escape: keep its
# header (thread number replaced), its message and its last line; its
# addresses and source excerpt are dropped.
/^Thread -?[0-9]+ Exception:/,/^KRVM Will Exit, Caused by Unhandled Exception$/{
  s/^Thread -?[0-9]+ /Thread N /
  /^Thread N Exception:/b
  /^Message:/b
  /^KRVM Will Exit/b
  d
}
/^$/d
