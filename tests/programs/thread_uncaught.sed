# Keep the lines that do not depend on the thread number, addresses or the
# source excerpt: the program's own line, the report's header (thread number
# replaced), its message and its last line.
/^after join$/p
/^Thread -?[0-9]+ Exception:/{
  s/^Thread -?[0-9]+ /Thread N /
  p
}
/^Message:/p
/^KRVM Will Exit, Caused by Unhandled Exception$/p
d
