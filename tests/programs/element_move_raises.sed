# The thread number, addresses and code offsets change from run to run and
# build to build, and the source path with the checkout: they are replaced;
# everything else of the report is compared as it stands.
s/^Thread -?[0-9]+ /Thread N /
s#[^ 	]*/(element_move_raises\.brs)#\1#g
s/0x[0-9A-F]+/0xADDR/g
s/-[0-9A-F]{8}([][])/-OFFSET\1/g
