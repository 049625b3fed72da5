# The thread number, addresses and code offsets change from run to run and
# build to build, and the source path with the checkout: they are replaced;
# everything else of the report is compared as it stands.
s/^Thread -?[0-9]+ /Thread N /
s#[^ 	]*/(native_calls_on_locals\.brs)#\1#g
s/0x[0-9A-F]+/0xADDR/g
# A native's record, where the header's position lies, may be placed below
# the code: its distance then prints in 16 digits.
s/-[0-9A-F]{8,16}([][])/-OFFSET\1/g
