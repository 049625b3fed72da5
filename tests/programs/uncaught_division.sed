# Keep the lines that do not depend on the thread number or addresses: the
# program's own lines, the report's header (thread number replaced), the
# marked source line of each frame and the report's last line.
/^before$/p
/^after$/p
/^Thread -?[0-9]+ Exception:/{
  s/^Thread -?[0-9]+ /Thread N /
  p
}
/===>/p
/^KRVM Will Exit, Caused by Unhandled Exception$/p
d
