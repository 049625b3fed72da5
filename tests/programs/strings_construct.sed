# Array addresses differ from run to run.
s/object = 0x[0-9A-F]+/object = 0x?/
