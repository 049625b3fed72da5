#n
# Only the parts that tell the shape of the report are kept: its head, the
# first and last frame shown at each end, the line standing for the omitted
# frames, any frame line from the omitted range (there must be none) and the
# closing line.  Thread numbers, addresses, code offsets and the source path
# are normalised.
s/^Thread -?[0-9]+ /Thread N /
s#[^ 	]*/(stack_overflow_report\.brs)#\1#g
s/0x[0-9A-F]+/0xADDR/g
s/-[0-9A-F]{8}([][])/-OFFSET\1/g
/^(descending|not reached|Thread N |stack_overflow_report\.brs $|line:|stack:|\.\.\. .* omitted|KRVM)/p
/^	frame #(0|63|99936|99999) :/p
/^	frame #(6[4-9]|[7-9][0-9]|[1-9][0-9]{2,3}|[1-8][0-9]{4}|9[0-8][0-9]{3}|99[0-8][0-9]{2}|999[0-2][0-9]|9993[0-5]) :/p
