# The index messages name the array by its address: keep the rest.
s/object = 0x[0-9A-F]+/object = 0xADDR/
